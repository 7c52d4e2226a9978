#pragma once
// The main window of gatewaysetup: the form of MainFrameBase with the program's
// handlers, the installation it found at start-up, the target of the gateway
// operations, and the Project menu's session over the current project.

#include <functional>
#include <memory>
#include <string>

#include "InstallInfo.h"
#include "MainFrameBase.h"
#include "ModbusMapMenu.h"
#include "MultiplexerWindows.h"
#include "Platform.h"
#include "ProjectRecord.h"
#include "ProjectSession.h"
#include "TargetOperations.h"

/// What the window needs from outside: the tests give their own.
struct MainFrameServices {
    ProjectModel* projects = nullptr;  // owned by the application object
    const SettingsStore* registry = nullptr;
    ToolRunner* tools = nullptr;
    UserDialogs* dialogs = nullptr;
    std::string documentsDirectory;
    /// Ends the process (exit code); the window calls it when the installation is missing.
    std::function<void(int)> exitProcess;
    /// The pause before a progress dialog closes (ms); the window's own keeps it
    /// painted and pulsing.
    std::function<void(int)> pause;
    /// The PC's COM ports; none: those of KV3_COM_DIR.
    ComPorts* comPorts = nullptr;
};

class MainFrame : public MainFrameBase, public ProjectView {
public:
    MainFrame(wxWindow* parent, const MainFrameServices& services);
    ~MainFrame() override;

    /// False when the installation was missing (the exit was asked for).
    bool installed() const { return installed_; }
    const InstallInfo& installInfo() const { return installInfo_; }

    /// The project shown in the window and the firmware update's copy, both of
    /// the application object's model.
    ProjectRecord& currentProject;
    ProjectRecord& backupProject;

    /// The gateway the target operations talk to (without a port), and what the
    /// user last typed at the target prompt.
    TargetState target;

    /// Pushes currentProject into the controls and menus.
    void RefreshControls();
    /// Rebuilds the device list, then the command list.
    void FormatDeviceLine();
    void FormatCommandLine();

    // ProjectView
    void refreshControls() override { RefreshControls(); }
    void showSettingsPanel() override;

protected:
    void ConfirmExit(wxCloseEvent& event) override;
    void ConfirmExit(wxCommandEvent& event) override;
    void NewProject(wxCommandEvent& event) override;
    void LoadProject(wxCommandEvent& event) override;
    void SaveProject(wxCommandEvent& event) override;
    void SaveProjectAs(wxCommandEvent& event) override;
    void CloseProject(wxCommandEvent& event) override;
    void LoadFromGateway(wxCommandEvent& event) override;
    void ConfigureDevice(wxCommandEvent& event) override;
    void RebootTarget(wxCommandEvent& event) override;
    void UpdateFirmware(wxCommandEvent& event) override;
    void UploadInstallers(wxCommandEvent& event) override;
    void EnableAutomaticMap(wxCommandEvent& event) override;
    void EnableUserMap(wxCommandEvent& event) override;
    void SelectModemFunction(wxCommandEvent& event) override;
    void SelectModbusFunction(wxCommandEvent& event) override;
    void SelectInterface(wxCommandEvent& event) override;
    void SelectBaudRate(wxCommandEvent& event) override;
    void SelectParity(wxCommandEvent& event) override;
    void SelectStopBits(wxCommandEvent& event) override;
    void SelectDeferralNone(wxCommandEvent& event) override;
    void SelectDeferralPartial(wxCommandEvent& event) override;
    void SelectDeferralFull(wxCommandEvent& event) override;
    void ValidateRtuAddress(wxFocusEvent& event) override;
    void ToggleSwapBytes(wxCommandEvent& event) override;
    void ToggleSwapWords(wxCommandEvent& event) override;
    void ToggleSwapLongs(wxCommandEvent& event) override;
    void ToggleNanOnFailure(wxCommandEvent& event) override;
    void SelectPrimaryMaster(wxCommandEvent& event) override;
    void SelectSecondaryMaster(wxCommandEvent& event) override;
    void AddDevice(wxCommandEvent& event) override;
    void ModifyDevice(wxCommandEvent& event) override;
    void DeleteDevice(wxCommandEvent& event) override;
    void DeviceDoubleClick(wxCommandEvent& event) override;
    void SelectDevice(wxCommandEvent& event) override;
    void AddCommand(wxCommandEvent& event) override;
    void ModifyCommand(wxCommandEvent& event) override;
    void DeleteCommand(wxCommandEvent& event) override;
    void CommandDoubleClick(wxCommandEvent& event) override;
    void SelectCommand(wxCommandEvent& event) override;
    /// Sets the selected device's enable value from a check state; no event is
    /// connected to it.
    virtual void ToggleDeviceEnable(wxCommandEvent& event);

    // The Modbus menu, Target > View live data, Change Network Settings and
    // Options, and the Help menu (MainFrameMenus.cpp).
    void EditModbusMap(wxCommandEvent& event) override;
    void ImportMapFromGateway(wxCommandEvent& event) override;
    void ImportMapFromProject(wxCommandEvent& event) override;
    void DeleteMap(wxCommandEvent& event) override;
    void ExportProjectMap(wxCommandEvent& event) override;
    void ViewLiveData(wxCommandEvent& event) override;
    void LaunchNetworkLocator(wxCommandEvent& event) override;
    void EditOptions(wxCommandEvent& event) override;
    void OpenDocumentation(wxCommandEvent& event) override;
    void CheckForUpdates(wxCommandEvent& event) override;
    void ShowAbout(wxCommandEvent& event) override;
    // The Remote and Multiplexer menus (MainFrameMultiplexer.cpp).
    void RemoteComPortSettings(wxCommandEvent& event) override;
    void ScanMultiplexer(wxCommandEvent& event) override;

private:
    friend class MainFrameProbe;  // the window tests look at the controls

    void fillDeviceTypes(wxChoice* choice, const std::string& selected);
    /// The message of a device edit, when it has one.
    void showEditMessage(const std::string& message);
    /// Widens the window until the status bar shows its whole text.
    void fitStatusText();
    void destroyIfConfirmed();

    MainFrameServices services_;
    InstallInfo installInfo_;
    bool installed_ = false;
    std::unique_ptr<ProjectSession> session_;
    std::unique_ptr<TargetOperations> targetOperations_;
    std::unique_ptr<ModbusMapMenu> mapMenu_;

    /// The windows of the Remote and Multiplexer menus, made when first used; the
    /// open scan window goes with them, before the operations they use.
    MultiplexerWindows& multiplexerWindows();
    std::unique_ptr<MultiplexerWindows> multiplexerWindows_;
};
