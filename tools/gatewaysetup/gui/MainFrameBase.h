#pragma once
// The main window's form: the menu bar, the status bar and the settings panel
// with every control, each event connected to a virtual handler whose default
// lets the event pass on. MainFrame overrides the handlers it needs.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

class MainFrameBase : public wxFrame {
public:
    MainFrameBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(545, 765),
                  long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~MainFrameBase() override;

protected:
    // Menu items, in menu order.
    wxMenuBar* m_menuBar;
    wxMenu* m_projectMenu;
    wxMenuItem* m_newItem;
    wxMenuItem* m_loadFromDiskItem;
    wxMenuItem* m_loadFromGatewayItem;
    wxMenuItem* m_saveItem;
    wxMenuItem* m_saveAsItem;
    wxMenuItem* m_closeItem;
    wxMenuItem* m_exitItem;
    wxMenu* m_targetMenu;
    wxMenuItem* m_configureItem;
    wxMenuItem* m_viewLiveDataItem;
    wxMenuItem* m_changeNetworkItem;
    wxMenuItem* m_updateFirmwareItem;
    wxMenuItem* m_uploadInstallersItem;
    wxMenuItem* m_rebootItem;
    wxMenuItem* m_optionsItem;
    wxMenu* m_modbusMenu;
    wxMenuItem* m_automaticMapItem;
    wxMenuItem* m_userMapItem;
    wxMenuItem* m_editMapItem;
    wxMenuItem* m_deleteMapItem;
    wxMenuItem* m_importFromGatewayItem;
    wxMenuItem* m_importFromProjectItem;
    wxMenuItem* m_exportMapItem;
    wxMenu* m_remoteMenu;
    wxMenuItem* m_remoteComPortItem;
    wxMenu* m_multiplexerMenu;
    wxMenuItem* m_scanItem;
    wxMenu* m_helpMenu;
    wxMenuItem* m_documentationItem;
    wxMenuItem* m_checkUpdatesItem;
    wxMenuItem* m_aboutItem;
    wxStatusBar* m_statusBar;

    // The settings panel.
    wxPanel* m_settingsPanel;
    wxStaticText* m_configurationNameText;
    wxStaticText* m_tagNameText;
    wxRadioButton* m_modemFunctionRadio;
    wxRadioButton* m_modbusFunctionRadio;
    wxChoice* m_interfaceChoice;
    wxChoice* m_baudRateChoice;
    wxChoice* m_parityChoice;
    wxChoice* m_stopBitsChoice;
    wxRadioButton* m_deferralNoneRadio;
    wxRadioButton* m_deferralPartialRadio;
    wxRadioButton* m_deferralFullRadio;
    wxTextCtrl* m_rtuAddressField;
    wxCheckBox* m_swapBytesCheck;
    wxCheckBox* m_swapWordsCheck;
    wxCheckBox* m_swapLongsCheck;
    wxCheckBox* m_nanCheck;
    wxRadioButton* m_primaryMasterRadio;
    wxRadioButton* m_secondaryMasterRadio;
    wxButton* m_addDeviceButton;
    wxButton* m_modifyDeviceButton;
    wxButton* m_deleteDeviceButton;
    wxListBox* m_deviceList;
    wxButton* m_addCommandButton;
    wxButton* m_modifyCommandButton;
    wxButton* m_deleteCommandButton;
    wxListBox* m_commandList;

    // Handlers, in slot order.
    virtual void ConfirmExit(wxCloseEvent& event) { event.Skip(); }                 // 287
    virtual void NewProject(wxCommandEvent& event) { event.Skip(); }                // 288
    virtual void LoadProject(wxCommandEvent& event) { event.Skip(); }               // 289
    virtual void LoadFromGateway(wxCommandEvent& event) { event.Skip(); }           // 290
    virtual void SaveProject(wxCommandEvent& event) { event.Skip(); }               // 291
    virtual void SaveProjectAs(wxCommandEvent& event) { event.Skip(); }             // 292
    virtual void CloseProject(wxCommandEvent& event) { event.Skip(); }              // 293
    virtual void ConfirmExit(wxCommandEvent& event) { event.Skip(); }               // 294
    virtual void ConfigureDevice(wxCommandEvent& event) { event.Skip(); }           // 295
    virtual void Unused296(wxCommandEvent& event) { event.Skip(); }                 // 296: nothing connects to it
    virtual void LaunchNetworkLocator(wxCommandEvent& event) { event.Skip(); }      // 297
    virtual void UpdateFirmware(wxCommandEvent& event) { event.Skip(); }            // 298
    virtual void UploadInstallers(wxCommandEvent& event) { event.Skip(); }          // 299
    virtual void RebootTarget(wxCommandEvent& event) { event.Skip(); }              // 300
    virtual void ViewLiveData(wxCommandEvent& event) { event.Skip(); }              // 301
    virtual void EditOptions(wxCommandEvent& event) { event.Skip(); }               // 302
    virtual void RemoteComPortSettings(wxCommandEvent& event) { event.Skip(); }     // 303
    virtual void ScanMultiplexer(wxCommandEvent& event) { event.Skip(); }           // 304
    virtual void OpenDocumentation(wxCommandEvent& event) { event.Skip(); }         // 305
    virtual void CheckForUpdates(wxCommandEvent& event) { event.Skip(); }           // 306
    virtual void ShowAbout(wxCommandEvent& event) { event.Skip(); }                 // 307
    virtual void SelectModemFunction(wxCommandEvent& event) { event.Skip(); }       // 308
    virtual void SelectModbusFunction(wxCommandEvent& event) { event.Skip(); }      // 309
    virtual void SelectInterface(wxCommandEvent& event) { event.Skip(); }           // 310
    virtual void SelectBaudRate(wxCommandEvent& event) { event.Skip(); }            // 311
    virtual void SelectParity(wxCommandEvent& event) { event.Skip(); }              // 312
    virtual void SelectStopBits(wxCommandEvent& event) { event.Skip(); }            // 313
    virtual void SelectDeferralNone(wxCommandEvent& event) { event.Skip(); }        // 314
    virtual void SelectDeferralPartial(wxCommandEvent& event) { event.Skip(); }     // 315
    virtual void SelectDeferralFull(wxCommandEvent& event) { event.Skip(); }        // 316
    virtual void ValidateRtuAddress(wxFocusEvent& event) { event.Skip(); }          // 317
    virtual void ToggleSwapBytes(wxCommandEvent& event) { event.Skip(); }           // 318
    virtual void ToggleSwapWords(wxCommandEvent& event) { event.Skip(); }           // 319
    virtual void ToggleSwapLongs(wxCommandEvent& event) { event.Skip(); }           // 320
    virtual void ToggleNanOnFailure(wxCommandEvent& event) { event.Skip(); }        // 321
    virtual void SelectPrimaryMaster(wxCommandEvent& event) { event.Skip(); }       // 322
    virtual void SelectSecondaryMaster(wxCommandEvent& event) { event.Skip(); }     // 323
    virtual void AddDevice(wxCommandEvent& event) { event.Skip(); }                 // 324
    virtual void ModifyDevice(wxCommandEvent& event) { event.Skip(); }              // 325
    virtual void DeleteDevice(wxCommandEvent& event) { event.Skip(); }              // 326
    virtual void DeviceDoubleClick(wxCommandEvent& event) { event.Skip(); }         // 327
    virtual void SelectDevice(wxCommandEvent& event) { event.Skip(); }              // 328
    virtual void AddCommand(wxCommandEvent& event) { event.Skip(); }                // 329
    virtual void ModifyCommand(wxCommandEvent& event) { event.Skip(); }             // 330
    virtual void DeleteCommand(wxCommandEvent& event) { event.Skip(); }             // 331
    virtual void CommandDoubleClick(wxCommandEvent& event) { event.Skip(); }        // 332
    virtual void SelectCommand(wxCommandEvent& event) { event.Skip(); }             // 333
    virtual void EditModbusMap(wxCommandEvent& event) { event.Skip(); }             // 334
    virtual void ImportMapFromGateway(wxCommandEvent& event) { event.Skip(); }      // 335
    virtual void ImportMapFromProject(wxCommandEvent& event) { event.Skip(); }      // 336
    virtual void EnableAutomaticMap(wxCommandEvent& event) { event.Skip(); }        // 337
    virtual void EnableUserMap(wxCommandEvent& event) { event.Skip(); }             // 338
    virtual void DeleteMap(wxCommandEvent& event) { event.Skip(); }                 // 339
    virtual void ExportProjectMap(wxCommandEvent& event) { event.Skip(); }          // 340

private:
    void buildMenus();
    void ShowMenuBarOnScreen(wxShowEvent& event);
    void buildPanel();
    wxSizer* titleBar(wxWindow* parent, const wxString& title);
    wxStaticText* subHeading(wxWindow* parent, const wxString& text);
};
