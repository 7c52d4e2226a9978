#pragma once
// The loaded script decoded once more, at load, into the form the interpreter runs:
// every instruction with its operands at hand, and every expression turned from
// postfix words into a tree of typed nodes wherever its words allow.
//
// A node knows at load what the words only find out as they run: which variable an
// operand names, where its storage is, the letter of every value, and so which path
// of an operator (integer or double) applies. Element 0 of a variable that has one
// is read without a check; every other element is checked when it is read or
// written, as the words check it. The tree keeps the words' order of effects: an
// operand's words run before the next operand's, and a variable operand is read
// only when its operator takes it, the operand on top first, as the words read it.
//
// What a tree does not cover (function calls, the built-ins, strings through
// variables, references followed at run time) stays as the words: such an
// expression runs as steps on the expression stack, its calls and operators as
// they are, with the trees between them pushing the objects their words push.
// A script function called from a step runs in the same instruction loop as its
// caller, which waits in a frame of the loop: a call costs the same at any depth
// and takes nothing of the thread's stack.
//
// The stacks keep their limits: a tree runs only when the expression stack has room
// for the deepest point its words would reach, otherwise its words run and meet the
// overflow where they would. Nothing the debugger sees changes: the instruction
// words, the program counter and the variables' storage stay as they are.

#include <cstdint>
#include <memory>

#include "KeslScript.h"

namespace kesl {

/// Decodes the instructions and expressions of tables that the loader found sound;
/// null when the memory for it cannot be had.
std::shared_ptr<KeslDecoded> decodeInstructions(KeslTables& tables);

/// Runs script function f to its return on the decoded form, as Call does.
void callDecoded(Glob& g, uint32_t f);

}  // namespace kesl
