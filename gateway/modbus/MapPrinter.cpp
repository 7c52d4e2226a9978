#include "MapPrinter.h"

#include <ostream>
#include <string>

#include "ClassDbase.h"
#include "Conversions.h"
#include "Globals.h"

namespace {

// Group bits of tags bound to HART data items.
constexpr uint32_t groupUploadReply = 0x10000;
constexpr uint32_t groupWriteWatch = 0x20000;

// Decimal, right-aligned and filled to width (never cut).
std::string padded(long long value, int width, char fill)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width - static_cast<int>(digits.size())), fill);
    return digits;
}

// Left-justified in a field of width blanks (never cut).
std::string field(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string address4(unsigned address)
{
    return padded(address, 4, '0');
}

// The tag's name, with "." and the element when it is not 0.
std::string objectName(const ModbusMap::Entry& entry)
{
    std::string name = entry.tag->getName();
    if (entry.element != 0)
        name += "." + std::to_string(entry.element);
    return name;
}

std::string flags(const ModbusMap::Entry& entry, ModbusMap::Rtype type)
{
    const uint32_t group = entry.tag->getGroup();
    std::string text;
    if ((group & groupUploadReply) && entry.element == 0)
        text += "U";
    if ((group & groupWriteWatch) && type == ModbusMap::HOLDING && entry.element == 1)
        text += "D";
    return text;
}

// " {flags}" when there are flags.
std::string flagsSuffix(const ModbusMap::Entry& entry, ModbusMap::Rtype type)
{
    const std::string text = flags(entry, type);
    return text.empty() ? text : " {" + text + "}";
}

void printNormal(std::ostream& os, const ModbusMap::Entry& entry, ModbusMap::Rtype type, unsigned address)
{
    os << address4(address) << " [" << toStringHex(address, 4) << "] "
       << field(ModbusMap::getConversionText(entry.conversion), 7) << " "
       << field(objectName(entry) + flagsSuffix(entry, type), 32) << " " << entry.tag->getDescription() << " "
       << Globals::nl;
}

void printVerbose(std::ostream& os, const ModbusMap::Entry& entry, ModbusMap::Rtype type, unsigned address)
{
    auto line = [&os](const char* label, const std::string& value) {
        os << field(label, 20) << ": " << value << Globals::nl;
    };
    std::string swap;
    line("Address", address4(address));
    line("Register", ModbusMap::getRegisterText(type));
    line("Register Size", std::to_string(entry.regSize));
    line("Object Name", objectName(entry));
    line("Swap Options", ModbusMap::getSwapText(entry.swap, swap));
    line("Conversion", ModbusMap::getConversionText(entry.conversion));
    os << Globals::nl;
}

void printCsv(std::ostream& os, const ModbusMap::Entry& entry, ModbusMap::Rtype type, unsigned address)
{
    std::string swap;
    const std::string conversion = ModbusMap::getConversionText(entry.conversion);
    int registers = 0;
    ModbusMap::getConversionValue(conversion, registers);
    if (entry.conversion == ModbusMap::STRING)
        registers = entry.tag->getSize(0) / 2;
    os << ModbusMap::getRegisterText(type) << "," << address4(address) << ","
       << ModbusMap::getSwapText(entry.swap, swap) << "," << conversion << "," << objectName(entry) << ","
       << entry.tag->getDescription() << flagsSuffix(entry, type) << "," << registers << Globals::nl;
}

void printCitect(std::ostream& os, const ModbusMap::Entry& entry, ModbusMap::Rtype type, unsigned address)
{
    static const char* const suffixes[] = {"_C", "_S", "_I", "_H"};
    static const long long offsets[] = {1, 10001, 30001, 40001};
    std::string name = entry.tag->getName() + suffixes[type];
    if (entry.element != 0)
        name += "_" + std::to_string(entry.element);
    for (char& c : name)
        if (c == ':')
            c = '_';
    std::string dataType = "DIGITAL";
    if (type == ModbusMap::INPUT || type == ModbusMap::HOLDING) {
        switch (entry.tag->getType()) {
        case Dbase::INT:
            dataType = "INT";
            break;
        case Dbase::NUM:
            dataType = "REAL";
            break;
        case Dbase::STR:
            dataType = "STRING";
            break;
        }
    }
    os << name << "," << dataType << "," << "KV3E," << padded(offsets[type] + address, 5, '0') << ",,,,,,,"
       << entry.tag->getDescription() << Globals::nl;
}

}  // namespace

std::ostream& MapPrinter::printModbusMap(std::ostream& os, const ModbusMap& map, ModbusMap::PrintMode mode)
{
    for (ModbusMap::Rtype type : {ModbusMap::COIL, ModbusMap::STATUS, ModbusMap::INPUT, ModbusMap::HOLDING})
        printModbusMapEntris(os, map, type, mode);
    os.fill(' ');
    return os;
}

std::ostream& MapPrinter::printModbusMapEntris(std::ostream& os, const ModbusMap& map, ModbusMap::Rtype type,
                                               ModbusMap::PrintMode mode)
{
    if (mode != ModbusMap::PRINT_CSV && mode != ModbusMap::PRINT_CITECT) {
        const std::string header = ModbusMap::getRegisterText(type) + " REGISTERS";
        os << Globals::nl << header << Globals::nl << std::string(header.size(), '~') << Globals::nl;
    }
    const int max = map.getRegisterMax(type);
    for (int address = 0; address < max; ++address)
        if (const ModbusMap::Entry* entry = map.getEntry(type, address))
            printModbusMapEntry(os, entry, type, static_cast<unsigned>(address), mode);
    return os;
}

std::ostream& MapPrinter::printModbusMapEntry(std::ostream& os, const ModbusMap::Entry* entry,
                                              ModbusMap::Rtype type, unsigned address, ModbusMap::PrintMode mode)
{
    if (entry == nullptr || entry->tag == nullptr || type < ModbusMap::COIL || type > ModbusMap::HOLDING)
        return os;
    switch (mode) {
    case ModbusMap::PRINT_NORMAL:
        printNormal(os, *entry, type, address);
        break;
    case ModbusMap::PRINT_VERBOSE:
        printVerbose(os, *entry, type, address);
        break;
    case ModbusMap::PRINT_CSV:
        printCsv(os, *entry, type, address);
        break;
    case ModbusMap::PRINT_CITECT:
        printCitect(os, *entry, type, address);
        break;
    default:
        break;
    }
    return os;
}
