#include "ClassStrVal.h"

#include <cstring>
#include <ostream>

#include "ObjectHelper.h"

namespace {

// Every element holds at most size characters, the later initial values too: raw
// readers provide size + 1 bytes and no more.
std::vector<std::string> fitToFirst(const std::vector<std::string>& values)
{
    std::vector<std::string> fitted(values);
    for (std::string& text : fitted)
        if (text.size() > values.front().size())
            text.resize(values.front().size());
    return fitted;
}

}  // namespace

StrVal::StrVal(const std::string& name, const std::string& description, const std::vector<std::string>& values,
               unsigned short attr, uint32_t group, unsigned short stat)
    : DbValue<std::string>(STR, name, description, values.empty() ? values : fitToFirst(values), attr, group,
                           stat),
      size_(values.empty() ? 0 : static_cast<uint32_t>(values.front().size()))
{
    enlist();
}

StrVal::StrVal(const std::string& name, const std::string& description, const std::string& value,
               unsigned short attr, uint32_t group, unsigned short stat)
    : StrVal(name, description, std::vector<std::string>{value}, attr, group, stat)
{
}

std::string StrVal::fit(const std::string& text) const
{
    return text.size() > size_ ? text.substr(0, size_) : text;
}

std::string StrVal::presetText(const std::string& text)
{
    // The restore reads white-space separated words and splits them into fields at
    // commas, with quotes and a semicolon ending the record: a text must not carry
    // any of them into the record, or its rest would land in another field or tag.
    static constexpr char separators[] = " \t\n\v\f\r,;\"";
    size_t end = text.find_first_of(separators, 0, sizeof separators - 1);
    return end == std::string::npos ? text : text.substr(0, end);
}

void StrVal::print(std::ostream& os) const
{
    os << *this;
}

bool StrVal::save(std::ostream& os) const
{
    if (!(getAttr() & BACKUP))
        return true;
    Dbase::save(os);
    bool whole = true;
    for (int i = 0; i < getElements(); ++i) {
        // A text ends at its first NUL: the NUL fill of a text never written stays
        // out of the file, which the restore reads without it anyway.
        const std::string stored = peek(i);
        const std::string value = stored.substr(0, stored.find('\0'));
        const std::string text = presetText(value);
        whole = whole && text.size() == value.size();
        os << ',';
        os.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    os << '\n';
    os.flush();
    return whole;
}

int StrVal::getSize(int) const
{
    return static_cast<int>(size_);
}

void StrVal::readValue(void* out, int element, bool quiet)
{
    const std::string text = readCell(element, quiet);
    size_t n = text.find('\0');
    if (n == std::string::npos)
        n = text.size();
    auto* dst = static_cast<char*>(out);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

void StrVal::readValue(int& out, int element, bool quiet)
{
    out = dbconv::toInt(readCell(element, quiet));
}

void StrVal::readValue(double& out, int element, bool quiet)
{
    out = dbconv::toDouble(readCell(element, quiet));
}

void StrVal::readValue(std::string& out, int element, bool quiet)
{
    out = readCell(element, quiet);
}

void StrVal::writeValue(void* in, int element, bool force, bool quiet)
{
    const auto* text = static_cast<const char*>(in);
    writeCell(element, std::string(text, strnlen(text, size_)), force, quiet);
}

void StrVal::writeValue(int value, int element, bool force, bool quiet)
{
    writeCell(element, fit(dbconv::toText(value)), force, quiet);
}

void StrVal::writeValue(double value, int element, bool force, bool quiet)
{
    writeCell(element, fit(dbconv::toText(value)), force, quiet);
}

void StrVal::writeValue(const std::string& value, int element, bool force, bool quiet)
{
    writeCell(element, fit(value), force, quiet);
}

std::ostream& operator<<(std::ostream& os, const StrVal& tag)
{
    return ObjectHelper::printStrVal(os, tag);
}
