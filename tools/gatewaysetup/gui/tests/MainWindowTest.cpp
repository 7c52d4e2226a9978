// The main window driven by events: menus, buttons, lists and choices as the user
// works them, the dialogs answered through the toolkit's modal dialog hook, and
// the files the project operations write. Screenshots of the window and of the
// device dialog are kept in the build directory.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/evtloop.h>
#include <wx/progdlg.h>
#include <wx/textdlg.h>
#include <wx/valtext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "DeviceDialog.h"
#include "DialogHook.h"
#include "Fakes.h"
#include "GuiTest.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "OptionsDialog.h"
#include "ProjectFile.h"
#include "ScreenPixels.h"
#include "TestSupport.h"
#include "TextFile.h"
#include "WindowInstallation.h"
#include "WxUserDialogs.h"

// The window's controls, for the tests.
class MainFrameProbe {
public:
    explicit MainFrameProbe(MainFrame* f) : f_(f) {}
    MainFrame* frame() { return f_; }
    wxMenuItem* item(const std::string& label)
    {
        for (wxMenuItem* i : {f_->m_newItem, f_->m_loadFromDiskItem, f_->m_loadFromGatewayItem, f_->m_saveItem,
                              f_->m_saveAsItem, f_->m_closeItem, f_->m_exitItem, f_->m_configureItem,
                              f_->m_viewLiveDataItem, f_->m_changeNetworkItem, f_->m_updateFirmwareItem,
                              f_->m_uploadInstallersItem, f_->m_rebootItem, f_->m_optionsItem,
                              f_->m_automaticMapItem, f_->m_userMapItem, f_->m_editMapItem, f_->m_deleteMapItem,
                              f_->m_importFromGatewayItem, f_->m_importFromProjectItem, f_->m_exportMapItem,
                              f_->m_remoteComPortItem, f_->m_scanItem, f_->m_documentationItem,
                              f_->m_checkUpdatesItem, f_->m_aboutItem})
            if (utf8(i->GetItemLabelText()) == label)
                return i;
        ADD_FAILURE() << "no menu item " << label;
        return f_->m_newItem;
    }
    void menu(const std::string& label)
    {
        wxCommandEvent event(wxEVT_MENU, item(label)->GetId());
        event.SetEventObject(f_);
        f_->GetEventHandler()->ProcessEvent(event);
    }
    /// A click on a check item: the menu toggles its mark, then sends the event
    /// with the new state.
    void menuCheck(const std::string& label)
    {
        wxMenuItem* i = item(label);
        i->Check(!i->IsChecked());
        wxCommandEvent event(wxEVT_MENU, i->GetId());
        event.SetEventObject(f_);
        event.SetInt(i->IsChecked() ? 1 : 0);
        f_->GetEventHandler()->ProcessEvent(event);
    }
    void click(wxButton* b)
    {
        wxCommandEvent event(wxEVT_BUTTON, b->GetId());
        event.SetEventObject(b);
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
    void choose(wxChoice* c, const std::string& text)
    {
        ASSERT_TRUE(c->SetStringSelection(wx(text))) << text;
        wxCommandEvent event(wxEVT_CHOICE, c->GetId());
        event.SetEventObject(c);
        event.SetInt(c->GetSelection());
        event.SetString(c->GetStringSelection());
        c->GetEventHandler()->ProcessEvent(event);
    }
    void tick(wxCheckBox* b, bool on)
    {
        b->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, b->GetId());
        event.SetEventObject(b);
        event.SetInt(on ? 1 : 0);
        b->GetEventHandler()->ProcessEvent(event);
    }
    void select(wxListBox* l, int n)
    {
        l->SetSelection(n);
        wxCommandEvent event(wxEVT_LISTBOX, l->GetId());
        event.SetEventObject(l);
        event.SetInt(n);
        l->GetEventHandler()->ProcessEvent(event);
    }
    void leave(wxTextCtrl* t, const std::string& text)
    {
        t->ChangeValue(wx(text));
        wxFocusEvent event(wxEVT_KILL_FOCUS, t->GetId());
        event.SetEventObject(t);
        t->GetEventHandler()->ProcessEvent(event);
    }
    std::vector<std::string> lines(wxListBox* l)
    {
        std::vector<std::string> out;
        for (unsigned i = 0; i < l->GetCount(); ++i)
            out.push_back(utf8(l->GetString(i)));
        return out;
    }

    wxPanel* panel() { return f_->m_settingsPanel; }
    wxStaticText* configurationName() { return f_->m_configurationNameText; }
    wxStaticText* tagName() { return f_->m_tagNameText; }
    wxRadioButton* modem() { return f_->m_modemFunctionRadio; }
    wxRadioButton* modbus() { return f_->m_modbusFunctionRadio; }
    wxChoice* interfaceChoice() { return f_->m_interfaceChoice; }
    wxChoice* baudRate() { return f_->m_baudRateChoice; }
    wxChoice* parity() { return f_->m_parityChoice; }
    wxChoice* stopBits() { return f_->m_stopBitsChoice; }
    wxRadioButton* deferralFull() { return f_->m_deferralFullRadio; }
    wxTextCtrl* rtuAddress() { return f_->m_rtuAddressField; }
    wxCheckBox* swapBytes() { return f_->m_swapBytesCheck; }
    wxCheckBox* swapWords() { return f_->m_swapWordsCheck; }
    wxCheckBox* nan() { return f_->m_nanCheck; }
    wxRadioButton* secondaryMaster() { return f_->m_secondaryMasterRadio; }
    wxButton* addDevice() { return f_->m_addDeviceButton; }
    wxButton* modifyDevice() { return f_->m_modifyDeviceButton; }
    wxButton* deleteDevice() { return f_->m_deleteDeviceButton; }
    wxListBox* devices() { return f_->m_deviceList; }
    wxButton* addCommand() { return f_->m_addCommandButton; }
    wxButton* modifyCommand() { return f_->m_modifyCommandButton; }
    wxButton* deleteCommand() { return f_->m_deleteCommandButton; }
    wxListBox* commands() { return f_->m_commandList; }

private:
    MainFrame* f_;
};

namespace {

using testsupport::TempDir;

const std::string screenshotDir = GS_SCREENSHOT_DIR;

using guitest::settle;

void screenshot(const std::string& name)
{
    guitest::screenshot(screenshotDir, name);
}

// An installation in a temporary directory, and the main window on it.
struct Window {
    TempDir dir;
    windowtest::WindowTools tools;
    WxUserDialogs dialogs;
    DialogHook hook;
    RegistryFile registry;
    ProjectModel projects;
    MainFrame* frame = nullptr;
    int exitCode = -1;
    std::string cwd;

    explicit Window(bool withRegistry = true)
        : registry(withRegistry ? windowtest::installationRegistry(dir.path() + "inst/", "3.0.4")
                                : RegistryFile::fromLines({}))
    {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        windowtest::writeInstallation(dir,
                                      "DEV_TYPE Generic gendev.ini gensys1.ini gensys2.ini gensys3.ini gendevmb.ini\r\n"
                                      "DEV_TYPE KFD2 kfd2.ini kfdsys1.ini kfdsys2.ini kfdsys3.ini kfdmb.ini\r\n"
                                      "DEV_TYPE Level lvl.ini lvlsys1.ini lvlsys2.ini lvlsys3.ini lvlmb.ini\r\n");
        MainFrameServices services = windowtest::frameServices(projects, registry, tools, dialogs, dir.path());
        services.exitProcess = [this](int code) { exitCode = code; };
        frame = new MainFrame(nullptr, services);
        frame->Show();
        settle();
    }
    ~Window()
    {
        if (frame && !frame->IsBeingDeleted())
            frame->Destroy();
        // Windows destroyed are deleted when the program is idle.
        wxTheApp->ProcessIdle();
        settle();
        (void)!chdir(cwd.c_str());
    }
    std::string project(const std::string& name) const { return dir.path() + "Documents/gatewaysetup/PROJECTS/" + name; }
};

TEST(MainWindow, StartsWithoutAProject)
{
    Window w;
    MainFrameProbe p(w.frame);
    EXPECT_EQ(utf8(w.frame->GetTitle()), "KV3+ Configuration tool");
    EXPECT_EQ(utf8(w.frame->GetStatusBar()->GetStatusText(0)),
              "KVXSoftwareSuite 6.2.2 , Firmware 3.0.1 , Templates 3.0.4 , KVXConnect not installed");
    // As wide as the status text needs with this platform's fonts, the form's
    // 545 x 765 at least: the screen shows the text whole, clear of the size grip.
    guitest::settleUntil([&] { return w.frame->GetSize().GetHeight() == 765; });
    EXPECT_EQ(w.frame->GetSize().GetHeight(), 765);
    EXPECT_GE(w.frame->GetSize().GetWidth(), 545);
    wxStatusBar* bar = w.frame->GetStatusBar();
    int textWidth = 0, textHeight = 0;
    bar->GetTextExtent(bar->GetStatusText(0), &textWidth, &textHeight);
    wxRect beforeGrip;
    guitest::InkSpan ink;
    guitest::settleUntil([&] {
        // The size grip is as wide as the bar is high.
        const wxRect strip = bar->GetScreenRect();
        beforeGrip = wxRect(strip.x, strip.y + 3, strip.width - strip.height, strip.height - 6);
        const wxImage shot = guitest::screenImage(screenshotDir, "status-bar.png");
        ink = guitest::inkColumns(shot, beforeGrip, guitest::textLook(shot, beforeGrip).ground);
        return ink.width() >= textWidth - 4;
    });
    EXPECT_GE(ink.width(), textWidth - 4) << "of " << textWidth << " pixels, from " << ink.first - beforeGrip.x;
    EXPECT_LT(ink.last, beforeGrip.GetRight());
    EXPECT_FALSE(p.panel()->IsShown());
    for (const char* off : {"Save", "Save As", "Close", "Configure", "Automatic Map", "User defined Map",
                            "Edit the Modbus Map", "Delete the Modbus Map", "Import Map from KV3",
                            "Import Map from another project", "Export as text or CSV"})
        EXPECT_FALSE(p.item(off)->IsEnabled()) << off;
    for (const char* on : {"New", "Load from Disk", "Load From KV3", "Exit", "View live data",
                           "Change Network Settings", "Update Firmware", "Upload Installers", "Reboot", "Options",
                           "Remote COM port settings", "Scan", "Documentation", "Check For Updates", "About"})
        EXPECT_TRUE(p.item(on)->IsEnabled()) << on;
    EXPECT_EQ(utf8(p.item("Exit")->GetItemLabel()), "E&xit\tAlt+X");
    EXPECT_EQ(p.item("Exit")->GetId(), wxID_EXIT);
    EXPECT_EQ(w.projects.currentProject.saved, 1);
    EXPECT_EQ(w.projects.currentProject.open, 0);
    EXPECT_EQ(w.exitCode, -1);
}

TEST(MainWindow, MissingInstallationEndsTheProgram)
{
    {
        Window w(false);
        ASSERT_EQ(w.hook.seen().size(), 1u);
        EXPECT_EQ(w.hook.seen()[0].title, "Alert - Program cannot continue");
        EXPECT_EQ(w.hook.seen()[0].message, "Cannot locate registry entries required by this program\n\n"
                                            "This program cannot continue and will now terminate");
        EXPECT_TRUE(w.hook.seen()[0].style & wxICON_ERROR);
        EXPECT_EQ(w.exitCode, 0);
    }
}

// A new project through the menu, with the file chooser answered.
void newProject(Window& w, const std::string& name)
{
    w.hook.expect(DialogHook::file(w.project(name)));
    MainFrameProbe(w.frame).menu("New");
}

TEST(MainWindow, NewProjectShowsTheSettings)
{
    Window w;
    MainFrameProbe p(w.frame);
    newProject(w, "plant.prj");
    ASSERT_EQ(w.hook.seen().size(), 1u);
    EXPECT_EQ(w.hook.seen()[0].message, "Create New Project");
    EXPECT_EQ(w.hook.seen()[0].directory, w.dir.path() + "Documents/gatewaysetup/PROJECTS");
    EXPECT_EQ(w.hook.seen()[0].wildcard, "*.prj");
    EXPECT_TRUE(std::filesystem::exists(w.project("plant.prj")));
    EXPECT_TRUE(std::filesystem::exists(w.project("plant.mbd")));
    EXPECT_TRUE(p.panel()->IsShown());
    EXPECT_EQ(utf8(p.configurationName()->GetLabel()), "plant");
    EXPECT_EQ(utf8(p.tagName()->GetLabel()), "Unnamed");
    EXPECT_TRUE(p.modem()->GetValue());
    EXPECT_EQ(utf8(p.interfaceChoice()->GetStringSelection()), "RS232");
    EXPECT_EQ(utf8(p.baudRate()->GetStringSelection()), "9600");
    EXPECT_EQ(utf8(p.parity()->GetStringSelection()), "None");
    EXPECT_EQ(utf8(p.stopBits()->GetStringSelection()), "1");
    EXPECT_EQ(utf8(p.rtuAddress()->GetValue()), "1");
    EXPECT_TRUE(p.swapWords()->GetValue());
    EXPECT_FALSE(p.swapBytes()->GetValue());
    // A modem port: baud rate, parity, stop bits and RTU address wait for a Modbus port.
    EXPECT_FALSE(p.baudRate()->IsEnabled());
    EXPECT_FALSE(p.parity()->IsEnabled());
    EXPECT_FALSE(p.rtuAddress()->IsEnabled());
    EXPECT_TRUE(p.item("Automatic Map")->IsChecked());
    EXPECT_FALSE(p.item("User defined Map")->IsChecked());
    EXPECT_FALSE(p.item("Edit the Modbus Map")->IsEnabled());
    for (const char* on : {"Save", "Save As", "Close", "Configure", "Export as text or CSV", "Automatic Map"})
        EXPECT_TRUE(p.item(on)->IsEnabled()) << on;
    EXPECT_EQ(w.projects.currentProject.saved, 1);
    // The updater at start-up, then the automatic map of the save: the build,
    // inifile, and the build once more with the map just made.
    ASSERT_EQ(w.tools.runs.size(), 4u);
    EXPECT_EQ(w.tools.runs[0].program, w.dir.path() + "inst/updater");
    EXPECT_EQ(w.tools.runs[1].program, "cfgforge");
    EXPECT_EQ(w.tools.runs[2].program, "inifile");
    EXPECT_EQ(w.tools.runs[3].program, "cfgforge");
    EXPECT_EQ(w.projects.currentProject.mapLines,
              std::vector<std::string>{"INPUT,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1"});
}

// The Device dialog of an Add, answered with these values.
DialogHook::Answer deviceDialog(std::function<void(guiDeviceDialog*)> fill, int button = wxID_OK)
{
    return [fill, button](wxDialog* d) {
        auto* dialog = dynamic_cast<guiDeviceDialog*>(d);
        if (!dialog) {
            ADD_FAILURE() << "not the device dialog: " << utf8(d->GetTitle());
            return static_cast<int>(wxID_CANCEL);
        }
        fill(dialog);
        return button;
    };
}

DialogHook::Answer commandDialog(std::function<void(CmdDialog*)> fill, int button = wxID_OK)
{
    return [fill, button](wxDialog* d) {
        auto* dialog = dynamic_cast<CmdDialog*>(d);
        if (!dialog) {
            ADD_FAILURE() << "not the command dialog: " << utf8(d->GetTitle());
            return static_cast<int>(wxID_CANCEL);
        }
        fill(dialog);
        return button;
    };
}

TEST(MainWindow, DevicesThroughTheDeviceDialog)
{
    Window w;
    MainFrameProbe p(w.frame);
    newProject(w, "devices.prj");

    // The first device: address 0 proposed, polling on, automatic addressing offered.
    w.hook.expect(deviceDialog([](guiDeviceDialog* d) {
        EXPECT_EQ(utf8(d->GetTitle()), "Setup Hart Device");
        EXPECT_FALSE(d->HasFlag(wxCLOSE_BOX));
        EXPECT_EQ(utf8(d->m_addressField->GetValue()), "0");
        EXPECT_TRUE(d->m_pollingCheck->GetValue());
        EXPECT_TRUE(d->m_autoAddressingCheck->IsShown());
        ASSERT_EQ(d->m_deviceTypeChoice->GetCount(), 3u);
        EXPECT_EQ(utf8(d->m_deviceTypeChoice->GetStringSelection()), "Generic");
        d->m_deviceTypeChoice->SetStringSelection(wxT("Level"));
        d->m_autoAddressingCheck->SetValue(true);
    }));
    p.click(p.addDevice());
    EXPECT_EQ(p.lines(p.devices()), std::vector<std::string>{"#00 [00]  : Level  [AUTO ADDR]"});
    EXPECT_EQ(p.lines(p.commands()), (std::vector<std::string>{"CMD 002: - CYCLICAL READ 1    ",
                                                               "CMD 003: - CYCLICAL READ 1    "}));
    EXPECT_EQ(w.projects.currentProject.saved, 0);

    // The second: the next free address, and no automatic addressing away from 0.
    w.hook.expect(deviceDialog([](guiDeviceDialog* d) {
        EXPECT_EQ(utf8(d->m_addressField->GetValue()), "1");
        EXPECT_FALSE(d->m_autoAddressingCheck->IsShown());
        EXPECT_FALSE(d->m_autoAddressingLabel->IsShown());
        d->m_addressField->SetValue(wxT("0"));  // typing 0 brings the row back
        EXPECT_TRUE(d->m_autoAddressingCheck->IsShown());
        d->m_addressField->SetValue(wxT("12"));
        d->m_pollingCheck->SetValue(false);
    }));
    p.click(p.addDevice());
    EXPECT_EQ(p.lines(p.devices())[1], "#01 [12]  : Generic  [DISABLED]");
    EXPECT_EQ(p.devices()->GetSelection(), 1);

    // An address in use: the message, nothing added.
    w.hook.expect(deviceDialog([](guiDeviceDialog* d) { d->m_addressField->SetValue(wxT("12")); }));
    w.hook.expect(DialogHook::button(wxID_OK));
    p.click(p.addDevice());
    EXPECT_EQ(w.hook.seen().back().message,
              "The Hart address you have chosen is already in use or is invalid\nPlease use a different address");
    EXPECT_EQ(w.hook.seen().back().title, "Message");
    EXPECT_EQ(p.devices()->GetCount(), 2u);

    // Cancel adds nothing.
    w.hook.expect(deviceDialog([](guiDeviceDialog*) {}, wxID_CANCEL));
    p.click(p.addDevice());
    EXPECT_EQ(p.devices()->GetCount(), 2u);

    // Modify the first: its own address stays valid; the type changes.
    p.select(p.devices(), 0);
    w.hook.expect(deviceDialog([](guiDeviceDialog* d) {
        EXPECT_EQ(utf8(d->m_addressField->GetValue()), "0");
        EXPECT_TRUE(d->m_autoAddressingCheck->GetValue());
        EXPECT_EQ(utf8(d->m_deviceTypeChoice->GetStringSelection()), "Level");
        d->m_deviceTypeChoice->SetStringSelection(wxT("Generic"));
        d->m_autoAddressingCheck->SetValue(false);
    }));
    p.click(p.modifyDevice());
    EXPECT_EQ(p.lines(p.devices())[0], "#00 [00]  : Generic");
    EXPECT_EQ(w.projects.currentProject.devices[0].commandCount, 2);

    // A device of a type this installation lacks keeps its type through Modify.
    w.projects.currentProject.devices[1].deviceType = "Foreign";
    w.frame->RefreshControls();
    p.select(p.devices(), 1);
    w.hook.expect(deviceDialog([](guiDeviceDialog* d) {
        EXPECT_EQ(utf8(d->m_deviceTypeChoice->GetStringSelection()), "Foreign");
        d->m_addressField->SetValue(wxT("13"));
    }));
    p.click(p.modifyDevice());
    EXPECT_EQ(p.lines(p.devices())[1], "#01 [13]  : Foreign  [DISABLED]");

    p.select(p.devices(), 0);
    p.click(p.deleteDevice());
    EXPECT_EQ(p.lines(p.devices()), std::vector<std::string>{"#00 [13]  : Foreign  [DISABLED]"});
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(MainWindow, CommandsThroughTheCommandDialog)
{
    Window w;
    MainFrameProbe p(w.frame);
    newProject(w, "commands.prj");
    w.hook.expect(deviceDialog([](guiDeviceDialog*) {}));
    p.click(p.addDevice());

    w.hook.expect(commandDialog([](CmdDialog* d) {
        EXPECT_EQ(utf8(d->GetTitle()), "Hart Command");
        EXPECT_EQ(utf8(d->m_commandNumberField->GetValue()), "1");
        EXPECT_EQ(utf8(d->m_cycleField->GetValue()), "1");
        EXPECT_TRUE(d->m_pollingCheck->GetValue());
        EXPECT_FALSE(d->m_writeCheck->GetValue());
        d->m_commandNumberField->SetValue(wxT("9:1,2"));
        d->m_cycleField->SetValue(wxT("10"));
    }));
    p.click(p.addCommand());
    EXPECT_EQ(p.lines(p.commands()).back(), "CMD 009:01,02 - CYCLICAL READ 10   ");
    EXPECT_EQ(p.commands()->GetSelection(), 2);

    // Modify it into a write command; the dialog shows its number and arguments.
    w.hook.expect(commandDialog([](CmdDialog* d) {
        EXPECT_EQ(utf8(d->m_commandNumberField->GetValue()), "9:1,2");
        EXPECT_EQ(utf8(d->m_cycleField->GetValue()), "10");
        d->m_commandNumberField->SetValue(wxT("35:7"));
        d->m_writeCheck->SetValue(true);
    }));
    p.click(p.modifyCommand());
    EXPECT_EQ(p.lines(p.commands()).back(), "CMD 035:07 - WRITE ON TRIGGER");

    // A number above 255 is dropped without a word, but the project counts as changed.
    w.projects.currentProject.saved = 1;
    w.hook.expect(commandDialog([](CmdDialog* d) { d->m_commandNumberField->SetValue(wxT("256")); }));
    p.click(p.addCommand());
    EXPECT_EQ(p.commands()->GetCount(), 3u);
    EXPECT_EQ(w.projects.currentProject.saved, 0);

    p.select(p.commands(), 0);
    p.click(p.deleteCommand());
    EXPECT_EQ(p.lines(p.commands())[0], "CMD 003: - CYCLICAL READ 1    ");
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(MainWindow, SettingsControls)
{
    Window w;
    MainFrameProbe p(w.frame);
    newProject(w, "settings.prj");

    p.choose(p.modbus());
    EXPECT_EQ(w.projects.currentProject.serialFunction.str(), "MODBUS");
    EXPECT_TRUE(p.parity()->IsEnabled());
    EXPECT_TRUE(p.stopBits()->IsEnabled());
    EXPECT_TRUE(p.baudRate()->IsEnabled());
    EXPECT_TRUE(p.rtuAddress()->IsEnabled());
    p.choose(p.interfaceChoice(), "RS485");
    p.choose(p.baudRate(), "38400");
    p.choose(p.parity(), "Even");
    p.choose(p.stopBits(), "2");
    p.choose(p.deferralFull());
    p.choose(p.secondaryMaster());
    p.tick(p.swapBytes(), true);
    p.tick(p.swapWords(), false);
    p.tick(p.nan(), true);
    p.leave(p.rtuAddress(), "247");
    EXPECT_EQ(w.projects.currentProject.rtuAddress, 247);
    p.leave(p.rtuAddress(), "300");  // refused: the stored address comes back
    EXPECT_EQ(utf8(p.rtuAddress()->GetValue()), "247");
    EXPECT_EQ(w.projects.currentProject.rtuAddress, 247);

    EXPECT_EQ(w.projects.currentProject.serialInterface.str(), "RS485");
    EXPECT_EQ(w.projects.currentProject.baudRate, 38400);
    EXPECT_EQ(w.projects.currentProject.parity.str(), "EVENPARITY");
    EXPECT_EQ(w.projects.currentProject.stopBits, 2);
    EXPECT_EQ(w.projects.currentProject.deferralMode.str(), "FULL");
    EXPECT_EQ(w.projects.currentProject.primaryMaster, 0);
    EXPECT_EQ(swapCode(w.projects.currentProject), 2);
    EXPECT_EQ(w.projects.currentProject.nanControl, 1);
    EXPECT_EQ(w.projects.currentProject.saved, 0);

    p.choose(p.modem());
    EXPECT_FALSE(p.parity()->IsEnabled());
    EXPECT_FALSE(p.baudRate()->IsEnabled());

    // Saved through the menu: every setting in the file.
    p.menu("Save");
    std::vector<std::string> lines;
    ASSERT_TRUE(textfile::readLines(w.project("settings.prj"), lines));
    for (const char* expected : {"SERIAL PORT FUNCTION:MODEM", "SERIAL PORT TYPE:RS485", "SERIAL PORT BAUDRATE:38400",
                                 "SERIAL PORT PARITY:EVENPARITY", "SERIAL PORT STOPBITS:2", "MODBUS RTU ADDRESS:247",
                                 "POLLING DEFERRAL MODE:FULL", "KVX PRIMARY MASTER:0", "MODBUS FLOAT SWAP BYTES:1",
                                 "MODBUS FLOAT SWAP WORDS:0", "MODBUS NAN CTRL:1"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    EXPECT_EQ(w.projects.currentProject.saved, 1);
}

TEST(MainWindow, SaveLoadAndClose)
{
    Window w;
    MainFrameProbe p(w.frame);
    newProject(w, "first.prj");
    w.hook.expect(deviceDialog([](guiDeviceDialog*) {}));
    p.click(p.addDevice());

    // Close with unsaved changes: No keeps the project.
    w.hook.expect(DialogHook::button(wxID_NO));
    p.menu("Close");
    EXPECT_EQ(w.hook.seen().back().message,
              "The current project has not been saved and will be lost.\nAre you sure you wish to continue ?");
    EXPECT_EQ(w.hook.seen().back().title, "Warning");
    EXPECT_TRUE(w.hook.seen().back().style & wxYES_NO);
    EXPECT_TRUE(p.panel()->IsShown());

    w.hook.expect(DialogHook::file(w.project("second.prj")));
    p.menu("Save As");
    EXPECT_EQ(w.hook.seen().back().message, "Save Project As ...");
    EXPECT_EQ(utf8(p.configurationName()->GetLabel()), "second");
    EXPECT_TRUE(std::filesystem::exists(w.project("second.prj")));

    p.menu("Close");  // saved: no question
    EXPECT_FALSE(p.panel()->IsShown());
    EXPECT_FALSE(p.item("Save")->IsEnabled());

    w.hook.expect(DialogHook::file(w.project("second.prj")));
    p.menu("Load from Disk");
    EXPECT_EQ(w.hook.seen().back().message, "Load Project");
    EXPECT_TRUE(p.panel()->IsShown());
    EXPECT_EQ(p.lines(p.devices()), std::vector<std::string>{"#00 [00]  : Generic"});
    EXPECT_EQ(p.devices()->GetSelection(), 0);
    EXPECT_EQ(p.commands()->GetCount(), 2u);
    EXPECT_EQ(utf8(p.configurationName()->GetLabel()), "second");
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(MainWindow, ClosingTheWindowAsksAboutUnsavedChanges)
{
    Window w;
    MainFrameProbe p(w.frame);
    newProject(w, "exit.prj");
    p.choose(p.secondaryMaster());
    w.hook.expect(DialogHook::button(wxID_NO));
    bool destroyed = false;
    w.frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
        destroyed = destroyed || e.GetEventObject() == w.frame;
        e.Skip();
    });
    w.frame->Close();
    settle();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(w.frame->IsShown());
    EXPECT_EQ(w.hook.seen().back().title, "Warning");
    EXPECT_EQ(w.projects.currentProject.primaryMaster, 0);  // the project as it was

    // Exit (Alt+X) takes the same path: Yes ends the window.
    w.hook.expect(DialogHook::button(wxID_YES));
    p.menu("Exit");
    settle();
    EXPECT_TRUE(destroyed);
    w.frame = nullptr;
}

// Answers a text entry: checks it is one, then enters text and presses OK.
DialogHook::Answer enter(const std::string& text)
{
    return [text](wxDialog* d) {
        auto* entry = dynamic_cast<wxTextEntryDialog*>(d);
        if (!entry)
            return static_cast<int>(wxID_CANCEL);
        entry->SetValue(wx(text));
        return static_cast<int>(wxID_OK);
    };
}

TEST(MainWindow, AutomaticMapMarksFollowTheProject)
{
    Window w;
    MainFrameProbe p(w.frame);
    newProject(w, "marks.prj");
    const std::vector<std::string> userMapItems = {"Edit the Modbus Map", "Delete the Modbus Map",
                                                   "Import Map from KV3", "Import Map from another project"};
    // No to the question: both marks as they were.
    w.hook.expect(DialogHook::button(wxID_NO));
    p.menuCheck("User defined Map");
    ASSERT_EQ(w.hook.seen().size(), 2u);
    EXPECT_EQ(w.hook.seen()[1].title, "Warning");
    EXPECT_EQ(w.hook.seen()[1].message, "Enable User Defined Map\n\nAutomatic modbus map generation will be "
                                        "disabled !! Do you wish to continue ?");
    EXPECT_TRUE(w.hook.seen()[1].style & wxYES_NO);
    EXPECT_FALSE(p.item("User defined Map")->IsChecked());
    EXPECT_TRUE(p.item("Automatic Map")->IsChecked());
    EXPECT_EQ(w.projects.currentProject.automaticMap, 1);

    // A click on the checked item takes its mark back at once and asks nothing.
    p.menuCheck("Automatic Map");
    EXPECT_TRUE(p.item("Automatic Map")->IsChecked());
    EXPECT_EQ(w.hook.seen().size(), 2u);

    // Yes: the mark moves, the user map's items open, and the project is saved.
    w.hook.expect(DialogHook::button(wxID_YES));
    p.menuCheck("User defined Map");
    EXPECT_TRUE(p.item("User defined Map")->IsChecked());
    EXPECT_FALSE(p.item("Automatic Map")->IsChecked());
    EXPECT_EQ(w.projects.currentProject.automaticMap, 0);
    EXPECT_EQ(w.projects.currentProject.saved, 1);
    for (const std::string& label : userMapItems)
        EXPECT_TRUE(p.item(label)->IsEnabled()) << label;
    std::vector<std::string> lines;
    ASSERT_TRUE(textfile::readLines(w.project("marks.prj"), lines));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "AUTOMATIC MODBUS MAP:0"), lines.end());

    // Delete the Modbus Map: the question, then "Map Deleted"; Close asks nothing.
    w.projects.currentProject.mapLines = {"HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1"};
    w.hook.expect(DialogHook::button(wxID_YES));
    w.hook.expect(DialogHook::button(wxID_OK));
    p.menu("Delete the Modbus Map");
    EXPECT_EQ(w.hook.seen()[3].message, "Are you sure you wish to delete the existing Modbus Map ?");
    EXPECT_EQ(w.hook.seen()[4].message, "Map Deleted");
    EXPECT_EQ(w.hook.seen()[4].title, "Message");
    EXPECT_TRUE(w.projects.currentProject.mapLines.empty());
    p.menu("Close");
    EXPECT_FALSE(p.panel()->IsShown());

    // Back to the automatic map, through Yes: the user map's items close again.
    w.hook.expect(DialogHook::file(w.project("marks.prj")));
    p.menu("Load from Disk");
    w.hook.expect(DialogHook::button(wxID_YES));
    p.menuCheck("Automatic Map");
    EXPECT_EQ(w.hook.seen().back().message, "Enable Automatic Modbus Map Generation\n\nThe user defined modbus map "
                                            "will be lost !! Do you wish to continue ?");
    EXPECT_TRUE(p.item("Automatic Map")->IsChecked());
    EXPECT_FALSE(p.item("User defined Map")->IsChecked());
    for (const std::string& label : userMapItems)
        EXPECT_FALSE(p.item(label)->IsEnabled()) << label;
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(w.hook.unexpected(), 0);
}

// Answers the Options dialog: checks what it shows, then fills it in and presses
// the button.
DialogHook::Answer optionsDialog(std::function<void(OptionsDialog*)> fill, int button = wxID_OK)
{
    return [fill, button](wxDialog* d) {
        auto* dialog = dynamic_cast<OptionsDialog*>(d);
        if (!dialog) {
            ADD_FAILURE() << "not the Options dialog: " << utf8(d->GetTitle());
            return static_cast<int>(wxID_CANCEL);
        }
        fill(dialog);
        return button;
    };
}

TEST(MainWindow, OptionsDialogKeepsThePortRules)
{
    Window w;
    newProject(w, "options.prj");
    ProjectRecord& project = w.projects.currentProject;
    project.timeServerAddress = "";
    w.hook.expect(optionsDialog([](OptionsDialog* d) {
        EXPECT_EQ(utf8(d->GetTitle()), "Options");
        EXPECT_EQ(d->GetSize(), wxSize(283, 399));
        std::vector<std::string> shown;
        for (wxTextCtrl* field : d->portFields())
            shown.push_back(utf8(field->GetValue()));
        EXPECT_EQ(shown, (std::vector<std::string>{"772", "502", "1100", "503", "50000", "5094"}));
        EXPECT_EQ(utf8(d->m_timeServerField->GetValue()), defaultTimeServer);
        EXPECT_TRUE(d->m_timeServerCheck->GetValue());
        d->m_vcpPortField->SetValue(wxT("70000"));
        d->m_modbusTcpPortField->SetValue(wxT("-5"));
        d->m_encapsulatedPortField->SetValue(wxT("abc"));
        d->m_intercomPortField->SetValue(wxT("5504x"));
        d->m_syslogPortField->SetValue(wxT("0"));
        d->m_timeServerField->SetValue(wxEmptyString);
        d->m_timeServerCheck->SetValue(false);
    }));
    MainFrameProbe(w.frame).menu("Options");
    EXPECT_EQ(project.vcpPort, 70000);
    EXPECT_EQ(project.modbusTcpPort, 502);
    EXPECT_EQ(project.encapsulatedPort, 1100);
    EXPECT_EQ(project.intercomPort, 5504);
    EXPECT_EQ(project.syslogPort, 50000);
    EXPECT_EQ(project.timeServerAddress.str(), defaultTimeServer);
    EXPECT_EQ(project.timeServerEnable, 0);
    EXPECT_EQ(project.saved, 1);

    // Cancel changes nothing.
    w.hook.expect(optionsDialog(
        [](OptionsDialog* d) {
            d->m_hartIpPortField->SetValue(wxT("6000"));
            d->m_timeServerField->SetValue(wxT("ntp.example"));
        },
        wxID_CANCEL));
    MainFrameProbe(w.frame).menu("Options");
    EXPECT_EQ(project.hartIpPort, 5094);
    EXPECT_EQ(project.timeServerAddress.str(), defaultTimeServer);
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(MainWindow, LaunchersAndTheAboutBox)
{
    Window w;
    MainFrameProbe p(w.frame);
    w.tools.runs.clear();  // the updater of the start
    w.hook.expect(enter("10.0.0.5"));
    p.menu("View live data");
    p.menu("Change Network Settings");
    p.menu("Check For Updates");
    ASSERT_EQ(w.tools.programs(),
              (std::vector<std::string>{"livemonitor", "netlocator", w.dir.path() + "inst/updater"}));
    EXPECT_EQ(w.tools.runs[0].args, std::vector<std::string>{"-a=10.0.0.5"});
    EXPECT_FALSE(w.tools.runs[0].wait);
    EXPECT_FALSE(w.tools.runs[1].wait);
    EXPECT_TRUE(w.tools.runs[2].wait);

    w.dir.write("inst/gatewaysetup/DOCUMENTATION/guide.pdf", "%PDF-1.4\n");
    w.hook.expect(DialogHook::file(w.dir.path() + "inst/gatewaysetup/DOCUMENTATION/guide.pdf"));
    p.menu("Documentation");
    EXPECT_EQ(w.hook.seen().back().message, "Select a document");
    EXPECT_EQ(w.hook.seen().back().wildcard, "*.pdf");
    EXPECT_EQ(w.tools.runs.back().program, "xdg-open");
    EXPECT_EQ(w.tools.runs.back().args,
              std::vector<std::string>{w.dir.path() + "inst/gatewaysetup/DOCUMENTATION/guide.pdf"});

    w.hook.expect([](wxDialog* d) {
        EXPECT_NE(dynamic_cast<wxGenericAboutDialog*>(d), nullptr);
        EXPECT_EQ(d->GetParent(), nullptr);
        return static_cast<int>(wxID_OK);
    });
    p.menu("About");
    EXPECT_EQ(w.hook.seen().back().title, "About KVx+ Configuration tool");
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(MainWindow, Screenshots)
{
    Window w;
    MainFrameProbe p(w.frame);
    newProject(w, "Boiler house.prj");
    for (const char* address : {"3", "7"}) {
        w.hook.expect(deviceDialog([address](guiDeviceDialog* d) { d->m_addressField->SetValue(wx(address)); }));
        p.click(p.addDevice());
    }
    w.projects.currentProject.devices[0].deviceName = "TT101";
    w.projects.currentProject.devices[1].deviceName = "LT205";
    w.hook.expect(commandDialog([](CmdDialog* d) {
        d->m_commandNumberField->SetValue(wxT("9:1,2"));
        d->m_cycleField->SetValue(wxT("10"));
    }));
    p.click(p.addCommand());
    w.frame->RefreshControls();
    settle(500);
    screenshot("main-window.png");

    // The device dialog shown for real, photographed, then confirmed.
    wxTimer timer;
    bool shot = false;
    w.hook.expect([&](wxDialog* d) {
        timer.Bind(wxEVT_TIMER, [&, d](wxTimerEvent&) {
            if (!d->IsShownOnScreen()) {
                timer.StartOnce(50);
                return;
            }
            settle(300);
            screenshot("device-dialog.png");
            shot = true;
            d->EndModal(wxID_CANCEL);
        });
        timer.StartOnce(50);
        return static_cast<int>(wxID_NONE);
    });
    p.click(p.addDevice());
    EXPECT_TRUE(shot);
    EXPECT_TRUE(std::filesystem::exists(screenshotDir + "/main-window.png"));
    EXPECT_TRUE(std::filesystem::exists(screenshotDir + "/device-dialog.png"));

    // The Options dialog and the about box, shown for real and photographed.
    for (const auto& [item, name] : {std::pair<std::string, std::string>{"Options", "options-dialog.png"},
                                     std::pair<std::string, std::string>{"About", "about-box.png"}}) {
        SCOPED_TRACE(item);
        wxTimer photo;
        bool taken = false;
        w.hook.expect([&](wxDialog* d) {
            photo.Bind(wxEVT_TIMER, [&, d](wxTimerEvent&) {
                if (!d->IsShownOnScreen()) {
                    photo.StartOnce(50);
                    return;
                }
                settle(300);
                screenshot(name);
                taken = true;
                d->EndModal(wxID_CANCEL);
            });
            photo.StartOnce(50);
            return static_cast<int>(wxID_NONE);
        });
        p.menu(item);
        EXPECT_TRUE(taken);
        EXPECT_TRUE(std::filesystem::exists(screenshotDir + "/" + name));
    }
}

// The top-level progress dialog that is shown, if any.
wxProgressDialog* shownProgress()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* p = dynamic_cast<wxProgressDialog*>(w); p && p->IsShown())
            return p;
    return nullptr;
}

// A saved project with a map of its own, ready to configure.
void savedProject(Window& w)
{
    ProjectRecord& p = w.projects.currentProject;
    SetProjectDefaults(p);
    p.automaticMap = 0;
    p.tagName = "Plant";
    p.mapLines = {"HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1"};
    p.fileName = w.project("plant.prj");
    std::string error;
    ASSERT_TRUE(textfile::writeLines(p.fileName, {"KVX TAGNAME:Plant"}, error)) << error;
    w.frame->RefreshControls();
}

TEST(TargetWindows, TargetPromptAsksAgainAfterABadEntry)
{
    Window w;
    MainFrameProbe p(w.frame);
    w.frame->target = {"192.168.1.250", "192.168.1.250"};
    w.tools.runs.clear();  // the updater of the start
    // The prompt shown for real and photographed, then given a bad entry.
    wxTimer timer;
    bool shot = false;
    w.hook.expect([&](wxDialog* d) {
        auto* entry = dynamic_cast<wxTextEntryDialog*>(d);
        if (!entry)
            return static_cast<int>(wxID_CANCEL);
        timer.Bind(wxEVT_TIMER, [&, entry](wxTimerEvent&) {
            if (!entry->IsShownOnScreen()) {
                timer.StartOnce(50);
                return;
            }
            settle(300);
            screenshot("target-prompt.png");
            shot = true;
            entry->SetValue(wxT("10.0.0.5:99999"));
            entry->EndModal(wxID_OK);
        });
        timer.StartOnce(50);
        return static_cast<int>(wxID_NONE);
    });
    w.hook.expect(DialogHook::button(wxID_OK));  // the message on the bad entry
    w.hook.expect(DialogHook::button(wxID_CANCEL));
    p.menu("Reboot");
    EXPECT_TRUE(shot);
    EXPECT_TRUE(w.hook.allAnswered());
    ASSERT_EQ(w.hook.seen().size(), 3u);
    EXPECT_EQ(w.hook.seen()[0].title, "User entry required");
    EXPECT_EQ(w.hook.seen()[1].message, badTargetMessage);
    EXPECT_EQ(w.hook.seen()[2].title, "User entry required");
    EXPECT_TRUE(w.tools.runs.empty());
    EXPECT_EQ(w.frame->target.host, "192.168.1.250");
    EXPECT_TRUE(std::filesystem::exists(screenshotDir + "/target-prompt.png"));
}

TEST(TargetWindows, ConfigureWithTheTagPromptAndTheProgressDialog)
{
    Window w;
    MainFrameProbe p(w.frame);
    savedProject(w);
    w.hook.expect(enter("gw1"));
    std::string refused, accepted, prompt;
    w.hook.expect([&](wxDialog* d) {
        auto* entry = dynamic_cast<wxTextEntryDialog*>(d);
        if (!entry)
            return static_cast<int>(wxID_CANCEL);
        prompt = utf8(entry->GetValue());
        // The character filter: letters and digits only.
        refused = utf8(entry->GetTextValidator()->IsValid(wxT("AB-C")));
        accepted = utf8(entry->GetTextValidator()->IsValid(wxT("ABc129")));
        entry->SetValue(wxT("ABCDEFGHIJ"));
        return static_cast<int>(wxID_OK);
    });
    w.hook.expect(DialogHook::button(wxID_OK));  // "Configuration Complete"
    std::string progressTitle, progressMessage;
    w.tools.respond = [&](const ToolCommand& c) {
        ToolResult r;
        r.exitCode = 0;
        if (c.program == "zkdevtype") {
            r.lines = {"Product", "Firmware : KV3main-v3.0.1-linux", "Templates : kvxtemplates-v3.0.4-linux"};
            // The progress dialog is up while the tool runs: photographed.
            settle(300);
            if (wxProgressDialog* progress = shownProgress()) {
                progressTitle = utf8(progress->GetTitle());
                progressMessage = utf8(progress->GetMessage());
                screenshot("progress-dialog.png");
            }
        }
        return r;
    };
    w.tools.runs.clear();  // the updater of the start
    p.menu("Configure");
    EXPECT_TRUE(w.hook.allAnswered()) << w.hook.seen().back().message;
    EXPECT_EQ(prompt, "Plant");
    EXPECT_FALSE(refused.empty());
    EXPECT_TRUE(accepted.empty());
    EXPECT_EQ(w.projects.currentProject.tagName.str(), "ABCDEFGH");
    EXPECT_EQ(progressTitle, "Device configuration");
    EXPECT_EQ(progressMessage, "Checking firmware and templates versions");
    EXPECT_EQ(w.tools.programs(), (std::vector<std::string>{"zkdevtype", "cfgforge", "zkrestore", "zkreboot"}));
    ASSERT_FALSE(w.hook.seen().empty());
    EXPECT_EQ(w.hook.seen().back().message, "Configuration Complete");
    EXPECT_EQ(shownProgress(), nullptr);  // closed
    EXPECT_TRUE(std::filesystem::exists(screenshotDir + "/progress-dialog.png"));
}

// A message box with the toolkit's default caption shows that caption in its title
// bar, whole, as a window of that title shows it.
TEST(TargetWindows, AMessageShowsTheDefaultCaption)
{
    wxFrame* roomy = new wxFrame(nullptr, wxID_ANY, wxT("Message"), wxPoint(200, 200), wxSize(600, 200));
    roomy->Show();
    const int whole = guitest::captionWidthOnScreen("Message", screenshotDir, "caption-message-wide.png");
    roomy->Destroy();
    ASSERT_GT(whole, 0);
    guitest::settleUntil([] { return guitest::visibleWindows(getpid(), "Message").empty(); });

    Window w;
    MainFrameProbe p(w.frame);
    w.tools.respond = [](const ToolCommand& c) {
        ToolResult r;
        r.exitCode = c.program == "zkreboot" ? 1 : 0;
        return r;
    };
    w.hook.expect(enter("gw1"));
    int shown = 0;
    w.hook.expect([&](wxDialog* d) {
        d->CallAfter([&] {
            shown = guitest::captionWidthOnScreen("Message", screenshotDir, "reboot-failed-message.png", whole);
            wxUIActionSimulator().Char(WXK_RETURN);  // OK, as a user answers
        });
        return static_cast<int>(wxID_NONE);
    });
    p.menu("Reboot");
    EXPECT_TRUE(w.hook.allAnswered());
    ASSERT_EQ(w.hook.seen().size(), 2u);
    EXPECT_EQ(w.hook.seen()[1].message, "ERROR : Failed to reboot KV3");
    EXPECT_EQ(w.hook.seen()[1].title, "Message");
    EXPECT_EQ(shown, whole);
}

TEST(TargetWindows, ProgressDialogPulsesWhileAToolRuns)
{
    WxUserDialogs dialogs;
    ProcessToolRunner runner;
    int pulses = 0;
    runner.whileWaiting = [&] {
        ++pulses;
        WxUserDialogs::pulseActiveProgress();
    };
    std::unique_ptr<UserDialogs::Progress> progress = dialogs.openProgress("Reboot Target", "Restarting the HART Gateway");
    ASSERT_NE(shownProgress(), nullptr);
    ToolCommand sleep;
    sleep.program = "sleep";
    sleep.args = {"0.3"};
    sleep.output = ToolCommand::Output::Capture;
    EXPECT_EQ(runner.run(sleep).exitCode, 0);
    EXPECT_GT(pulses, 0);  // the window was served while the tool ran
    progress.reset();
    settle(100);
    EXPECT_EQ(shownProgress(), nullptr);
}

}  // namespace
