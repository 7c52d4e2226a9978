#include "ClassModbusMap.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>

#include "ClassDbase.h"
#include "ClassModbus.h"
#include "ClassNet.h"
#include "Globals.h"

ObjectTable<ModbusMap>& ModbusMap::sIndex = ObjectTable<ModbusMap>::make();

namespace {

// Tags bound to HART data items: the item is one of the device's configured commands
// only with the command-list bit; without it the map leaves the tag out unless forced.
constexpr uint32_t groupHartItem = 0x40000;
constexpr uint32_t groupCommandList = 0x80000;

bool validType(ModbusMap::Rtype type)
{
    return type >= ModbusMap::COIL && type <= ModbusMap::HOLDING;
}

bool validConversion(ModbusMap::Conversion conversion)
{
    return conversion >= ModbusMap::INT16 && conversion <= ModbusMap::STRING;
}

// The swap options applied to a big-endian image of n bytes. Each is its own inverse
// and they commute, so the same call turns an image back into big-endian order.
void applySwap(unsigned char* image, int n, ModbusMap::SwapOpts swap)
{
    if (swap & ModbusMap::BYTES)
        Modbus::byteSwap(image, n);
    if (swap & ModbusMap::WORDS)
        Modbus::wordSwap(image, n);
    if (swap & ModbusMap::LONGS)
        Modbus::longSwap(image, n);
}

void writeBE(unsigned char* out, uint64_t value, int n)
{
    for (int k = n - 1; k >= 0; --k) {
        out[k] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

uint64_t readBE(const unsigned char* in, int n)
{
    uint64_t value = 0;
    for (int k = 0; k < n; ++k)
        value = value << 8 | in[k];
    return value;
}

// The double rounded to the nearest single as IEEE conversion does it, also where a
// C++ cast would be undefined (beyond the range of float): values from half an ulp
// above FLT_MAX on become infinities, a NaN stays a NaN.
float toSingle(double value)
{
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    const double limit = 0x1.ffffffp+127;  // FLT_MAX + half its ulp: rounds to infinity (ties to even)
    if (std::fabs(value) >= limit)
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    if (std::fabs(value) > FLT_MAX)
        return value > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(value);
}

// The register image of an INT16 or INT32 (n = 2 or 4 bytes): big-endian, then the
// swap options, of which only BYTES changes a 2-byte image. Every register read and
// write of an integer passes here, so it is written out for both sizes.
inline void putInteger(uint32_t value, unsigned char* out, int n, ModbusMap::SwapOpts swap)
{
    if (n == 2) {
        out[0] = static_cast<unsigned char>(value >> 8);
        out[1] = static_cast<unsigned char>(value);
        if (swap & ModbusMap::BYTES)
            std::swap(out[0], out[1]);
        return;
    }
    Net::writeBE32(out, value);
    if (swap != ModbusMap::NONE)
        applySwap(out, 4, swap);
}

// The number of an integer image: INT16 unsigned (0 to 65535), INT32 two's complement.
inline int getInteger(const unsigned char* in, int n, ModbusMap::SwapOpts swap)
{
    if (n == 2)
        return (swap & ModbusMap::BYTES) ? in[1] << 8 | in[0] : in[0] << 8 | in[1];
    unsigned char image[4];
    std::memcpy(image, in, 4);
    if (swap != ModbusMap::NONE)
        applySwap(image, 4, swap);
    return static_cast<int32_t>(Net::readBE32(image));
}

int integerSize(ModbusMap::Conversion conversion)
{
    return conversion == ModbusMap::INT16 ? 2 : 4;
}

// An INT16 or INT32 object: a counted read through the tag's int accessor, its image
// written to out (at most outSize bytes); the bytes of the whole image.
int readInteger(const ModbusMap::Entry& entry, unsigned char* out, int outSize)
{
    int value = 0;
    entry.tag->readValue(value, entry.element, false);
    const int n = integerSize(entry.conversion);
    if (outSize >= n) {
        putInteger(static_cast<uint32_t>(value), out, n, entry.swap);
    } else {
        unsigned char image[4];
        putInteger(static_cast<uint32_t>(value), image, n, entry.swap);
        std::memcpy(out, image, static_cast<size_t>(outSize));
    }
    return n;
}

// The other forms stay out of line: the integer path above is the one every map
// uses most, and it must not pay for their stack frames.
// A FLOAT or DOUBLE object, the same through the double accessor.
[[gnu::noinline]] int readFloating(const ModbusMap::Entry& entry, unsigned char* out, int outSize)
{
    double value = 0;
    entry.tag->readValue(value, entry.element, false);
    unsigned char image[8];
    const int n = ModbusMap::convert(value, image, entry.conversion, entry.swap);
    std::memcpy(out, image, static_cast<size_t>(std::clamp(n, 0, outSize)));
    return n;
}

// A STRING object: its text filled with blanks to the tag's size.
[[gnu::noinline]] int readText(const ModbusMap::Entry& entry, unsigned char* out, int outSize)
{
    std::string text;
    entry.tag->readValue(text, entry.element, false);
    const int size = std::max(entry.tag->getSize(entry.element), 0);
    text.resize(static_cast<size_t>(size), ' ');
    std::memcpy(out, text.data(), static_cast<size_t>(std::min(size, outSize)));
    return size;
}

// The image at in, a forced and counted write; the bytes of the image. An image
// longer than the inSize bytes received is not written.
int writeInteger(const ModbusMap::Entry& entry, const unsigned char* in, int inSize)
{
    const int n = integerSize(entry.conversion);
    if (inSize < n)
        return n;
    entry.tag->writeValue(getInteger(in, n, entry.swap), entry.element, true, false);
    return n;
}

[[gnu::noinline]] int writeFloating(const ModbusMap::Entry& entry, const unsigned char* in, int inSize)
{
    const int n = ModbusMap::getValueSize(entry);
    if (inSize < n)
        return n;
    double value = 0;
    ModbusMap::convert(in, value, entry.conversion, entry.swap);
    entry.tag->writeValue(value, entry.element, true, false);
    return n;
}

// A STRING object. A string of odd size has one byte more than its registers
// carry; that byte belongs to no register, so the text is taken from the registers
// only.
[[gnu::noinline]] int writeText(const ModbusMap::Entry& entry, const unsigned char* in, int inSize)
{
    const int size = std::max(entry.tag->getSize(entry.element), 0);
    const int carried = ModbusMap::getRegisterCount(entry) * entry.regSize;
    if (carried == 0 || inSize < carried)
        return carried;
    const auto* text = reinterpret_cast<const char*>(in);
    std::string value(text, strnlen(text, static_cast<size_t>(carried)));
    value.resize(static_cast<size_t>(size), ' ');
    entry.tag->writeValue(value, entry.element, true, false);
    return carried;
}

}  // namespace

ModbusMap::ModbusMap(const std::string& name, const std::string& description, unsigned maxCoil,
                     unsigned maxStatus, unsigned maxInput, unsigned maxHolding, AddrMode mode)
    : Object(name, description), mode_(mode)
{
    const unsigned sizes[4] = {maxCoil, maxStatus, maxInput, maxHolding};
    for (unsigned size : sizes)
        if (size > maxRegisters)
            return;
    for (size_t t = 0; t < 4; ++t)
        tables_[t] = Table(sizes[t]);  // all null
    created_ = true;
    sIndex.add(getName(), this);
}

bool ModbusMap::fitRegisterMax(long long configured, unsigned& size)
{
    if (configured < 0) {
        size = 0;
        return false;
    }
    size = static_cast<unsigned>(std::min<long long>(configured, maxRegisters));
    return true;
}

ModbusMap::~ModbusMap()
{
    // Only this map's own index entry goes: a second map built under a taken name
    // must not unlist the first one, which slaves may still find by name.
    sIndex.remove(getName(), this);
    for (Table& slots : tables_)
        for (std::atomic<Entry*>& slot : slots)
            delete slot.load();
}

const ModbusMap::Table* ModbusMap::tableOf(Rtype type) const
{
    return validType(type) ? &tables_[static_cast<size_t>(type)] : nullptr;
}

int ModbusMap::getValueSize(const Entry& entry)
{
    switch (entry.conversion) {
    case INT16:
        return 2;
    case INT32:
    case FLOAT:
        return 4;
    case DOUBLE:
        return 8;
    case STRING:
        return entry.tag ? std::max(entry.tag->getSize(entry.element), 0) : 0;
    }
    return 0;
}

int ModbusMap::getRegisterCount(const Entry& entry)
{
    return entry.regSize > 0 ? getValueSize(entry) / entry.regSize : 0;
}

int ModbusMap::addEntry(Rtype type, int& address, const std::string& tagRef, Conversion conversion,
                        SwapOpts swap, bool force, RegSize regSize)
{
    int element = 0;
    Dbase* tag = Dbase::findObject(tagRef, element);
    if (tag == nullptr)
        return 0;
    const uint32_t group = tag->getGroup();
    if (!force && (group & groupHartItem) && !(group & groupCommandList))
        return 0;
    // A conversion or register size outside the defined values would leave the
    // object's size unknown (a register size of 0 divides by zero): refused.
    if (!validType(type) || !validConversion(conversion) ||
        (regSize != SZ16 && regSize != SZ32 && regSize != SZ64))
        return addressClash;
    Table& slots = table(type);
    const int max = static_cast<int>(slots.size());
    if (address < 0 || address >= max)
        return addressClash;
    if (slots[static_cast<size_t>(address)].load() != nullptr)
        return addressClash;
    int& total = totals_[type];
    if (address < total)
        return addressClash;

    Entry entry{regSize, swap, conversion, tag, element};
    const int registers = getRegisterCount(entry);
    // The total keeps the count also when it is refused; it saturates rather than
    // wrapping, so that repeated refusals never make it small again.
    total = static_cast<int>(std::min<int64_t>(int64_t{total} + registers, std::numeric_limits<int>::max()));
    if (total > max)
        return addressClash;
    slots[static_cast<size_t>(address)].store(new Entry(entry), std::memory_order_release);
    address += registers;
    return 0;
}

int ModbusMap::getRegisterMax(Rtype type) const
{
    const Table* slots = tableOf(type);
    return slots ? static_cast<int>(slots->size()) : 0;
}

int ModbusMap::getRegisterSize(Rtype type, int address, int defaultSize) const
{
    const Entry* entry = getEntry(type, address);
    return entry ? entry->regSize : defaultSize;
}

int ModbusMap::readEntry(Rtype type, int address, unsigned char* out, int outSize) const
{
    const Entry* entry = getEntry(type, address);
    return entry ? readEntry(*entry, out, outSize) : 0;
}

int ModbusMap::readEntry(const Entry& entry, unsigned char* out, int outSize)
{
    if (entry.tag == nullptr)
        return 0;
    outSize = std::max(outSize, 0);
    switch (entry.conversion) {
    case INT16:
    case INT32:
        return readInteger(entry, out, outSize);
    case FLOAT:
    case DOUBLE:
        return readFloating(entry, out, outSize);
    case STRING:
        return readText(entry, out, outSize);
    }
    return 0;
}

int ModbusMap::writeEntry(Rtype type, int address, const unsigned char* in, int inSize) const
{
    const Entry* entry = getEntry(type, address);
    return entry ? writeEntry(*entry, in, inSize) : 0;
}

int ModbusMap::writeEntry(const Entry& entry, const unsigned char* in, int inSize)
{
    if (entry.tag == nullptr || !validConversion(entry.conversion))
        return 0;
    switch (entry.conversion) {
    case INT16:
    case INT32:
        return writeInteger(entry, in, inSize);
    case FLOAT:
    case DOUBLE:
        return writeFloating(entry, in, inSize);
    case STRING:
        return writeText(entry, in, inSize);
    }
    return 0;
}

int ModbusMap::convert(const int& value, unsigned char* out, Conversion conversion, SwapOpts swap)
{
    if (conversion != INT16 && conversion != INT32)
        return 0;
    const int n = integerSize(conversion);
    putInteger(static_cast<uint32_t>(value), out, n, swap);
    return n;
}

int ModbusMap::convert(const double& value, unsigned char* out, Conversion conversion, SwapOpts swap)
{
    int n = 0;
    if (conversion == FLOAT) {
        n = 4;
        writeBE(out, std::bit_cast<uint32_t>(toSingle(value)), n);
    } else if (conversion == DOUBLE) {
        n = 8;
        writeBE(out, std::bit_cast<uint64_t>(value), n);
    } else {
        return 0;
    }
    applySwap(out, n, swap);
    return n;
}

int ModbusMap::convert(const unsigned char* in, int& value, Conversion conversion, SwapOpts swap)
{
    value = 0;
    if (conversion != INT16 && conversion != INT32)
        return 0;
    const int n = integerSize(conversion);
    value = getInteger(in, n, swap);
    return n;
}

int ModbusMap::convert(const unsigned char* in, double& value, Conversion conversion, SwapOpts swap)
{
    value = 0;
    unsigned char image[8];
    if (conversion == FLOAT) {
        std::memcpy(image, in, 4);
        applySwap(image, 4, swap);
        value = std::bit_cast<float>(static_cast<uint32_t>(readBE(image, 4)));
        return 4;
    }
    if (conversion == DOUBLE) {
        std::memcpy(image, in, 8);
        applySwap(image, 8, swap);
        value = std::bit_cast<double>(readBE(image, 8));
        return 8;
    }
    return 0;
}

ModbusMap* ModbusMap::attach(const std::string& name)
{
    sIndex.lock();
    auto it = sIndex.map().find(name);
    ModbusMap* map = it == sIndex.map().end() ? nullptr : it->second;
    if (map)
        ++map->users_;
    sIndex.unlock();
    return map;
}

void ModbusMap::detach()
{
    --users_;
}

ModbusMap* ModbusMap::findObject(const std::string& name)
{
    return sIndex.find(name);
}

std::ostream& ModbusMap::printTableIndex(std::ostream& os)
{
    sIndex.lock();
    for (ModbusMap* map = sIndex.first(); map != nullptr; map = sIndex.next())
        os << std::left << std::setw(20) << map->getName() << std::right << ": " << map->getDescription()
           << Globals::nl;
    sIndex.first();
    sIndex.unlock();
    return os;
}

void ModbusMap::initilaise()
{
    sIndex.makeRecursive();
}

std::string ModbusMap::getRegisterText(Rtype type)
{
    static const char* const texts[] = {"COIL", "STATUS", "INPUT", "HOLDING"};
    return validType(type) ? texts[type] : "";
}

std::string ModbusMap::getConversionText(Conversion conversion)
{
    static const char* const texts[] = {"INT16", "INT32", "FLOAT", "DOUBLE", "STRING"};
    return validConversion(conversion) ? texts[conversion] : "";
}

ModbusMap::Conversion ModbusMap::getConversionValue(const std::string& text, int& registers)
{
    registers = 0;
    if (text == "INT16") {
        registers = 1;
        return INT16;
    }
    if (text == "INT32") {
        registers = 2;
        return INT32;
    }
    if (text == "FLOAT") {
        registers = 2;
        return FLOAT;
    }
    if (text == "DOUBLE") {
        registers = 4;
        return DOUBLE;
    }
    if (text == "STRING")
        return STRING;
    return INT16;
}

std::string& ModbusMap::getSwapText(SwapOpts swap, std::string& out)
{
    if (swap == NONE) {
        out = "NONE";
        return out;
    }
    out.clear();
    const std::pair<int, const char*> names[] = {{BYTES, "BYTES"}, {WORDS, "WORDS"}, {LONGS, "LONGS"}};
    for (const auto& [bit, name] : names) {
        if (!(swap & bit))
            continue;
        if (!out.empty())
            out += "+";
        out += name;
    }
    return out;
}

ModbusMap::SwapOpts ModbusMap::getSwapOpts(const std::string& text)
{
    int swap = NONE;
    if (text.find("BYTES") != std::string::npos)
        swap |= BYTES;
    if (text.find("WORDS") != std::string::npos)
        swap |= WORDS;
    if (text.find("LONGS") != std::string::npos)
        swap |= LONGS;
    return static_cast<SwapOpts>(swap);
}
