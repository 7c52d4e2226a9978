#include "ObjectHelper.h"

#include <cstdio>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <string>

#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "Globals.h"

namespace {

std::ostream& label(std::ostream& os, const char* text)
{
    return os << std::left << std::setfill('.') << std::setw(20) << text << ": ";
}

// Lower-case hex with "0x"; 0 without prefix.
std::string hexText(unsigned long long value)
{
    if (value == 0)
        return "0";
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", value);
    return buf;
}

// The asctime form of a non-zero time, which ends in a line feed, or "0" and a line
// feed; the listing then adds a carriage return.
std::string timeText(uint32_t seconds)
{
    if (seconds == 0)
        return "0\n";
    std::time_t t = seconds;
    std::tm local{};
    char buf[64];
    if (localtime_r(&t, &local) == nullptr || std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &local) == 0)
        return "0\n";
    return buf;
}

template <class Tag, class Put>
std::ostream& printValues(std::ostream& os, const Tag& tag, Put put)
{
    ObjectHelper::printDbase(os, tag);
    label(os, "Values");
    for (int i = 0; i < tag.getElements(); ++i) {
        put(i);
        os << ' ';
    }
    os << Globals::nl;
    os.fill(' ');
    return os;
}

}  // namespace

std::ostream& ObjectHelper::printDbase(std::ostream& os, const Dbase& tag)
{
    const char* nl = Globals::nl;
    label(os, "Name") << tag.getName() << nl;
    label(os, "Description") << tag.getDescription() << nl;
    label(os, "Created Time") << std::to_string(tag.getCreatedTime()) << nl;
    label(os, "Thread Creator") << hexText(static_cast<unsigned long long>(tag.getOwner())) << nl;
    label(os, "Type") << tag.getTypeString() << nl;
    label(os, "Size") << std::to_string(tag.getSize(0)) << nl;
    label(os, "Elements") << std::to_string(tag.getElements()) << nl;
    label(os, "Status") << hexText(tag.getStat()) << nl;
    label(os, "Attributes") << hexText(tag.getAttr()) << nl;
    label(os, "Groups") << hexText(tag.getGroup()) << nl;
    label(os, "Last read time") << timeText(tag.getLastReadTime()) << '\r';
    label(os, "Last write time") << timeText(tag.getLastWriteTime()) << '\r';
    label(os, "Read count") << std::to_string(tag.getReadCounter()) << nl;
    label(os, "Write count") << std::to_string(tag.getWriteCounter()) << nl;
    label(os, "Waiting threads") << std::to_string(tag.getWatchCount()) << nl;
    os.fill(' ');
    return os;
}

std::ostream& ObjectHelper::printIntVal(std::ostream& os, const IntVal& tag)
{
    return printValues(os, tag, [&](int i) { os << std::to_string(tag.peek(i)); });
}

std::ostream& ObjectHelper::printNumVal(std::ostream& os, const NumVal& tag)
{
    // The stream's own floating-point format: a new stream gives 6 significant digits.
    return printValues(os, tag, [&](int i) { os << tag.peek(i); });
}

std::ostream& ObjectHelper::printStrVal(std::ostream& os, const StrVal& tag)
{
    return printValues(os, tag, [&](int i) {
        const std::string text = tag.peek(i);
        os.write(text.data(), static_cast<std::streamsize>(text.size()));
    });
}
