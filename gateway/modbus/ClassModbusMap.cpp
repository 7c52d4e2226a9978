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

// A number through the tag's accessor of T (int for INT16 and INT32, double for
// FLOAT and DOUBLE): a counted read into its image; the bytes of the image.
template <class T>
int readNumber(const ModbusMap::Entry& entry, unsigned char* image)
{
    T value = 0;
    entry.tag->readValue(value, entry.element, false);
    return ModbusMap::convert(value, image, entry.conversion, entry.swap);
}

// The image at in, a forced and counted write; the bytes of the image. An image
// longer than the inSize bytes received is not written.
template <class T>
int writeNumber(const ModbusMap::Entry& entry, const unsigned char* in, int inSize)
{
    const int n = ModbusMap::getValueSize(entry);
    if (inSize < n)
        return n;
    T value = 0;
    ModbusMap::convert(in, value, entry.conversion, entry.swap);
    entry.tag->writeValue(value, entry.element, true, false);
    return n;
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

const ModbusMap::Entry* ModbusMap::getEntry(Rtype type, int address) const
{
    const Table* slots = tableOf(type);
    if (slots == nullptr || address < 0 || address >= static_cast<int>(slots->size()))
        return nullptr;
    return (*slots)[static_cast<size_t>(address)].load(std::memory_order_acquire);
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
    unsigned char image[8];
    int n = 0;
    switch (entry.conversion) {
    case INT16:
    case INT32:
        n = readNumber<int>(entry, image);
        break;
    case FLOAT:
    case DOUBLE:
        n = readNumber<double>(entry, image);
        break;
    case STRING: {
        std::string text;
        entry.tag->readValue(text, entry.element, false);
        const int size = std::max(entry.tag->getSize(entry.element), 0);
        text.resize(static_cast<size_t>(size), ' ');
        std::memcpy(out, text.data(), static_cast<size_t>(std::min(size, outSize)));
        return size;
    }
    default:
        return 0;
    }
    std::memcpy(out, image, static_cast<size_t>(std::min(n, outSize)));
    return n;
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
        return writeNumber<int>(entry, in, inSize);
    case FLOAT:
    case DOUBLE:
        return writeNumber<double>(entry, in, inSize);
    case STRING: {
        // A string of odd size has one byte more than its registers carry; that byte
        // belongs to no register, so the text is taken from the registers only.
        const int size = std::max(entry.tag->getSize(entry.element), 0);
        const int carried = getRegisterCount(entry) * entry.regSize;
        if (carried == 0 || inSize < carried)
            return carried;
        const auto* text = reinterpret_cast<const char*>(in);
        std::string value(text, strnlen(text, static_cast<size_t>(carried)));
        value.resize(static_cast<size_t>(size), ' ');
        entry.tag->writeValue(value, entry.element, true, false);
        return carried;
    }
    }
    return 0;
}

int ModbusMap::convert(const int& value, unsigned char* out, Conversion conversion, SwapOpts swap)
{
    int n = 0;
    if (conversion == INT16)
        n = 2;
    else if (conversion == INT32)
        n = 4;
    else
        return 0;
    writeBE(out, static_cast<uint32_t>(value), n);
    applySwap(out, n, swap);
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
    int n = 0;
    if (conversion == INT16)
        n = 2;
    else if (conversion == INT32)
        n = 4;
    else
        return 0;
    unsigned char image[4];
    std::memcpy(image, in, static_cast<size_t>(n));
    applySwap(image, n, swap);
    // INT16 is taken as unsigned (0 to 65535); INT32 as two's complement.
    value = n == 2 ? static_cast<int>(readBE(image, 2)) : static_cast<int32_t>(static_cast<uint32_t>(readBE(image, 4)));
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
