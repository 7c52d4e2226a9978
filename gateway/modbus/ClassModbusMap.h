#pragma once
// A Modbus register map: four tables (coils, discrete inputs, input registers,
// holding registers) indexed by register address, each slot holding the entry of the
// object that starts there. An entry binds a tag element and says how its value is
// converted into registers and in which byte order.
//
// Maps are named system objects in their own index. The map builder fills a map
// before the slaves that use it start; afterwards it is only read, without a lock.
// A slave may still find a map that is being filled (a master that connects during
// a reload): each slot is published atomically, so it sees an object whole or not
// yet. The map owns its entries; the tags are the database's and live for ever.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ClassObject.h"
#include "ClassObjectTable.h"

class Dbase;

class ModbusMap : public Object {
public:
    // The numbers are also the MODBUS constants of defs.ini, which configuration files
    // use. Every enumeration has int as its type, so that any number read from a
    // configuration is a value of it and is checked where it is used.
    enum Rtype : int { COIL = 0, STATUS = 1, INPUT = 2, HOLDING = 3 };
    enum Conversion : int { INT16 = 0, INT32 = 1, FLOAT = 2, DOUBLE = 3, STRING = 4 };
    /// Bit set.
    enum SwapOpts : int { NONE = 0, BYTES = 2, WORDS = 4, LONGS = 8 };
    /// Bytes per register; every builder passes SZ16.
    enum RegSize : int { SZ16 = 2, SZ32 = 4, SZ64 = 8 };
    enum AddrMode : int { NORMAL = 0, STRICT = 1 };
    /// Any other number prints like PRINT_EDIT.
    enum PrintMode : int { PRINT_NORMAL = 0, PRINT_VERBOSE = 1, PRINT_CSV = 2, PRINT_CITECT = 3, PRINT_EDIT = 4 };

    /// The Modbus address space: addresses are 16 bits, so no table holds more slots.
    static constexpr unsigned maxRegisters = 65536;
    /// Result of addEntry for an address clash or an address outside the table.
    static constexpr int addressClash = 38;

    struct Entry {
        RegSize regSize;
        SwapOpts swap;
        Conversion conversion;
        Dbase* tag;  ///< not owned
        int element;
    };

    /// Sizes above maxRegisters (a size from configuration that was not fitted) leave
    /// the map not created: no table is allocated and the map is not registered
    /// (isCreated() false), so no slave can find it.
    ModbusMap(const std::string& name, const std::string& description, unsigned maxCoil, unsigned maxStatus,
              unsigned maxInput, unsigned maxHolding, AddrMode mode);
    ~ModbusMap();
    ModbusMap(const ModbusMap&) = delete;
    ModbusMap& operator=(const ModbusMap&) = delete;

    bool isCreated() const { return created_; }
    /// A table size read from configuration: above the Modbus address space it is
    /// capped to maxRegisters; a negative size is refused (false, size 0).
    static bool fitRegisterMax(long long configured, unsigned& size);

    /// Adds the object of a tag reference ("name" or "name.n") at address; 0 or
    /// addressClash. A missing tag, or one bound to a HART item outside the device's
    /// command list (unless forced), is skipped with 0. On success the address moves
    /// past the object.
    [[nodiscard]] int addEntry(Rtype type, int& address, const std::string& tagRef, Conversion conversion, SwapOpts swap,
                 bool force, RegSize regSize);
    /// The entry starting at address, or null (also outside the table).
    const Entry* getEntry(Rtype type, int address) const
    {
        if (type < COIL || type > HOLDING)
            return nullptr;
        const Table& slots = tables_[static_cast<size_t>(type)];
        if (address < 0 || static_cast<size_t>(address) >= slots.size())
            return nullptr;
        return slots[static_cast<size_t>(address)].load(std::memory_order_acquire);
    }
    int getRegisterMax(Rtype type) const;
    int getRegisterSize(Rtype type, int address, int defaultSize) const;
    AddrMode getAddrMode() const { return mode_; }

    /// Registers an object of the entry occupies: its image bytes / register size.
    static int getRegisterCount(const Entry& entry);
    /// Bytes of the entry's value: 2, 4, 4, 8, or the string size of the element.
    static int getValueSize(const Entry& entry);

    /// Reads the entry's tag element (a counted read) and writes its register image
    /// to out, never more than outSize bytes of it. Returns the bytes of the whole
    /// image (which may be more than outSize); 0 when no entry starts at address.
    int readEntry(Rtype type, int address, unsigned char* out, int outSize) const;
    /// Writes the image at in (inSize bytes received) into the entry's tag element,
    /// forced and counted. Returns the bytes of the image (a string's: its registers'
    /// bytes); 0 when no entry starts at address or the object has no register. An
    /// image longer than inSize writes nothing and still gives its length.
    int writeEntry(Rtype type, int address, const unsigned char* in, int inSize) const;
    /// The same for an entry already found (request processing finds each entry once).
    static int readEntry(const Entry& entry, unsigned char* out, int outSize);
    static int writeEntry(const Entry& entry, const unsigned char* in, int inSize);

    // Conversions between numbers and register images (INT16, INT32 with int; FLOAT,
    // DOUBLE with double). Each returns the bytes of the image, 0 for other
    // conversions; out needs 8 bytes.
    static int convert(const int& value, unsigned char* out, Conversion conversion, SwapOpts swap);
    static int convert(const double& value, unsigned char* out, Conversion conversion, SwapOpts swap);
    static int convert(const unsigned char* in, int& value, Conversion conversion, SwapOpts swap);
    static int convert(const unsigned char* in, double& value, Conversion conversion, SwapOpts swap);

    // Users: a slave attaches to the map it serves and detaches when it ends; a map
    // with users must not be deleted. attach finds and counts under the index lock,
    // so that an unload that checks getUsers under that lock cannot miss a user.
    static ModbusMap* attach(const std::string& name);
    void detach();
    int getUsers() const { return users_.load(); }

    static ModbusMap* findObject(const std::string& name);
    /// "name (20 wide): description\r\n" for every map, in name order.
    static std::ostream& printTableIndex(std::ostream& os);
    /// Makes the index mutex recursive; start-up calls it once before any map exists.
    static void initilaise();

    static std::string getRegisterText(Rtype type);
    static std::string getConversionText(Conversion conversion);
    /// "INT16" 1, "INT32" 2, "FLOAT" 2, "DOUBLE" 4 registers; "STRING" and unknown
    /// texts leave registers 0 (unknown texts give INT16).
    static Conversion getConversionValue(const std::string& text, int& registers);
    static std::string& getSwapText(SwapOpts swap, std::string& out);
    static SwapOpts getSwapOpts(const std::string& text);

    static ObjectTable<ModbusMap>& sIndex;

private:
    using Table = std::vector<std::atomic<Entry*>>;
    Table& table(Rtype type) { return tables_[static_cast<size_t>(type)]; }
    const Table* tableOf(Rtype type) const;

    Table tables_[4];
    AddrMode mode_;
    int totals_[4] = {0, 0, 0, 0};
    bool created_ = false;
    std::atomic<int> users_{0};
};
