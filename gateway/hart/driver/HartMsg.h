#pragma once
// The data field of one HART command of one field device, bound item by item to
// tags. The request (TX) list says how the request data are built from tag values,
// the reply (RX) list how the reply data are decoded into tags.
//
// A list holds alternatives, each a complete item list; every transaction starts
// with alternative 0. In a request the value of the first item's tag may switch the
// rest of the request to another alternative, in a reply the value decoded into the
// second item (the first data byte after the two status bytes).
//
// Item encodings, most significant byte first: INT the low min(size, 4) bytes of
// an unsigned integer; NUM an IEEE single; STR with LATIN size bytes of Latin-1
// text padded with NUL; STR without it HART packed ASCII (four 6-bit characters in
// three bytes).
//
// Bounds: a request is built into a buffer of a given room (the byte count of a
// frame allows 255 data bytes) and refused when it would not fit; a reply item is
// read only when the reply still holds all of its bytes, and never past them.
//
// A HartMsg belongs to the HART master driver's thread; it never owns tags.

#include <cstdint>
#include <string>
#include <vector>

class Dbase;

class HartMsg {
public:
    enum Lists { RX = 0, TX = 1 };
    /// A device's HART revision (5, 6 or 7 in practice), compared as an integer.
    using RevLevel = int;
    enum ItemType { INT = 1, NUM = 2, STR = 3 };
    /// Item flags (and, CFGUP, a message option).
    enum Flags : uint32_t {
        LATIN = 0x10,
        WRITE = 0x20,
        CFGUP = 0x40,
        NOCOPY = 0x80,
        CMDTRIG = 0x100,
        INDEX = 0x200,
    };
    /// Bits 16 to 23 of an item's flags: the command run before a write command.
    static constexpr int CMDMASK = 16;
    /// Data bytes a frame's byte count allows.
    static constexpr int maxData = 255;
    /// Characters a packed request item takes at most.
    static constexpr int maxPackedChars = 64;

    struct ItemEntry {
        int type = 0;
        int size = 0;
        int rev = 0;
        uint32_t flags = 0;
        int element = 0;
        Dbase* tag = nullptr;
        int indexElement = 0;
        Dbase* indexTag = nullptr;
        int command = 0;
        int list = 0;
    };
    using Alternative = std::vector<ItemEntry>;

    /// The command definition's option word: bits 0 to 3 the revision (5 when 0),
    /// CFGUP a configuration-upload message.
    uint32_t option = 0;

    HartMsg() = default;

    /// Appends an empty alternative; the new number of alternatives of that list.
    int createList(Lists list);
    /// Appends a copy of entry to an existing alternative (nothing otherwise).
    void addEntry(Lists list, const ItemEntry& entry, int alternative);
    /// The tag of an item; null when the item has none or does not exist.
    Dbase* getDbPtr(Lists list, int item, int alternative) const;
    const std::vector<Alternative>& lists(Lists list) const { return list == RX ? rx_ : tx_; }
    /// The message's HART revision.
    RevLevel getRevLevel() const;

    /// Encodes one request item into dst; the bytes written, or -1 when it needs
    /// more than room.
    static int getEntry(uint8_t* dst, int room, const ItemEntry& entry, RevLevel level);
    /// Decodes one reply item of the remaining bytes at src into its tag; the bytes
    /// the item stands for (also when it stored nothing).
    static int putEntry(const uint8_t* src, unsigned remaining, const ItemEntry& entry);

    /// Builds the request data of an alternative into dst (room bytes); its length,
    /// 0 for an empty request, -1 when it would not fit.
    int getBuf(uint8_t* dst, RevLevel level, int alternative, int room = maxData) const;
    /// Decodes length bytes of reply data into the tags; the bytes consumed.
    int putBuf(const uint8_t* src, int length, int alternative) const;
    /// Before a write command: element 1 of every request tag but the trigger's
    /// (and those with NOCOPY) takes element 0, the device's last value; a
    /// command-trigger item goes back to 0.
    void prepareTxList(Dbase* trigger, int alternative) const;

    /// Packs n characters (each its low six bits; positions past n as 0) into
    /// groups of three bytes; the bytes written ((n + 3) / 4 * 3).
    static int packAscii(const char* chars, int n, uint8_t* out);
    /// Unpacks n bytes into four characters per three bytes; a group cut short
    /// reads its missing bytes as 0.
    static std::string unpackAscii(const uint8_t* bytes, int n);

private:
    std::vector<Alternative> rx_;
    std::vector<Alternative> tx_;
    std::vector<Alternative>& lists(Lists list) { return list == RX ? rx_ : tx_; }
};
