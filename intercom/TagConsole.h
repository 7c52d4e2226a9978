#pragma once
// What the tag console programs pointfetch and pointwatch share: their command
// line, the list file of tag names, the texts of values and durations, and the
// statistics report.
//
// Command line: the first argument after the program name is always the gateway's
// host; options and tag names follow in any order. An argument that begins with
// "-" is an option, all others are counted (the program name too). A value option
// is its letters, "=" and the value to the end of the argument; a number option's
// value is a whole decimal number and nothing else (wholeNumber of the PC layer).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "TagClient.h"

struct ConsoleSettings {
    std::string listFile;  // -f=
    int element = -1;      // -fn=: -1 every element, else 0 to 254
    bool noPrint = false;  // -np
    int printMode = 1;     // 1 name and values, 2 values only (-pv), 4 verbose (-v)
    bool stats = false;    // -s
    bool verbose = false;  // -v
    // -toc=, -tor=, -tod=: milliseconds; -1 keeps the client's own.
    int connectTimeout = -1;
    int responseTimeout = -1;
    int dataTimeout = -1;
};

struct CommandLine {
    enum Result { RUN, USAGE, UNKNOWN_OPTION };

    ConsoleSettings settings;
    std::vector<std::string> arguments;  // every argument, the program name first
    int plainCount = 0;                  // arguments not beginning with "-"
    std::string badOption;               // the argument of UNKNOWN_OPTION

    /// Reads every argument in order, the program name and the host included;
    /// withPrintMode: "-pv" is an option (pointfetch). USAGE at "-?",
    /// UNKNOWN_OPTION at the first argument that is no option; a number option
    /// whose value is no whole number in its range (an element from -1 to 254, as
    /// travels in one byte; a time from -999999999 to 999999999) is none either.
    Result parse(int argc, const char* const* argv, bool withPrintMode);
    const std::string& host() const { return arguments.at(1); }
    /// With more than two plain arguments, the ones after the host, in order.
    std::vector<std::string> names() const;
};

/// Every word of the file (separated by blanks, tabs and line ends), in order;
/// false when the file cannot be opened or read.
bool ReadNameFile(const std::string& path, std::vector<std::string>& names);

/// Gives the client every time-out of the settings that is not -1.
void ApplyTimeouts(const ConsoleSettings& settings, TagClient& client);

/// A duration right-aligned in 4 characters; 16 ms or less is "<16".
std::string ToString(uint32_t ms);
/// Element i of a tag: "%d", "%f" or the text up to its first NUL; empty for a
/// type of no value form.
std::string ValueText(const TagInfo& tag, int i);
/// The time text of the verbose block: ">>> " and the local time as asctime writes
/// it (with its line end), or a line end alone for 0 or a time without local time.
std::string TimeText(uint32_t seconds);

/// One tag in print mode 1 (name = values), 2 (values) or 4 (verbose block).
void PrintTag(const TagInfo& tag, std::ostream& out, int mode);
/// The statistics report: found tags, transaction times, network statistics.
void PrintStatistics(std::ostream& out, const TagClient& client, int found);
