#pragma once
// A small template set laid out as the configuration utility lays out its
// installation, with a generated configuration of a gateway and two devices, and
// cfgforge run on it as the configuration generator runs it.
//
//   <root>kvxtemplates/BUILD      templates and rev.txt (the source directory)
//   <root>kvxtemplates/LINUX      files of the archive (the flash directory)
//   <root>kvxtemplates/FLASH0     (for the release archive)
//   <root>config/INCLUDE          ct.ini
//   <root>config/ADDITIONAL       dbsave.txt, MBMAP1.csv, kvxconfig.prj
//   <root>config/OUTPUT           app.ini and config.bin
//   <root>tmp                     the temporary directory (TMPDIR)

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestSupport.h"

namespace forgetest {

inline const std::string kDefsTemplate =
    "; System database and settings\r\n"
    "[DATABASES]\r\nSYS\r\n"
    "[SYS]\r\nNAME=SYS\r\nDATA=SYSDATA\r\n"
    "[SYSDATA]\r\n"
    "OPERMODE,TYPE=$(DB:INT),ATTR=$(DB:BACKUP),DESC=Operating mode,{$P3}\r\n"
    "TAGNAME,TYPE=$(DB:STR),SZ=16,DESC=Gateway tag,{$P0}\r\n"
    "DEVICES,TYPE=$(DB:INT),DESC=Device count,{$P1}\r\n"
    "[MODBUS]\r\nMBMAP1\r\n";

inline const std::string kDeviceTemplate =
    "[DATABASES]\r\nL{$P0}D{$P1}\r\n"
    "[L{$P0}D{$P1}]\r\nNAME=L{$P0}D{$P1}\r\nDATA=L{$P0}D{$P1}DATA\r\n"
    "[L{$P0}D{$P1}DATA]\r\n"
    "ENABLE,TYPE=$(DB:INT),ATTR=$(DB:BACKUP),DESC=Device enable,0\r\n"
    "POLLADDR,TYPE=$(DB:INT),DESC=Poll address,{$P2}\r\n"
    "PV,TYPE=$(DB:NUM),DESC=Primary variable,0\r\n";

inline const std::string kCtIni =
    "; --- CREATED BY KVXCONFIGTOOL APPLICATION              ---\r\n"
    ";\r\n"
    "#include defstmpl.ini(GW_TEST,2,4,0)\r\n"
    "#include devtmpl.ini(0,0,1)\r\n"
    "#include devtmpl.ini(0,1,2)\r\n"
    "; END\r\n";

/// What inifile appends to app.ini for kCtIni.
inline const std::string kExpanded =
    "[DATABASES]\r\nSYS\r\n"
    "[SYS]\r\nNAME=SYS\r\nDATA=SYSDATA\r\n"
    "[SYSDATA]\r\n"
    "OPERMODE,TYPE=$(DB:INT),ATTR=$(DB:BACKUP),DESC=Operating mode,0\r\n"
    "TAGNAME,TYPE=$(DB:STR),SZ=16,DESC=Gateway tag,GW_TEST\r\n"
    "DEVICES,TYPE=$(DB:INT),DESC=Device count,2\r\n"
    "[MODBUS]\r\nMBMAP1\r\n"
    "[DATABASES]\r\nL0D0\r\n"
    "[L0D0]\r\nNAME=L0D0\r\nDATA=L0D0DATA\r\n"
    "[L0D0DATA]\r\n"
    "ENABLE,TYPE=$(DB:INT),ATTR=$(DB:BACKUP),DESC=Device enable,0\r\n"
    "POLLADDR,TYPE=$(DB:INT),DESC=Poll address,1\r\n"
    "PV,TYPE=$(DB:NUM),DESC=Primary variable,0\r\n"
    "[DATABASES]\r\nL0D1\r\n"
    "[L0D1]\r\nNAME=L0D1\r\nDATA=L0D1DATA\r\n"
    "[L0D1DATA]\r\n"
    "ENABLE,TYPE=$(DB:INT),ATTR=$(DB:BACKUP),DESC=Device enable,0\r\n"
    "POLLADDR,TYPE=$(DB:INT),DESC=Poll address,2\r\n"
    "PV,TYPE=$(DB:NUM),DESC=Primary variable,0\r\n";

inline const std::string kDbsave = "1,SYS:OPERMODE,2\r\n1,L0D0:ENABLE,1\r\n1,L0D1:ENABLE,1\r\n";
inline const std::string kMap =
    "HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1\r\n"
    "HOLDING,0001,BYTES+WORDS,FLOAT,L0D1:PV,Primary variable,2\r\n";

class TemplateSet {
public:
    /// configDir: the name of the configuration directory under the root.
    explicit TemplateSet(const std::string& configDir = "config") : config(configDir)
    {
        for (const char* d : {"kvxtemplates/BUILD", "kvxtemplates/LINUX/sub", "kvxtemplates/FLASH0", "tmp", "home"})
            std::filesystem::create_directories(dir.path() + d);
        for (const char* d : {"/INCLUDE", "/ADDITIONAL", "/OUTPUT"})
            std::filesystem::create_directories(dir.path() + config + d);
        write("kvxtemplates/BUILD/rev.txt", "1.2.34\r\n");
        write("kvxtemplates/BUILD/defstmpl.ini", kDefsTemplate);
        write("kvxtemplates/BUILD/devtmpl.ini", kDeviceTemplate);
        write("kvxtemplates/BUILD/ct.ini", "[LEFT]\r\nover=from a template build\r\n");
        write("kvxtemplates/BUILD/.gitignore", "*.bin\n");
        write("kvxtemplates/LINUX/master.ini", "#include defs.ini\r\n#include app.ini\r\n");
        write("kvxtemplates/LINUX/startup", "db -l\n");
        write("kvxtemplates/LINUX/.gitignore", "*.o\n");
        write("kvxtemplates/LINUX/sub/nested.txt", "not copied\n");
        write("kvxtemplates/FLASH0/boot.cfg", "boot\n");
        write(config + "/INCLUDE/ct.ini", kCtIni);
        write(config + "/ADDITIONAL/dbsave.txt", kDbsave);
        write(config + "/ADDITIONAL/MBMAP1.csv", kMap);
        write(config + "/ADDITIONAL/kvxconfig.prj", "[PROJECT]\r\n");
        write(config + "/ADDITIONAL/.gitkeep", "");
    }

    std::string path(const std::string& relative = "") const { return dir.path() + relative; }
    std::string configPath(const std::string& relative) const { return path(config + "/" + relative); }
    void write(const std::string& relative, const std::string& content) const { dir.write(relative, content); }
    std::string read(const std::string& relative) const { return testsupport::readFile(path(relative)); }
    bool exists(const std::string& relative) const { return std::filesystem::exists(path(relative)); }

    /// The options the configuration generator passes (include and output
    /// directory relative to the templates directory, the others absolute).
    std::vector<std::string> generatorArgs() const
    {
        return {"-s=BUILD", "-f=LINUX", "-i=../" + config + "/INCLUDE", "-a=" + configPath("ADDITIONAL"),
                "-o=../" + config + "/OUTPUT", "-c=config"};
    }

    /// Runs cfgforge in the directory in (relative to the root) with this build's
    /// tools first on the search path; with a wrapper, as its last arguments.
    testsupport::ProgramRun forge(const std::vector<std::string>& args, const std::string& in = "kvxtemplates",
                                  std::vector<testsupport::EnvChange> env = {},
                                  const std::vector<std::string>& wrapper = {}) const
    {
        std::vector<std::string> argv = wrapper;
        argv.push_back(CFGFORGE_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        const char* pathEnv = std::getenv("PATH");
        std::vector<testsupport::EnvChange> all = {
            {"PATH", std::string(TOOLS_PATH) + ":" + (pathEnv ? pathEnv : "/usr/bin:/bin")},
            {"TMPDIR", path("tmp")},
            {"ZK_LOG", path("zk.log")},
            {"HOME", path("home")},
            {"ZK_SSH_PORT", std::nullopt},
        };
        all.insert(all.end(), env.begin(), env.end());
        return testsupport::runProgram(argv, path(in), all);
    }

    /// The lines of the command log, the unique part of each temporary name (a
    /// quoted ".<name>~kv3tmp.XXXXXX") written as XXXXXX.
    std::vector<std::string> log() const
    {
        static const std::regex temporary(R"((["/]\.[^"/]+~kv3tmp\.)[A-Za-z0-9]{6}")");
        std::vector<std::string> lines;
        std::istringstream in(read("zk.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(std::regex_replace(line, temporary, "$1XXXXXX\""));
        return lines;
    }

    testsupport::TempDir dir;
    std::string config;
};

/// The paths in a 7z archive, with "+" in front of any that is enciphered.
inline std::vector<std::string> archiveListing(const std::string& archive)
{
    const auto run = testsupport::runProgram({"7za", "l", "-slt", "-ba", archive});
    std::vector<std::string> paths;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Path = ", 0) == 0)
            paths.push_back(line.substr(7));
        else if (line == "Encrypted = +" && !paths.empty())
            paths.back() = "+" + paths.back();
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace forgetest
