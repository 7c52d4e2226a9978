#include "TagConsole.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <ostream>

#include "TextFormat.h"

namespace {


// The most a time-out option takes, either way: -1 keeps the client's own, and a
// negative time other than that becomes a very long one.
constexpr long kMostMilliseconds = 999999999;

// A number option: the prefix, then a whole number from low to high and nothing
// after it. OTHER for an argument of another option, REFUSED for a value that is
// no such number.
enum class NumberOption { OTHER, NUMBER, REFUSED };
NumberOption numberOption(const std::string& arg, const char* prefix, long low, long high, int& value)
{
    if (!arg.starts_with(prefix))
        return NumberOption::OTHER;
    const std::optional<long> number = wholeNumber(arg.substr(std::char_traits<char>::length(prefix)), low, high);
    if (!number)
        return NumberOption::REFUSED;
    value = static_cast<int>(*number);
    return NumberOption::NUMBER;
}

const char* typeName(int32_t type)
{
    switch (type) {
    case TagInfo::INTEGER:
        return "Integer";
    case TagInfo::NUMERIC:
        return "Numeric";
    case TagInfo::STRING:
        return "String";
    default:
        return "N/A";
    }
}

// "%#x": lower-case hexadecimal with "0x", and 0 alone as "0".
std::string hexText(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%#x", value);
    return text;
}

std::string valuesText(const TagInfo& tag, bool padStrings)
{
    std::string text;
    for (int i = 0; i < tag.elements; ++i) {
        if (i > 0)
            text += ',';
        std::string value = ValueText(tag, i);
        if (padStrings && tag.type == TagInfo::STRING && value.size() < tag.size)
            value.append(tag.size - value.size(), ' ');
        text += value;
    }
    return text;
}

}  // namespace

CommandLine::Result CommandLine::parse(int argc, const char* const* argv, bool withPrintMode)
{
    ConsoleSettings& s = settings;
    // The number options, each with where its value goes and its range; the
    // element travels in one byte, 0xFF meaning all.
    const struct {
        const char* prefix;
        int* value;
        long low, high;
    } numbers[] = {
        {"-fn=", &s.element, -1, 254},
        {"-toc=", &s.connectTimeout, -kMostMilliseconds, kMostMilliseconds},
        {"-tor=", &s.responseTimeout, -kMostMilliseconds, kMostMilliseconds},
        {"-tod=", &s.dataTimeout, -kMostMilliseconds, kMostMilliseconds},
    };
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        arguments.push_back(arg);
        if (arg.empty() || arg[0] != '-') {
            ++plainCount;
            continue;
        }
        if (arg == "-?")
            return USAGE;
        NumberOption number = NumberOption::OTHER;
        for (const auto& option : numbers)
            if (number == NumberOption::OTHER)
                number = numberOption(arg, option.prefix, option.low, option.high, *option.value);
        if (number == NumberOption::REFUSED) {
            badOption = arg;
            return UNKNOWN_OPTION;
        }
        if (number == NumberOption::NUMBER)
            continue;
        if (arg.starts_with("-f=") && arg.size() > 3 && arg[3] != '\r') {
            s.listFile = arg.substr(3, arg.find('\r', 3) - 3);
        } else if (arg == "-np") {
            s.noPrint = true;
        } else if (withPrintMode && arg == "-pv") {
            s.printMode = 2;
        } else if (arg == "-s") {
            s.stats = true;
        } else if (arg == "-v") {
            s.printMode = 4;
            s.verbose = true;
        } else {
            badOption = arg;
            return UNKNOWN_OPTION;
        }
    }
    return RUN;
}

std::vector<std::string> CommandLine::names() const
{
    std::vector<std::string> out;
    if (plainCount <= 2)
        return out;
    for (size_t i = 2; i < arguments.size(); ++i)
        if (arguments[i].empty() || arguments[i][0] != '-')
            out.push_back(arguments[i]);
    return out;
}

bool ReadNameFile(const std::string& path, std::vector<std::string>& names)
{
    // A file that opens but cannot be read (a directory opens here) lists no names:
    // it is refused like one that does not open, never taken for an empty list.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    const bool readable = std::ferror(file) == 0;
    std::fclose(file);
    if (!readable)
        return false;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                names.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        names.push_back(std::move(word));
    return true;
}

void ApplyTimeouts(const ConsoleSettings& settings, TagClient& client)
{
    // A negative time other than -1 becomes a very long one, as the client's
    // unsigned milliseconds take it.
    if (settings.connectTimeout != -1)
        client.connectTimeout = static_cast<uint32_t>(settings.connectTimeout);
    if (settings.responseTimeout != -1)
        client.responseTimeout = static_cast<uint32_t>(settings.responseTimeout);
    if (settings.dataTimeout != -1)
        client.dataTimeout = static_cast<uint32_t>(settings.dataTimeout);
}

std::string ToString(uint32_t ms)
{
    char text[16];
    if (ms <= 16)
        std::snprintf(text, sizeof text, "%4s", "<16");
    else
        std::snprintf(text, sizeof text, "%4u", ms);
    return text;
}

std::string ValueText(const TagInfo& tag, int i)
{
    switch (tag.type) {
    case TagInfo::INTEGER:
        return std::to_string(tag.IntAt(i));
    case TagInfo::NUMERIC:
        return FormatDouble(tag.DoubleAt(i));
    case TagInfo::STRING:
        return tag.TextAt(i);
    default:
        return {};
    }
}

std::string TimeText(uint32_t seconds)
{
    std::tm t{};
    if (seconds == 0 || !sockets::localTime(static_cast<std::time_t>(seconds), t))
        return "\n";
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return "\n";
    char text[64];
    std::snprintf(text, sizeof text, ">>> %.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[t.tm_wday], months[t.tm_mon],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
    return text;
}

void PrintTag(const TagInfo& tag, std::ostream& out, int mode)
{
    switch (mode) {
    case 1:
        out << tag.name << " = " << valuesText(tag, true) << "\n";
        break;
    case 2:
        out << valuesText(tag, true) << "\n";
        break;
    case 4:
        out << "\n"
            << "Name            : " << tag.name << "\n"
            << "Description     : " << tag.description << "\n"
            << "Type            : " << typeName(tag.type) << "\n"
            << "Size            : " << unsigned{tag.size} << "\n"
            << "Elements        : " << unsigned{tag.elements} << "\n"
            << "Attributes      : " << hexText(tag.attributes) << "\n"
            << "Groups          : " << hexText(tag.groups) << "\n"
            << "Status          : " << static_cast<uint16_t>(tag.status) << "\n"
            << "Last read time  : " << tag.lastReadTime << " " << TimeText(tag.lastReadTime)
            << "Last write time : " << tag.lastWriteTime << " " << TimeText(tag.lastWriteTime)
            << "Read Counter    : " << tag.readCount << "\n"
            << "Write Counter   : " << tag.writeCount << "\n"
            << "Value(s)        : " << valuesText(tag, true) << "\n";
        break;
    default:
        break;
    }
}

void PrintStatistics(std::ostream& out, const TagClient& client, int found)
{
    const TagClient::Statistics& s = client.Stats();
    out << "\n"
        << "Read " << found << " tag(s) \n"
        << "\n"
        << "Transaction Times\n"
        << "\n"
        << "Connection time   : " << ToString(s.connectTime) << " ms\n"
        << "Loading time      : " << ToString(s.loadTime) << " ms\n"
        << "Reading time      : " << ToString(s.readTime) << " ms\n"
        << "\n"
        << "\n"
        << "Network Statistics\n"
        << "\n"
        << "Connection opened : " << s.connectionsOpened << "\n"
        << "Connection closed : " << s.connectionsClosed << "\n"
        << "Rx packets        : " << s.rxPackets << "\n"
        << "Rx frames         : " << s.rxFrames << "\n"
        << "Rx bytes          : " << s.rxBytes << "\n"
        << "Tx frames         : " << s.txFrames << "\n"
        << "Tx bytes          : " << s.txBytes << "\n"
        << "Winsock errors    : " << s.errorCount << "\n"
        << "\n";
}
