#include "MainFrame.h"

#include <wx/intl.h>
#include <wx/utils.h>

#include <algorithm>

#include "DeviceDialog.h"
#include "ProjectEditing.h"
#include "WxFit.h"
#include "WxText.h"
#include "WxUserDialogs.h"

MainFrame::MainFrame(wxWindow* parent, const MainFrameServices& services)
    : MainFrameBase(parent, wxID_ANY, _("KV3+ Configuration tool"), wxDefaultPosition, wxSize(545, 765),
                    wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL),
      currentProject(services.projects->currentProject),
      backupProject(services.projects->backupProject),
      services_(services)
{
    InstallLoad load = LoadInstallInfo(*services_.registry, *services_.tools, *services_.dialogs,
                                       services_.documentsDirectory, installInfo_);
    if (load != InstallLoad::Ok) {
        services_.exitProcess(0);
        return;
    }
    installed_ = true;
    session_ = std::make_unique<ProjectSession>(currentProject, installInfo_, *services_.tools, *services_.dialogs,
                                                *this);
    std::function<void(int)> pause = services_.pause;
    if (!pause)
        pause = [](int ms) {
            for (int waited = 0; waited < ms; waited += 50) {
                WxUserDialogs::pulseActiveProgress();
                wxMilliSleep(50);
            }
        };
    targetOperations_ = std::make_unique<TargetOperations>(*services_.projects, installInfo_, *services_.tools,
                                                           *services_.dialogs, *this, *session_, target, pause);
    mapMenu_ = std::make_unique<ModbusMapMenu>(currentProject, installInfo_, *services_.tools, *services_.dialogs,
                                               *this, *session_, target, *targetOperations_,
                                               services_.documentsDirectory);
    SetProjectDefaults(currentProject);
    currentProject.saved = 1;
    currentProject.open = 0;
    RefreshControls();
    SetStatusText(wx(versionLine(installInfo_)), 0);
    fitStatusText();
}

void MainFrame::fitStatusText()
{
    // The form's width suits other fonts than this platform's: the window grows by
    // what the text lacks of its room beside the size grip (as wide as the bar is
    // high), as far as the screen lets it, and stays in the middle.
    constexpr int textMargin = 6;
    int textWidth = 0, textHeight = 0;
    m_statusBar->GetTextExtent(m_statusBar->GetStatusText(0), &textWidth, &textHeight);
    const int room = GetClientSize().GetWidth() - m_statusBar->GetSize().GetHeight() - 2 * textMargin;
    if (textWidth <= room)
        return;
    SetSize(widenedSize(this, textWidth - room));
    Centre(wxBOTH);
}

MainFrame::~MainFrame() = default;

void MainFrame::showSettingsPanel()
{
    m_settingsPanel->Show();
    Layout();
}

void MainFrame::RefreshControls()
{
    const WindowState state = windowState(currentProject);
    const MenuState& m = state.menus;
    m_loadFromDiskItem->Enable(m.loadFromDisk);
    m_saveItem->Enable(m.save);
    m_saveAsItem->Enable(m.saveAs);
    m_closeItem->Enable(m.close);
    m_configureItem->Enable(m.configure);
    m_rebootItem->Enable(m.reboot);
    m_automaticMapItem->Enable(m.automaticMapEnabled);
    m_userMapItem->Enable(m.userMapEnabled);
    if (m.automaticMapChecked)
        m_automaticMapItem->Check(*m.automaticMapChecked);
    if (m.userMapChecked)
        m_userMapItem->Check(*m.userMapChecked);
    m_editMapItem->Enable(m.editMap);
    m_deleteMapItem->Enable(m.deleteMap);
    m_importFromGatewayItem->Enable(m.importFromGateway);
    m_importFromProjectItem->Enable(m.importFromProject);
    m_exportMapItem->Enable(m.exportMap);

    if (!state.panelVisible) {
        m_settingsPanel->Hide();
        Layout();
        return;
    }
    const PanelState& p = state.panel;
    m_configurationNameText->SetLabel(wx(p.configurationName));
    m_tagNameText->SetLabel(wx(p.tagName));
    if (p.deferral)
        (*p.deferral == 0 ? m_deferralNoneRadio : *p.deferral == 1 ? m_deferralPartialRadio : m_deferralFullRadio)
            ->SetValue(true);
    (p.modemFunction ? m_modemFunctionRadio : m_modbusFunctionRadio)->SetValue(true);
    if (p.interfaceItem)
        m_interfaceChoice->SetSelection(*p.interfaceItem);
    if (p.baudRateItem)
        m_baudRateChoice->SetSelection(*p.baudRateItem);
    if (p.stopBitsItem)
        m_stopBitsChoice->SetSelection(*p.stopBitsItem);
    if (p.parityItem)
        m_parityChoice->SetSelection(*p.parityItem);
    (p.primaryMaster ? m_primaryMasterRadio : m_secondaryMasterRadio)->SetValue(true);
    m_rtuAddressField->ChangeValue(wx(p.rtuAddressText));
    m_swapBytesCheck->SetValue(p.swapBytes);
    m_swapWordsCheck->SetValue(p.swapWords);
    m_swapLongsCheck->SetValue(p.swapLongs);
    m_nanCheck->SetValue(p.nanOnFailure);
    FormatDeviceLine();

    for (wxWindow* w : std::initializer_list<wxWindow*>{
             m_modemFunctionRadio, m_modbusFunctionRadio, m_interfaceChoice, m_deferralNoneRadio,
             m_deferralPartialRadio, m_deferralFullRadio, m_swapBytesCheck, m_swapWordsCheck, m_swapLongsCheck,
             m_primaryMasterRadio, m_secondaryMasterRadio, m_addDeviceButton, m_modifyDeviceButton,
             m_deleteDeviceButton, m_addCommandButton, m_modifyCommandButton, m_deleteCommandButton, m_deviceList,
             m_commandList})
        w->Enable();
    m_baudRateChoice->Enable(p.baudRateEnabled);
    m_parityChoice->Enable(p.parityEnabled);
    m_stopBitsChoice->Enable(p.stopBitsEnabled);
    m_rtuAddressField->Enable(p.rtuAddressEnabled);
    Layout();
}

void MainFrame::FormatDeviceLine()
{
    PanelState lists;
    listState(currentProject, lists);
    m_deviceList->Clear();
    for (const std::string& line : lists.deviceLines)
        m_deviceList->Append(wx(line));
    if (lists.deviceSelection >= 0)
        m_deviceList->SetSelection(lists.deviceSelection);
    FormatCommandLine();
}

void MainFrame::FormatCommandLine()
{
    PanelState lists;
    listState(currentProject, lists);
    m_commandList->Clear();
    for (const std::string& line : lists.commandLines)
        m_commandList->Append(wx(line));
    if (lists.commandSelection >= 0)
        m_commandList->SetSelection(lists.commandSelection);
}

// ---------------------------------------------------------------------------
// Project menu and closing

void MainFrame::destroyIfConfirmed()
{
    if (!installed_ || session_->ConfirmExit())
        Destroy();
}

void MainFrame::ConfirmExit(wxCloseEvent&)
{
    destroyIfConfirmed();
}

void MainFrame::ConfirmExit(wxCommandEvent&)
{
    destroyIfConfirmed();
}

void MainFrame::LoadFromGateway(wxCommandEvent&)
{
    targetOperations_->LoadFromGateway();
    RefreshControls();
}

void MainFrame::ConfigureDevice(wxCommandEvent&)
{
    targetOperations_->ConfigureDevice();
}

void MainFrame::RebootTarget(wxCommandEvent&)
{
    targetOperations_->RebootTarget();
}

void MainFrame::UpdateFirmware(wxCommandEvent&)
{
    targetOperations_->UpdateFirmware();
}

void MainFrame::UploadInstallers(wxCommandEvent&)
{
    targetOperations_->UploadInstallers();
}

void MainFrame::NewProject(wxCommandEvent&)
{
    session_->NewProject();
}

void MainFrame::LoadProject(wxCommandEvent&)
{
    session_->LoadProject();
}

void MainFrame::SaveProject(wxCommandEvent&)
{
    session_->SaveProject();
}

void MainFrame::SaveProjectAs(wxCommandEvent&)
{
    session_->SaveProjectAs();
}

void MainFrame::CloseProject(wxCommandEvent&)
{
    session_->CloseProject();
}

// ---------------------------------------------------------------------------
// Settings

void MainFrame::SelectModemFunction(wxCommandEvent&)
{
    ::SelectSerialFunction(currentProject, true);
    RefreshControls();
}

void MainFrame::SelectModbusFunction(wxCommandEvent&)
{
    ::SelectSerialFunction(currentProject, false);
    RefreshControls();
}

void MainFrame::SelectInterface(wxCommandEvent&)
{
    ::SelectInterface(currentProject, utf8(m_interfaceChoice->GetStringSelection()));
    FormatDeviceLine();
}

void MainFrame::SelectBaudRate(wxCommandEvent&)
{
    ::SelectBaudRate(currentProject, utf8(m_baudRateChoice->GetStringSelection()));
}

void MainFrame::SelectParity(wxCommandEvent&)
{
    ::SelectParity(currentProject, utf8(m_parityChoice->GetStringSelection()));
}

void MainFrame::SelectStopBits(wxCommandEvent&)
{
    ::SelectStopBits(currentProject, utf8(m_stopBitsChoice->GetStringSelection()));
}

void MainFrame::SelectDeferralNone(wxCommandEvent&)
{
    ::SelectDeferral(currentProject, "NONE");
    RefreshControls();
}

void MainFrame::SelectDeferralPartial(wxCommandEvent&)
{
    ::SelectDeferral(currentProject, "PARTIAL");
    RefreshControls();
}

void MainFrame::SelectDeferralFull(wxCommandEvent&)
{
    ::SelectDeferral(currentProject, "FULL");
    RefreshControls();
}

void MainFrame::ValidateRtuAddress(wxFocusEvent& event)
{
    if (std::optional<std::string> back = ::ValidateRtuAddress(currentProject, utf8(m_rtuAddressField->GetValue())))
        m_rtuAddressField->ChangeValue(wx(*back));
    event.Skip();
}

void MainFrame::ToggleSwapBytes(wxCommandEvent& event)
{
    ToggleSwapBox(currentProject, SwapBox::Bytes, event.IsChecked());
}

void MainFrame::ToggleSwapWords(wxCommandEvent& event)
{
    ToggleSwapBox(currentProject, SwapBox::Words, event.IsChecked());
}

void MainFrame::ToggleSwapLongs(wxCommandEvent& event)
{
    ToggleSwapBox(currentProject, SwapBox::Longs, event.IsChecked());
}

void MainFrame::ToggleNanOnFailure(wxCommandEvent& event)
{
    ToggleSwapBox(currentProject, SwapBox::NanOnFailure, event.IsChecked());
}

void MainFrame::SelectPrimaryMaster(wxCommandEvent&)
{
    ::SelectPrimaryMaster(currentProject, true);
}

void MainFrame::SelectSecondaryMaster(wxCommandEvent&)
{
    ::SelectPrimaryMaster(currentProject, false);
}

void MainFrame::ToggleDeviceEnable(wxCommandEvent& event)
{
    ::ToggleDeviceEnable(currentProject, event.IsChecked());
    FormatDeviceLine();
}

// ---------------------------------------------------------------------------
// Devices and commands

void MainFrame::fillDeviceTypes(wxChoice* choice, const std::string& selected)
{
    int selection = 0;
    for (const DeviceTypeRow& row : installInfo_.deviceTypes.rows()) {
        if (row.typeName == selected && !selected.empty())
            selection = static_cast<int>(choice->GetCount());
        choice->Append(wx(row.typeName));
    }
    // A type this installation does not know stays selectable, so that changing
    // the device's address does not change its type behind the user's back.
    if (!selected.empty() && installInfo_.deviceTypes.rowsFor(selected).empty()) {
        selection = static_cast<int>(choice->GetCount());
        choice->Append(wx(selected));
    }
    if (choice->GetCount() > 0)
        choice->SetSelection(selection);
}

namespace {

DeviceDialogValues valuesOf(const DeviceDialog& dialog)
{
    return {utf8(dialog.m_deviceTypeChoice->GetStringSelection()), utf8(dialog.m_addressField->GetValue()),
            dialog.m_pollingCheck->GetValue(), dialog.m_autoAddressingCheck->GetValue()};
}

CommandDialogValues valuesOf(const CmdDialog& dialog)
{
    return {utf8(dialog.m_commandNumberField->GetValue()), utf8(dialog.m_cycleField->GetValue()),
            dialog.m_pollingCheck->GetValue(), dialog.m_writeCheck->GetValue()};
}

}  // namespace

void MainFrame::showEditMessage(const std::string& message)
{
    if (!message.empty())
        services_.dialogs->message(message);
}

void MainFrame::AddDevice(wxCommandEvent&)
{
    if (currentProject.deviceCount >= maxDevices)
        return;
    guiDeviceDialog dialog(this);
    dialog.m_addressField->SetValue(wxString::Format(wxT("%d"), proposedPollAddress(currentProject)));
    dialog.m_pollingCheck->SetValue(true);
    fillDeviceTypes(dialog.m_deviceTypeChoice, std::string());
    dialog.Fit();
    if (dialog.ShowModal() == wxID_OK)
        showEditMessage(::AddDevice(currentProject, valuesOf(dialog)).message);
    RefreshControls();
}

void MainFrame::ModifyDevice(wxCommandEvent&)
{
    int a = m_deviceList->GetSelection();
    if (currentProject.deviceCount == 0 || a == wxNOT_FOUND || a >= currentProject.deviceCount)
        return;
    const HartDevice& device = currentProject.devices[static_cast<size_t>(a)];
    guiDeviceDialog dialog(this);
    dialog.m_pollingCheck->SetValue(device.enable & 1);
    dialog.m_autoAddressingCheck->SetValue(device.enable & 2);
    fillDeviceTypes(dialog.m_deviceTypeChoice, device.deviceType.str());
    dialog.m_addressField->SetValue(wx(deviceAddressText(currentProject, a)));
    dialog.Fit();
    if (dialog.ShowModal() == wxID_OK)
        showEditMessage(::ModifyDevice(currentProject, a, valuesOf(dialog)).message);
    RefreshControls();
}

void MainFrame::DeleteDevice(wxCommandEvent&)
{
    int a = m_deviceList->GetSelection();
    if (currentProject.deviceCount == 0 || a == wxNOT_FOUND)
        return;
    ::DeleteDevice(currentProject, a);
    RefreshControls();
}

void MainFrame::DeviceDoubleClick(wxCommandEvent& event)
{
    ModifyDevice(event);
}

void MainFrame::SelectDevice(wxCommandEvent&)
{
    currentProject.selectedDevice = m_deviceList->GetSelection();
    currentProject.selectedCommand = 0;
    FormatCommandLine();
}

void MainFrame::AddCommand(wxCommandEvent&)
{
    int a = m_deviceList->GetSelection();
    if (currentProject.deviceCount == 0 || a == wxNOT_FOUND || a >= currentProject.deviceCount ||
        currentProject.devices[static_cast<size_t>(a)].commandCount >= maxCommands)
        return;
    CmdDialog dialog(this);
    dialog.m_writeCheck->SetValue(false);
    dialog.m_pollingCheck->SetValue(true);
    dialog.m_cycleField->SetValue(wxT("1"));
    dialog.m_commandNumberField->SetValue(wxT("1"));
    if (dialog.ShowModal() == wxID_OK)
        ::AddCommand(currentProject, a, valuesOf(dialog));
    RefreshControls();
}

void MainFrame::ModifyCommand(wxCommandEvent&)
{
    int a = m_deviceList->GetSelection();
    int c = m_commandList->GetSelection();
    if (currentProject.deviceCount == 0 || a == wxNOT_FOUND || c == wxNOT_FOUND || a >= currentProject.deviceCount ||
        c >= currentProject.devices[static_cast<size_t>(a)].commandCount)
        return;
    const HartCommand& command = currentProject.devices[static_cast<size_t>(a)].commands[static_cast<size_t>(c)];
    CmdDialog dialog(this);
    dialog.m_pollingCheck->SetValue(command.pollFlag != 0);
    dialog.m_writeCheck->SetValue(command.writeFlag != 0);
    dialog.m_commandNumberField->SetValue(wx(commandDialogText(command)));
    dialog.m_cycleField->SetValue(wxString::Format(wxT("%d"), command.cycle));
    if (dialog.ShowModal() == wxID_OK)
        ::ModifyCommand(currentProject, a, c, valuesOf(dialog));
    RefreshControls();
}

void MainFrame::DeleteCommand(wxCommandEvent&)
{
    int a = m_deviceList->GetSelection();
    int b = m_commandList->GetSelection();
    if (currentProject.deviceCount == 0 || a == wxNOT_FOUND || b == wxNOT_FOUND)
        return;
    if (::DeleteCommand(currentProject, a, b))
        RefreshControls();
}

void MainFrame::CommandDoubleClick(wxCommandEvent& event)
{
    ModifyCommand(event);
}

void MainFrame::SelectCommand(wxCommandEvent&)
{
    currentProject.selectedCommand = m_commandList->GetSelection();
}
