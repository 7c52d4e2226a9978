#include "MainFrameBase.h"

#include <wx/font.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/statline.h>

MainFrameBase::MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT));
    buildMenus();
    m_statusBar = CreateStatusBar(1, wxSTB_SIZEGRIP, wxID_ANY);
    buildPanel();
    Centre(wxBOTH);

    Bind(wxEVT_CLOSE_WINDOW, static_cast<void (MainFrameBase::*)(wxCloseEvent&)>(&MainFrameBase::ConfirmExit), this);
    Bind(wxEVT_SHOW, &MainFrameBase::ShowMenuBarOnScreen, this);
    auto menu = [this](wxMenuItem* item, void (MainFrameBase::*handler)(wxCommandEvent&)) {
        Bind(wxEVT_MENU, handler, this, item->GetId());
    };
    menu(m_newItem, &MainFrameBase::NewProject);
    menu(m_loadFromDiskItem, &MainFrameBase::LoadProject);
    menu(m_loadFromGatewayItem, &MainFrameBase::LoadFromGateway);
    menu(m_saveItem, &MainFrameBase::SaveProject);
    menu(m_saveAsItem, &MainFrameBase::SaveProjectAs);
    menu(m_closeItem, &MainFrameBase::CloseProject);
    menu(m_exitItem, static_cast<void (MainFrameBase::*)(wxCommandEvent&)>(&MainFrameBase::ConfirmExit));
    menu(m_configureItem, &MainFrameBase::ConfigureDevice);
    menu(m_viewLiveDataItem, &MainFrameBase::ViewLiveData);
    menu(m_changeNetworkItem, &MainFrameBase::LaunchNetworkLocator);
    menu(m_updateFirmwareItem, &MainFrameBase::UpdateFirmware);
    menu(m_uploadInstallersItem, &MainFrameBase::UploadInstallers);
    menu(m_rebootItem, &MainFrameBase::RebootTarget);
    menu(m_optionsItem, &MainFrameBase::EditOptions);
    menu(m_automaticMapItem, &MainFrameBase::EnableAutomaticMap);
    menu(m_userMapItem, &MainFrameBase::EnableUserMap);
    menu(m_editMapItem, &MainFrameBase::EditModbusMap);
    menu(m_deleteMapItem, &MainFrameBase::DeleteMap);
    menu(m_importFromGatewayItem, &MainFrameBase::ImportMapFromGateway);
    menu(m_importFromProjectItem, &MainFrameBase::ImportMapFromProject);
    menu(m_exportMapItem, &MainFrameBase::ExportProjectMap);
    menu(m_remoteComPortItem, &MainFrameBase::RemoteComPortSettings);
    menu(m_scanItem, &MainFrameBase::ScanMultiplexer);
    menu(m_documentationItem, &MainFrameBase::OpenDocumentation);
    menu(m_checkUpdatesItem, &MainFrameBase::CheckForUpdates);
    menu(m_aboutItem, &MainFrameBase::ShowAbout);

    m_modemFunctionRadio->Bind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectModemFunction, this);
    m_modbusFunctionRadio->Bind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectModbusFunction, this);
    m_interfaceChoice->Bind(wxEVT_CHOICE, &MainFrameBase::SelectInterface, this);
    m_baudRateChoice->Bind(wxEVT_CHOICE, &MainFrameBase::SelectBaudRate, this);
    m_parityChoice->Bind(wxEVT_CHOICE, &MainFrameBase::SelectParity, this);
    m_stopBitsChoice->Bind(wxEVT_CHOICE, &MainFrameBase::SelectStopBits, this);
    m_deferralNoneRadio->Bind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectDeferralNone, this);
    m_deferralPartialRadio->Bind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectDeferralPartial, this);
    m_deferralFullRadio->Bind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectDeferralFull, this);
    m_rtuAddressField->Bind(wxEVT_KILL_FOCUS, &MainFrameBase::ValidateRtuAddress, this);
    m_swapBytesCheck->Bind(wxEVT_CHECKBOX, &MainFrameBase::ToggleSwapBytes, this);
    m_swapWordsCheck->Bind(wxEVT_CHECKBOX, &MainFrameBase::ToggleSwapWords, this);
    m_swapLongsCheck->Bind(wxEVT_CHECKBOX, &MainFrameBase::ToggleSwapLongs, this);
    m_nanCheck->Bind(wxEVT_CHECKBOX, &MainFrameBase::ToggleNanOnFailure, this);
    m_primaryMasterRadio->Bind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectPrimaryMaster, this);
    m_secondaryMasterRadio->Bind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectSecondaryMaster, this);
    m_addDeviceButton->Bind(wxEVT_BUTTON, &MainFrameBase::AddDevice, this);
    m_modifyDeviceButton->Bind(wxEVT_BUTTON, &MainFrameBase::ModifyDevice, this);
    m_deleteDeviceButton->Bind(wxEVT_BUTTON, &MainFrameBase::DeleteDevice, this);
    m_deviceList->Bind(wxEVT_LISTBOX_DCLICK, &MainFrameBase::DeviceDoubleClick, this);
    m_deviceList->Bind(wxEVT_LISTBOX, &MainFrameBase::SelectDevice, this);
    m_addCommandButton->Bind(wxEVT_BUTTON, &MainFrameBase::AddCommand, this);
    m_modifyCommandButton->Bind(wxEVT_BUTTON, &MainFrameBase::ModifyCommand, this);
    m_deleteCommandButton->Bind(wxEVT_BUTTON, &MainFrameBase::DeleteCommand, this);
    m_commandList->Bind(wxEVT_LISTBOX_DCLICK, &MainFrameBase::CommandDoubleClick, this);
    m_commandList->Bind(wxEVT_LISTBOX, &MainFrameBase::SelectCommand, this);
}

MainFrameBase::~MainFrameBase()
{
    // The controls outlive this object's handlers while the frame is taken down:
    // nothing of theirs may reach a handler any more.
    Unbind(wxEVT_CLOSE_WINDOW, static_cast<void (MainFrameBase::*)(wxCloseEvent&)>(&MainFrameBase::ConfirmExit), this);
    Unbind(wxEVT_SHOW, &MainFrameBase::ShowMenuBarOnScreen, this);
    m_modemFunctionRadio->Unbind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectModemFunction, this);
    m_modbusFunctionRadio->Unbind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectModbusFunction, this);
    m_interfaceChoice->Unbind(wxEVT_CHOICE, &MainFrameBase::SelectInterface, this);
    m_baudRateChoice->Unbind(wxEVT_CHOICE, &MainFrameBase::SelectBaudRate, this);
    m_parityChoice->Unbind(wxEVT_CHOICE, &MainFrameBase::SelectParity, this);
    m_stopBitsChoice->Unbind(wxEVT_CHOICE, &MainFrameBase::SelectStopBits, this);
    m_deferralNoneRadio->Unbind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectDeferralNone, this);
    m_deferralPartialRadio->Unbind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectDeferralPartial, this);
    m_deferralFullRadio->Unbind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectDeferralFull, this);
    m_rtuAddressField->Unbind(wxEVT_KILL_FOCUS, &MainFrameBase::ValidateRtuAddress, this);
    m_swapBytesCheck->Unbind(wxEVT_CHECKBOX, &MainFrameBase::ToggleSwapBytes, this);
    m_swapWordsCheck->Unbind(wxEVT_CHECKBOX, &MainFrameBase::ToggleSwapWords, this);
    m_swapLongsCheck->Unbind(wxEVT_CHECKBOX, &MainFrameBase::ToggleSwapLongs, this);
    m_nanCheck->Unbind(wxEVT_CHECKBOX, &MainFrameBase::ToggleNanOnFailure, this);
    m_primaryMasterRadio->Unbind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectPrimaryMaster, this);
    m_secondaryMasterRadio->Unbind(wxEVT_RADIOBUTTON, &MainFrameBase::SelectSecondaryMaster, this);
    m_addDeviceButton->Unbind(wxEVT_BUTTON, &MainFrameBase::AddDevice, this);
    m_modifyDeviceButton->Unbind(wxEVT_BUTTON, &MainFrameBase::ModifyDevice, this);
    m_deleteDeviceButton->Unbind(wxEVT_BUTTON, &MainFrameBase::DeleteDevice, this);
    m_deviceList->Unbind(wxEVT_LISTBOX_DCLICK, &MainFrameBase::DeviceDoubleClick, this);
    m_deviceList->Unbind(wxEVT_LISTBOX, &MainFrameBase::SelectDevice, this);
    m_addCommandButton->Unbind(wxEVT_BUTTON, &MainFrameBase::AddCommand, this);
    m_modifyCommandButton->Unbind(wxEVT_BUTTON, &MainFrameBase::ModifyCommand, this);
    m_deleteCommandButton->Unbind(wxEVT_BUTTON, &MainFrameBase::DeleteCommand, this);
    m_commandList->Unbind(wxEVT_LISTBOX_DCLICK, &MainFrameBase::CommandDoubleClick, this);
    m_commandList->Unbind(wxEVT_LISTBOX, &MainFrameBase::SelectCommand, this);
}

void MainFrameBase::buildMenus()
{
    m_menuBar = new wxMenuBar(0);
    auto item = [](wxMenu* menu, wxWindowID id, const wxString& label, const wxString& help,
                   wxItemKind kind = wxITEM_NORMAL) {
        wxMenuItem* it = new wxMenuItem(menu, id, label, help, kind);
        menu->Append(it);
        return it;
    };

    m_projectMenu = new wxMenu();
    m_newItem = item(m_projectMenu, wxID_ANY, _("New"), _("Create a new empty configuration"));
    m_projectMenu->AppendSeparator();
    m_loadFromDiskItem = item(m_projectMenu, wxID_ANY, _("Load from Disk"), _("Load an existing configuration from disk"));
    m_loadFromGatewayItem = item(m_projectMenu, wxID_ANY, _("Load From KV3"), _("Load an existing configuration from disk"));
    m_saveItem = item(m_projectMenu, wxID_ANY, _("Save"), _("Save the configuration to disk"));
    m_saveAsItem = item(m_projectMenu, wxID_ANY, _("Save As"), _("Save the configuration to disk, specifying a name"));
    m_projectMenu->AppendSeparator();
    m_closeItem = item(m_projectMenu, wxID_ANY, _("Close"), _("Close the current configuration"));
    m_projectMenu->AppendSeparator();
    m_exitItem = item(m_projectMenu, wxID_EXIT, _("E&xit") + wxT("\tAlt+X"), wxEmptyString);
    m_menuBar->Append(m_projectMenu, _("Project"));

    m_targetMenu = new wxMenu();
    m_configureItem = item(m_targetMenu, wxID_ANY, _("Configure"), _("Send the configuration to the HART gateway device"));
    m_viewLiveDataItem = item(m_targetMenu, wxID_ANY, _("View live data"), wxEmptyString);
    m_targetMenu->AppendSeparator();
    m_changeNetworkItem = item(m_targetMenu, wxID_ANY, _("Change Network Settings"), wxEmptyString);
    m_updateFirmwareItem = item(m_targetMenu, wxID_ANY, _("Update Firmware"), wxEmptyString);
    m_uploadInstallersItem = item(m_targetMenu, wxID_ANY, _("Upload Installers"), wxEmptyString);
    m_rebootItem = item(m_targetMenu, wxID_ANY, _("Reboot"), _("Reboot the HART gateway device"));
    m_targetMenu->AppendSeparator();
    m_optionsItem = item(m_targetMenu, wxID_ANY, _("Options"), wxEmptyString);
    m_menuBar->Append(m_targetMenu, _("Target"));

    m_modbusMenu = new wxMenu();
    m_automaticMapItem = item(m_modbusMenu, wxID_ANY, _("Automatic Map"),
                              _("Automatically generate a Modbus map based on the current configuration"), wxITEM_CHECK);
    m_userMapItem = item(m_modbusMenu, wxID_ANY, _("User defined Map"), _("Let the user define a custom Modbus map"),
                         wxITEM_CHECK);
    m_modbusMenu->AppendSeparator();
    m_editMapItem = item(m_modbusMenu, wxID_ANY, _("Edit the Modbus Map"), _("Edit the Modbus Register Map"));
    m_modbusMenu->AppendSeparator();
    m_deleteMapItem = item(m_modbusMenu, wxID_ANY, _("Delete the Modbus Map"), _("Delete the current modbus map"));
    m_importFromGatewayItem = item(m_modbusMenu, wxID_ANY, _("Import Map from KV3"), _("Import a map from an KV3"));
    m_importFromProjectItem = item(m_modbusMenu, wxID_ANY, _("Import Map from another project"),
                                   _("Copy a map from another project"));
    m_modbusMenu->AppendSeparator();
    m_exportMapItem = item(m_modbusMenu, wxID_ANY, _("Export as text or CSV"), _("Export maop as text file or CSV for excel"));
    m_menuBar->Append(m_modbusMenu, _("Modbus"));

    m_remoteMenu = new wxMenu();
    m_remoteComPortItem = item(m_remoteMenu, wxID_ANY, _("Remote COM port settings"), wxEmptyString);
    m_menuBar->Append(m_remoteMenu, _("Remote"));

    m_multiplexerMenu = new wxMenu();
    m_scanItem = item(m_multiplexerMenu, wxID_ANY, _("Scan"), wxEmptyString);
    m_menuBar->Append(m_multiplexerMenu, _("Multiplexer"));

    m_helpMenu = new wxMenu();
    m_documentationItem = item(m_helpMenu, wxID_ANY, _("Documentation"), wxEmptyString);
    m_checkUpdatesItem = item(m_helpMenu, wxID_ANY, _("Check For Updates"), wxEmptyString);
    m_aboutItem = item(m_helpMenu, wxID_ANY, _("About"), wxEmptyString);
    m_menuBar->Append(m_helpMenu, _("Help"));

    SetMenuBar(m_menuBar);
    // This toolkit lays out a window that it shows for the first time once at a
    // width of two pixels, before the window manager gives it its size; the menu
    // bar cannot be that narrow and says so on every start (a Gtk-CRITICAL from
    // gtk_distribute_natural_allocation). It joins the window once that is on screen.
    m_menuBar->Show(false);
}

void MainFrameBase::ShowMenuBarOnScreen(wxShowEvent& event)
{
    if (event.IsShown() && !m_menuBar->IsShown())
        m_menuBar->Show(true);
    event.Skip();
}

wxSizer* MainFrameBase::titleBar(wxWindow* parent, const wxString& title)
{
    wxBoxSizer* box = new wxBoxSizer(wxVERTICAL);
    wxStaticText* text = new wxStaticText(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                                          wxALIGN_CENTER_HORIZONTAL | wxST_NO_AUTORESIZE);
    text->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL,
                         wxFONTWEIGHT_NORMAL, false, wxT("Arial")));
    text->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INACTIVECAPTION));
    box->Add(text, 0, wxEXPAND | wxALL, 0);
    box->Add(new wxStaticLine(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
             wxEXPAND | wxBOTTOM, 5);
    return box;
}

wxStaticText* MainFrameBase::subHeading(wxWindow* parent, const wxString& text)
{
    wxStaticText* heading = new wxStaticText(parent, wxID_ANY, text);
    heading->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    return heading;
}

void MainFrameBase::buildPanel()
{
    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    m_settingsPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxPanel* p = m_settingsPanel;
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);

    // Left column.
    wxBoxSizer* left = new wxBoxSizer(wxVERTICAL);
    left->Add(titleBar(p, _("GENERAL SETTINGS")), 0, wxEXPAND, 0);
    wxFlexGridSizer* general = new wxFlexGridSizer(2, 2, 4, 10);
    general->Add(new wxStaticText(p, wxID_ANY, _("Configuration Name")));
    m_configurationNameText = new wxStaticText(p, wxID_ANY, wxT("----"));
    general->Add(m_configurationNameText);
    general->Add(new wxStaticText(p, wxID_ANY, _("KV3 Tagname")));
    m_tagNameText = new wxStaticText(p, wxID_ANY, wxT("----"));
    general->Add(m_tagNameText);
    left->Add(general, 0, wxALL, 5);
    left->AddSpacer(15);

    left->Add(titleBar(p, _("SERIAL PORT")), 0, wxEXPAND, 0);
    left->Add(subHeading(p, _("Port shall act as a:")), 0, wxALL, 5);
    m_modemFunctionRadio = new wxRadioButton(p, wxID_ANY, _("Serial HART modem"), wxDefaultPosition,
                                             wxDefaultSize, wxRB_GROUP);
    left->Add(m_modemFunctionRadio, 0, wxLEFT | wxRIGHT, 5);
    m_modbusFunctionRadio = new wxRadioButton(p, wxID_ANY, _("Modbus RTU slave"));
    left->Add(m_modbusFunctionRadio, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    wxFlexGridSizer* serial = new wxFlexGridSizer(4, 2, 4, 10);
    auto choice = [&](const wxString& label, std::initializer_list<const char*> items, int selected) {
        serial->Add(new wxStaticText(p, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        wxArrayString texts;
        for (const char* t : items)
            texts.Add(t);
        wxChoice* c = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxSize(100, -1), texts);
        c->SetSelection(selected);
        serial->Add(c);
        return c;
    };
    m_interfaceChoice = choice(_("Interface standard"), {"RS232", "RS422", "RS485"}, 2);
    m_baudRateChoice = choice(_("Baud Rate"), {"4800", "9600", "19200", "38400", "57600", "76800", "115200"}, 2);
    m_parityChoice = choice(_("Parity"), {"None", "Odd", "Even"}, 2);
    m_stopBitsChoice = choice(_("Stop Bits"), {"1", "2"}, 1);
    left->Add(serial, 0, wxALL, 5);
    left->AddSpacer(12);

    left->Add(titleBar(p, _("HART MODEM OPTIONS")), 0, wxEXPAND, 0);
    left->Add(subHeading(p, _("Polling deferral mode:")), 0, wxALL, 5);
    wxBoxSizer* deferral = new wxBoxSizer(wxHORIZONTAL);
    m_deferralNoneRadio = new wxRadioButton(p, wxID_ANY, _("None"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_deferralPartialRadio = new wxRadioButton(p, wxID_ANY, _("Partial"));
    m_deferralFullRadio = new wxRadioButton(p, wxID_ANY, _("Full"));
    deferral->Add(m_deferralNoneRadio, 0, wxRIGHT, 10);
    deferral->Add(m_deferralPartialRadio, 0, wxRIGHT, 10);
    deferral->Add(m_deferralFullRadio, 0, 0, 0);
    left->Add(deferral, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    left->AddSpacer(12);

    left->Add(titleBar(p, _("MODBUS OPTIONS")), 0, wxEXPAND, 0);
    wxBoxSizer* rtu = new wxBoxSizer(wxHORIZONTAL);
    rtu->Add(new wxStaticText(p, wxID_ANY, _("RTU slave address")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    m_rtuAddressField = new wxTextCtrl(p, wxID_ANY, wxT("100"), wxDefaultPosition, wxSize(60, -1));
    m_rtuAddressField->SetMaxLength(15);
    rtu->Add(m_rtuAddressField);
    left->Add(rtu, 0, wxALL, 5);
    left->Add(subHeading(p, _("Floating point byte ordering")), 0, wxALL, 5);
    m_swapBytesCheck = new wxCheckBox(p, wxID_ANY, _("Swap bytes in 16 bit words"));
    m_swapWordsCheck = new wxCheckBox(p, wxID_ANY, _("Swap words in 32 bit longs"));
    m_swapLongsCheck = new wxCheckBox(p, wxID_ANY, _("Swap longs in 64 bit long longs"));
    for (wxCheckBox* box : {m_swapBytesCheck, m_swapWordsCheck, m_swapLongsCheck})
        left->Add(box, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    left->Add(subHeading(p, _("On transmitter failure")), 0, wxALL, 5);
    m_nanCheck = new wxCheckBox(p, wxID_ANY, _("Set PV, SV, TV && QV to NaN"));
    left->Add(m_nanCheck, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);

    // Right column.
    wxBoxSizer* right = new wxBoxSizer(wxVERTICAL);
    right->Add(titleBar(p, _("GATEWAY CONFIGURATION")), 0, wxEXPAND, 0);
    right->Add(subHeading(p, _("Gateway shall act as a:")), 0, wxALL, 5);
    m_primaryMasterRadio = new wxRadioButton(p, wxID_ANY, _("Primary Master"), wxDefaultPosition, wxDefaultSize,
                                             wxRB_GROUP);
    m_secondaryMasterRadio = new wxRadioButton(p, wxID_ANY, _("Secondary Master"));
    right->Add(m_primaryMasterRadio, 0, wxLEFT | wxRIGHT, 5);
    right->Add(m_secondaryMasterRadio, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    right->AddSpacer(15);

    auto buttons = [&](wxButton*& add, wxButton*& modify, wxButton*& remove) {
        wxBoxSizer* b = new wxBoxSizer(wxHORIZONTAL);
        add = new wxButton(p, wxID_ANY, _("Add"), wxDefaultPosition, wxSize(60, -1));
        modify = new wxButton(p, wxID_ANY, _("Modify"), wxDefaultPosition, wxSize(60, -1));
        remove = new wxButton(p, wxID_ANY, _("Delete"), wxDefaultPosition, wxSize(60, -1));
        b->Add(add, 0, wxRIGHT, 5);
        b->Add(modify, 0, wxRIGHT, 5);
        b->Add(remove, 0, 0, 0);
        return b;
    };
    const wxFont listFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                          wxT("Trebuchet MS"));
    right->Add(titleBar(p, _("DEVICES")), 0, wxEXPAND, 0);
    right->Add(buttons(m_addDeviceButton, m_modifyDeviceButton, m_deleteDeviceButton), 0, wxALL, 5);
    m_deviceList = new wxListBox(p, wxID_ANY, wxDefaultPosition, wxSize(-1, 100), 0, nullptr,
                                 wxLB_SINGLE | wxLB_ALWAYS_SB);
    m_deviceList->SetFont(listFont);
    right->Add(m_deviceList, 0, wxEXPAND | wxALL, 5);
    right->AddSpacer(12);
    right->Add(titleBar(p, _("HART COMMANDS")), 0, wxEXPAND, 0);
    right->Add(buttons(m_addCommandButton, m_modifyCommandButton, m_deleteCommandButton), 0, wxALL, 5);
    m_commandList = new wxListBox(p, wxID_ANY, wxDefaultPosition, wxSize(-1, 130), 0, nullptr,
                                  wxLB_SINGLE | wxLB_ALWAYS_SB);
    m_commandList->SetFont(listFont);
    m_commandList->SetForegroundColour(wxColour(234, 100, 0));
    right->Add(m_commandList, 1, wxEXPAND | wxALL, 5);

    row->Add(left, 0, wxEXPAND | wxALL, 5);
    row->Add(new wxStaticLine(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL), 0,
             wxEXPAND | wxTOP | wxBOTTOM, 5);
    row->Add(right, 1, wxEXPAND | wxALL, 5);
    p->SetSizer(row);
    frameSizer->Add(p, 1, wxEXPAND | wxALL, 5);
    SetSizer(frameSizer);
    Layout();
}
