#include "MapExport.h"

#include <cctype>
#include <cstdio>

namespace regmapper {

namespace {

std::string tagText(const RegisterEntry& r)
{
    return r.Tagname + (r.WriteFlag ? ".1" : "");
}

template <class Line>
void forEachObject(const RegisterSpace& space, int section, Line line)
{
    for (int a = 0; a < kRegisterCount; ++a)
        if (const RegisterEntry& r = space.at(section, a); r.Used && r.isFirst())
            line(r);
}

}  // namespace

bool isCsvPath(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".csv";
}

std::vector<std::string> exportCsvLines(const RegisterSpace& space)
{
    std::vector<std::string> lines{"SECTION,ADDRESS,TYPE,REG_COUNT,BYTE_ORDER,TAGNAME,DESCRIPTION"};
    for (int s = 0; s < kSectionCount; ++s)
        forEachObject(space, s, [&](const RegisterEntry& r) {
            char address[16];
            std::snprintf(address, sizeof address, "%05d", static_cast<int>(r.Address));
            lines.push_back(std::string(sectionName(s)) + "," + address + "," + typeText(r.Type) + "," +
                            std::to_string(r.RegCount) + "," + byteOrderCode(r) + "," + tagText(r) + "," +
                            r.Description);
        });
    return lines;
}

std::vector<std::string> exportTextLines(const RegisterSpace& space)
{
    std::vector<std::string> lines{"Modbus Register Map", "-------------------"};
    for (int s = 0; s < kSectionCount; ++s) {
        lines.emplace_back();
        lines.push_back(std::string(sectionName(s)) + " REGISTERS");
        lines.emplace_back("ADDRESS  TYPE    REG_COUNT  ORDER  TAGNAME               DESCRIPTION");
        lines.emplace_back("~~~~~~~  ~~~~    ~~~~~~~~~  ~~~~~  ~~~~~~~~~~~~~~~~~~~~  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~");
        forEachObject(space, s, [&](const RegisterEntry& r) {
            // The fixed columns; the tag and the description are appended whole.
            char head[64];
            const std::string order = byteOrderCode(r);
            std::snprintf(head, sizeof head, "%05d    %-6s  %-3d        %c%c%c    ", static_cast<int>(r.Address),
                          typeText(r.Type), static_cast<int>(r.RegCount), order[0], order[1], order[2]);
            std::string tag = tagText(r);
            if (tag.size() < 20)
                tag.resize(20, ' ');
            lines.push_back(head + tag + "  " + r.Description);
        });
    }
    return lines;
}

}  // namespace regmapper
