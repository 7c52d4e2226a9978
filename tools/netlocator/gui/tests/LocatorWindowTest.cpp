// netlocator's window driven through its events as a user works it: the tools by
// their identifiers, a double-click on the grid, the network-setting dialog and the
// message boxes answered through the toolkit's modal dialog hook. The stand-ins of
// zknet2 (on a state file of three gateways) and zkreboot (on a host table) come
// first on PATH. Screenshots of the window with three gateways found and of the
// network-setting dialog are kept in the build directory.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "DialogHook.h"
#include "Editdialog.h"
#include "GuiTest.h"
#include "MainFrame.h"
#include "TestSupport.h"
#include "WxText.h"
#include "WxUserDialogs.h"

// The window's controls, for the tests.
class MainFrameProbe {
public:
    explicit MainFrameProbe(MainFrame* f) : f_(f) {}
    void tool(int id)
    {
        wxCommandEvent event(wxEVT_TOOL, id);
        event.SetEventObject(f_->m_toolBar);
        f_->GetEventHandler()->ProcessEvent(event);
    }
    void doubleClick(int row, int col)
    {
        wxGridEvent event(f_->m_deviceGrid->GetId(), wxEVT_GRID_CELL_LEFT_DCLICK, f_->m_deviceGrid, row, col);
        f_->m_deviceGrid->GetEventHandler()->ProcessEvent(event);
    }
    void select(int row)
    {
        f_->m_deviceGrid->ClearSelection();
        if (row >= 0)
            f_->m_deviceGrid->SelectRow(row);
    }
    std::string cell(int row, int col) { return utf8(f_->m_deviceGrid->GetCellValue(row, col)); }
    std::vector<std::string> row(int r)
    {
        std::vector<std::string> out;
        for (int c = 0; c < 7; ++c)
            out.push_back(cell(r, c));
        return out;
    }
    std::vector<int> selectedRows()
    {
        wxArrayInt rows = f_->m_deviceGrid->GetSelectedRows();
        return std::vector<int>(rows.begin(), rows.end());
    }
    std::string status() { return utf8(f_->m_statusBar->GetStatusText(0)); }
    wxColour statusColour() { return f_->m_statusBar->GetBackgroundColour(); }
    wxColour statusTextColour() { return f_->m_statusBar->GetForegroundColour(); }
    /// The labels and the texts of the first rows that their column cuts off.
    std::vector<std::string> cutTexts(int rows)
    {
        wxGrid* g = f_->m_deviceGrid;
        std::vector<std::string> cut;
        auto check = [&](const wxString& text, const wxFont& font, int room) {
            int width = 0, height = 0;
            g->GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
            if (width + 4 > room)
                cut.push_back(utf8(text));
        };
        check(wxT("100"), g->GetLabelFont(), g->GetRowLabelSize());
        for (int c = 0; c < 7; ++c) {
            check(g->GetColLabelValue(c), g->GetLabelFont(), g->GetColSize(c));
            for (int r = 0; r < rows; ++r)
                check(g->GetCellValue(r, c), g->GetDefaultCellFont(), g->GetColSize(c));
        }
        return cut;
    }
    wxGrid* grid() { return f_->m_deviceGrid; }

private:
    MainFrame* f_;
};

namespace {

using guitest::settle;
using testsupport::TempDir;

const std::string screenshotDir = NL_SCREENSHOT_DIR;

const std::vector<std::string> gateway = {
    "KV3-LAB 00:1A:2B:00:00:01 192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1 Enabled",
    "KV3-PLANT 00:1A:2B:00:00:02 192.168.1.21 255.255.255.0 192.168.1.1 8.8.8.8 Disabled",
    "KV3-DEMO 00:1A:2B:00:00:03 127.0.0.1 255.0.0.0 127.0.0.254 127.0.0.254 Disabled",
};

// Shows the dialog for real, photographs it once it is on screen, then ends it with code.
DialogHook::Answer photographed(wxTimer& timer, const std::string& name, int code, bool& shot)
{
    return [&timer, name, code, &shot](wxDialog* d) {
        timer.Bind(wxEVT_TIMER, [&timer, &shot, d, name, code](wxTimerEvent&) {
            if (!d->IsShownOnScreen()) {
                timer.StartOnce(50);
                return;
            }
            settle(300);
            guitest::screenshot(screenshotDir, name);
            shot = true;
            d->EndModal(code);
        });
        timer.StartOnce(50);
        return static_cast<int>(wxID_NONE);
    };
}

// Answers a message box with OK, noting whether a progress dialog was still on
// screen: the message would open under it.
DialogHook::Answer okNotingProgress(bool& progressShown)
{
    return [&progressShown](wxDialog*) {
        for (wxWindow* window : wxTopLevelWindows)
            if (dynamic_cast<wxGenericProgressDialog*>(window) && window->IsShown())
                progressShown = true;
        return static_cast<int>(wxID_OK);
    };
}

// The network-setting dialog as the user leaves it.
DialogHook::Answer settingsAnswer(int code, std::function<void(Editdialog*)> edit)
{
    return [code, edit](wxDialog* d) {
        auto* dialog = dynamic_cast<Editdialog*>(d);
        if (!dialog)
            return static_cast<int>(wxID_CANCEL);
        edit(dialog);
        return code;
    };
}

void setEnv(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
}

// The window on the state file of three gateways, the stand-ins first on PATH.
struct Window {
    TempDir dir;
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    WindowsOffToolRunner tools;
    WxUserDialogs dialogs;
    DialogHook hook;
    std::vector<int> pauses;
    wxWeakRef<MainFrame> frame;

    Window()
    {
        dir.write("net.state", gateway[0] + "\n" + gateway[1] + "\n" + gateway[2] + "\n");
        std::string host = dir.path() + "hosts/192.168.1.21/";
        // A gateway that runs until the test stops it (stopGateway).
        dir.write("gateway.sh", "#!/bin/sh\nexec sleep 120\n");
        std::filesystem::permissions(dir.file("gateway.sh"), std::filesystem::perms::owner_all);
        dir.write("hosts/192.168.1.21/host.ini", "DEVICE_DIR=" + host + "device\nROOT=" + host +
                                                     "root\nRSHELL_PORT=1\nGATEWAY=" + dir.file("gateway.sh") + "\n");
        std::filesystem::create_directories(host + "device");
        setEnv("PATH", std::string(STANDINS_DIR) + ":" + oldPath);
        setEnv("KV3_NET_STATE", dir.file("net.state"));
        setEnv("KV3_HOSTS", dir.path() + "hosts");
        setEnv("KV3_STANDIN_LOG", dir.file("calls.log"));
        unsetenv("ZK_SSH_PORT");
        frame = new MainFrame(tools, dialogs, [this](int ms) { pauses.push_back(ms); });
        frame->Show(true);
        settle(200);
    }
    ~Window()
    {
        stopGateway();
        if (frame)
            frame->Close();
        settle(100);
        EXPECT_FALSE(frame) << "a close request destroys the window";
        EXPECT_EQ(hook.unexpected(), 0);
        setEnv("PATH", oldPath);
        unsetenv("KV3_NET_STATE");
        unsetenv("KV3_HOSTS");
        unsetenv("KV3_STANDIN_LOG");
    }
    std::string calls() { return dir.exists("calls.log") ? dir.read("calls.log") : std::string(); }
    /// Ends the gateway that zkreboot started, the process group its record names.
    void stopGateway()
    {
        const std::string record = "hosts/192.168.1.21/gateway.pid";
        const int pid = dir.exists(record) ? std::atoi(dir.read(record).c_str()) : 0;
        if (pid > 1)
            kill(-pid, SIGKILL);
        std::filesystem::remove(dir.file(record));
    }
};

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

TEST(NetlocatorWindow, SearchListsTheGatewaysFound)
{
    Window w;
    MainFrameProbe p(w.frame);
    p.select(4);
    p.tool(searchToolId);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(p.row(r), words(gateway[static_cast<size_t>(r)]));
    EXPECT_EQ(p.row(3), std::vector<std::string>(7));
    EXPECT_EQ(w.frame->locator().foundCount(), 3);
    EXPECT_EQ(p.status(), " Found 3 device(s)");
    EXPECT_EQ(p.statusColour(), wxColour(180, 255, 180));
    EXPECT_EQ(p.selectedRows(), std::vector<int>{0});
    EXPECT_EQ(w.pauses, std::vector<int>{1000});
    EXPECT_EQ(p.grid()->GetNumberRows(), 100);
    EXPECT_EQ(utf8(p.grid()->GetColLabelValue(4)), "Default gateway");
    // The window is as wide as its columns need with this platform's fonts, the
    // Part's 798 x 309 at least; every text and the whole grid show.
    EXPECT_EQ(p.cutTexts(3), std::vector<std::string>{});
    guitest::settleUntil([&] { return w.frame->GetSize().GetHeight() == 309; });
    EXPECT_EQ(w.frame->GetSize().GetHeight(), 309);
    EXPECT_GE(w.frame->GetSize().GetWidth(), 798);
    settle(300);
    EXPECT_LE(p.grid()->GetVirtualSize().GetWidth(), p.grid()->GetClientSize().GetWidth());
    EXPECT_EQ(p.statusTextColour(), *wxBLACK);  // white would not read on the pale green
    guitest::screenshot(screenshotDir, "netlocator-three-gateways.png");

    // A longer device name widens its column, and the window with it.
    const int width = w.frame->GetSize().GetWidth();
    w.dir.write("net.state", "KV3-PLANT-NORTH-WING-07 00:1A:2B:00:00:09 10.0.0.9 255.0.0.0 10.0.0.1 10.0.0.1 Enabled\n");
    p.tool(searchToolId);
    EXPECT_EQ(p.cell(0, 0), "KV3-PLANT-NORTH-WING-07");
    EXPECT_EQ(p.cutTexts(1), std::vector<std::string>{});
    guitest::settleUntil([&] { return w.frame->GetSize().GetWidth() > width; });
    EXPECT_GT(w.frame->GetSize().GetWidth(), width);
    settle(100);
    EXPECT_LE(p.grid()->GetVirtualSize().GetWidth(), p.grid()->GetClientSize().GetWidth());

    // Without zknet2 on PATH: the message, an empty grid, none found.
    setEnv("PATH", "/nonexistent");
    w.hook.expect(DialogHook::button(wxID_OK));
    p.tool(searchToolId);
    setEnv("PATH", std::string(STANDINS_DIR) + ":" + w.oldPath);
    ASSERT_EQ(w.hook.seen().size(), 1u);
    EXPECT_EQ(w.hook.seen()[0].message, "Internal error : Unable to call zknet2 - have you installed QOV tools ?");
    EXPECT_EQ(w.hook.seen()[0].title, "Message");
    EXPECT_EQ(p.row(0), std::vector<std::string>(7));
    EXPECT_EQ(p.status(), " No devices found");
    EXPECT_EQ(p.statusColour(), wxColour(255, 164, 164));
    EXPECT_EQ(p.statusTextColour(), *wxBLACK);
}

TEST(NetlocatorWindow, ChangeThroughTheDialogAndSearchAgain)
{
    Window w;
    MainFrameProbe p(w.frame);
    p.tool(searchToolId);
    p.select(1);
    bool manualPreset = false;
    std::string presetAddress;
    w.hook.expect(settingsAnswer(wxID_OK, [&](Editdialog* d) {
        manualPreset = d->m_manualRadio->GetValue() && !d->m_dhcpRadio->GetValue();
        presetAddress = utf8(d->m_addressField->GetValue());
        d->m_addressField->SetValue("10.0.0.21");
        d->m_netmaskField->SetValue("255.0.0.0");
        d->m_gatewayField->SetValue("10.0.0.1");
    }));
    p.tool(changeToolId);
    EXPECT_TRUE(manualPreset);
    EXPECT_EQ(presetAddress, "192.168.1.21");
    ASSERT_EQ(w.hook.seen().size(), 1u);
    EXPECT_EQ(w.hook.seen()[0].title, "Network Setting");
    EXPECT_NE(w.calls().find("zknet2\tcwd="), std::string::npos);
    EXPECT_NE(w.calls().find("\targ=192.168.1.21\targ=-ip=10.0.0.21\targ=-netmask=255.0.0.0\targ=-gateway=10.0.0.1\targ=-r"),
              std::string::npos);
    EXPECT_NE(w.dir.read("net.state").find("KV3-PLANT 00:1A:2B:00:00:02 10.0.0.21 255.0.0.0 10.0.0.1 8.8.8.8 Disabled"),
              std::string::npos);
    // The search after the change shows it.
    EXPECT_EQ(p.row(1), (std::vector<std::string>{"KV3-PLANT", "00:1A:2B:00:00:02", "10.0.0.21", "255.0.0.0",
                                                  "10.0.0.1", "8.8.8.8", "Disabled"}));
    EXPECT_EQ(w.pauses.size(), 1u + 18u + 1u);

    // A double-click on the DHCP gateway opens the dialog with DHCP on; a subnet
    // field of three numbers is refused although DHCP would not use it.
    p.select(0);
    w.hook.clear();
    bool dhcpPreset = false;
    w.hook.expect(settingsAnswer(wxID_OK, [&](Editdialog* d) {
        dhcpPreset = d->m_dhcpRadio->GetValue() && !d->m_manualRadio->GetValue();
        d->m_netmaskField->SetValue("255.255.255");
    }));
    w.hook.expect(DialogHook::button(wxID_OK));
    std::string before = w.dir.read("net.state");
    p.doubleClick(0, 2);
    EXPECT_TRUE(dhcpPreset);
    ASSERT_EQ(w.hook.seen().size(), 2u);
    EXPECT_EQ(w.hook.seen()[1].title, "Invalid entry");
    EXPECT_EQ(w.hook.seen()[1].message, "IP address entries must have the form xxx.xxx.xxx.xxx");
    EXPECT_EQ(w.dir.read("net.state"), before);

    // The dialog on screen, for its picture; Cancel changes nothing.
    wxTimer timer;
    bool shot = false;
    w.hook.expect(photographed(timer, "netlocator-edit-dialog.png", wxID_CANCEL, shot));
    p.tool(changeToolId);
    EXPECT_TRUE(shot);
    EXPECT_EQ(w.dir.read("net.state"), before);
    EXPECT_TRUE(std::filesystem::exists(screenshotDir + "/netlocator-edit-dialog.png"));
}

TEST(NetlocatorWindow, RebootAndTheSelectedDevice)
{
    Window w;
    MainFrameProbe p(w.frame);
    p.tool(searchToolId);

    // A row below the found devices: a double-click does nothing, the tools ask
    // for a device.
    p.select(5);
    p.doubleClick(5, 0);
    EXPECT_TRUE(w.hook.seen().empty());
    p.select(-1);
    w.hook.expect(DialogHook::button(wxID_OK));
    w.hook.expect(DialogHook::button(wxID_OK));
    p.tool(changeToolId);
    p.tool(rebootToolId);
    ASSERT_EQ(w.hook.seen().size(), 2u);
    for (const DialogHook::Seen& s : w.hook.seen()) {
        EXPECT_EQ(s.title, "Select device");
        EXPECT_EQ(s.message, "Please select a device from the device table first");
    }

    p.select(1);
    w.pauses.clear();
    p.tool(rebootToolId);
    EXPECT_NE(w.calls().find("zkreboot\tcwd="), std::string::npos);
    EXPECT_NE(w.calls().find("\targ=192.168.1.21\n"), std::string::npos);
    EXPECT_EQ(w.pauses, std::vector<int>(9, 2000));
    EXPECT_EQ(p.status(), " Found 3 device(s)");  // no new search
    ASSERT_TRUE(w.dir.exists("hosts/192.168.1.21/gateway.pid"));  // the gateway it started runs
    w.stopGateway();

    w.dir.write("hosts/192.168.1.21/fail-zkreboot", "1");
    w.hook.clear();
    bool progressShown = false;
    w.hook.expect(okNotingProgress(progressShown));
    p.tool(rebootToolId);
    ASSERT_EQ(w.hook.seen().size(), 1u);
    EXPECT_EQ(w.hook.seen()[0].message, "Error when trying to reboot gateway.");
    EXPECT_EQ(w.hook.seen()[0].title, "Message");
    EXPECT_FALSE(progressShown);

    // A change the tool refuses: the message alone on screen, then a new search,
    // which fails too and says so.
    w.dir.write("fail-zknet2", "1");
    w.hook.clear();
    w.hook.expect(settingsAnswer(wxID_OK, [](Editdialog*) {}));
    w.hook.expect(okNotingProgress(progressShown));
    w.hook.expect(okNotingProgress(progressShown));
    p.tool(changeToolId);
    ASSERT_EQ(w.hook.seen().size(), 3u);
    EXPECT_EQ(w.hook.seen()[1].message, "Error when trying to set network parameters");
    EXPECT_EQ(w.hook.seen()[2].message,
              "Error when trying to search the network for devices.\nzknet2 ended with exit code 1.");
    EXPECT_EQ(w.hook.seen()[2].title, "Message");
    EXPECT_FALSE(progressShown);
    EXPECT_EQ(p.status(), " Search failed");
}

}  // namespace
