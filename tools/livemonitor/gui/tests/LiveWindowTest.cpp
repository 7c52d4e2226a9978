// The live monitor's window against the demo gateway: the gateway program on a copy
// of the demo device directory (its ports moved to free ones), the simulated field
// device on a socat pseudo-terminal as its HART loop, and the stand-ins of the
// maker's tools first on PATH, acting on it through a host table. Ticks are run by
// the test; screenshots of the device page with status bits set, of the database
// page with its age colours and without the tools, of its selected row (whose
// contrast is measured on them) and of the longest name and the widest Modbus texts
// of the grids (whose ink is measured on them) are kept in the build directory.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/weakref.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "AppRunner.h"
#include "ChildProcess.h"
#include "DialogHook.h"
#include "FieldPriority.h"
#include "GuiTest.h"
#include "IntercomClient.h"
#include "PollCycle.h"
#include "RunProgram.h"
#include "ScreenPixels.h"
#include "SerialPeer.h"
#include "StandIn.h"
#include "TagTable.h"
#include "TestSupport.h"
#include "WxText.h"
#include "WxUserDialogs.h"

// The cases look at the window's controls and state directly.
#define protected public
#define private public
#include "MainFrame.h"
#undef private
#undef protected

namespace fs = std::filesystem;
using testsupport::TempDir;

// The window's controls and state, for the tests.
class MainFrameProbe {
public:
    explicit MainFrameProbe(MainFrame* f) : f_(f) {}
    MainFrame* f_;

    /// One tick, as the timer would run it; the timer is stopped again after it.
    void tick()
    {
        f_->RunTick();
        if (f_->m_timer)
            f_->m_timer->Stop();
    }
    std::string text(wxStaticText* label) { return utf8(label->GetLabelText()); }
    std::string status() { return utf8(f_->m_statusBar->GetStatusText(0)); }
    const TagClient& client() { return f_->m_poll->client(); }
    std::string pv() { return text(f_->m_pvValue); }
    std::vector<wxStaticText*> allValues()
    {
        std::vector<wxStaticText*> v = {f_->m_productTypeValue, f_->m_deviceNameValue, f_->m_firmwareVersionValue,
                                        f_->m_configVersionValue, f_->m_serialNumberValue, f_->m_runStatusValue,
                                        f_->m_errorStatusValue, f_->m_masterTypeValue, f_->m_lastResponseValue};
        for (wxStaticText* l : f_->deviceLabels())
            v.push_back(l);
        return v;
    }
    void enterAddress(const std::string& address)
    {
        f_->m_addressField->ChangeValue(wx(address));
        wxCommandEvent e(wxEVT_TEXT_ENTER, f_->m_addressField->GetId());
        e.SetEventObject(f_->m_addressField);
        f_->m_addressField->GetEventHandler()->ProcessEvent(e);
    }
    void showHiddenPages()
    {
        wxMouseEvent e(wxEVT_RIGHT_DCLICK);
        e.SetEventObject(f_->m_notebook);
        f_->m_notebook->GetEventHandler()->ProcessEvent(e);
    }
    void click(wxButton* b)
    {
        wxCommandEvent e(wxEVT_BUTTON, b->GetId());
        e.SetEventObject(b);
        b->GetEventHandler()->ProcessEvent(e);
    }
    /// The Database grid's row showing name, -1 when none.
    int databaseRow(const std::string& name)
    {
        for (int r = 0; r < f_->m_databaseGrid->GetNumberRows(); ++r)
            if (utf8(f_->m_databaseGrid->GetCellValue(r, 0)) == name)
                return r;
        return -1;
    }
    std::string databaseValue(const std::string& name)
    {
        int r = databaseRow(name);
        return r < 0 ? "<no row>" : utf8(f_->m_databaseGrid->GetCellValue(r, 1));
    }
    void editInspectValue(int row, const std::string& value)
    {
        wxGridEvent shown(f_->m_inspectGrid->GetId(), wxEVT_GRID_EDITOR_SHOWN, f_->m_inspectGrid, row, 1);
        f_->m_inspectGrid->GetEventHandler()->ProcessEvent(shown);
        f_->m_inspectGrid->SetCellValue(row, 1, wx(value));
        wxGridEvent changed(f_->m_inspectGrid->GetId(), wxEVT_GRID_CELL_CHANGED, f_->m_inspectGrid, row, 1);
        f_->m_inspectGrid->GetEventHandler()->ProcessEvent(changed);
    }
};

namespace {

const std::string sourceDir = KV3_SOURCE_DIR;
const std::string screenshotDir = LM_SCREENSHOT_DIR;

using guitest::settle;

void screenshot(const std::string& name)
{
    guitest::screenshot(screenshotDir, name);
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The demo's master.ini with its intercom port moved, and a String array of the
// tests' own on device 0 (a write of L0D0:MSG.1 sends it to the field device, whose
// answer overwrites L0D0:MSG).
std::string demoMaster(uint16_t intercomPort)
{
    const std::string msg = "MSG,TYPE=3,SZ=32,ELEM=2,DESC=Message (write element 1 to send it)\n";
    return replaced(replacedAll(testsupport::readFile(sourceDir + "/demo/device/master.ini"), "intercom=5504",
                                "intercom=" + std::to_string(intercomPort)),
                    msg, msg + "NOTE,TYPE=3,SZ=16,ELEM=3,DESC=Notes\n");
}

// Scripts in place of the maker's tools, first on PATH while the object lives.
class ToolsInFront {
public:
    ToolsInFront() : oldPath_(std::getenv("PATH")) { setenv("PATH", (dir.path() + ":" + oldPath_).c_str(), 1); }
    ~ToolsInFront() { setenv("PATH", oldPath_.c_str(), 1); }
    void script(const std::string& tool, const std::string& body)
    {
        dir.write(tool, "#!/bin/sh\n" + body);
        chmod(dir.file(tool).c_str(), 0755);
    }
    /// The tool stalls for two seconds, then the stand-in runs.
    void slow(const std::string& tool)
    {
        script(tool, "sleep 2\nexec " + std::string(STANDINS_DIR) + "/" + tool + " \"$@\"\n");
    }
    TempDir dir;

private:
    std::string oldPath_;
};

// The demo gateway with its field device, and the host table of the stand-ins.
class Demo {
public:
    Demo()
        : intercomPort_(testsupport::freeLoopbackPort(SOCK_STREAM)),
          gateway_(GATEWAY_PROGRAM, demoMaster(intercomPort_),
                   replaced(replaced(testsupport::readFile(sourceDir + "/demo/device/startup"), "-p=5502 ",
                                     "-p=" + std::to_string(testsupport::freeLoopbackPort(SOCK_STREAM)) + " "),
                            "-p=5503 ", "-p=" + std::to_string(testsupport::freeLoopbackPort(SOCK_STREAM)) + " "))
    {
        gateway_.device().write("hartpoll", testsupport::readFile(std::string(DEMO_SCRIPTS_DIR) + "/hartpoll"));
        fs::create_directories(gateway_.root().path() + "dev");
        field_ = std::make_unique<testsupport::SocatPair>(gateway_.root().path() + "dev/ttyS1", dir_.path() + "field");
        hartsim_.setRealTimePriority(testsupport::fieldPriority);
        hartsim_.start(HARTSIM_PROGRAM, {"--device=" + sourceDir + "/demo/field-device.txt", dir_.path() + "field"},
                       {}, dir_.path() + "hartsim.log");

        const std::string host = dir_.path() + "hosts/127.0.0.1/";
        dir_.write("hosts/127.0.0.1/host.ini",
                   "DEVICE_DIR=" + gateway_.device().path() + "\nROOT=" + gateway_.root().path() +
                       "\nRSHELL_PORT=" + std::to_string(gateway_.rshellPort()) + "\nCREDENTIALS=" + host +
                       "credentials\nINTERCOM_PORT=" + std::to_string(intercomPort_) + "\n");
        dir_.write("hosts/127.0.0.1/credentials", "USER=engineer\nPASSWORD=demo\n");
        chmod((host + "credentials").c_str(), 0600);
        setenv("KV3_HOSTS", (dir_.path() + "hosts").c_str(), 1);
        setenv("KV3_INTERCOM_PORT", std::to_string(intercomPort_).c_str(), 1);
        const char* path = std::getenv("PATH");
        setenv("PATH", (std::string(STANDINS_DIR) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }

    bool start()
    {
        if (!field_->ok())
            return false;
        if (!gateway_.start(intercomPort_)) {
            ADD_FAILURE() << gateway_.device().read("console.txt");
            return false;
        }
        return true;
    }
    void stop() { gateway_.stop(); }

    /// Writes an Integer tag over intercom (message 4).
    bool writeInt(const std::string& name, int32_t value)
    {
        testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(intercomPort_));
        auto tags = client.lookUp({name});
        if (!tags || tags->size() != 1)
            return false;
        testsupport::Bytes bytes;
        testsupport::appendInt(bytes, value);
        auto reply = client.call(testsupport::writeRequest(0, 1, tags->front().id, bytes));
        return reply && *reply == testsupport::Bytes{4};
    }

    /// One command line in the gateway's remote shell; its output.
    std::string shell(const std::string& command)
    {
        std::optional<standin::Host> host = standin::findHost("127.0.0.1", false);
        standin::RemoteShell rshell;
        if (!host || !rshell.open(*host))
            return "<no shell>";
        auto lines = rshell.run(command);
        std::string out;
        for (const std::string& l : lines.value_or(std::vector<std::string>{}))
            out += l + "\n";
        return out;
    }

private:
    TempDir dir_;
    uint16_t intercomPort_;
    testsupport::GatewayProcess gateway_;
    std::unique_ptr<testsupport::SocatPair> field_;
    testsupport::ChildProcess hartsim_;
};

class LiveWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        demo = new Demo;
        tools.whileWaiting = [] { wxTheApp->Yield(true); };
    }
    static void TearDownTestSuite()
    {
        delete demo;
        demo = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(demo->start());
        frame = new MainFrame(std::make_unique<PollCycle>(), tools, dialogs, "127.0.0.1");
        frame->Show();
        probe = std::make_unique<MainFrameProbe>(frame);
        probe->f_->m_timer->Stop();  // the test runs the ticks
        settle(100);
    }
    void TearDown() override
    {
        if (alive.get())
            frame->Destroy();
        settle(50);
        demo->stop();
        EXPECT_EQ(hook.unexpected(), 0);
    }
    /// Ticks, a second apart, until done holds (at most n ticks).
    bool tickUntil(const std::function<bool()>& done, int n = guitest::loadedMachineWaitMs / 1000)
    {
        for (int i = 0; i < n; ++i) {
            probe->tick();
            if (done())
                return true;
            settle(1000);
        }
        return false;
    }

    /// Connected, the pages shown and read, and the tag in the Inspect grid's one row.
    void inspectOne(const std::string& name)
    {
        probe->tick();
        ASSERT_EQ(probe->status(), "Connected");
        probe->showHiddenPages();
        probe->tick();
        ASSERT_GE(probe->databaseRow(name), 0);
        frame->m_databaseGrid->SelectRow(probe->databaseRow(name));
        probe->click(frame->m_addToInspectButton);
        probe->tick();
        ASSERT_EQ(frame->m_inspectGrid->GetNumberRows(), 1);
    }

    static Demo* demo;
    static ProcessToolRunner tools;
    WxUserDialogs dialogs;
    DialogHook hook;
    MainFrame* frame = nullptr;
    wxWeakRef<wxFrame> alive;
    std::unique_ptr<MainFrameProbe> probe;
};

Demo* LiveWindow::demo = nullptr;
ProcessToolRunner LiveWindow::tools;

TEST_F(LiveWindow, GatewayAndDevicePagesFollowTheGateway)
{
    alive = frame;
    MainFrameProbe& p = *probe;
    EXPECT_EQ(p.text(frame->m_pvValue), "-");
    EXPECT_EQ(utf8(frame->m_addressField->GetValue()), "127.0.0.1");
    EXPECT_EQ(utf8(frame->m_statusBar->GetStatusText(1)), "6.2.2");

    p.tick();
    ASSERT_EQ(p.status(), "Connected");
    // The first probe went without the frame marker and was closed; the second,
    // with it, answered.
    EXPECT_EQ(p.client().Stats().connectionsOpened, 2u);
    EXPECT_EQ(p.client().Stats().connectionsClosed, 1u);
    EXPECT_TRUE(p.client().useMarker);
    EXPECT_EQ(frame->m_deviceChoice->GetCount(), 1u);
    EXPECT_EQ(utf8(frame->m_deviceChoice->GetString(0)), "Device 0");

    // The demo's start-up fills the product and the versions (setvers).
    EXPECT_EQ(p.text(frame->m_productTypeValue), "KV3E");
    EXPECT_EQ(p.text(frame->m_deviceNameValue), "Demo");
    EXPECT_TRUE(std::regex_match(p.text(frame->m_firmwareVersionValue), std::regex("v[0-9.]+ *")))
        << p.text(frame->m_firmwareVersionValue);
    EXPECT_EQ(p.text(frame->m_configVersionValue), "1.0.0");
    EXPECT_EQ(p.text(frame->m_runStatusValue), "1");
    EXPECT_EQ(p.text(frame->m_masterTypeValue), "Primary");
    EXPECT_EQ(p.text(frame->m_errorStatusValue), "None");
    EXPECT_EQ(p.text(frame->m_enabledValue), "YES");
    EXPECT_EQ(p.text(frame->m_manufacturerIdValue), "0x00E0");
    EXPECT_EQ(p.text(frame->m_expandedTypeValue), "0xE0A5");
    EXPECT_EQ(p.text(frame->m_upperRangeValue), "100.00 ");
    EXPECT_EQ(p.text(frame->m_descriptorValue), "DEMO");

    // The field device's PV moves on every poll of the demo's script.
    const std::string first = p.pv();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9]+\\.[0-9]{2} *"))) << first;
    EXPECT_TRUE(tickUntil([&] { return p.pv() != first; })) << first;

    // Status bits: 0x0181 sets "PV out of limits" and "Device malfunction" and a
    // command response of 1; SYS:ERROR 10 is the master conflict.
    ASSERT_TRUE(demo->writeInt("L0D0:DEVSTAT", 0x0181));
    ASSERT_TRUE(demo->writeInt("SYS:ERROR", 10));
    p.tick();
    const auto boxes = frame->statusBoxes();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const bool on = i == 0 || i == 7;
        EXPECT_EQ(boxes[i]->GetValue(), on) << i;
        EXPECT_EQ(boxes[i]->GetForegroundColour(), wxColour(on ? "red" : "grey")) << i;
    }
    EXPECT_EQ(p.text(frame->m_lastResponseValue), "1");
    EXPECT_EQ(frame->m_lastResponseValue->GetForegroundColour(), wxColour("red"));
    EXPECT_EQ(p.status(), "ERROR : A master device type (Primary/Secondary) conflict has been detected between the "
                          "KV3 and an external master device.");
    EXPECT_EQ(p.text(frame->m_errorStatusValue), "10 - SEE STATUS BAR");
    const wxColour one = frame->m_errorStatusValue->GetForegroundColour();
    p.tick();
    const wxColour other = frame->m_errorStatusValue->GetForegroundColour();
    EXPECT_NE(one, other);  // it blinks
    EXPECT_TRUE(one == wxColour("RED") || other == wxColour("RED"));
    settle(300);
    screenshot("device-page-status-bits.png");

    // The boxes only show: neither a click nor the space bar changes one.
    wxCheckBox* box = frame->m_coldStartBox;
    const wxPoint at = box->GetScreenPosition() + wxPoint(8, box->GetSize().GetHeight() / 2);
    ProcessToolRunner runner;
    ToolCommand click;
    click.program = "xdotool";
    click.args = {"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"};
    EXPECT_EQ(runner.run(click).exitCode, 0);
    settle(300);
    EXPECT_FALSE(box->GetValue());
    box->SetFocus();
    settle(100);
    ToolCommand space;
    space.program = "xdotool";
    space.args = {"key", "space"};
    EXPECT_EQ(runner.run(space).exitCode, 0);
    settle(300);
    EXPECT_FALSE(box->GetValue());
    EXPECT_TRUE(frame->m_malfunctionBox->GetValue());

    demo->writeInt("L0D0:DEVSTAT", 0x9000);
    demo->writeInt("SYS:ERROR", 0);
    p.tick();
    EXPECT_TRUE(frame->m_framingErrorBox->GetValue());
    EXPECT_TRUE(frame->m_commErrorBox->GetValue());
    EXPECT_FALSE(frame->m_malfunctionBox->GetValue());
    EXPECT_EQ(p.text(frame->m_lastResponseValue), "0");
    EXPECT_EQ(frame->m_lastResponseValue->GetForegroundColour(), wxColour("grey"));
    EXPECT_EQ(p.status(), "Connected");
    demo->writeInt("L0D0:DEVSTAT", 0);

    // The gateway stops: "-" everywhere; it comes back: values again, unasked.
    demo->stop();
    p.tick();
    EXPECT_EQ(p.status(), "No connection to target");
    for (wxStaticText* label : p.allValues())
        EXPECT_EQ(p.text(label), "-");
    EXPECT_EQ(frame->m_deviceChoice->GetCount(), 0u);
    p.tick();
    EXPECT_EQ(p.status(), "No connection to target");
    ASSERT_TRUE(demo->start());
    EXPECT_TRUE(tickUntil([&] { return p.status() == "Connected"; }));
    EXPECT_EQ(p.text(frame->m_deviceNameValue), "Demo");
    EXPECT_NE(p.pv(), "-");

    // A new address closes the connection at once; an empty one stops trying.
    p.enterAddress("");
    EXPECT_EQ(p.status(), "No connection to target");
    EXPECT_EQ(p.text(frame->m_deviceNameValue), "-");
    p.tick();
    EXPECT_EQ(p.status(), "No connection to target");
    p.enterAddress("127.0.0.1");
    p.tick();
    EXPECT_EQ(p.status(), "Connected");
}

TEST_F(LiveWindow, DatabaseAndInspectPages)
{
    alive = frame;
    MainFrameProbe& p = *probe;
    p.tick();
    ASSERT_EQ(p.status(), "Connected");
    EXPECT_EQ(frame->m_notebook->GetPageCount(), 1u);
    p.showHiddenPages();
    EXPECT_EQ(frame->m_notebook->GetPageCount(), 3u);
    // The Database page shows whole the first time it is chosen.
    frame->m_notebook->SetSelection(1);
    settle(300);
    wxButton* add = frame->m_addToInspectButton;
    EXPECT_GE(add->GetSize().GetWidth(), add->GetBestSize().GetWidth());
    EXPECT_LE(add->GetRect().GetRight(), frame->m_databasePage->GetClientSize().GetWidth());
    screenshot("database-page-first-shown.png");
    frame->m_notebook->SetSelection(0);
    p.tick();
    ASSERT_GE(p.databaseRow("L0D0:PV"), 0);
    wxGrid* grid = frame->m_databaseGrid;
    EXPECT_EQ(utf8(grid->GetCellValue(p.databaseRow("L0D0:PV"), 2)), "00000 INPUT, 00000 HOLDING");
    EXPECT_EQ(utf8(grid->GetCellValue(p.databaseRow("L0D0:PVUC"), 2)), "00014 HOLDING");
    EXPECT_EQ(utf8(grid->GetCellValue(p.databaseRow("L0D0:PV"), 3)), "Primary variable");
    EXPECT_GE(p.databaseRow("L0D0:MSG.1"), 0);
    EXPECT_EQ(p.databaseValue("L0D0:PVUC"), "32");

    // The PV is written every second once the loop runs: pale green, yellow name.
    const int pvRow = p.databaseRow("L0D0:PV");
    EXPECT_TRUE(tickUntil([&] { return grid->GetCellBackgroundColour(pvRow, 1).Red() < 255; }));
    const wxColour pvValue = grid->GetCellBackgroundColour(pvRow, 1);
    EXPECT_EQ(pvValue.Green(), 255);
    EXPECT_LT(pvValue.Red(), 210);
    EXPECT_EQ(grid->GetCellBackgroundColour(pvRow, 0), wxColour(255, 255, 200));

    frame->m_hideArraysBox->SetValue(true);
    wxCommandEvent hide(wxEVT_CHECKBOX, frame->m_hideArraysBox->GetId());
    hide.SetEventObject(frame->m_hideArraysBox);
    frame->m_hideArraysBox->GetEventHandler()->ProcessEvent(hide);
    frame->m_tagFilterField->SetValue(wxT("l0d0:p"));  // fires its text event
    p.tick();
    EXPECT_EQ(p.databaseRow("L0D0:MSG.1"), -1);
    EXPECT_EQ(p.databaseRow("SYS:SERIALNO"), -1);
    EXPECT_GE(p.databaseRow("L0D0:PVDAMP"), 0);
    frame->m_notebook->SetSelection(1);
    settle(300);
    screenshot("database-page-age-colours.png");

    // Inspect: the same row twice, and a value written through the grid comes
    // back on a later tick.
    grid->SelectRow(p.databaseRow("L0D0:PVDAMP"));
    p.click(frame->m_addToInspectButton);
    p.click(frame->m_addToInspectButton);
    p.tick();
    wxGrid* inspect = frame->m_inspectGrid;
    ASSERT_EQ(inspect->GetNumberRows(), 2);
    EXPECT_EQ(utf8(inspect->GetCellValue(1, 0)), "L0D0:PVDAMP");
    EXPECT_TRUE(inspect->IsReadOnly(0, 0));
    EXPECT_FALSE(inspect->IsReadOnly(0, 1));
    p.editInspectValue(0, "2.5");
    EXPECT_TRUE(tickUntil([&] { return utf8(inspect->GetCellValue(1, 1)) == "2.500000"; }))
        << utf8(inspect->GetCellValue(1, 1));
    // A value that the tool would take for its element option is not sent, and
    // the user is told so.
    hook.expect(DialogHook::button(wxID_OK));
    p.editInspectValue(0, "-f=1");
    ASSERT_EQ(hook.seen().size(), 1u);
    EXPECT_EQ(hook.seen()[0].message,
              "The value \"-f=1\" is not written to L0D0:PVDAMP: pointstore would read it as one of its options.");
    p.tick();
    EXPECT_EQ(utf8(inspect->GetCellValue(0, 1)), "2.500000");

    // A tag added on the gateway between two ticks: every value stays on its name.
    frame->m_tagFilterField->SetValue(wxT(""));
    EXPECT_NE(demo->shell("tag -a -t=0 -d=Added L0D0:AAAA 777").find("Added L0D0:AAAA"), std::string::npos);
    p.tick();
    EXPECT_EQ(p.databaseValue("L0D0:AAAA"), "777");
    EXPECT_EQ(p.databaseValue("L0D0:PVDAMP"), "2.500000");
    EXPECT_EQ(p.databaseValue("L0D0:PVURV"), "100.000000");
    EXPECT_EQ(p.databaseValue("L0D0:PVUC"), "32");
    EXPECT_EQ(utf8(inspect->GetCellValue(1, 0)), "L0D0:PVDAMP");
    EXPECT_EQ(utf8(inspect->GetCellValue(1, 1)), "2.500000");

    p.click(frame->m_clearAllButton);
    p.tick();
    EXPECT_EQ(inspect->GetNumberRows(), 0);
}

TEST_F(LiveWindow, EachElementOfAStringArrayShowsAsStored)
{
    alive = frame;
    MainFrameProbe& p = *probe;
    // L0D0:NOTE holds three texts of 16 characters; pointenum pads each to 16.
    const auto store = [](const std::string& value, const char* element) {
        const auto run = testsupport::runProgram(
            {std::string(STANDINS_DIR) + "/pointstore", "127.0.0.1", "L0D0:NOTE", value, element});
        EXPECT_EQ(run.exitCode, 0) << run.err;
    };
    const auto padded = [](const std::string& text) { return text + std::string(16 - text.size(), ' '); };
    store("x,y", "-f=0");
    store("second", "-f=1");
    p.tick();
    ASSERT_EQ(p.status(), "Connected");
    p.showHiddenPages();
    p.tick();
    EXPECT_EQ(p.databaseValue("L0D0:NOTE"), padded("x,y"));
    EXPECT_EQ(p.databaseValue("L0D0:NOTE.1"), padded("second"));
    EXPECT_EQ(p.databaseValue("L0D0:NOTE.2"), padded(""));
    EXPECT_EQ(p.databaseValue("L0D0:NOTE.3"), "<no row>");

    // A line end in a text breaks pointenum's line: the tag's elements are read
    // over intercom; other values stay as listed.
    store(",two\nlines,", "-f=1");
    EXPECT_TRUE(tickUntil([&] { return p.databaseValue("L0D0:NOTE.1") == padded(",two\nlines,"); }))
        << p.databaseValue("L0D0:NOTE.1");
    EXPECT_EQ(p.databaseValue("L0D0:NOTE"), padded("x,y"));
    EXPECT_EQ(p.databaseValue("L0D0:NOTE.2"), padded(""));
    EXPECT_EQ(p.databaseValue("L0D0:PVUC"), "32");
    store("third,", "-f=2");
    EXPECT_TRUE(tickUntil([&] { return p.databaseValue("L0D0:NOTE.2") == padded("third,"); }))
        << p.databaseValue("L0D0:NOTE.2");
    EXPECT_EQ(p.databaseValue("L0D0:NOTE.1"), padded(",two\nlines,"));
}

// Text that older PC tools write in Latin-1 shows as Latin-1, not as nothing;
// UTF-8 text shows as it is.
TEST_F(LiveWindow, TextThatIsNotUtf8ShowsAsLatin1)
{
    alive = frame;
    MainFrameProbe& p = *probe;
    const auto store = [](const std::string& value, const char* element) {
        const auto run = testsupport::runProgram(
            {std::string(STANDINS_DIR) + "/pointstore", "127.0.0.1", "L0D0:NOTE", value, element});
        EXPECT_EQ(run.exitCode, 0) << run.err;
    };
    store("caf\xE9", "-f=0");
    store("F\xC3\xBCllstand", "-f=1");
    p.tick();
    ASSERT_EQ(p.status(), "Connected");
    p.showHiddenPages();
    p.tick();
    EXPECT_EQ(p.databaseValue("L0D0:NOTE"), "caf\xC3\xA9" + std::string(12, ' '));
    EXPECT_EQ(p.databaseValue("L0D0:NOTE.1"), "F\xC3\xBCllstand" + std::string(6, ' '));
}

TEST_F(LiveWindow, TheSelectedDatabaseRowReadsWithAndWithoutTheFocus)
{
    alive = frame;
    MainFrameProbe& p = *probe;
    p.tick();
    ASSERT_EQ(p.status(), "Connected");
    p.showHiddenPages();
    p.tick();
    const int row = p.databaseRow("L0D0:PV");
    ASSERT_GE(row, 0);
    frame->m_notebook->SetSelection(1);
    frame->m_databaseGrid->SelectRow(row);
    guitest::expectSelectionReadable(frame->m_databaseGrid, row, 3, screenshotDir, "database-selected-row");
}

TEST_F(LiveWindow, EveryNameAndModbusTextShowsWhole)
{
    alive = frame;
    MainFrameProbe& p = *probe;
    p.tick();
    ASSERT_EQ(p.status(), "Connected");
    p.showHiddenPages();
    p.tick();
    wxGrid* database = frame->m_databaseGrid;
    const auto widthOf = [](wxGrid* grid, const wxString& text) {
        const wxFont font = grid->GetDefaultCellFont();
        int width = 0, height = 0;
        grid->GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
        return width;
    };
    // The widest Modbus text of the gateway's tags, in the grid's font: a tag
    // mapped in two sections.
    int widest = -1, widestWidth = 0;
    for (int r = 0; r < database->GetNumberRows(); ++r)
        if (const int width = widthOf(database, database->GetCellValue(r, 2)); width > widestWidth) {
            widest = r;
            widestWidth = width;
        }
    ASSERT_GE(widest, 0);
    EXPECT_GE(widestWidth, widthOf(database, wxT("00000 INPUT, 00000 HOLDING")));
    // And its longest name: an element of the tag of most elements.
    int longest = -1, longestWidth = 0;
    for (int r = 0; r < database->GetNumberRows(); ++r)
        if (const int width = widthOf(database, database->GetCellValue(r, 0)); width > longestWidth) {
            longest = r;
            longestWidth = width;
        }
    ASSERT_GE(longest, 0);
    EXPECT_GE(longestWidth, widthOf(database, wxT("L0:THDHARTDRVDIAG.27")));
    const int pvRow = p.databaseRow("L0D0:PV");
    ASSERT_GE(pvRow, 0);
    database->SelectRow(pvRow);
    p.click(frame->m_addToInspectButton);
    p.tick();
    ASSERT_EQ(frame->m_inspectGrid->GetNumberRows(), 1);
    database->ClearSelection();

    // The column has room for the text and the cell's margins (never less than the
    // form's width), and the text's ink ends inside the cell on the screen (the
    // cursor's frame moved off it).
    const auto expectWhole = [&](wxGrid* grid, int row, int column, int page, const std::string& name) {
        const wxString text = grid->GetCellValue(row, column);
        const int width = widthOf(grid, text);
        EXPECT_GE(grid->GetColSize(column), std::max(column == 0 ? 150 : 180, width + 4)) << name << ": " << utf8(text);
        frame->m_notebook->SetSelection(page);
        grid->SetGridCursor(row, column == 0 ? 1 : 0);
        wxRect cell;
        guitest::InkSpan ink;
        guitest::settleUntil(
            [&] {
                grid->MakeCellVisible(row, column);
                settle(100);
                cell = guitest::cellOnScreen(grid, row, column).Inflate(2, 0);
                const wxImage shot = guitest::screenImage(screenshotDir, name + ".png");
                ink = guitest::inkColumns(shot, cell, guitest::textLook(shot, cell).ground);
                return ink.width() >= width - 3 && ink.last < cell.GetRight();
            });
        EXPECT_GE(ink.width(), width - 3) << name << ": " << utf8(text) << " in " << cell.width << " pixels";
        EXPECT_LT(ink.last, cell.GetRight()) << name << ": " << utf8(text);
    };
    expectWhole(database, widest, 2, 1, "database-widest-modbus");
    expectWhole(database, longest, 0, 1, "database-longest-name");
    expectWhole(frame->m_inspectGrid, 0, 2, 2, "inspect-modbus");
}

TEST_F(LiveWindow, WithoutTheToolsTheDatabasePageSaysWhy)
{
    // Started as by hand, without the maker's tools on the search path.
    struct PathWithoutTools {
        const std::string old = std::getenv("PATH");
        PathWithoutTools() { setenv("PATH", "/usr/bin:/bin", 1); }
        ~PathWithoutTools() { restore(); }
        void restore() { setenv("PATH", old.c_str(), 1); }
    } path;
    alive = frame;
    MainFrameProbe& p = *probe;
    p.tick();
    ASSERT_EQ(p.status(), "Connected");
    EXPECT_FALSE(frame->m_readFailureText->IsShown());
    p.showHiddenPages();
    p.tick();
    EXPECT_TRUE(frame->m_readFailureText->IsShown());
    EXPECT_EQ(p.text(frame->m_readFailureText), "The tag listing could not be read: pointenum could not be started.");
    EXPECT_EQ(frame->m_databaseGrid->GetNumberRows(), 0);
    frame->m_notebook->SetSelection(1);
    settle(300);
    EXPECT_GE(frame->m_readFailureText->GetSize().GetWidth(), frame->m_readFailureText->GetBestSize().GetWidth());
    screenshot("database-page-without-tools.png");

    // With the tools, shown again: the tags, and the line is gone.
    path.restore();
    p.showHiddenPages();
    p.tick();
    EXPECT_FALSE(frame->m_readFailureText->IsShown());
    EXPECT_GE(p.databaseRow("L0D0:PV"), 0);
}

TEST_F(LiveWindow, EveryValueTypedIsWrittenOrReported)
{
    alive = frame;
    MainFrameProbe& p = *probe;
    ASSERT_NO_FATAL_FAILURE(inspectOne("L0D0:PVDAMP"));
    wxGrid* inspect = frame->m_inspectGrid;

    // Typed while a tick waits for a stalled pointenum: written once the tick ends.
    {
        ToolsInFront stalled;
        stalled.slow("pointenum");
        int calls = 0;
        tools.whileWaiting = [&] {
            if (++calls == 2)
                p.editInspectValue(0, "1.25");
            wxTheApp->Yield(true);
        };
        p.tick();
        EXPECT_GT(calls, 2);
        tools.whileWaiting = [] { wxTheApp->Yield(true); };
    }
    EXPECT_TRUE(tickUntil([&] { return utf8(inspect->GetCellValue(0, 1)) == "1.250000"; }))
        << utf8(inspect->GetCellValue(0, 1));

    // What pointstore is given, and its failure, through one that records its
    // arguments and ends with the code of a file.
    ToolsInFront recording;
    const TempDir& d = recording.dir;
    d.write("code", "0");
    recording.script("pointstore",
                     "printf '[%s]' \"$@\" > " + d.file("args") + "\nexit $(cat " + d.file("code") + ")\n");
    p.editInspectValue(0, "-5");
    EXPECT_EQ(d.read("args"), "[127.0.0.1][L0D0:PVDAMP][-5][-f=0]");
    p.editInspectValue(0, "");
    EXPECT_EQ(d.read("args"), "[127.0.0.1][L0D0:PVDAMP][][-f=0]");
    EXPECT_TRUE(hook.seen().empty());
    d.write("code", "3");
    hook.expect(DialogHook::button(wxID_OK));
    p.editInspectValue(0, "7");
    ASSERT_EQ(hook.seen().size(), 1u);
    EXPECT_EQ(hook.seen()[0].message, "The value \"7\" was not written to L0D0:PVDAMP: pointstore ended with code 3.");
}

TEST_F(LiveWindow, CloseAndAddressChangeWhileAToolRuns)
{
    // pointenum stalls for a while; meanwhile the user enters a new address, then
    // closes the window.
    ToolsInFront stalled;
    stalled.slow("pointenum");

    alive = frame;
    MainFrameProbe& p = *probe;
    p.tick();
    ASSERT_EQ(p.status(), "Connected");
    p.showHiddenPages();

    int calls = 0;
    std::string addressDuringTool;
    tools.whileWaiting = [&] {
        if (++calls == 2) {
            p.enterAddress("127.0.0.2");
            addressDuringTool = p.f_->m_address;
        }
        wxTheApp->Yield(true);
    };
    p.tick();
    EXPECT_EQ(addressDuringTool, "127.0.0.1");  // not while the tick ran
    EXPECT_EQ(p.f_->m_address, "127.0.0.2");
    EXPECT_EQ(p.status(), "No connection to target");

    p.enterAddress("127.0.0.1");
    p.tick();  // connects; the pages read on the next one
    calls = 0;
    tools.whileWaiting = [&] {
        if (++calls == 2)
            frame->GetEventHandler()->QueueEvent(new wxCloseEvent(wxEVT_CLOSE_WINDOW, frame->GetId()));
        wxTheApp->Yield(true);
    };
    frame->RunTick();
    EXPECT_GT(calls, 2);
    settle(200);
    EXPECT_EQ(alive.get(), nullptr);  // closed once the tick had ended
    tools.whileWaiting = [] { wxTheApp->Yield(true); };
}

}  // namespace

namespace {

TEST_F(LiveWindow, CloseWhileAWriteRuns)
{
    // pointstore stalls; the user closes the window meanwhile, and the poll timer
    // fires too: the write ends, then the window closes.
    ToolsInFront stalled;
    stalled.slow("pointstore");

    alive = frame;
    MainFrameProbe& p = *probe;
    ASSERT_NO_FATAL_FAILURE(inspectOne("L0D0:PVLRV"));

    int calls = 0;
    tools.whileWaiting = [&] {
        if (++calls == 2) {
            frame->m_timer->StartOnce(1);
            frame->GetEventHandler()->QueueEvent(new wxCloseEvent(wxEVT_CLOSE_WINDOW, frame->GetId()));
        }
        wxTheApp->Yield(true);
    };
    p.editInspectValue(0, "1.5");
    EXPECT_GT(calls, 2);
    EXPECT_NE(alive.get(), nullptr);  // not in the middle of the grid's edit
    settle(300);
    EXPECT_EQ(alive.get(), nullptr);
    tools.whileWaiting = [] { wxTheApp->Yield(true); };
}

}  // namespace
