#include "MainFrame.h"

#include <wx/settings.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "PollList.h"
#include "WxFit.h"
#include "WxText.h"

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_TIMER(pollTimerId, MainFrame::OnTimer)
wxEND_EVENT_TABLE()

namespace {

wxColour colourOf(LabelColour colour)
{
    switch (colour) {
    case LabelColour::Red:
        return wxColour(wxT("red"));
    case LabelColour::Grey:
        return wxColour(wxT("grey"));
    case LabelColour::Highlight:
        break;
    }
    return wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
}

void deleteAllRows(wxGrid* grid)
{
    if (grid->GetNumberRows() > 0)
        grid->DeleteRows(0, grid->GetNumberRows());
}

// The form's widths for the Name and Modbus columns suit other fonts than this
// platform's, which cut a long element name or a tag mapped in two sections: each is
// widened to the widest text it shows (never narrowed, so a width the user dragged
// stays).
void fitColumn(wxGrid* grid, int column)
{
    // Many tags share a text (most are not mapped): each is measured once.
    std::set<wxString> texts;
    for (int row = 0; row < grid->GetNumberRows(); ++row)
        texts.insert(grid->GetCellValue(row, column));
    texts.erase(wxString());
    const wxFont font = grid->GetDefaultCellFont();
    int needed = 0;
    for (const wxString& text : texts)
        needed = std::max(needed, gridTextWidth(grid, text, font));
    if (needed > grid->GetColSize(column))
        grid->SetColSize(column, needed);
}

void fitNameAndModbusColumns(wxGrid* grid)
{
    fitColumn(grid, 0);
    fitColumn(grid, 2);
}

}  // namespace

MainFrame::MainFrame(std::unique_ptr<PollCycle> poll, ToolRunner& tools, UserDialogs& dialogs,
                     const std::string& initialAddress)
    : MainFrameBase(nullptr, wxID_ANY, wxT("livemonitor")), m_poll(std::move(poll)), m_tools(tools),
      m_dialogs(dialogs)
{
    SetDoubleBuffered(true);
    m_notebook->RemovePage(2);
    m_notebook->RemovePage(1);
    m_inspectPage->Hide();
    m_databasePage->Hide();
    Fit();
    // Until the window manager has framed the window the toolkit takes its border
    // for none: a size for the whole frame would later lose the border from the
    // inside and move the window. A size for the inside keeps both.
    SetClientSize(GetClientSize());
    Centre(wxBOTH);
    m_databaseGrid->SetSelectionMode(wxGrid::wxGridSelectRows);
    for (wxCheckBox* box : statusBoxes())
        box->Bind(wxEVT_CHECKBOX, &MainFrame::OnStatusBoxToggled, this);

    const int widths[] = {-1, 100};
    m_statusBar->SetStatusWidths(2, widths);
    m_statusBar->SetStatusText(wxT(""), 0);
    m_statusBar->SetStatusText(wx(programVersion), 1);

    m_tags.mapPrinting = [this](bool running) {
        if (running)
            m_disabler = std::make_unique<wxWindowDisabler>();
        else
            m_disabler.reset();
    };
    m_address = initialAddress;
    ResetDisplay();
    m_timer = new wxTimer(this, pollTimerId);
    m_timer->StartOnce(pollIntervalMs);
}

MainFrame::~MainFrame()
{
    for (wxCheckBox* box : statusBoxes())
        box->Unbind(wxEVT_CHECKBOX, &MainFrame::OnStatusBoxToggled, this);
    delete m_timer;
}

void MainFrame::OnTimer(wxTimerEvent&)
{
    if (m_closed || m_closePending)
        return;
    // A write through the Inspect grid is waiting for its tool: tick after it.
    if (m_inTick) {
        m_timer->StartOnce(pollIntervalMs);
        return;
    }
    RunTick();
}

void MainFrame::RunTick()
{
    if (m_inTick)
        return;
    m_inTick = true;
    if (!m_pollPaused) {
        PollCycle::TickResult result = m_poll->tick(m_address);
        if (result.newConnection) {
            m_deviceChoice->Clear();
            for (const std::string& entry : deviceChoices(m_poll->maxDevices()))
                m_deviceChoice->Append(wx(entry));
            if (m_deviceChoice->GetCount() > 0)
                m_deviceChoice->SetSelection(0);
        }
        if (result.updated) {
            UpdateGatewayInfo();
            UpdateDeviceInfo();
            ReadTagDatabase();
            RefreshDatabaseGrid();
            RefreshInspectGrid();
        } else if (result.lost) {
            ResetDisplay();
        }
        m_statusBar->SetStatusText(wx(m_poll->statusText()), 0);
    }
    if (EndBusy())
        m_timer->StartOnce(pollIntervalMs);
}

bool MainFrame::EndBusy()
{
    WritePendingValues();
    m_inTick = false;
    if (m_closePending) {
        CloseNow();
        return false;
    }
    if (m_pendingAddress) {
        std::string address = *m_pendingAddress;
        m_pendingAddress.reset();
        ApplyAddress(address);
    }
    return true;
}

void MainFrame::UpdateGatewayInfo()
{
    m_blink = !m_blink;
    GatewayTexts t = gatewayTexts(ClientTagValues(m_poll->client()), m_blink);
    m_productTypeValue->SetLabelText(wx(t.productType));
    m_deviceNameValue->SetLabelText(wx(t.deviceName));
    m_firmwareVersionValue->SetLabelText(wx(t.firmwareVersion));
    m_configVersionValue->SetLabelText(wx(t.configVersion));
    m_serialNumberValue->SetLabelText(wx(t.serialNumber));
    m_runStatusValue->SetLabelText(wx(t.runStatus));
    m_masterTypeValue->SetLabelText(wx(t.masterType));
    m_errorStatusValue->SetLabelText(wx(t.errorStatus));
    m_errorStatusValue->SetForegroundColour(t.errorColour == LabelColour::Red ? wxColour(wxT("RED"))
                                                                              : colourOf(t.errorColour));
    m_errorStatusValue->Refresh();
}

std::array<wxStaticText*, 35> MainFrame::deviceLabels() const
{
    // In the order of deviceFields.
    return {m_enabledValue,         m_pollingAddressValue,   m_comsStatusValue,      m_pollCountValue,
            m_errorCountValue,      m_tagnameValue,          m_pvValue,              m_svValue,
            m_tvValue,              m_qvValue,               m_loopCurrentValue,     m_percentRangeValue,
            m_messageValue,         m_descriptorValue,       m_sensorSerialValue,    m_limitsUnitsValue,
            m_upperSensorLimitValue, m_lowerSensorLimitValue, m_minimumSpanValue,    m_alarmSelectValue,
            m_transferFunctionValue, m_rangeUnitsValue,      m_upperRangeValue,      m_lowerRangeValue,
            m_dampingValue,         m_manufacturerIdValue,   m_expandedTypeValue,    m_hartRevisionValue,
            m_deviceRevisionValue,  m_softwareRevisionValue, m_configCounterValue,   m_extendedStatusValue,
            m_minRxPreamblesValue,  m_txPreamblesValue,      m_deviceVariablesValue};
}

void MainFrame::ShowStatusBoxes(const DeviceStatus& status, bool known)
{
    std::array<wxCheckBox*, 16> boxes = statusBoxes();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const bool on = known && (i < 8 ? status.device[i] : status.comms[i - 8]);
        m_boxStates[i] = on;
        boxes[i]->SetValue(on);
        boxes[i]->SetForegroundColour(colourOf(on ? LabelColour::Red : LabelColour::Grey));
        boxes[i]->Refresh();
    }
}

void MainFrame::UpdateDeviceInfo()
{
    DeviceTexts t = deviceTexts(ClientTagValues(m_poll->client()), m_deviceChoice->GetSelection());
    std::array<wxStaticText*, 35> labels = deviceLabels();
    for (size_t i = 0; i < labels.size(); ++i)
        labels[i]->SetLabelText(wx(t.values[i]));
    ShowStatusBoxes(t.status, t.statusKnown);
    m_lastResponseValue->SetLabelText(wx(t.lastResponse));
    m_lastResponseValue->SetForegroundColour(colourOf(t.lastResponseColour));
    m_lastResponseValue->Refresh();
}

void MainFrame::ResetDisplay()
{
    m_deviceChoice->Clear();
    m_addressField->ChangeValue(wx(m_address));
    m_addressField->Navigate();
    for (wxStaticText* label : {m_productTypeValue, m_deviceNameValue, m_firmwareVersionValue, m_configVersionValue,
                                m_serialNumberValue, m_runStatusValue, m_errorStatusValue, m_masterTypeValue})
        label->SetLabelText(wx(noValueText));
    m_errorStatusValue->SetForegroundColour(colourOf(LabelColour::Highlight));
    for (wxStaticText* label : deviceLabels())
        label->SetLabelText(wx(noValueText));
    ShowStatusBoxes(DeviceStatus{}, false);
    m_lastResponseValue->SetLabelText(wx(noValueText));
    m_tags.reset();
    ShowReadFailure();
    deleteAllRows(m_databaseGrid);
    deleteAllRows(m_inspectGrid);
}

void MainFrame::ReadTagDatabase()
{
    m_tags.read(m_tools, *m_poll, m_address, static_cast<uint32_t>(std::time(nullptr)));
    ShowReadFailure();
}

void MainFrame::ShowReadFailure()
{
    const wxString text = wx(m_tags.readFailure);
    if (m_readFailureText->GetLabel() == text && m_readFailureText->IsShown() == !text.empty())
        return;
    m_readFailureText->SetLabel(text);
    m_readFailureText->Show(!text.empty());
    m_databasePage->Layout();
}

RecordFilter MainFrame::currentFilter() const
{
    RecordFilter f;
    f.hideArrays = m_hideArraysBox->GetValue();
    f.hideNoModbus = m_hideNoModbusBox->GetValue();
    f.hideUnwritten = m_hideUnwrittenBox->GetValue();
    f.tagFilter = utf8(m_tagFilterField->GetValue());
    f.descFilter = utf8(m_descFilterField->GetValue());
    return f;
}

void MainFrame::PaintRow(wxGrid* grid, int row, const TagTableRecord& record)
{
    grid->SetCellValue(row, 1, wx(record.value));
    Rgb value = valueBackground(record.age);
    grid->SetCellBackgroundColour(row, 1, wxColour(value.red, value.green, value.blue));
    if (std::optional<Rgb> name = nameBackground(record.age))
        grid->SetCellBackgroundColour(row, 0, wxColour(name->red, name->green, name->blue));
}

void MainFrame::RefreshDatabaseGrid()
{
    if (!m_tags.pagesShown)
        return;
    m_databaseGrid->BeginBatch();
    if (m_tags.databaseDirty) {
        deleteAllRows(m_databaseGrid);
        std::vector<size_t> rows = m_tags.layOut(currentFilter());
        if (!rows.empty())
            m_databaseGrid->AppendRows(static_cast<int>(rows.size()));
        for (size_t r = 0; r < rows.size(); ++r) {
            const TagTableRecord& record = m_tags.records[rows[r]];
            m_databaseGrid->SetCellValue(static_cast<int>(r), 0, wx(record.name));
            m_databaseGrid->SetCellValue(static_cast<int>(r), 2, wx(record.modbus));
            m_databaseGrid->SetCellValue(static_cast<int>(r), 3, wx(record.description));
        }
        fitNameAndModbusColumns(m_databaseGrid);
    }
    for (const TagTableRecord& record : m_tags.records)
        if (record.gridRow >= 0 && record.gridRow < m_databaseGrid->GetNumberRows())
            PaintRow(m_databaseGrid, record.gridRow, record);
    m_databaseGrid->EndBatch();
    m_tags.databaseDirty = false;
}

void MainFrame::RefreshInspectGrid()
{
    if (!m_tags.pagesShown)
        return;
    m_inspectGrid->BeginBatch();
    if (m_tags.inspectDirty) {
        deleteAllRows(m_inspectGrid);
        if (!m_tags.inspect.empty())
            m_inspectGrid->AppendRows(static_cast<int>(m_tags.inspect.size()));
        for (size_t j = 0; j < m_tags.inspect.size(); ++j) {
            const TagTableRecord& record = m_tags.records[m_tags.inspect[j]];
            const int row = static_cast<int>(j);
            for (int col : {0, 2, 3})
                m_inspectGrid->SetReadOnly(row, col);
            m_inspectGrid->SetCellValue(row, 0, wx(record.name));
            m_inspectGrid->SetCellValue(row, 2, wx(record.modbus));
            m_inspectGrid->SetCellValue(row, 3, wx(record.description));
        }
        fitNameAndModbusColumns(m_inspectGrid);
    }
    for (size_t j = 0; j < m_tags.inspect.size() && static_cast<int>(j) < m_inspectGrid->GetNumberRows(); ++j)
        PaintRow(m_inspectGrid, static_cast<int>(j), m_tags.records[m_tags.inspect[j]]);
    m_inspectGrid->EndBatch();
    m_tags.inspectDirty = false;
}

void MainFrame::OnCloseWindow(wxCloseEvent&)
{
    if (m_closed)
        return;  // already on its way out
    if (m_inTick) {
        m_closePending = true;
        return;
    }
    CloseNow();
}

void MainFrame::CloseNow()
{
    m_closed = true;
    m_timer->Stop();
    m_poll->disconnect();
    m_poll.reset();
    delete m_timer;
    m_timer = nullptr;
    Destroy();
}

void MainFrame::OnAddressEntered(wxCommandEvent& event)
{
    event.Skip();
    const std::string typed = utf8(m_addressField->GetValue());
    if (m_inTick) {
        m_pendingAddress = typed;
        return;
    }
    ApplyAddress(typed);
}

void MainFrame::ApplyAddress(const std::string& address)
{
    if (address == m_address)
        return;
    if (m_poll->connected()) {
        m_poll->disconnect();
        m_statusBar->SetStatusText(wx(noConnectionText), 0);
    }
    m_address = address;
    ResetDisplay();
}

void MainFrame::OnShowHiddenPages(wxMouseEvent&)
{
    if (!m_pagesAdded) {
        m_pagesAdded = true;
        // A hidden page would keep its tab hidden too.
        m_databasePage->Show();
        m_inspectPage->Show();
        m_databasePage->Layout();
        m_databaseSizer->Fit(m_databasePage);
        m_notebook->AddPage(m_databasePage, wxGetTranslation("Database"), false);
        m_inspectPage->Layout();
        m_inspectSizer->Fit(m_inspectPage);
        m_notebook->AddPage(m_inspectPage, wxGetTranslation("Inspect"), false);
    }
    m_tags.pagesShown = true;
    m_frameSizer->Fit(this);
}

void MainFrame::OnStatusBoxMouse(wxMouseEvent&)
{
    // The boxes only show the device's status: the event stops here.
}

void MainFrame::OnStatusBoxToggled(wxCommandEvent& event)
{
    std::array<wxCheckBox*, 16> boxes = statusBoxes();
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i] == event.GetEventObject())
            boxes[i]->SetValue(m_boxStates[i]);
}

void MainFrame::OnFilterChanged(wxCommandEvent&)
{
    m_tags.databaseDirty = true;
}

void MainFrame::OnAddToInspect(wxCommandEvent&)
{
    for (int row : m_databaseGrid->GetSelectedRows())
        if (row >= 0 && row < m_databaseGrid->GetNumberRows())
            m_tags.addToInspect(utf8(m_databaseGrid->GetCellValue(row, 0)));
    m_tags.inspectDirty = true;
}

void MainFrame::OnClearAll(wxCommandEvent&)
{
    m_tags.clearInspect();
}

void MainFrame::OnInspectEditorShown(wxGridEvent& event)
{
    event.Skip();
    m_pollPaused = true;
}

void MainFrame::OnInspectEditorHidden(wxGridEvent& event)
{
    event.Skip();
    m_pollPaused = false;
}

void MainFrame::OnInspectCellChanged(wxGridEvent& event)
{
    const int row = event.GetRow();
    if (row >= 0 && row < m_inspectGrid->GetNumberRows() && event.GetCol() == 1)
        m_pendingWrites.push_back({m_address, utf8(m_inspectGrid->GetCellValue(row, 0)),
                                   utf8(m_inspectGrid->GetCellValue(row, 1))});
    if (m_inTick) {
        m_pollPaused = false;
        return;  // written when the tick or the write under way has ended
    }
    m_inTick = true;
    WritePendingValues();
    m_pollPaused = false;
    m_inTick = false;
    // The grid is still in its own handling of the edit: what came meanwhile waits
    // until that is over.
    if (m_closePending || m_pendingAddress)
        CallAfter([this] {
            m_inTick = true;
            if (EndBusy() && m_timer && !m_timer->IsRunning())
                m_timer->StartOnce(pollIntervalMs);
        });
}

void MainFrame::WritePendingValues()
{
    while (!m_pendingWrites.empty()) {
        const PendingWrite write = std::move(m_pendingWrites.front());
        m_pendingWrites.pop_front();
        if (std::optional<std::string> refused = writeInspectValue(m_tools, write.address, write.name, write.value))
            m_dialogs.message(*refused, "livemonitor", UserDialogs::Icon::Error);
    }
}
