#pragma once
// livemonitor's main-window form: the gateway column, the notebook with the
// "Device info", "Database" and "Inspect" pages and the status bar, every event
// connected to a virtual handler whose default lets the event pass on. MainFrame
// overrides the handlers and fills the controls.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <array>

class MainFrameBase : public wxFrame {
public:
    MainFrameBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxTAB_TRAVERSAL);
    ~MainFrameBase() override;

protected:
    wxBoxSizer* m_frameSizer;
    wxPanel* m_mainPanel;
    wxStatusBar* m_statusBar;

    // Gateway column.
    wxStaticText* m_gatewayTitle;
    wxTextCtrl* m_addressField;
    wxStaticText* m_productTypeValue;
    wxStaticText* m_deviceNameValue;
    wxStaticText* m_firmwareVersionValue;
    wxStaticText* m_configVersionValue;
    wxStaticText* m_serialNumberValue;
    wxStaticText* m_runStatusValue;
    wxStaticText* m_errorStatusValue;
    wxStaticText* m_masterTypeValue;

    wxNotebook* m_notebook;
    wxPanel* m_devicePage;
    wxPanel* m_databasePage;
    wxPanel* m_inspectPage;
    wxBoxSizer* m_deviceSizer;
    wxBoxSizer* m_databaseSizer;
    wxBoxSizer* m_inspectSizer;

    // Device info page: the selector, the value labels (device information grid,
    // then process data grid), the status boxes and the last command response.
    wxChoice* m_deviceChoice;
    wxStaticText* m_enabledValue;
    wxStaticText* m_pollingAddressValue;
    wxStaticText* m_comsStatusValue;
    wxStaticText* m_pollCountValue;
    wxStaticText* m_errorCountValue;
    wxStaticText* m_manufacturerIdValue;
    wxStaticText* m_expandedTypeValue;
    wxStaticText* m_hartRevisionValue;
    wxStaticText* m_deviceRevisionValue;
    wxStaticText* m_softwareRevisionValue;
    wxStaticText* m_configCounterValue;
    wxStaticText* m_extendedStatusValue;
    wxStaticText* m_minRxPreamblesValue;
    wxStaticText* m_txPreamblesValue;
    wxStaticText* m_deviceVariablesValue;
    wxStaticText* m_tagnameValue;
    wxStaticText* m_descriptorValue;
    wxStaticText* m_messageValue;
    wxStaticText* m_pvValue;
    wxStaticText* m_svValue;
    wxStaticText* m_tvValue;
    wxStaticText* m_qvValue;
    wxStaticText* m_loopCurrentValue;
    wxStaticText* m_percentRangeValue;
    wxStaticText* m_sensorSerialValue;
    wxStaticText* m_limitsUnitsValue;
    wxStaticText* m_upperSensorLimitValue;
    wxStaticText* m_lowerSensorLimitValue;
    wxStaticText* m_minimumSpanValue;
    wxStaticText* m_alarmSelectValue;
    wxStaticText* m_transferFunctionValue;
    wxStaticText* m_rangeUnitsValue;
    wxStaticText* m_upperRangeValue;
    wxStaticText* m_lowerRangeValue;
    wxStaticText* m_dampingValue;
    wxCheckBox* m_pvOutOfLimitsBox;
    wxCheckBox* m_nonPvOutOfLimitsBox;
    wxCheckBox* m_loopCurrentSaturatedBox;
    wxCheckBox* m_loopCurrentFixedBox;
    wxCheckBox* m_moreStatusBox;
    wxCheckBox* m_coldStartBox;
    wxCheckBox* m_configChangedBox;
    wxCheckBox* m_malfunctionBox;
    wxCheckBox* m_commReservedBox;
    wxCheckBox* m_bufferOverflowBox;
    wxCheckBox* m_commFailureBox;
    wxCheckBox* m_longitudinalParityBox;
    wxCheckBox* m_framingErrorBox;
    wxCheckBox* m_overrunErrorBox;
    wxCheckBox* m_verticalParityBox;
    wxCheckBox* m_commErrorBox;
    wxStaticText* m_lastResponseValue;

    // Database page.
    wxStaticText* m_readFailureText;
    wxGrid* m_databaseGrid;
    wxCheckBox* m_hideArraysBox;
    wxCheckBox* m_hideNoModbusBox;
    wxCheckBox* m_hideUnwrittenBox;
    wxTextCtrl* m_tagFilterField;
    wxTextCtrl* m_descFilterField;
    wxButton* m_addToInspectButton;

    // Inspect page.
    wxGrid* m_inspectGrid;
    wxButton* m_clearAllButton;

    /// The 16 status boxes in the order of the status column.
    std::array<wxCheckBox*, 16> statusBoxes() const;

    virtual void OnCloseWindow(wxCloseEvent& event) { event.Skip(); }
    virtual void OnAddressEntered(wxCommandEvent& event) { event.Skip(); }
    virtual void OnShowHiddenPages(wxMouseEvent& event) { event.Skip(); }
    virtual void OnDeviceSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnStatusBoxMouse(wxMouseEvent& event) { event.Skip(); }
    virtual void OnHideArraysChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnHideNoModbusChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnHideUnwrittenChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTagFilterChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDescFilterChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAddToInspect(wxCommandEvent& event) { event.Skip(); }
    virtual void OnInspectCellChanged(wxGridEvent& event) { event.Skip(); }
    virtual void OnInspectEditorHidden(wxGridEvent& event) { event.Skip(); }
    virtual void OnInspectEditorShown(wxGridEvent& event) { event.Skip(); }
    virtual void OnClearAll(wxCommandEvent& event) { event.Skip(); }

private:
    void BuildGatewayColumn(wxBoxSizer* row);
    void BuildDevicePage();
    void BuildDatabasePage();
    void BuildInspectPage();
    void ConnectEvents(bool on);
};
