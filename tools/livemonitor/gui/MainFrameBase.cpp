#include "MainFrameBase.h"

#include <wx/intl.h>
#include <wx/settings.h>

#include "WxContrast.h"

namespace {

const int valueFlags = wxLEFT | wxRIGHT;

wxStaticText* caption(wxWindow* parent, const char* text)
{
    return new wxStaticText(parent, wxID_ANY, wxGetTranslation(text));
}

wxStaticText* heading(wxWindow* parent, const char* text)
{
    wxStaticText* t = caption(parent, text);
    t->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("Arial")));
    t->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    return t;
}

// A Device info value label: "MyLabel" until the window fills it.
wxStaticText* deviceValue(wxWindow* parent, bool valueFont)
{
    wxStaticText* t = new wxStaticText(parent, wxID_ANY, wxGetTranslation("MyLabel"));
    if (valueFont)
        t->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                          wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    t->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW));
    return t;
}

void blankCell(wxSizer* grid)
{
    grid->Add(0, 0, 1, wxEXPAND, 5);
}

void blankRow(wxSizer* grid)
{
    blankCell(grid);
    blankCell(grid);
}

void row(wxWindow* parent, wxSizer* grid, const char* text, wxStaticText*& value, bool valueFont)
{
    grid->Add(caption(parent, text), 0, valueFlags, 5);
    value = deviceValue(parent, valueFont);
    grid->Add(value, 0, valueFlags, 5);
}

void setUpGrid(wxGrid* grid, bool editable)
{
    grid->CreateGrid(1, 4);
    grid->EnableEditing(editable);
    grid->EnableGridLines(true);
    grid->EnableDragGridSize(false);
    grid->SetMargins(0, 0);
    const int widths[] = {150, 100, 180, 340};
    const char* labels[] = {"Name", "Value", "Modbus", "Description"};
    for (int c = 0; c < 4; ++c) {
        grid->SetColSize(c, widths[c]);
        grid->SetColLabelValue(c, wxGetTranslation(labels[c]));
    }
    grid->EnableDragColMove(false);
    grid->EnableDragColSize(true);
    grid->SetColLabelSize(30);
    grid->SetColLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    grid->EnableDragRowSize(true);
    grid->SetRowLabelSize(80);
    grid->SetRowLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    grid->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_TOP);
    grid->SetMaxSize(wxSize(-1, 650));
    keepSelectionReadable(grid);
}

}  // namespace

MainFrameBase::MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_frameSizer = new wxBoxSizer(wxVERTICAL);
    m_mainPanel = new wxPanel(this, wxID_ANY);
    wxBoxSizer* mainRow = new wxBoxSizer(wxHORIZONTAL);
    BuildGatewayColumn(mainRow);
    mainRow->Add(new wxStaticLine(m_mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL), 0,
                 wxEXPAND | wxALL, 5);
    m_notebook = new wxNotebook(m_mainPanel, wxID_ANY);
    BuildDevicePage();
    BuildDatabasePage();
    BuildInspectPage();
    mainRow->Add(m_notebook, 1, wxEXPAND | wxALIGN_RIGHT | wxALL, 5);
    m_mainPanel->SetSizer(mainRow);
    m_mainPanel->Layout();
    mainRow->Fit(m_mainPanel);
    m_frameSizer->Add(m_mainPanel, 0, wxALL, 1);
    SetSizer(m_frameSizer);
    Layout();
    m_frameSizer->Fit(this);
    m_statusBar = CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY);
    Centre(wxBOTH);
    ConnectEvents(true);
}

MainFrameBase::~MainFrameBase()
{
    ConnectEvents(false);
}

void MainFrameBase::BuildGatewayColumn(wxBoxSizer* mainRow)
{
    wxWindow* p = m_mainPanel;
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    m_gatewayTitle = caption(p, "GATEWAY INFORMATION");
    m_gatewayTitle->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION));
    column->Add(m_gatewayTitle, 0, wxEXPAND | wxALL, 5);
    column->Add(new wxStaticLine(p, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    wxBoxSizer* addressRow = new wxBoxSizer(wxHORIZONTAL);
    addressRow->Add(caption(p, "IP Address"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_addressField = new wxTextCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    addressRow->Add(m_addressField, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    column->Add(addressRow, 0, wxEXPAND | wxALL, 5);
    column->Add(new wxStaticLine(p, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    wxGridSizer* grid = new wxGridSizer(0, 2, 3, 0);
    struct Row {
        const char* text;
        wxStaticText** value;
    } rows[] = {{"Product Type", &m_productTypeValue},       {"Device Name", &m_deviceNameValue},
                {"Firmware Version", &m_firmwareVersionValue}, {"Configuration Version", &m_configVersionValue},
                {"Serial Number", &m_serialNumberValue},     {"Run Status", &m_runStatusValue},
                {"Error Status", &m_errorStatusValue},       {"Master Type", &m_masterTypeValue}};
    for (const Row& r : rows) {
        grid->Add(caption(p, r.text), 0, valueFlags, 5);
        *r.value = new wxStaticText(p, wxID_ANY, wxGetTranslation("MyLabel"));
        (*r.value)->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
        grid->Add(*r.value, 0, valueFlags, 5);
    }
    column->Add(grid, 0, wxALL, 5);
    mainRow->Add(column, 0, wxEXPAND | wxALL, 5);
}

void MainFrameBase::BuildDevicePage()
{
    m_devicePage = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxWindow* p = m_devicePage;
    m_deviceSizer = new wxBoxSizer(wxVERTICAL);
    m_deviceSizer->Add(new wxStaticLine(p, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    wxBoxSizer* deviceRow = new wxBoxSizer(wxHORIZONTAL);
    deviceRow->Add(caption(p, "Select Device"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_deviceChoice = new wxChoice(p, wxID_ANY);
    deviceRow->Add(m_deviceChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_deviceSizer->Add(deviceRow, 0, wxEXPAND | wxALL, 5);
    m_deviceSizer->Add(new wxStaticLine(p, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    wxBoxSizer* columns = new wxBoxSizer(wxHORIZONTAL);
    wxGridSizer* info = new wxGridSizer(0, 2, 3, 0);
    info->Add(heading(p, "Device Information"), 0, valueFlags, 5);
    blankCell(info);
    row(p, info, "Enabled", m_enabledValue, true);
    row(p, info, "Polling Address", m_pollingAddressValue, true);
    row(p, info, "Coms Status", m_comsStatusValue, true);
    row(p, info, "Poll Count", m_pollCountValue, true);
    row(p, info, "Error Count", m_errorCountValue, true);
    blankRow(info);
    row(p, info, "Manufacturer ID Code", m_manufacturerIdValue, false);
    row(p, info, "Expanded Type Code", m_expandedTypeValue, false);
    row(p, info, "HART Protocol Revision", m_hartRevisionValue, false);
    row(p, info, "Device Revision Level", m_deviceRevisionValue, false);
    row(p, info, "Software Revision Level", m_softwareRevisionValue, false);
    row(p, info, "Config Change Counter", m_configCounterValue, false);
    row(p, info, "Extended Device Status", m_extendedStatusValue, false);
    row(p, info, "Minimum RX preambles", m_minRxPreamblesValue, false);
    row(p, info, "Number TX Preambles ", m_txPreamblesValue, false);
    row(p, info, "No. Of Device Variables", m_deviceVariablesValue, false);
    blankRow(info);
    row(p, info, "Tagname", m_tagnameValue, true);
    row(p, info, "Descriptor", m_descriptorValue, true);
    row(p, info, "Message", m_messageValue, true);
    columns->Add(info, 0, wxALL, 5);

    wxGridSizer* process = new wxGridSizer(0, 2, 3, 0);
    process->Add(heading(p, "Process Data"), 0, valueFlags, 5);
    blankCell(process);
    row(p, process, "Primary Variable", m_pvValue, true);
    row(p, process, "Secondary Variable", m_svValue, true);
    row(p, process, "Tertiary Variable", m_tvValue, true);
    row(p, process, "Quaternary Variable", m_qvValue, true);
    row(p, process, "Loop Current", m_loopCurrentValue, true);
    row(p, process, "Percent of Range", m_percentRangeValue, true);
    blankRow(process);
    row(p, process, "Sensor serial number", m_sensorSerialValue, true);
    row(p, process, "Limits && Span units", m_limitsUnitsValue, true);
    row(p, process, "Upper sensor limit", m_upperSensorLimitValue, true);
    row(p, process, "Lower sensor limit", m_lowerSensorLimitValue, true);
    row(p, process, "Minimum Span", m_minimumSpanValue, true);
    row(p, process, "Alarm select code", m_alarmSelectValue, true);
    row(p, process, "Transfer function code", m_transferFunctionValue, true);
    row(p, process, "PV / range units code", m_rangeUnitsValue, true);
    row(p, process, "Upper range value", m_upperRangeValue, true);
    row(p, process, "Lower range value", m_lowerRangeValue, true);
    row(p, process, "Damping value (s)", m_dampingValue, true);
    blankRow(process);
    columns->Add(process, 0, wxALL, 5);

    wxGridSizer* status = new wxGridSizer(0, 1, 0, 0);
    auto box = [&](const char* text, wxCheckBox*& member) {
        member = new wxCheckBox(p, wxID_ANY, wxGetTranslation(text), wxDefaultPosition, wxDefaultSize, wxCHK_2STATE);
        status->Add(member, 0, valueFlags, 5);
    };
    status->Add(heading(p, "Device Status"), 0, valueFlags, 5);
    box("PV out of limits", m_pvOutOfLimitsBox);
    box("Non PV out of limits", m_nonPvOutOfLimitsBox);
    box("Loop current saturated", m_loopCurrentSaturatedBox);
    box("Loop current fixed", m_loopCurrentFixedBox);
    box("More status available", m_moreStatusBox);
    box("Cold start", m_coldStartBox);
    box("Configuration changed", m_configChangedBox);
    box("Device malfunction", m_malfunctionBox);
    blankCell(status);
    status->Add(heading(p, "Communications Status"), 0, valueFlags, 5);
    box("Reserverd", m_commReservedBox);
    box("Buffer overflow", m_bufferOverflowBox);
    box("Communications failure", m_commFailureBox);
    box("Longditudinal partity error", m_longitudinalParityBox);
    box("Framing error", m_framingErrorBox);
    box("Overrun error", m_overrunErrorBox);
    box("Verticle parity error", m_verticalParityBox);
    box("Communications error", m_commErrorBox);
    blankCell(status);
    status->Add(heading(p, "Last Command Response"), 0, valueFlags, 5);
    m_lastResponseValue = new wxStaticText(p, wxID_ANY, wxGetTranslation("0"));
    m_lastResponseValue->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                                        wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    status->Add(m_lastResponseValue, 0, valueFlags, 5);
    columns->Add(status);
    m_deviceSizer->Add(columns, 0, wxEXPAND, 5);

    p->SetSizer(m_deviceSizer);
    p->Layout();
    m_deviceSizer->Fit(p);
    m_notebook->AddPage(p, wxGetTranslation("Device info"), true);
}

void MainFrameBase::BuildDatabasePage()
{
    m_databasePage =
        new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxALWAYS_SHOW_SB);
    wxWindow* p = m_databasePage;
    m_databaseSizer = new wxBoxSizer(wxVERTICAL);
    // Why the tags could not be read; shown only then.
    m_readFailureText = new wxStaticText(p, wxID_ANY, wxEmptyString);
    m_readFailureText->SetForegroundColour(wxColour(wxT("red")));
    m_readFailureText->Hide();
    m_databaseSizer->Add(m_readFailureText, 0, wxEXPAND | wxALL, 5);
    m_databaseGrid = new wxGrid(p, wxID_ANY);
    setUpGrid(m_databaseGrid, false);
    m_databaseSizer->Add(m_databaseGrid, 1, wxEXPAND, 5);
    m_databaseSizer->Add(new wxStaticLine(p, wxID_ANY), 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    wxBoxSizer* filters = new wxBoxSizer(wxHORIZONTAL);
    auto hideBox = [&](const char* text, wxCheckBox*& member) {
        member = new wxCheckBox(p, wxID_ANY, wxGetTranslation(text));
        filters->Add(member, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    };
    hideBox("Hide arrays", m_hideArraysBox);
    hideBox("Hide No Modbus", m_hideNoModbusBox);
    hideBox("Hide unwritten", m_hideUnwrittenBox);
    filters->Add(0, 0, 1, wxEXPAND, 5);
    auto filterField = [&](const char* text, wxTextCtrl*& member) {
        wxStaticText* c = caption(p, text);
        c->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
        filters->Add(c, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        member = new wxTextCtrl(p, wxID_ANY, wxEmptyString);
        member->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
        filters->Add(member, 0, wxALL, 5);
    };
    filterField("Tag filter", m_tagFilterField);
    filters->Add(new wxStaticLine(p, wxID_ANY, wxDefaultPosition, wxSize(3, -1), wxLI_VERTICAL), 0,
                 wxEXPAND | wxLEFT | wxRIGHT, 5);
    filterField("Desc Filter", m_descFilterField);
    filters->Add(0, 0, 1, wxEXPAND, 5);
    filters->Add(new wxStaticLine(p, wxID_ANY, wxDefaultPosition, wxSize(3, -1), wxLI_VERTICAL), 0,
                 wxEXPAND | wxLEFT | wxRIGHT, 5);
    m_addToInspectButton = new wxButton(p, wxID_ANY, wxGetTranslation("ADD TO INSPECT"));
    filters->Add(m_addToInspectButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    m_databaseSizer->Add(filters, 0, wxEXPAND, 1);
    p->SetSizer(m_databaseSizer);
    p->Layout();
    m_databaseSizer->Fit(p);
    m_notebook->AddPage(p, wxGetTranslation("Database"), false);
}

void MainFrameBase::BuildInspectPage()
{
    m_inspectPage = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxWindow* p = m_inspectPage;
    m_inspectSizer = new wxBoxSizer(wxVERTICAL);
    m_inspectGrid = new wxGrid(p, wxID_ANY);
    setUpGrid(m_inspectGrid, true);
    m_inspectSizer->Add(m_inspectGrid, 1, wxEXPAND, 5);
    m_inspectSizer->Add(new wxStaticLine(p, wxID_ANY), 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_clearAllButton = new wxButton(p, wxID_ANY, wxGetTranslation("CLEAR ALL"));
    buttons->Add(m_clearAllButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT | wxBOTTOM, 5);
    m_inspectSizer->Add(buttons, 0, wxEXPAND, 1);
    p->SetSizer(m_inspectSizer);
    p->Layout();
    m_inspectSizer->Fit(p);
    m_notebook->AddPage(p, wxGetTranslation("Inspect"), false);
}

std::array<wxCheckBox*, 16> MainFrameBase::statusBoxes() const
{
    return {m_pvOutOfLimitsBox,  m_nonPvOutOfLimitsBox, m_loopCurrentSaturatedBox, m_loopCurrentFixedBox,
            m_moreStatusBox,     m_coldStartBox,        m_configChangedBox,        m_malfunctionBox,
            m_commReservedBox,   m_bufferOverflowBox,   m_commFailureBox,          m_longitudinalParityBox,
            m_framingErrorBox,   m_overrunErrorBox,     m_verticalParityBox,       m_commErrorBox};
}

void MainFrameBase::ConnectEvents(bool on)
{
    // Bind on the way in, Unbind in the same order on the way out.
    auto link = [on](wxEvtHandler* source, const auto& type, auto handler, MainFrameBase* sink) {
        if (on)
            source->Bind(type, handler, sink);
        else
            source->Unbind(type, handler, sink);
    };
    link(this, wxEVT_CLOSE_WINDOW, &MainFrameBase::OnCloseWindow, this);
    link(m_addressField, wxEVT_TEXT_ENTER, &MainFrameBase::OnAddressEntered, this);
    link(m_notebook, wxEVT_RIGHT_DCLICK, &MainFrameBase::OnShowHiddenPages, this);
    link(m_deviceChoice, wxEVT_CHOICE, &MainFrameBase::OnDeviceSelected, this);
    const wxEventTypeTag<wxMouseEvent> mouseEvents[] = {
        wxEVT_LEFT_DOWN,   wxEVT_LEFT_UP,      wxEVT_MIDDLE_DOWN,   wxEVT_MIDDLE_UP,    wxEVT_RIGHT_DOWN,
        wxEVT_RIGHT_UP,    wxEVT_AUX1_DOWN,    wxEVT_AUX1_UP,       wxEVT_AUX2_DOWN,    wxEVT_AUX2_UP,
        wxEVT_MOTION,      wxEVT_LEFT_DCLICK,  wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DCLICK, wxEVT_AUX1_DCLICK,
        wxEVT_AUX2_DCLICK, wxEVT_LEAVE_WINDOW, wxEVT_ENTER_WINDOW,  wxEVT_MOUSEWHEEL};
    for (wxCheckBox* box : statusBoxes())
        for (const auto& type : mouseEvents)
            link(box, type, &MainFrameBase::OnStatusBoxMouse, this);
    link(m_hideArraysBox, wxEVT_CHECKBOX, &MainFrameBase::OnHideArraysChanged, this);
    link(m_hideNoModbusBox, wxEVT_CHECKBOX, &MainFrameBase::OnHideNoModbusChanged, this);
    link(m_hideUnwrittenBox, wxEVT_CHECKBOX, &MainFrameBase::OnHideUnwrittenChanged, this);
    link(m_tagFilterField, wxEVT_TEXT, &MainFrameBase::OnTagFilterChanged, this);
    link(m_descFilterField, wxEVT_TEXT, &MainFrameBase::OnDescFilterChanged, this);
    link(m_addToInspectButton, wxEVT_BUTTON, &MainFrameBase::OnAddToInspect, this);
    link(m_inspectGrid, wxEVT_GRID_CELL_CHANGED, &MainFrameBase::OnInspectCellChanged, this);
    link(m_inspectGrid, wxEVT_GRID_EDITOR_HIDDEN, &MainFrameBase::OnInspectEditorHidden, this);
    link(m_inspectGrid, wxEVT_GRID_EDITOR_SHOWN, &MainFrameBase::OnInspectEditorShown, this);
    link(m_clearAllButton, wxEVT_BUTTON, &MainFrameBase::OnClearAll, this);
}
