#pragma once
// The map file: one object a line, no header, fields separated by "," without
// quoting, each line ended by CR LF:
//
//   SECTION,ADDRESS,ORDER,TYPE,TAGNAME,DESCRIPTION,REG_COUNT,LOCK,STATUS
//   HOLDING,00017,BYTES+WORDS,FLOAT,L0D0:PV.1,Primary value,2,UNLOCKED,OK
//
// The first seven fields are the gateway's Modbus map line (its map builder reads
// the first five); LOCK and STATUS are the editor's. Lines of 6 fields (REG_COUNT
// taken from the database's string size) and of 7 fields are read too.
//
// Descriptions are written as they are, commas included; the reader finds the
// fields after the description from the end of the line, so that a comma in a
// description can neither shift nor drop its object. A description ends at its
// first "{" (the gateway's print appends flags in braces). A tag's only "." is the
// final ".1" of the Write flag: the gateway reads what follows a "." as the element
// number, so a line whose tag has any other "." is not loaded (the user is told of
// it, as of every line not loaded). No text is written with a control character,
// nor a tag name with a comma or a ".", nor a description with a "{"
// (registerTagname, registerDescription): the reader stores none, so what is
// written reads back whole and adds no line or field.

#include <array>
#include <string>
#include <vector>

#include "Database.h"
#include "RegisterSpace.h"

namespace regmapper {

/// The comma fields of a line: empty fields count, an empty field after a final
/// comma does not.
std::vector<std::string> splitFields(const std::string& line);

/// The nine texts of a map line in file order.
using MapFields = std::array<std::string, 9>;
enum MapField {
    FIELD_SECTION,
    FIELD_ADDRESS,
    FIELD_ORDER,
    FIELD_TYPE,
    FIELD_TAGNAME,
    FIELD_DESCRIPTION,
    FIELD_REG_COUNT,
    FIELD_LOCK,
    FIELD_STATUS
};

/// The nine fields of a line of 6, 7 or 9 fields (the missing ones filled in: a
/// STRING's REG_COUNT from the first item named as the tag before its first ".",
/// (Size + 1) / 2, else 1; LOCK "UNLOCKED", STATUS "OK"). False for fewer fields.
bool readMapLine(const std::string& line, const Database& db, MapFields& fields);

enum class AddResult {
    Stored,
    BadTag,       ///< a "." other than a final ".1"
    BadSection,
    BadAddress,   ///< not a decimal number, or outside 0-65535
    BadCount,     ///< a register count below 1
    DoesNotFit,   ///< the object would run past 65535
    Overlaps,     ///< a register of it is already used
};
/// Stores one map line's object into the space (AddMapEntry).
AddResult addMapEntry(RegisterSpace& space, const MapFields& fields);

/// Why addMapEntry did not store a line's object, as the user is told.
const char* addResultText(AddResult result);

/// A line of the map file that was not loaded, or loaded with its texts changed.
struct MapLineNote {
    int number = 0;  ///< 1 for the file's first line
    std::string line;
    std::string reason;
    bool loaded = false;
};

/// Reads every line into the space; returns the number of objects stored. notes,
/// when given, gets each line that holds something and was not stored, and each
/// stored line whose tag or description had a control character (read as a blank).
int loadMapLines(RegisterSpace& space, const std::vector<std::string>& lines, const Database& db,
                 std::vector<MapLineNote>* notes = nullptr);

/// What the user is told of the notes when the map opens (at most kMaxNotesShown
/// lines); empty when there are none.
std::string mapNotesMessage(const std::vector<MapLineNote>& notes);

/// "NONE", or the set options of "BYTES", "WORDS", "LONGS" joined by "+".
std::string orderText(const RegisterEntry& entry);
/// The line of an object's first register (nine fields, no trailing comma).
std::string mapLine(int section, const RegisterEntry& first);
/// The lines of every object, sections in index order, addresses ascending.
std::vector<std::string> mapFileLines(const RegisterSpace& space);

}  // namespace regmapper
