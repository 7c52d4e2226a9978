#pragma once
// The Database and Inspect pages' data: every tag element of the gateway with its
// value, age and Modbus registers, read through the maker's tools (pointenum lists
// the tags, zkmbprint prints the Modbus map, pointstore writes one value), the
// filters of the Database grid, the age colours and the Inspect list.
//
// The tools are always run from an argument vector: a name or value the user
// typed is one argument and can never become another option or a second command.
//
// pointenum joins a tag's values with "," and pads each String value with blanks to
// the tag's size, so a String's elements are told apart by that size, not by the
// commas a text may hold. Where a text breaks the line (a line end in it) the
// listing cannot tell the elements apart: that tag is read over intercom instead,
// where the client reads every element whole (TagReader).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TagClient.h"
#include "ToolRunner.h"

/// One tag element of the gateway.
struct TagTableRecord {
    std::string name;  // the tag's name; element i >= 1 of an array: name "." i
    std::string description;
    uint32_t lastReadTime = 0;   // seconds since 1970
    uint32_t lastWriteTime = 0;  // seconds since 1970
    int32_t age = 0;             // seconds since the last write when the table was read, 0 when negative
    std::string value;           // as pointenum prints the element
    int32_t element = 0;
    int32_t gridRow = -1;        // row of the Database grid, -1 when hidden
    std::string modbus;          // "%05d %s" (register, section) per map entry, joined by ", "
    bool valueKnown = true;      // false: the listing ran the tag's elements together and no read gave them
};

inline constexpr size_t maxTagRecords = 100000;
inline constexpr size_t maxInspectEntries = 100000;
/// A tag written longer ago than this counts as unwritten.
inline constexpr int32_t unwrittenAge = 1000000;

/// Seconds from lastWriteTime to now, 0 when negative, at most INT32_MAX.
int32_t ageOf(uint32_t now, uint32_t lastWriteTime);

/// The records of pointenum's verbose output, in order (at most maxTagRecords).
/// Lines are known by their first 18 characters; a field stays in force for the
/// following tags until a line of its kind comes again, but for a tag's type and
/// size, which a "Name" line clears. A String's values are taken its size in bytes
/// each, with the "," between them; a String whose "Value(s)" line does
/// not have that form gets records without a value (valueKnown false). Values of
/// other types are split at ",".
///
/// A String's value is its elements times its size plus the commas in bytes: where
/// its line holds fewer, a line end in a text broke it, and the lines after it are
/// the value's up to that width, whatever they look like; reading goes on at the
/// next tag's lines. A value never makes a record.
std::vector<TagTableRecord> parseTagListing(const std::vector<std::string>& lines, uint32_t now);

/// Reads tags where the listing cannot tell their elements apart.
class TagReader {
public:
    virtual ~TagReader() = default;
    /// The named tags with every element as the gateway holds it; a tag that
    /// could not be read is left out.
    virtual std::map<std::string, TagInfo> readTags(const std::vector<std::string>& names) = 0;
};

/// Element i of a tag read over intercom as pointenum prints it: "%d", "%f", or a
/// String's text padded with blanks to the tag's size.
std::string listedValueText(const TagInfo& tag, int i);

/// Gives the records whose value the listing could not tell (valueKnown false) the
/// values the reader reads for their tags; those it cannot read stay unknown.
void readUnlistedValues(TagReader& reader, std::vector<TagTableRecord>& records);

/// Adds the registers of zkmbprint's map lines to the records whose name is the
/// line's tag field. Lines with fewer than five fields or an address that is no
/// number are skipped.
void applyModbusMap(const std::vector<std::string>& lines, std::vector<TagTableRecord>& records);

/// The tools' argument vectors (standard output captured).
ToolCommand pointenumCommand(const std::string& address);
ToolCommand zkmbprintCommand(const std::string& address);

/// A name shown in the grid, split into the tag's name and the element: the text
/// after the last "." when it is a whole decimal number, else element 0.
struct ElementName {
    std::string name;
    int element = 0;
};
ElementName splitElementName(const std::string& shown);

/// pointstore's arguments for a value typed into the grid, exactly as typed (an
/// empty one too); nothing when the name or the value would be read by the tool
/// as one of its options (a text beginning with "-" that is not a number).
std::optional<ToolCommand> pointstoreCommand(const std::string& address, const std::string& shownName,
                                             const std::string& value);

/// What the user is told of a value that was not written (printf formats of the
/// value, then the name as the grid shows it).
inline constexpr const char* optionValueMessage =
    "The value \"%s\" is not written to %s: pointstore would read it as one of its options.";
inline constexpr const char* unusableNameMessage =
    "The value \"%s\" is not written: pointstore cannot take the tag name \"%s\".";
inline constexpr const char* writeFailedMessage =
    "The value \"%s\" was not written to %s: pointstore ended with code %d.";
inline constexpr const char* writeNotStartedMessage =
    "The value \"%s\" was not written to %s: pointstore could not be started.";
/// What the Database page says of a tool that failed (the tool's name, then its
/// exit code).
inline constexpr const char* listingFailedMessage = "The tag listing could not be read: %s ended with code %d.";
inline constexpr const char* listingNotStartedMessage = "The tag listing could not be read: %s could not be started.";
inline constexpr const char* mapFailedMessage = "The Modbus map could not be read: %s ended with code %d.";
inline constexpr const char* mapNotStartedMessage = "The Modbus map could not be read: %s could not be started.";

/// Writes a value typed into the Inspect grid through pointstore and waits for
/// it. Nothing when the tool wrote it; otherwise the message for the user: the
/// value was refused before the tool ran, or the tool failed.
std::optional<std::string> writeInspectValue(ToolRunner& tools, const std::string& address,
                                             const std::string& shownName, const std::string& value);

/// Wildcard match of text against pattern ("*" any run, "?" one character).
bool wildcardMatch(const std::string& pattern, const std::string& text);
std::string upperCase(const std::string& text);

struct RecordFilter {
    bool hideArrays = false;
    bool hideNoModbus = false;
    bool hideUnwritten = false;
    std::string tagFilter;   // the "Tag filter" field's text
    std::string descFilter;  // the "Desc Filter" field's text
};
/// Whether the record is listed: not hidden by the three options, and its name and
/// description contain the filter texts (any letter case, with wildcards).
bool recordListed(const TagTableRecord& record, const RecordFilter& filter);

struct Rgb {
    int red = 255, green = 255, blue = 255;
    bool operator==(const Rgb&) const = default;
};
/// The value cell: pale green just written, white 60 seconds and more after.
Rgb valueBackground(int32_t age);
/// The name cell: pale yellow while the tag counts as written; nothing otherwise.
std::optional<Rgb> nameBackground(int32_t age);

/// The table as the window keeps it, with the Inspect list and the flags that say
/// which grid must be rebuilt.
class TagDatabase {
public:
    std::vector<TagTableRecord> records;
    std::vector<size_t> inspect;  // indexes into records; one record may appear more than once
    bool databaseDirty = false;
    bool inspectDirty = false;
    bool pagesShown = false;
    /// Why the last reading failed, for the Database page; empty after one that
    /// read the tags (and, building the table, the map).
    std::string readFailure;

    /// One tick's reading: builds the table when it is empty, refreshes it
    /// otherwise. A refresh whose listing no longer names the same tags in the
    /// same order (a tag added or removed on the gateway) builds the table anew,
    /// and the Inspect list keeps the tags it named that are still there. Tags
    /// whose elements the listing runs together are read through reader; a value
    /// neither gives keeps its last text on a refresh.
    void read(ToolRunner& tools, TagReader& reader, const std::string& address, uint32_t now);

    /// Empties both tables and the failure and marks both grids for rebuilding.
    void reset();
    /// Appends every record of that exact name to the Inspect list.
    void addToInspect(const std::string& name);
    void clearInspect();

    /// Decides the Database grid's rows: gridRow of every record, and the indexes
    /// of the listed records in table order.
    std::vector<size_t> layOut(const RecordFilter& filter);

    /// Set while zkmbprint runs (the window disables itself meanwhile).
    std::function<void(bool running)> mapPrinting;

private:
    bool build(ToolRunner& tools, const std::string& address, std::vector<TagTableRecord> listed);
};
