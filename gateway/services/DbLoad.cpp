// The database load: the tags of the gateway are described in the ini
// configuration and created here, one tag per line of a data section.
//
//   [DATABASES]
//   SYS                              ; value-only lines: the database sections
//   [SYS]
//   NAME=SYS                         ; tag name prefix
//   DATA=SYSDATA                     ; the section of the tag lines
//   ATTR=4                           ; attribute bits of every tag
//   GROUP=0                          ; group bits of every tag
//   [SYSDATA]
//   OPERMODE,TYPE=1,DESC=Operating mode,0

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ClassSyslog.h"
#include "DbLoad.h"
#include "ResultCodes.h"

namespace {

const std::string kDatabases = "DATABASES";

// Fields of the description are read as formatted stream input reads them: white
// space skipped, a sign, digits up to the first other character; no number reads
// as 0, a number beyond the type as its nearest limit; a text is the first word.
template <class T>
T readField(const std::string& text)
{
    std::istringstream in(text);
    T value{};
    in >> value;
    return value;
}

// A count (ELEM, SZ) sizes the tag's memory: it must be a plain decimal number no
// greater than limit, or the line is refused. White space around it is allowed.
bool readCount(const std::string& text, long long limit, long long& count)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    size_t digits = 0;
    count = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        if (count <= limit)
            count = count * 10 + (text[i] - '0');
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return digits > 0 && i == text.size() && count <= limit;
}

// The initial values of a line: every field from field 1 on without an "=".
std::vector<std::string> valueFields(const std::vector<std::string>& fields)
{
    std::vector<std::string> values;
    for (size_t i = 1; i < fields.size(); ++i)
        if (fields[i].find('=') == std::string::npos)
            values.push_back(fields[i]);
    return values;
}

template <class T>
std::vector<T> readValues(const std::vector<std::string>& values, size_t n)
{
    std::vector<T> elements(n, T{});
    for (size_t i = 0; i < n && i < values.size(); ++i)
        elements[i] = readField<T>(values[i]);
    return elements;
}

// A text value is the first word of its field, filled with NULs or cut to the size.
std::vector<std::string> readTexts(const std::vector<std::string>& values, size_t n, size_t size)
{
    std::vector<std::string> elements(n);
    for (size_t i = 0; i < n; ++i) {
        if (i < values.size())
            elements[i] = readField<std::string>(values[i]);
        elements[i].resize(size, '\0');
    }
    return elements;
}

struct Database {
    std::string name;
    unsigned short attr;
    uint16_t group;
};

void refuse(const std::string& tagName, const std::string& why)
{
    tdebug(3, "%s: Tag %s not created: %s", app::db::name, tagName.c_str(), why.c_str());
}

void loadLine(const Database& db, const std::vector<std::string>& fields)
{
    const std::string tagName = db.name + ":" + fields[0];
    const std::string desc = Inifile::getFieldItem(fields, "DESC", "");
    const std::string elemText = Inifile::getFieldItem(fields, "ELEM", "1");
    const auto attr = static_cast<unsigned short>(
        readField<unsigned short>(Inifile::getFieldItem(fields, "ATTR", "0")) | db.attr);
    const uint32_t group = (readField<uint32_t>(Inifile::getFieldItem(fields, "GROUP", "0")) & 0xFFFFu) | db.group;
    const int type = readField<int>(Inifile::getFieldItem(fields, "TYPE", ""));
    if (type != Dbase::INT && type != Dbase::NUM && type != Dbase::STR)
        return;

    long long n = 0;
    if (!readCount(elemText, app::db::maxElements, n)) {
        refuse(tagName, "bad ELEM=" + elemText);
        return;
    }
    long long elementBytes = type == Dbase::INT ? 4 : 8;
    long long size = 0;
    if (type == Dbase::STR) {
        const std::string sizeText = Inifile::getFieldItem(fields, "SZ", "32");
        if (!readCount(sizeText, app::db::maxValueBytes, size)) {
            refuse(tagName, "bad SZ=" + sizeText);
            return;
        }
        elementBytes = size;
    }
    if (n * elementBytes > app::db::maxValueBytes) {
        refuse(tagName, "too large (ELEM=" + elemText + ")");
        return;
    }

    const std::vector<std::string> values = valueFields(fields);
    const auto count = static_cast<size_t>(n);
    // Tags live as long as the process: the index and the handle registry keep them.
    switch (type) {
    case Dbase::INT:
        new IntVal(tagName, desc, readValues<int>(values, count), attr, group, 0);
        break;
    case Dbase::NUM:
        new NumVal(tagName, desc, readValues<double>(values, count), attr, group, 0);
        break;
    default:
        new StrVal(tagName, desc, readTexts(values, count, static_cast<size_t>(size)), attr, group, 0);
        break;
    }
}

void loadDatabase(const Inifile& ini, const std::string& section)
{
    Database db;
    db.name = ini.getValue(Inifile::createKey(section, "NAME"), "");
    if (db.name.empty())
        return;
    const std::string data = ini.getValue(Inifile::createKey(section, "DATA"), "");
    if (data.empty())
        return;
    db.attr = readField<unsigned short>(ini.getValue(Inifile::createKey(section, "ATTR"), "0"));
    db.group = static_cast<uint16_t>(readField<uint32_t>(ini.getValue(Inifile::createKey(section, "GROUP"), "0")));

    for (int j = 0;; ++j) {
        const std::string line = ini.getValue(Inifile::createKey(data, Inifile::createItem(j)), "");
        if (line.empty())
            return;
        std::vector<std::string> fields;
        if (Inifile::parseFields(line, fields) == 0)
            continue;
        loadLine(db, fields);
    }
}

}  // namespace

int app::db::load(const std::string& iniName)
{
    Inifile::Ptr ini = Inifile::findInifile(iniName.empty() ? defaultIni : iniName);
    if (!ini)
        return result::fileNotLoaded;
    for (int i = 0;; ++i) {
        const std::string section = ini->getValue(Inifile::createKey(kDatabases, Inifile::createItem(i)), "");
        if (section.empty())
            return result::ok;
        loadDatabase(*ini, section);
    }
}
