#pragma once
// The project file (".prj") and its sibling map file (".mbd").
//
// Project file: lines of a key ending in a colon directly followed by its value,
// in one fixed order with empty lines between groups, then one block per device
// with its HART commands. Written as UTF-8 without a byte-order mark, lines ended
// by CR LF; read line by line in any order, the keys compared by prefix and case.
// The reader rejects no line: a line without a known key, a bad number or a line
// for a device slot outside 0..15 changes nothing.
//
// Map file: the Modbus map lines of the project, verbatim, one a line.

#include <string>
#include <vector>

#include "ProjectRecord.h"

/// The version text written on the first line.
inline constexpr const char* projectFileVersion = "6.2.2";

/// The lines of the project file for record, in the writer's order (without line ends).
std::vector<std::string> projectFileLines(const ProjectRecord& record);

/// Where the reader is in a file: the current device slot (-1 before the first
/// "FOR DEVICE:", or after one whose number is bad) and the command that the next
/// "CMDARGS:" line belongs to (-1: none).
struct ProjectParseState {
    int deviceSlot = -1;
    int latestCommand = -1;
};

/// Applies one line of a project file to record.
void ParseProjectLine(ProjectRecord& record, const std::string& line, ProjectParseState& state);

/// Applies every line, starting with a fresh state.
void parseProjectLines(ProjectRecord& record, const std::vector<std::string>& lines);

/// True when line begins with a key of the project file (the version line's
/// included): a file with no such line is no project, whatever its name.
bool isProjectLine(const std::string& line);

/// A decimal number taking the whole text: leading white space and a sign allowed,
/// nothing after the digits, within the range of int.
bool parseWholeDecimal(const std::string& text, int& value);

/// Replaces mapLines with the file's lines; false (mapLines untouched) when the
/// file does not exist or cannot be read.
bool LoadMapFile(ProjectRecord& record, const std::string& path);
