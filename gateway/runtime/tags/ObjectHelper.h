#pragma once
// The labelled listings of tags: one line per field, the label in a field of 20
// characters padded with ".", then ": " and the value.

#include <iosfwd>

class Dbase;
class IntVal;
class NumVal;
class StrVal;

class ObjectHelper {
public:
    static std::ostream& printDbase(std::ostream& os, const Dbase& tag);
    /// printDbase and a "Values" line: every element followed by a blank.
    static std::ostream& printIntVal(std::ostream& os, const IntVal& tag);
    static std::ostream& printNumVal(std::ostream& os, const NumVal& tag);
    static std::ostream& printStrVal(std::ostream& os, const StrVal& tag);
};
