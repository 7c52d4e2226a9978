// The expanded configuration must load on the gateway exactly as the configuration
// with its includes does: each fixture is loaded both ways with the gateway's own
// loader (values left uncomputed) and the entries compared.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "ClassInifile.h"
#include "IniExpander.h"
#include "IniTool.h"
#include "TestSupport.h"

namespace {

using Files = std::map<std::string, std::string>;

// Loads name from dir with its includes, values as written.
std::string entries(const testsupport::TempDir& dir, const std::string& name,
                    Inifile::LoadObserver* observer = nullptr)
{
    Inifile::LoadOptions options;
    options.open = [&dir](const std::string& file) { return inifile::openIni(dir.path(), file); };
    options.observer = observer;
    options.computeValues = false;
    Inifile ini(name, "test", options);
    std::ostringstream text;
    ini.print(text);
    return text.str();
}

struct Expansion {
    std::string text;
    std::vector<std::string> missing;
    std::vector<std::string> unwritable;
};

Expansion expand(const Files& files, const std::string& name = "ct")
{
    testsupport::TempDir dir;
    for (const auto& [file, content] : files)
        dir.write(file, content);
    std::ostringstream out;
    IniExpander expander(out);
    entries(dir, name, &expander);
    return {out.str(), expander.missingFiles(), expander.unwritable()};
}

// The entries of the configuration, and those of its expansion read back.
std::pair<std::string, std::string> bothWays(const Files& files)
{
    testsupport::TempDir source;
    for (const auto& [file, content] : files)
        source.write(file, content);
    testsupport::TempDir expanded;
    expanded.write("app.ini", expand(files).text);
    return {entries(source, "ct"), entries(expanded, "app")};
}

TEST(IniExpander, WritesTheIncludedLinesWithTheirParametersAndTheSectionsTheyLandIn)
{
    const Files files = {
        {"ct.ini", "; generated\r\n;\r\n#include a.ini(1,HART1)\r\n"},
        {"a.ini", "[S{$P0}]\r\nNAME={$P1}\r\n#include b.ini({$P1},x)\r\nAFTER=$(S1:NAME) ; kept\r\n"},
        {"b.ini", "[T]\r\nK={$P0}-{$P1}\r\n"},
    };
    EXPECT_EQ(expand(files).text,
              "[S1]\r\nNAME=HART1\r\n[T]\r\nK=HART1-x\r\n[S1]\r\nAFTER=$(S1:NAME) ; kept\r\n");
}

TEST(IniExpander, ExpansionLoadsToTheSameEntriesAsTheIncludes)
{
    const std::vector<std::pair<const char*, Files>> cases = {
        {"one database list filled by several templates",
         {{"ct.ini", "#include sys.ini(SYS)\n#include dev.ini(0,0)\n#include dev.ini(0,1)\n"},
          {"sys.ini", "[DATABASES]\n{$P0}\n[{$P0}]\nNAME={$P0}\n"},
          {"dev.ini", "[DATABASES]\nL{$P0}D{$P1}\n[L{$P0}D{$P1}DATA]\nPV,TYPE=2,0\nSV,TYPE=2,0\n"}}},
        {"items of an included file before its first section go to GLOBAL",
         {{"ct.ini", "[A]\nv1\n#include g.ini\nv2\nK=after\n"}, {"g.ini", "G=1\ngv\n[A]\nw\n"}}},
        {"automatic items numbered on across an include into the same section",
         {{"ct.ini", "[L]\na\nb\n#include more.ini\nc\n"}, {"more.ini", "[M]\nm\n[L]\nx\n"}}},
        {"automatic items of an included file in GLOBAL go on from its includer's count",
         {{"ct.ini", "[L]\na\nb\n#include g.ini\n[G2]\nz\n"}, {"g.ini", "ga\ngb\n"}}},
        {"a parameter that starts the line with a blank, or empties it",
         {{"ct.ini", "#include p.ini( x,,HART)\n"}, {"p.ini", "[P]\n{$P0}K=1\n{$P1}\nv={$P2}\n{$P1}\nlast\n"}}},
        {"a tab-only line and value-only lines with commas and equals",
         {{"ct.ini", "[S]\n\t\nx,y=z\nk=v,w\n  indented=ignored\n*star\n"}}},
        {"section names with blanks, colons and an empty one",
         {{"ct.ini", "[ A ]\na\n[X:Y]\nb\n[]\nc\n[A]\nd\n[B] trailing\ne\n"}}},
        {"parameters passed on into nested include lines",
         {{"ct.ini", "#include a.ini(b,7)\n"}, {"a.ini", "#include {$P0}.ini({$P1})\n[A]\nx={$P1}\n"},
          {"b.ini", "[B]\ny={$P0}\n"}}},
        {"a key given twice keeps the later value",
         {{"ct.ini", "[K]\nv=1\n#include k.ini\n"}, {"k.ini", "[K]\nv=2\n"}}},
    };
    for (const auto& [what, files] : cases) {
        const auto [original, expanded] = bothWays(files);
        EXPECT_EQ(expanded, original) << what << "\n" << expand(files).text;
    }
}

TEST(IniExpander, ReportsMissingFilesAndEntriesThatNoLineCanCarry)
{
    const Expansion e = expand({{"ct.ini", "#include gone.ini\n#include k.ini(*key)\n"}, {"k.ini", "{$P0}=1\nok=2\n"}});
    EXPECT_EQ(e.missing, std::vector<std::string>{"gone"});
    EXPECT_EQ(e.unwritable, std::vector<std::string>{"GLOBAL:*key"});
    EXPECT_EQ(e.text, "[GLOBAL]\r\nok=2\r\n");

    EXPECT_EQ(expand({}, "nothing").missing, std::vector<std::string>{"nothing"});
}

}  // namespace
