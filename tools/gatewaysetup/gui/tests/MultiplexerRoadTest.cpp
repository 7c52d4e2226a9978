// Multiplexer > Scan from end to end: the gateway program with its HART loop and
// the modem tunnel in socket mode, the simulated field device with a multiplexer
// beside it on a socat line, and the stand-ins zkvsp (a COM entry of KV3_COM_DIR
// tunnelled to the gateway with socat) and loopscan run by the window's own tool
// runner. The scan window's rows, the rebuild with its logged command line, the
// project after Add All, and nothing left behind: no COM entry, no tunnel state,
// no scratch file. The scan window is photographed.
//
// The gateway keeps the loop it was started with: the installation of the test
// builds the multiplexer base configuration, but the host's zkrestore and zkreboot
// stand-ins are told to leave the gateway as it is (the installation's start-up
// script starts no HART app); uploading and rebooting are the target operations'
// own road test.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/listbox.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "AppRunner.h"
#include "ChildProcess.h"
#include "DialogHook.h"
#include "FieldPriority.h"
#include "GuiTest.h"
#include "MUXRebuild.h"
#include "MUXScanFrame.h"
#include "MainFrame.h"
#include "RunProgram.h"
#include "ScanDialog.h"
#include "SerialPeer.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "WindowInstallation.h"
#include "WxUserDialogs.h"

namespace {

using guitest::settle;
using testsupport::TempDir;
namespace fs = std::filesystem;

constexpr const char* multiplexer =
    "polling_address = 1\n"
    "rebuild_ms = 8000\n"
    "device = 0, 0, 2A0B000011, TT201, Temperature, main\n"
    "device = 3, 0, 2A0B000012, PT301, Pressure\n"
    "device = 5, 2, 2A0B000013, FT501, Flow\n";

MUXScanFrame* scanWindow()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* f = dynamic_cast<MUXScanFrame*>(w); f && !f->IsBeingDeleted())
            return f;
    return nullptr;
}

void click(wxButton* b)
{
    wxCommandEvent event(wxEVT_BUTTON, b->GetId());
    event.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(event);
}

// The names of a directory's entries, sorted.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct MuxRoad {
    ScopedEnvironment environment;
    TempDir root;
    std::string inst, com, log, projectsDir;
    uint16_t tunnelPort = 0;
    std::unique_ptr<testsupport::GatewayProcess> gateway;
    std::unique_ptr<testsupport::SocatPair> field;
    testsupport::ChildProcess hartsim;
    ProcessToolRunner tools;
    WxUserDialogs dialogs;
    DialogHook hook;
    std::unique_ptr<RegistryFile> registry;
    ProjectModel projects;
    MainFrame* frame = nullptr;
    std::string cwd;

    MuxRoad()
    {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        inst = root.path() + "inst/";
        fs::copy(std::string(KV3_SOURCE_DIR) + "/demo/installation", inst, fs::copy_options::recursive);
        for (const char* d : {"Documents/gatewaysetup/PROJECTS", "tmp", "com", "hosts/127.0.0.1", "devicecopy"})
            fs::create_directories(root.path() + d);
        com = root.path() + "com";
        log = root.path() + "calls.log";
        projectsDir = root.path() + "Documents/gatewaysetup/PROJECTS";
        const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        environment.set("PATH", std::string(STANDINS_DIR) + ":" + TOOLS_PATH + ":" + oldPath);
        environment.set("KV3_STANDIN_LOG", log);
        environment.set("KV3_COM_DIR", com);
        environment.set("KV3_HOSTS", root.path() + "hosts");
        environment.set("ZK_SSH_PORT", "22");
        // A PC on loopback is on the tunnel's local subnet.
        environment.set("KV3_LOCAL_INTERFACE", "lo");

        // The gateway: the demo's loop, and the modem tunnel on a free port.
        tunnelPort = testsupport::freeLoopbackPort(SOCK_STREAM);
        const std::string startup = "ini -l master\ndb -l\ndb -r\nportrx &\nporttx &\nhartprot -m &\nhartdrv &\n"
                                    "inetd -p=" + std::to_string(tunnelPort) + " modemrx -s &\n";
        gateway = std::make_unique<testsupport::GatewayProcess>(
            GATEWAY_PROGRAM, testsupport::readFile(std::string(KV3_SOURCE_DIR) + "/demo/device/master.ini"), startup);
        root.write("mux.txt", multiplexer);
        fs::create_directories(gateway->root().path() + "dev");
        field = std::make_unique<testsupport::SocatPair>(gateway->root().path() + "dev/ttyS1", root.file("field"));
        EXPECT_TRUE(field->ok());
        hartsim.setRealTimePriority(testsupport::fieldPriority);
        EXPECT_TRUE(hartsim.start(HARTSIM_PROGRAM, {"--device=" + std::string(KV3_SOURCE_DIR) + "/demo/field-device.txt",
                                                    "--multiplexer=" + root.file("mux.txt"), root.file("field")}));
        EXPECT_TRUE(hartsim.waitFor("multiplexer at polling address 1"));
        EXPECT_TRUE(gateway->start(gateway->rshellPort()));
        for (int i = 0; i < guitest::loadedMachineWaitMs / 50 && !testsupport::portListening(tunnelPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(testsupport::portListening(tunnelPort));
        // The PC programs' temporary directory, apart from the gateway's.
        environment.set("TMPDIR", root.path() + "tmp");

        // The host 127.0.0.1 of the stand-ins: its versions, and zkrestore and
        // zkreboot that leave the running gateway alone.
        root.write("hosts/127.0.0.1/host.ini",
                   "DEVICE_DIR=" + root.path() + "devicecopy\nROOT=" + gateway->root().path() +
                       "\nRSHELL_PORT=" + std::to_string(gateway->rshellPort()) + "\nSSH_PORT=22\nCREDENTIALS=" +
                       root.path() + "hosts/127.0.0.1/credentials\nGATEWAY=" + GATEWAY_PROGRAM + "\n");
        root.write("hosts/127.0.0.1/credentials", "USER=engineer\nPASSWORD=demo\n");
        chmod(root.file("hosts/127.0.0.1/credentials").c_str(), 0600);
        root.write("hosts/127.0.0.1/firmware", "3.0.1\n");
        root.write("hosts/127.0.0.1/templates", "1.0.0\n");
        root.write("hosts/127.0.0.1/bad-zkrestore", "");
        root.write("hosts/127.0.0.1/bad-zkreboot", "");

        registry = std::make_unique<RegistryFile>(windowtest::installationRegistry(inst, "1.0.0"));
        tools.whileWaiting = [] { WxUserDialogs::pulseActiveProgress(); };
        const MainFrameServices services = windowtest::frameServices(projects, *registry, tools, dialogs, root.path());
        frame = new MainFrame(nullptr, services);  // the PC's COM ports: KV3_COM_DIR
        frame->target = {"192.168.1.250", "192.168.1.250"};
        frame->Show();
        settle();
    }
    ~MuxRoad()
    {
        if (frame && !frame->IsBeingDeleted())
            frame->Destroy();
        wxTheApp->ProcessIdle();
        settle();
        testsupport::runProgram({std::string(STANDINS_DIR) + "/zkvsp", "-d"}, "", {{"KV3_COM_DIR", com}});
        (void)!chdir(cwd.c_str());
    }
    // The stand-ins' calls of one tool, each its arguments joined with blanks.
    std::vector<std::string> calls(const std::string& tool) const
    {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(tool + "\t", 0) != 0)
                continue;
            std::string args;
            for (size_t at = line.find("\targ="); at != std::string::npos; at = line.find("\targ=", at + 1)) {
                size_t end = line.find('\t', at + 1);
                args += (args.empty() ? "" : " ") + line.substr(at + 5, end == std::string::npos ? end : end - at - 5);
            }
            out.push_back(args);
        }
        return out;
    }
    std::vector<std::string> deviceLines()
    {
        std::function<wxListBox*(wxWindow*)> find = [&](wxWindow* w) -> wxListBox* {
            if (auto* l = dynamic_cast<wxListBox*>(w))
                return l;
            for (wxWindow* child : w->GetChildren())
                if (wxListBox* l = find(child))
                    return l;
            return nullptr;
        };
        std::vector<std::string> out;
        if (wxListBox* list = find(frame))
            for (unsigned i = 0; i < list->GetCount(); ++i)
                out.push_back(utf8(list->GetString(i)));
        return out;
    }
};

TEST(MultiplexerRoad, ScanRebuildAndAddAllThroughTheGatewaysTunnel)
{
    MuxRoad r;
    r.root.write("com/COM1", "");  // a port of this PC: never given to the tunnel
    r.projects.currentProject.vcpPort = r.tunnelPort;
    r.hook.expect([](wxDialog* d) {
        auto* scan = dynamic_cast<ScanDialog*>(d);
        if (!scan)
            return static_cast<int>(wxID_CANCEL);
        scan->m_addressField->SetValue(wxT("127.0.0.1"));
        return static_cast<int>(wxID_OK);
    });
    wxCommandEvent scanEvent(wxEVT_MENU, r.frame->GetMenuBar()->FindMenuItem(wxT("Multiplexer"), wxT("Scan")));
    scanEvent.SetEventObject(r.frame);
    r.frame->GetEventHandler()->ProcessEvent(scanEvent);
    ASSERT_TRUE(r.hook.allAnswered());
    for (const DialogHook::Seen& seen : r.hook.seen())
        if (seen.title != "Multiplexer Configurator")
            ADD_FAILURE() << seen.title << ": " << seen.message;
    r.hook.clear();

    MUXScanFrame* scan = scanWindow();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->rows(), (std::vector<ScanRow>{
                                {"Multiplexer", "-", "-", "204D000101"},
                                {"Device", "TT201", "Temperature, main", "2A0B000011"},
                                {"Device", "PT301", "Pressure", "2A0B000012"},
                                {"Device", "FT501", "Flow", "2A0B000013"},
                            }));
    EXPECT_EQ(r.calls("zkvsp"), (std::vector<std::string>{"-g", "COM2 127.0.0.1 -p=" + std::to_string(r.tunnelPort),
                                                          "COM2 -d"}));
    EXPECT_EQ(entries(r.com), std::vector<std::string>{"COM1"});  // the tunnel is gone
    settle(500);
    guitest::screenshot(GS_SCREENSHOT_DIR, "multiplexer-scan.png");
    EXPECT_TRUE(fs::exists(std::string(GS_SCREENSHOT_DIR) + "/multiplexer-scan.png"));

    // Rebuild every loop, only devices at address 0: FT501 (address 2) is not
    // found again. The gateway lets a new PC in once it noticed the last one left.
    EXPECT_TRUE(testsupport::waitUntil([&r] { return testsupport::portServesNoConnection(r.tunnelPort); }));
    r.hook.expect([](wxDialog* d) { return dynamic_cast<guiMUXRebuild*>(d) ? wxID_OK : wxID_CANCEL; });
    click(scan->m_rebuildButton);
    for (const DialogHook::Seen& seen : r.hook.seen())
        if (seen.title == "Message")
            ADD_FAILURE() << seen.message;
    r.hook.clear();
    EXPECT_EQ(scan->rows(), (std::vector<ScanRow>{
                                {"Multiplexer", "-", "-", "204D000101"},
                                {"Device", "TT201", "Temperature, main", "2A0B000011"},
                                {"Device", "PT301", "Pressure", "2A0B000012"},
                            }));
    std::vector<std::string> loopscans = r.calls("loopscan");
    EXPECT_NE(std::find(loopscans.begin(), loopscans.end(), "COM2 -wm=1 -wrl=1:1 -wmm=1 -wlm=0 -rl=65535"),
              loopscans.end());
    EXPECT_GE(std::count(loopscans.begin(), loopscans.end(), "COM2 -rads"), 2);  // polled while it ran
    EXPECT_EQ(r.calls("zkvsp").back(), "COM2 -d");
    EXPECT_EQ(entries(r.com), std::vector<std::string>{"COM1"});

    // Add All: the multiplexer and its two devices make the project.
    click(scan->m_addAllButton);
    const ProjectRecord& p = r.projects.currentProject;
    EXPECT_EQ(p.mode.str(), "MULTIPLEXOR");
    ASSERT_EQ(p.deviceCount, 3);
    EXPECT_EQ(p.devices[0].longAddress.str(), "204D000101");
    EXPECT_EQ(p.devices[0].deviceType.str(), "KFD2");
    EXPECT_EQ(p.devices[1].deviceName.str(), "TT201");
    EXPECT_EQ(p.devices[2].longAddress.str(), "2A0B000012");
    EXPECT_EQ(r.deviceLines().size(), 3u);

    // No scratch file: the base project's files are gone, and the temporary
    // directory holds only cfgforge's staging directory and its lock file, which
    // it keeps.
    EXPECT_TRUE(entries(r.projectsDir).empty());
    EXPECT_EQ(entries(r.root.path() + "tmp"), (std::vector<std::string>{"FLASH0", "FLASH0.lock"}));
}

}  // namespace
