#pragma once
// The map regmapper edits: four sections (COIL, INPUT, STATUS, HOLDING) of 65,536
// registers each, one RegisterEntry per register address.
//
// An object of N registers starting at address A is the records A to A+N-1 of one
// section, all Used, all with ObjectStart A, each with its own Address, and the same
// Type, RegCount N, swap flags, WriteFlag, Locked, Tagname and Description. The
// record whose ObjectStart equals its Address (the first register) stands for the
// object in the map file, the exports and the COMPRESSED view. An unused record is
// its own one-register object, whatever a move left in its other fields.
//
// TypeValid, WriteValid and DbIndex are the results of the last validation; copies
// and moves carry them along.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace regmapper {

inline constexpr int kRegisterCount = 65536;
inline constexpr int kLastAddress = kRegisterCount - 1;
inline constexpr int kSectionCount = 4;

enum Section : int { COIL = 0, INPUT = 1, STATUS = 2, HOLDING = 3 };
enum RegisterType : uint8_t { INT16 = 0, INT32 = 1, FLOAT = 2, DOUBLE = 3, STRING = 4 };

struct RegisterEntry {
    uint8_t Used = 0;
    uint8_t Locked = 0;
    uint32_t ObjectStart = 0;
    uint32_t Address = 0;
    uint8_t Type = INT16;
    uint8_t TypeValid = 1;
    int32_t RegCount = 1;
    uint8_t SwapBytes = 0;
    uint8_t SwapWords = 0;
    uint8_t SwapLongs = 0;
    uint8_t WriteFlag = 0;
    uint8_t WriteValid = 1;
    int32_t DbIndex = -1;
    std::string Tagname;
    std::string Description;

    bool operator==(const RegisterEntry&) const = default;
    /// The first register of its object.
    bool isFirst() const { return ObjectStart == Address; }
    /// The register counts as an error (each of the three once).
    int errorCount() const { return (DbIndex == -1) + (TypeValid == 0) + (WriteValid == 0); }
};

/// The empty register of an address.
RegisterEntry emptyRegister(uint32_t address);

/// "COIL", "INPUT", "STATUS", "HOLDING" (map file and exports); empty outside 0-3.
const char* sectionName(int section);
/// "Coil", "Input", "Status", "Holding" (register editor title).
const char* sectionTitle(int section);
/// The section of a map-file name (exact); -1 for any other text.
int sectionFromName(const std::string& name);

/// The type code of a type text (exact, case-sensitive); any other text is INT16.
uint8_t RegisterTypeFromName(const std::string& text);
/// Registers of a type: INT16 1, INT32 2, FLOAT 2, DOUBLE 4, STRING the decimal value
/// of length (0 when it does not begin with a number; a value beyond int is capped),
/// any other type text 1.
int RegisterCountFor(const std::string& typeText, const std::string& length);
/// "INT16" ... "STRING", "UNKOWN" (so spelled) for another code.
const char* typeText(int type);
/// Three characters: "B" or "-", "W" or "-", "L" or "-".
std::string byteOrderCode(const RegisterEntry& entry);

// The texts of a register go into one comma-separated map-file line, and the map
// file's reader takes a tag's "." for the start of its element number (only the
// final ".1" the writer adds for the Write flag is one) and ends a description at
// its first "{". A control character (a line end above all) would split the line, a
// comma in a tag name would move the gateway's fields, a "." in it would bind
// another element or drop the object, a "{" would cut the description short. None
// of them reaches a register: what the user types with one is refused, saying why
// (tagnameFault, descriptionFault); what comes from elsewhere has it made a space.

/// The description with every control character (C0, DEL, C1) and "{" made a space.
std::string registerDescription(std::string_view text);
/// The tag name with every control character, "," and "." made a space.
std::string registerTagname(std::string_view tag);
/// A name that a map line holds whole as its tag: not empty, no control character,
/// no "," and no ".".
bool isMapTagname(std::string_view name);
/// Why a map line cannot hold the tag name as it is, naming the first character it
/// cannot hold; empty when it can.
std::string tagnameFault(std::string_view tag);
/// Likewise for a description.
std::string descriptionFault(std::string_view description);
/// Outside text as a message shows it: in double quotes, every control character as
/// "\uXXXX", cut after maxBytes (at a character's start) with "...".
std::string quotedText(std::string_view text, size_t maxBytes = 80);

/// Reads a whole text as a decimal number ("+"/"-" allowed, nothing else around it).
bool readDecimal(const std::string& text, long long& value);

using Section65536 = std::vector<RegisterEntry>;

/// The four sections, every record the empty register after reset().
class RegisterSpace {
public:
    RegisterSpace();

    void reset();
    RegisterEntry& at(int section, int address)
    {
        return sections_[static_cast<size_t>(section)][static_cast<size_t>(address)];
    }
    const RegisterEntry& at(int section, int address) const
    {
        return sections_[static_cast<size_t>(section)][static_cast<size_t>(address)];
    }
    bool operator==(const RegisterSpace&) const = default;

    /// Places an object of count records built from proto at start (records beyond
    /// the last address are not stored).
    void placeObject(int section, int start, int count, const RegisterEntry& proto);
    /// Every register of [start, start + count) is unused (and inside the section).
    bool isFree(int section, int start, int count) const;

private:
    std::array<Section65536, kSectionCount> sections_;
};

}  // namespace regmapper
