#pragma once
// Reading a compiled script into the tables of a run.

#include <cstddef>
#include <cstdint>
#include <string>

#include "KeslScript.h"

namespace kesl {

// The loader's error texts, each reported with the file name after a blank (the
// storage failure with the variable's name instead).
inline constexpr const char* errNoError = "No error";
inline constexpr const char* errCannotOpen = "Cannot open file";
inline constexpr const char* errFormat = "Invalid file format";
inline constexpr const char* errVersion = "Non compatible executable file";
inline constexpr const char* errVariableTable = "Cannot allocate memory for variable table";
inline constexpr const char* errVariable = "Cannot allocate memory for variable";
inline constexpr const char* errConstantTable = "Cannot allocate memory for constant table";
inline constexpr const char* errExpressionTable = "Cannot allocate memory for expression table";
inline constexpr const char* errFunctionTable = "Cannot allocate memory for function table";
inline constexpr const char* errDataTable = "Cannot allocate memory for data table.";
inline constexpr const char* errNoIcode = "No Icode in executable file";
inline constexpr const char* errIcodeTable = "Cannot allocate memory for icode table";

/// Decodes a whole script file held in memory into tables. Returns null when the
/// file is sound, else the error text; for errVariable, variableName is set to the
/// variable whose storage could not be had. Bytes after the last instruction word
/// are ignored. A sound file is also decoded for the interpreter (KeslDecoded.h)
/// unless predecode is false, which leaves it to run word by word.
const char* decodeScript(const uint8_t* data, size_t size, KeslTables& tables, std::string& variableName,
                         bool predecode = true);

/// Loads the file g.fileName of the device directory into g.script; on a failure
/// reports it through keslError (which does not return). A name that is not a plain
/// relative name inside the device directory cannot be opened.
void loadScript(Glob& g);

}  // namespace kesl
