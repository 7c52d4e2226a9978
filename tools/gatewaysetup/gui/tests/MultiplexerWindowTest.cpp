// The Remote and Multiplexer menus' windows driven by events, over a recording
// tool runner and a directory of COM ports: the Remote dialog and its refusal of
// a bad port, the scan dialog, the scan window beside the main window with its
// rows, Add All and Add Selected into the main window's device list, the rebuild
// dialog's estimate and the rebuild it starts (beside the scan window, not over
// its list), and Close; the scan window's title bar, by which the user drags it,
// and its rows whole and readable when selected, measured on screenshots.
// Screenshots of the scan window and of the rebuild dialog are kept in the build
// directory.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <filesystem>

#include "DialogHook.h"
#include "Fakes.h"
#include "GuiTest.h"
#include "MUXRebuild.h"
#include "MUXScanFrame.h"
#include "MainFrame.h"
#include "RemoteDialog.h"
#include "ScreenPixels.h"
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
    windowtest::WindowTools tools;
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
    /// The gateway's tools as a scan meets them: zkdevtype names the product, and
    /// loopscan finds lines.
    void scanFinds(std::vector<std::string> lines)
    {
        tools.respond = [lines = std::move(lines)](const ToolCommand& c) {
            ToolResult r;
            r.exitCode = 0;
            if (c.program == "zkdevtype")
                r.lines = {"Product", "Firmware : KV3main-v3.0.1-linux", "Templates : kvxtemplates-v3.0.4-linux"};
            if (c.program == "loopscan")
                r.lines = lines;
            return r;
        };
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
        return scan->GetSize().GetHeight() == 300 &&
               scan->GetScreenPosition() ==
                   w.frame->GetScreenPosition() + wxPoint(w.frame->GetSize().GetWidth() - 1, 0);
    };
    guitest::settleUntil(placed);
    EXPECT_EQ(scan->GetSize().GetHeight(), 300);
    EXPECT_GE(scan->GetSize().GetWidth(), 493);  // as wide as its columns need here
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
    wxRect dialogRect, scanRect;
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
            dialogRect = rebuild->GetScreenRect();
            scanRect = scan->GetScreenRect();
            shot = true;
            rebuild->EndModal(wxID_OK);
        });
        timer.StartOnce(50);
        return static_cast<int>(wxID_NONE);
    });
    w.tools.runs.clear();
    click(scan->m_rebuildButton);
    EXPECT_TRUE(shot);
    // Beside the scan window, whose list it is about, and wholly on the screen.
    ASSERT_FALSE(dialogRect.IsEmpty());
    const auto text = [](const wxRect& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    };
    EXPECT_FALSE(dialogRect.Intersects(scanRect))
        << "dialog " << text(dialogRect) << ", scan window " << text(scanRect);
    EXPECT_TRUE(wxDisplay(0u).GetClientArea().Contains(dialogRect));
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

TEST(MultiplexerWindows, TheScanWindowHasATitleBarToMoveItByAndShowsItsRowsWhole)
{
    MuxWindow w;
    w.scanFinds(foundDevices(3, "TT"));
    w.hook.expect(DialogHook::button(wxID_OK));
    w.menu("Multiplexer", "Scan");
    MUXScanFrame* scan = scanWindow();
    ASSERT_NE(scan, nullptr);
    wxGrid* grid = scan->m_scanGrid;
    ASSERT_EQ(grid->GetNumberRows(), 4);

    // A title bar above the window's inside once the window manager has framed it.
    const auto titleBar = [scan] { return scan->ClientToScreen(wxPoint(0, 0)).y - scan->GetScreenPosition().y; };
    guitest::settleUntil([&] { return scan->IsShownOnScreen() && titleBar() >= 10; });
    EXPECT_GE(titleBar(), 10);

    // The TYPE of the multiplexer's row shows whole on the screen (the cursor's
    // frame moved off it).
    grid->SetGridCursor(1, 1);
    const wxFont cellFont = grid->GetDefaultCellFont();
    int typeWidth = 0, typeHeight = 0;
    grid->GetTextExtent(grid->GetCellValue(0, 0), &typeWidth, &typeHeight, nullptr, nullptr, &cellFont);
    wxRect type;
    guitest::InkSpan ink;
    guitest::settleUntil([&] {
        type = guitest::cellOnScreen(grid, 0, 0).Inflate(2, 0);
        const wxImage shot = guitest::screenImage(screenshotDir, "scan-window-rows.png");
        ink = guitest::inkColumns(shot, type, guitest::textLook(shot, type).ground);
        // The cursor's frame left on the cell until the grid has repainted it.
        return ink.width() >= typeWidth - 3 && ink.last < type.GetRight();
    });
    EXPECT_GE(ink.width(), typeWidth - 3) << utf8(grid->GetCellValue(0, 0)) << " in " << type.width << " pixels";
    EXPECT_LT(ink.last, type.GetRight());

    grid->SelectRow(1);
    guitest::expectSelectionReadable(grid, 1, 2, screenshotDir, "scan-window-selected-row");

    // The user drags it by its title bar to another place.
    const wxPoint before = scan->GetScreenPosition();
    const wxPoint grip = before + wxPoint(scan->GetSize().GetWidth() / 2, titleBar() / 2);
    wxUIActionSimulator mouse;
    mouse.MouseMove(grip);
    settle(100);
    mouse.MouseDown();
    for (int step = 1; step <= 10; ++step) {
        mouse.MouseMove(grip + wxPoint(-12 * step, 8 * step));
        settle(20);
    }
    mouse.MouseUp();
    const auto moved = [&] {
        const wxPoint by = scan->GetScreenPosition() - before;
        return by.x <= -60 && by.y >= 40;
    };
    EXPECT_TRUE(guitest::settleUntil(moved))
        << scan->GetScreenPosition().x << "," << scan->GetScreenPosition().y << " from " << before.x << "," << before.y;
}

TEST(MultiplexerWindows, ScanWindowGoesWithTheMainWindow)
{
    MuxWindow w;
    w.scanFinds({"Multiplexer = 3A0B001234"});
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
