// The gateway's own map builder as a judge of the editor's map files, one process
// per file:
//
//   regmapper_map_peer <configuration dir> <configuration name> <map file> <print file>
//
// Creates the tag database of the configuration with the gateway's code (as inifile
// -db does), places the map file as the map file RMAP.csv of a temporary device
// directory beside the print file, runs the map builder app "mb -l" on it and then "mb -p=2" into the print
// file. Exit codes: 0 loaded and printed; 2 the load failed (its result on standard
// error); 3 the configuration did not load; 4 the print failed.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "AppMb.h"
#include "ClassInifile.h"
#include "ClassModbusMap.h"
#include "ClassThread.h"
#include "IniTool.h"
#include "InitLib.h"

namespace {

// Runs an app to its end on one end of a socket pair; its result.
int runApp(const std::string& commandLine)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return -1;
    Thread::Start start = Thread::start(commandLine, false, pair[1], 0);
    int result = -1;
    if (start.thread) {
        start.thread->wait(nullptr);
        result = start.thread->getResult();
        delete start.thread;
    } else {
        close(pair[1]);
    }
    char buf[4096];
    std::string output;
    for (ssize_t n; (n = read(pair[0], buf, sizeof buf)) > 0;)
        output.append(buf, static_cast<size_t>(n));
    close(pair[0]);
    if (result != 0)
        std::cerr << commandLine << ": " << result << "\n" << output << "\n";
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: regmapper_map_peer <configuration dir> <configuration name> <map file> <print file>\n";
        return 1;
    }
    namespace fs = std::filesystem;
    std::ostringstream dump;
    std::ostringstream err;
    if (inifile::run({"-db", std::string("-p=") + argv[1], argv[2]}, dump, err) != 0) {
        std::cerr << err.str();
        return 3;
    }

    // The device directory lies beside the print file, inside the caller's
    // temporary directory.
    const fs::path print = fs::absolute(argv[4]);
    const std::string device = (print.parent_path() / "device").string() + "/";
    std::error_code ec;
    fs::remove_all(device, ec);
    if (!fs::create_directories(device, ec))
        return 1;
    setenv("KV3_DIR", device.c_str(), 1);
    fs::copy_file(argv[3], device + "RMAP.csv");
    std::ofstream(device + "rmap.ini", std::ios::binary) << "[MODBUS]\r\nRMAP\r\n";

    int exitCode = 0;
    ModbusMap::initilaise();
    Thread::addFunctionTableEntry(app::mb::name, mbApp, app::mb::desc, 0, SCHED_RR);
    if (!InitLib::initMutex)
        InitLib::init();
    if (!Inifile::create("rmap", "Map")->isRegistered())
        exitCode = 1;
    else if (runApp("mb -l rmap") != 0)
        exitCode = 2;
    else if (runApp("mb -p=2 -f=" + print.string() + " RMAP") != 0)
        exitCode = 4;
    fs::remove_all(device, ec);
    return exitCode;
}
