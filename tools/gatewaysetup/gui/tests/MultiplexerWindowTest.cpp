// The Remote and Multiplexer menus' windows driven by events, over a recording
// tool runner and a directory of COM ports: the Remote dialog and its refusal of
// a bad port, the scan dialog, the scan window beside the main window with its
// rows, Add All and Add Selected into the main window's device list, the rebuild
// dialog's estimate and the rebuild it starts, and Close. A screenshot of the scan
// window and of the rebuild dialog is kept in the build directory.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/listbox.h>
#include <wx/timer.h>

#include <unistd.h>

#include <filesystem>

#include "DialogHook.h"
#include "Fakes.h"
#include "GuiTest.h"
#include "MUXRebuild.h"
#include "MUXScanFrame.h"
#include "MainFrame.h"
#include "RemoteDialog.h"
#include "ScanDialog.h"
#include "TestSupport.h"
#include "WindowInstallation.h"
#include "WxUserDialogs.h"

namespace {

using guitest::settle;
using testsupport::TempDir;

const std::string screenshotDir = GS_SCREENSHOT_DIR;

// An installation, the COM ports of the PC and the main window on them.
struct MuxWindow {
    TempDir dir;
    TempDir comDir;
    DirectoryComPorts ports{comDir.path()};
    FakeTools tools;
    WxUserDialogs dialogs;
    DialogHook hook;
    RegistryFile registry;
    ProjectModel projects;
    MainFrame* frame = nullptr;
    std::string cwd;
    std::vector<int> waits;

    MuxWindow()
        : registry(windowtest::installationRegistry(dir.path() + "inst/", "3.0.4"))
    {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        windowtest::writeInstallation(dir,
                                      "DEV_TYPE Generic gendev.ini gensys1.ini gensys2.ini gensys3.ini gendevmb.ini\r\n"
                                      "DEV_TYPE KFD2 kfd2.ini kfdsys1.ini kfdsys2.ini kfdsys3.ini kfdmb.ini\r\n");
        MainFrameServices services = windowtest::frameServices(projects, registry, tools, dialogs, dir.path());
        services.pause = [this](int ms) { waits.push_back(ms); };
        services.comPorts = &ports;
        frame = new MainFrame(nullptr, services);
        frame->target = {"192.168.1.250", "192.168.1.250"};
        frame->Show();
        settle();
        tools.runs.clear();  // the updater of the start
    }
    ~MuxWindow()
    {
        if (frame && !frame->IsBeingDeleted())
            frame->Destroy();
        wxTheApp->ProcessIdle();
        settle();
        (void)!chdir(cwd.c_str());
    }
    wxMenuItem* item(const char* menu, const char* label)
    {
        wxMenuBar* bar = frame->GetMenuBar();
        return bar->FindItem(bar->FindMenuItem(wxString::FromUTF8(menu), wxString::FromUTF8(label)));
    }
    void menu(const char* menuName, const char* label)
    {
        wxCommandEvent event(wxEVT_MENU, item(menuName, label)->GetId());
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    std::vector<std::string> runs() const { return gatewayToolRuns(tools); }
    std::vector<std::string> deviceLines()
    {
        // The device list is the first list box of the settings panel.
        std::vector<std::string> out;
        std::function<wxListBox*(wxWindow*)> find = [&](wxWindow* w) -> wxListBox* {
            if (auto* l = dynamic_cast<wxListBox*>(w))
                return l;
            for (wxWindow* child : w->GetChildren())
                if (wxListBox* l = find(child))
                    return l;
            return nullptr;
        };
        if (wxListBox* list = find(frame))
            for (unsigned i = 0; i < list->GetCount(); ++i)
                out.push_back(utf8(list->GetString(i)));
        return out;
    }
};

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

void tick(wxCheckBox* b, bool on)
{
    b->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, b->GetId());
    event.SetEventObject(b);
    event.SetInt(on ? 1 : 0);
    b->GetEventHandler()->ProcessEvent(event);
}

void choose(wxRadioButton* r)
{
    r->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, r->GetId());
    event.SetEventObject(r);
    event.SetInt(1);
    r->GetEventHandler()->ProcessEvent(event);
}

TEST(MultiplexerWindows, RemoteDialogRefusesABadPortAndMakesTheTunnel)
{
    MuxWindow w;
    for (int n = 1; n <= 3; ++n)
        w.comDir.write("COM" + std::to_string(n), "");
    std::vector<std::string> names;
    std::string title, address, port, secondPort;
    int selection = -1;
    w.hook.expect([&](wxDialog* d) {
        auto* remote = dynamic_cast<RemoteDialog*>(d);
        if (!remote)
            return static_cast<int>(wxID_CANCEL);
        title = utf8(remote->GetTitle());
        for (unsigned i = 0; i < remote->m_comPortChoice->GetCount(); ++i)
            names.push_back(utf8(remote->m_comPortChoice->GetString(i)));
        selection = remote->m_comPortChoice->GetSelection();
        address = utf8(remote->m_addressField->GetValue());
        port = utf8(remote->m_portField->GetValue());
        remote->m_comPortChoice->SetSelection(1);  // COM5
        remote->m_portField->SetValue(wxT("772; reboot"));
        return static_cast<int>(wxID_OK);
    });
    w.hook.expect(DialogHook::button(wxID_OK));  // the refusal
    w.hook.expect([&](wxDialog* d) {
        auto* remote = dynamic_cast<RemoteDialog*>(d);
        if (!remote)
            return static_cast<int>(wxID_CANCEL);
        secondPort = utf8(remote->m_portField->GetValue());
        remote->m_portField->SetValue(wxT("7720"));
        return static_cast<int>(wxID_OK);
    });
    w.menu("Remote", "Remote COM port settings");
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(title, "Remote Options");
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(names[0], "COM4");
    EXPECT_EQ(names[16], "COM4");
    EXPECT_EQ(selection, 16);
    EXPECT_EQ(address, "192.168.1.250");
    EXPECT_EQ(port, "772");
    EXPECT_EQ(secondPort, "772; reboot");  // shown again to mend
    ASSERT_EQ(w.hook.seen().size(), 3u);
    EXPECT_EQ(w.hook.seen()[1].message, badTunnelTargetMessage);
    EXPECT_EQ(w.hook.seen()[1].title, "Message");
    EXPECT_EQ(w.runs(), (std::vector<std::string>{"zkvsp -g", "zkvsp COM4|192.168.1.250|-p=772", "zkvsp -d",
                                                  "zkvsp COM5|192.168.1.250|-p=7720"}));
}

std::vector<std::string> foundDevices(int devices, const std::string& prefix)
{
    std::vector<std::string> lines = {"Multiplexer = 3A0B001234"};
    for (int d = 1; d <= devices; ++d)
        lines.push_back("Device = 0F000000" + std::to_string(10 + d) + ",1,2," + prefix + std::to_string(d) +
                        ",Loop " + std::to_string(d) + ", boiler house");
    return lines;
}

TEST(MultiplexerWindows, ScanWindowAddAllAddSelectedRebuildAndClose)
{
    MuxWindow w;
    std::vector<std::string> list = foundDevices(20, "TT");
    w.tools.respond = [&](const ToolCommand& c) {
        ToolResult r;
        r.exitCode = 0;
        if (c.program == "zkdevtype")
            r.lines = {"Product", "Firmware : KV3main-v3.0.1-linux", "Templates : kvxtemplates-v3.0.4-linux"};
        if (c.program == "loopscan" && c.args.size() == 2 && c.args[1] == "-rdl")
            r.lines = list;
        if (c.program == "loopscan" && c.args.size() == 2 && c.args[1] == "-rads")
            r.lines = {"Additional device status : 0 0 0 0 0"};
        return r;
    };
    std::string dialogTitle, dialogAddress, dialogBaud;
    w.hook.expect([&](wxDialog* d) {
        auto* scan = dynamic_cast<ScanDialog*>(d);
        if (!scan)
            return static_cast<int>(wxID_CANCEL);
        dialogTitle = utf8(scan->GetTitle());
        dialogAddress = utf8(scan->m_addressField->GetValue());
        dialogBaud = utf8(scan->m_baudRateChoice->GetStringSelection());
        scan->m_addressField->SetValue(wxT("127.0.0.1"));
        scan->m_baudRateChoice->SetStringSelection(wxT("19200"));
        return static_cast<int>(wxID_OK);
    });
    w.menu("Multiplexer", "Scan");
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(dialogTitle, "Multiplexer Configurator");
    EXPECT_EQ(dialogAddress, "192.168.1.250");
    EXPECT_EQ(dialogBaud, "9600");
    EXPECT_EQ(w.projects.currentProject.baudRate, 19200);
    EXPECT_EQ(w.runs(), (std::vector<std::string>{"zkvsp -g", "zkdevtype 127.0.0.1", "zkrestore 127.0.0.1|config",
                                                  "zkreboot 127.0.0.1|-s=60|-w|-a=1", "zkvsp COM1|127.0.0.1|-p=772",
                                                  "loopscan COM1|-rdl", "zkvsp COM1|-d"}));

    MUXScanFrame* scan = scanWindow();
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(w.item("Multiplexer", "Scan")->IsEnabled());
    EXPECT_EQ(scan->GetTitle(), wxEmptyString);
    // The window manager places the scan window in its own time.
    const auto placed = [&] {
        return scan->GetSize() == wxSize(493, 300) &&
               scan->GetScreenPosition() ==
                   w.frame->GetScreenPosition() + wxPoint(w.frame->GetSize().GetWidth() - 1, 0);
    };
    guitest::settleUntil(placed);
    EXPECT_EQ(scan->GetSize(), wxSize(493, 300));
    EXPECT_EQ(scan->GetScreenPosition().y, w.frame->GetScreenPosition().y);
    EXPECT_EQ(scan->GetScreenPosition().x, w.frame->GetScreenPosition().x + w.frame->GetSize().GetWidth() - 1);
    ASSERT_EQ(scan->m_scanGrid->GetNumberRows(), 21);
    EXPECT_EQ(scan->m_scanGrid->GetColLabelValue(2), wxT("DESCRIPTION"));
    EXPECT_EQ(scan->rows()[0], (ScanRow{"Multiplexer", "-", "-", "3A0B001234"}));
    EXPECT_EQ(scan->rows()[3], (ScanRow{"Device", "TT3", "Loop 3, boiler house", "0F00000013"}));
    settle(500);
    guitest::screenshot(screenshotDir, "scan-window.png");
    EXPECT_TRUE(std::filesystem::exists(screenshotDir + "/scan-window.png"));

    // Add All: the multiplexer and the first fifteen devices, shown in the main window.
    w.projects.currentProject.saved = 1;
    click(scan->m_addAllButton);
    std::vector<std::string> lines = w.deviceLines();
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(w.projects.currentProject.devices[15].deviceName.str(), "TT15");
    EXPECT_EQ(w.projects.currentProject.mode.str(), "MULTIPLEXOR");
    EXPECT_EQ(w.projects.currentProject.saved, 0);
    EXPECT_EQ(scanWindow(), scan);  // stays open

    // Add Selected: rows 0, 2 and 5 give the multiplexer and two devices.
    scan->m_scanGrid->SelectRow(0);
    scan->m_scanGrid->SelectRow(2, true);
    scan->m_scanGrid->SelectRow(5, true);
    click(scan->m_addSelectedButton);
    EXPECT_EQ(w.projects.currentProject.deviceCount, 3);
    EXPECT_EQ(w.projects.currentProject.devices[1].deviceName.str(), "TT2");
    EXPECT_EQ(w.projects.currentProject.devices[2].deviceName.str(), "TT5");
    EXPECT_EQ(w.deviceLines().size(), 3u);

    // Rebuild: the dialog's estimate follows the boxes and the method; shown for
    // real and photographed, then started.
    list = foundDevices(2, "PT");
    std::vector<std::string> estimates;
    wxTimer timer;
    bool shot = false;
    w.hook.expect([&](wxDialog* d) {
        auto* rebuild = dynamic_cast<guiMUXRebuild*>(d);
        if (!rebuild)
            return static_cast<int>(wxID_CANCEL);
        estimates.push_back(utf8(rebuild->m_estimateField->GetValue()));
        tick(rebuild->m_allLoopsCheck, false);
        estimates.push_back(utf8(rebuild->m_estimateField->GetValue()));
        for (int n : {0, 6, 15})
            tick(rebuild->m_loopChecks[static_cast<size_t>(n)], true);
        estimates.push_back(utf8(rebuild->m_estimateField->GetValue()));
        choose(rebuild->m_firstDeviceRadio);
        estimates.push_back(utf8(rebuild->m_estimateField->GetValue()));
        timer.Bind(wxEVT_TIMER, [&, rebuild](wxTimerEvent&) {
            if (!rebuild->IsShownOnScreen()) {
                timer.StartOnce(50);
                return;
            }
            settle(300);
            guitest::screenshot(screenshotDir, "rebuild-dialog.png");
            shot = true;
            rebuild->EndModal(wxID_OK);
        });
        timer.StartOnce(50);
        return static_cast<int>(wxID_NONE);
    });
    w.tools.runs.clear();
    click(scan->m_rebuildButton);
    EXPECT_TRUE(shot);
    EXPECT_EQ(estimates, (std::vector<std::string>{"21 Secs", "8 Secs", "10 Secs", "50 Secs"}));
    EXPECT_EQ(w.runs(), (std::vector<std::string>{"zkvsp COM1|127.0.0.1|-p=772",
                                                  "loopscan COM1|-wm=1|-wrl=1:1|-wmm=1|-wlm=1|-rl=32833",
                                                  "loopscan COM1|-rads", "loopscan COM1|-rdl", "zkvsp COM1|-d"}));
    EXPECT_EQ(scan->m_scanGrid->GetNumberRows(), 3);
    EXPECT_EQ(scan->rows()[2].tagName, "PT2");

    // Add All on an empty grid changes nothing.
    scan->showRows({});
    const int devices = w.projects.currentProject.deviceCount;
    click(scan->m_addAllButton);
    click(scan->m_addSelectedButton);
    EXPECT_EQ(w.projects.currentProject.deviceCount, devices);

    click(scan->m_closeButton);
    wxTheApp->ProcessIdle();
    settle();
    EXPECT_EQ(scanWindow(), nullptr);
    EXPECT_TRUE(w.item("Multiplexer", "Scan")->IsEnabled());
}

TEST(MultiplexerWindows, ScanWindowGoesWithTheMainWindow)
{
    MuxWindow w;
    w.tools.respond = [](const ToolCommand& c) {
        ToolResult r;
        r.exitCode = 0;
        if (c.program == "zkdevtype")
            r.lines = {"Product", "Firmware : KV3main-v3.0.1-linux", "Templates : kvxtemplates-v3.0.4-linux"};
        if (c.program == "loopscan")
            r.lines = {"Multiplexer = 3A0B001234"};
        return r;
    };
    w.hook.expect(DialogHook::button(wxID_OK));
    w.menu("Multiplexer", "Scan");
    ASSERT_NE(scanWindow(), nullptr);
    w.frame->Destroy();
    w.frame = nullptr;
    wxTheApp->ProcessIdle();
    settle();
    EXPECT_EQ(scanWindow(), nullptr);
}

}  // namespace
