#include "MainFrame.h"

#include <wx/menu.h>

#include <algorithm>

#include "DocumentOpener.h"
#include "Paths.h"
#include "Pictures.h"
#include "WxText.h"

using namespace regmapper;

namespace {

const char* const kRegistryKey = "Software\\QOV SYSTEMS LTD\\KVX Software Suite";

wxColour toWx(const Rgb& c)
{
    return wxColour(c.r, c.g, c.b);
}

// The width of a column whose heading is 5 narrower: as given, or wide enough for
// the heading's whole text; the heading gets its width.
int headingFits(wxStaticText* heading, int width)
{
    const int text = std::max(heading->GetBestSize().x, heading->GetTextExtent(heading->GetLabel()).x + 4);
    width = std::max(width, text + 5);
    heading->SetMinSize(wxSize(width - 5, -1));
    return width;
}

// Widens a grid's last shown column to the grid's edge, less the room of a scroll bar.
void fitLastColumn(wxGrid* grid, int last)
{
    int others = 0;
    for (int c = 0; c < last; ++c)
        others += grid->GetColSize(c);
    grid->SetColSize(last, std::max(grid->GetSize().x - others - 20, 0));
}

// Tells a grid that its table now has count rows where it had known.
void resizeRows(wxGrid* grid, wxGridTableBase* table, int& known, int count)
{
    if (count < known) {
        wxGridTableMessage m(table, wxGRIDTABLE_NOTIFY_ROWS_DELETED, count, known - count);
        grid->ProcessTableMessage(m);
    } else if (count > known) {
        wxGridTableMessage m(table, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, count - known);
        grid->ProcessTableMessage(m);
    }
    known = count;
}

}  // namespace

// The register grid's rows, made on demand from the editor's row model.
class RegisterTable : public wxGridTableBase {
public:
    explicit RegisterTable(const MapEditor& editor) : editor_(editor) {}
    int GetNumberRows() override { return editor_.rows.rowCount(); }
    int GetNumberCols() override { return 8; }
    wxString GetValue(int row, int col) override { return wx(cells(row)[static_cast<size_t>(col)].text); }
    void SetValue(int, int, const wxString&) override {}
    bool CanHaveAttributes() override { return true; }
    wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind) override
    {
        if (row < 0 || row >= GetNumberRows())
            return nullptr;
        const GridCell& cell = cells(row)[static_cast<size_t>(col)];
        if (col != 0 && !cell.colour)
            return nullptr;
        auto* attr = new wxGridCellAttr;
        if (cell.colour)
            attr->SetTextColour(toWx(*cell.colour));
        if (col == 0)
            attr->SetAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
        return attr;
    }
    /// Rows show their records as they are now.
    void forget() { cachedRow_ = -1; }
    int known = 0;

private:
    const GridRow& cells(int row)
    {
        if (row != cachedRow_) {
            cached_ = editor_.rows.row(row);
            cachedRow_ = row;
        }
        return cached_;
    }
    const MapEditor& editor_;
    int cachedRow_ = -1;
    GridRow cached_;
};

// The database grid's rows: the items that pass the filters.
class DatabaseTable : public wxGridTableBase {
public:
    explicit DatabaseTable(const Database& db) : db_(db) {}
    std::vector<int> items;
    int known = 0;
    int GetNumberRows() override { return static_cast<int>(items.size()); }
    int GetNumberCols() override { return 6; }
    wxString GetValue(int row, int col) override
    {
        const DatabaseRow r = databaseRow(db_, items[static_cast<size_t>(row)]);
        switch (col) {
        case 0: return wx(r.name);
        case 1: return wx(r.type);
        case 2: return wx(r.size);
        case 3: return wx(r.flags);
        case 4: return wx(r.description);
        default: return wx(r.dbIndex);
        }
    }
    void SetValue(int, int, const wxString&) override {}
    bool CanHaveAttributes() override { return true; }
    wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind) override
    {
        if (row < 0 || row >= GetNumberRows() || col < 1 || col > 3)
            return nullptr;
        auto* attr = new wxGridCellAttr;
        attr->SetAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
        if (col == 1 || col == 3) {
            const DatabaseRow r = databaseRow(db_, items[static_cast<size_t>(row)]);
            const auto& c = col == 1 ? r.typeColour : r.flagsColour;
            attr->SetTextColour(wxColour(c[0], c[1], c[2]));
        }
        return attr;
    }

private:
    const Database& db_;
};

namespace {

// The node's tag-name prefix.
class SourceTreeItem : public wxTreeItemData {
public:
    explicit SourceTreeItem(std::string text) : prefix(std::move(text)) {}
    std::string prefix;
};

void buildSourceTree(wxTreeCtrl* tree, const wxTreeItemId& parent, const std::vector<SourceTreeNode>& nodes)
{
    for (const SourceTreeNode& node : nodes) {
        const wxTreeItemId item = tree->AppendItem(parent, wx(node.label), -1, -1, new SourceTreeItem(node.prefix));
        buildSourceTree(tree, item, node.children);
    }
}

}  // namespace

MainFrame::MainFrame(const MainFrameServices& services)
    : MainFrameBase(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(1719, 824)),
      services_(services),
      editorDialogs_(*services.dialogs, editorParent_),
      editor_(editorDialogs_)
{
    editorParent_ = m_modbusGrid;
    SetIcon(regmapperIcon());
    if (!services_.registry->keyExists(SettingsStore::Hive::CurrentUser, kRegistryKey)) {
        services_.dialogs->message(
            "Cannot locate registry entries required by this program\n\nThis program cannot continue and will now "
            "terminate",
            "Alert - Program cannot continue", UserDialogs::Icon::Error);
        services_.exitProcess(0);
        return;
    }
    installed_ = true;
    installPath_ = services_.registry->value(SettingsStore::Hive::CurrentUser, kRegistryKey, "Path").value_or("");
    documentationFolder_ = platform::joinPath(installPath_ + "gatewaysetup", "DOCUMENTATION");

    editor_.initRegisterMap(services_.commandLine);
    CreateControls();
    buildDatabaseControls();
    Layout();
    editor_.fillModbusGrid(-1);
    FillModbusGrid();
}

MainFrame::~MainFrame()
{
    m_modbusGrid->GetGridWindow()->Unbind(wxEVT_RIGHT_DOWN, &MainFrame::OnModbusGridRightDown, this);
    m_databaseGrid->GetGridWindow()->Unbind(wxEVT_RIGHT_DOWN, &MainFrame::OnDatabaseGridRightDown, this);
}

void MainFrame::CreateControls()
{
    for (wxGrid* grid : {m_databaseGrid, m_modbusGrid}) {
        grid->SetRowLabelSize(0);
        grid->SetColLabelSize(0);
        grid->SetDefaultRowSize(25, true);
        grid->SetScrollLineY(25);
        grid->SetSelectionMode(wxGrid::wxGridSelectRows);
    }
    databaseTable_ = new DatabaseTable(editor_.db);
    m_databaseGrid->SetTable(databaseTable_, true, wxGrid::wxGridSelectRows);
    int dbWidths[6] = {170, 70, 50, 70, 180, 0};
    for (size_t c = 0; c < 4; ++c)
        dbWidths[c] = headingFits(m_databaseHeadings[c], dbWidths[c]);
    for (int c = 0; c < 6; ++c)
        m_databaseGrid->SetColSize(c, dbWidths[c]);

    registerTable_ = new RegisterTable(editor_);
    m_modbusGrid->SetTable(registerTable_, true, wxGrid::wxGridSelectRows);
    registerTable_->known = registerTable_->GetNumberRows();
    m_modbusGrid->SetDefaultCellTextColour(wxColour(220, 220, 220));
    m_modbusGrid->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
    int mbWidths[8] = {20, 60, 170, 60, 40, 50, 50, 30};
    for (size_t c = 0; c < 7; ++c)
        mbWidths[c] = headingFits(m_modbusHeadings[c], mbWidths[c]);
    for (int c = 0; c < 8; ++c)
        m_modbusGrid->SetColSize(c, mbWidths[c]);
    m_modbusGrid->SetCellHighlightColour(wxColour(51, 153, 255));
    m_modbusGrid->SetSelectionBackground(wxColour(51, 153, 255));

    using M = MainFrame;
    using E = MapEditor;
    wxSizer* top = m_toolbarSizer;
    struct Tool {
        int id;
        const char* picture;
        const char* tip;
        int border;
        void (M::*frameOp)();
        void (E::*editorOp)();
    };
    auto add = [&](wxSizer* sizer, wxWindow* panel, const Tool& t, bool noText, bool topStrip) {
        auto* tool = new wxBitmapButton(panel, t.id, regmapperPicture(t.picture), wxDefaultPosition, wxDefaultSize,
                                        wxBORDER_NONE | (noText ? wxBU_NOTEXT : 0));
        tool->SetBackgroundColour(panel->GetBackgroundColour());
        const std::string name = t.picture;
        const bool section = name == "png_tool_status" || name == "png_tool_coil" || name == "png_tool_input" ||
                             name == "png_tool_holding";
        if (!section)
            tool->SetBitmapCurrent(regmapperPicture(name + "_hover"));
        tool->SetBitmapPressed(regmapperPicture(name + "_pressed"));
        if (!topStrip)
            tool->SetMargins(0, 0);
        tool->SetToolTip(t.tip);
        sizer->Add(tool, 0, wxALIGN_CENTER_VERTICAL | wxALL, t.border);
        if (t.frameOp)
            Bind(wxEVT_BUTTON, [this, op = t.frameOp](wxCommandEvent&) { (this->*op)(); }, t.id);
        else if (t.editorOp)
            Bind(wxEVT_BUTTON, [this, op = t.editorOp](wxCommandEvent&) { run(op); }, t.id);
        return tool;
    };
    add(top, m_toolbarPanel, {6016, "png_tool_export", "Export map to text file", 5, nullptr, &E::exportMap}, false,
        true);
    add(top, m_toolbarPanel, {6021, "png_tool_settings", "Settings and Defaults", 5, &M::ShowSettingsTool, nullptr},
        false, true);
    top->AddStretchSpacer();
    add(top, m_toolbarPanel, {6018, "png_tool_about", "About", 5, &M::ShowAboutTool, nullptr}, false, true);
    add(top, m_toolbarPanel, {6019, "png_tool_help", "Help", 5, &M::ShowHelpTool, nullptr}, false, true);
    add(top, m_toolbarPanel, {6017, "png_tool_exit", "Exit without saving", 5, &M::ExitTool, nullptr}, false, true);

    add(m_databaseHeaderSizer, m_databaseHeaderPanel,
        {6041, "png_tool_copy", "Copy - ctrl c", 3, nullptr, &E::copyFromDatabase}, true, false);

    wxSizer* mb = m_modbusHeaderSizer;
    wxWindow* mp = m_modbusHeaderPanel;
    mb->AddSpacer(20);
    m_statusButton = add(mb, mp, {6037, "png_tool_status", "Show Status Registers", 2, nullptr, nullptr}, false, false);
    m_coilButton = add(mb, mp, {6035, "png_tool_coil", "Show Coil Registers", 2, nullptr, nullptr}, false, false);
    m_inputButton = add(mb, mp, {6036, "png_tool_input", "Show Input Registers", 2, nullptr, nullptr}, false, false);
    m_holdingButton =
        add(mb, mp, {6038, "png_tool_holding", "Show Holding Registers", 2, nullptr, nullptr}, false, false);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onShowSection(STATUS); }, 6037);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onShowSection(COIL); }, 6035);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onShowSection(INPUT); }, 6036);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onShowSection(HOLDING); }, 6038);
    mb->AddStretchSpacer();
    add(mb, mp, {6039, "png_tool_view", "Toggle view", 3, nullptr, &E::toggleView}, true, false);
    add(mb, mp, {6031, "png_tool_correct", "Delete registers with errors", 1, nullptr, &E::deleteErrorRegisters}, true,
        false);
    mb->AddSpacer(7);
    const std::pair<Tool, std::pair<bool, bool>> moves[] = {
        {{6022, "png_tool_movedown", "Move registers down", 0, nullptr, nullptr}, {false, true}},
        {{6024, "png_tool_moveup", "Move registers up", 0, nullptr, nullptr}, {false, false}},
        {{6023, "png_tool_shovedown", "Shove registers down", 0, nullptr, nullptr}, {true, true}},
        {{6025, "png_tool_shoveup", "Shove registers up", 0, nullptr, nullptr}, {true, false}},
    };
    for (const auto& [tool, how] : moves) {
        add(mb, mp, tool, true, false);
        Bind(wxEVT_BUTTON,
             [this, shove = how.first, down = how.second](wxCommandEvent&) {
                 takeSelection();
                 editor_.moveRegisters(shove, down);
                 showResult();
             },
             tool.id);
    }
    mb->AddSpacer(20);
    const Tool editing[] = {
        {6026, "png_tool_cut", "Cut - ctrl x", 1, nullptr, &E::cutRegisters},
        {6027, "png_tool_copy", "Copy - ctrl c", 1, nullptr, &E::copyRegisters},
        {6028, "png_tool_paste", "Paste - ctrl v", 1, nullptr, &E::pasteRegisters},
        {6029, "png_tool_append", "Append to block", 1, nullptr, &E::appendRegisters},
        {6030, "png_tool_compress", "Compress registers into contiguous block", 1, nullptr, &E::compressRegisters},
        {6032, "png_tool_delete", "Delete - del", 1, nullptr, &E::deleteRegisters},
        {6033, "png_tool_edit", "Edit", 1, nullptr, &E::editRegister},
        {6034, "png_tool_replace", "Tagname search and replace", 1, nullptr, &E::searchReplaceTagnames},
        {6040, "png_tool_lock_toggle", "Toggle register lock", 1, &M::LockTool, nullptr},
    };
    for (const Tool& t : editing)
        add(mb, mp, t, true, false);

    // The context menus' items.
    const std::pair<int, void (E::*)()> items[] = {
        {6003, &E::cutRegisters},      {6005, &E::copyRegisters},         {6006, &E::pasteRegisters},
        {6007, &E::appendRegisters},   {6004, &E::deleteRegisters},       {6010, &E::editRegister},
        {6008, &E::searchReplaceTagnames}, {6009, &E::compressRegisters}, {6012, &E::copyFromDatabase},
    };
    for (const auto& [id, op] : items)
        Bind(wxEVT_MENU, [this, op = op](wxCommandEvent&) { run(op); }, id);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { LockTool(); }, 6011);
    m_modbusGrid->GetGridWindow()->Bind(wxEVT_RIGHT_DOWN, &MainFrame::OnModbusGridRightDown, this);
    m_databaseGrid->GetGridWindow()->Bind(wxEVT_RIGHT_DOWN, &MainFrame::OnDatabaseGridRightDown, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    // The Description columns follow the grids' sizes, which the window manager
    // settles only after start-up has maximised the window.
    m_databaseGrid->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        fitLastColumn(m_databaseGrid, 4);
    });
    m_modbusGrid->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        fitLastColumn(m_modbusGrid, 7);
    });

    m_toolbarPanel->Layout();
    m_modbusHeaderSizer->Layout();
    m_modbusHeaderPanel->Layout();
    m_databaseHeaderPanel->Layout();
    m_viewBitmap->SetBitmap(regmapperPicture("png_tool_view"));
    Layout();
    m_splitter->SetDoubleBuffered(true);
    m_databasePanel->SetDoubleBuffered(true);
    m_modbusPanel->SetDoubleBuffered(true);
    ShowSection();
}

void MainFrame::buildDatabaseControls()
{
    const Database& db = editor_.db;
    for (const DatabaseGroup& group : db.groups) {
        auto* box = new wxCheckBox(m_databaseGridPanel, wxID_ANY, wx(group.flag));
        box->SetForegroundColour(wxColour(255, 217, 0));
        box->SetBackgroundColour(wxColour(32, 32, 32));
        box->Bind(wxEVT_CHECKBOX, &MainFrame::OnFilterText, this);
        m_groupFilterSizer->Add(box, 0, wxLEFT | wxTOP, 5);
        auto* text = new wxStaticText(m_databaseGridPanel, wxID_ANY, wx(group.desc));
        text->SetForegroundColour(wxColour(224, 224, 224));
        text->SetBackgroundColour(wxColour(32, 32, 32));
        m_groupFilterSizer->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, 5);
        groupBoxes_.push_back(box);
    }
    m_databaseGridPanel->Layout();
    if (db.hasTree) {
        const wxTreeItemId root =
            m_sourceTree->AddRoot(wx(db.tree.label), -1, -1, new SourceTreeItem(db.tree.prefix));
        buildSourceTree(m_sourceTree, root, db.tree.children);
        if (db.complete)
            m_sourceTree->ExpandAll();
    }
    if (db.complete)
        FillDatabaseGrid();
}

void MainFrame::FillDatabaseGrid()
{
    std::vector<bool> checked;
    for (wxCheckBox* box : groupBoxes_)
        checked.push_back(box->GetValue());
    m_databaseGrid->BeginBatch();
    m_databaseGrid->ClearSelection();
    databaseTable_->items = filterItems(editor_.db, editor_.treePrefix, utf8(m_filterText->GetValue()), checked);
    m_databaseGrid->cellsChanged();
    resizeRows(m_databaseGrid, databaseTable_, databaseTable_->known, databaseTable_->GetNumberRows());
    m_databaseGrid->EndBatch();
    m_databaseGrid->ForceRefresh();
}

void MainFrame::FillModbusGrid()
{
    m_modbusGrid->BeginBatch();
    registerTable_->forget();
    m_modbusGrid->cellsChanged();
    resizeRows(m_modbusGrid, registerTable_, registerTable_->known, registerTable_->GetNumberRows());
    m_modbusGrid->EndBatch();
    m_modbusGrid->ForceRefresh();
    if (const int row = editor_.scrollRow(); row >= 0) {
        m_modbusGrid->MakeCellVisible(row, 0);
        m_modbusGrid->Scroll(-1, row);
    }
    m_viewModeText->SetLabel(viewModeText(editor_.viewMode));
    m_statusPanel->Layout();
}

void MainFrame::ShowSection()
{
    const std::pair<wxBitmapButton*, int> tools[] = {
        {m_coilButton, COIL}, {m_inputButton, INPUT}, {m_statusButton, STATUS}, {m_holdingButton, HOLDING}};
    const char* names[4] = {"png_tool_coil", "png_tool_input", "png_tool_status", "png_tool_holding"};
    for (const auto& [tool, section] : tools) {
        const std::string name = names[section];
        tool->SetBitmapLabel(regmapperPicture(section == editor_.currentSection ? name + "_pressed" : name));
    }
    editor_.showSection(editor_.currentSection);
    m_modbusGrid->ClearSelection();
    FillModbusGrid();
}

void MainFrame::onShowSection(int section)
{
    editor_.currentSection = section;
    ShowSection();
}

void MainFrame::takeSelection()
{
    editor_.selection.clear();
    for (const wxGridBlockCoords& block : m_modbusGrid->GetSelectedRowBlocks())
        for (int row = block.GetTopRow(); row <= block.GetBottomRow(); ++row)
            editor_.selection.push_back(editor_.rows.addressOf(row));
    editor_.databaseSelection.clear();
    for (const wxGridBlockCoords& block : m_databaseGrid->GetSelectedRowBlocks())
        for (int row = block.GetTopRow(); row <= block.GetBottomRow(); ++row)
            editor_.databaseSelection.push_back(databaseTable_->items[static_cast<size_t>(row)]);
}

void MainFrame::showResult()
{
    FillModbusGrid();
    // Select the rows of the editor's selection, a block per run of rows.
    std::vector<int> rows;
    for (const int address : editor_.selection)
        if (const int row = editor_.rows.rowOf(address); row >= 0)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    editor_.gridRefreshing = true;
    m_modbusGrid->ClearSelection();
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        m_modbusGrid->SelectBlock(rows[i], 0, rows[j], 7, true);
        i = j + 1;
    }
    if (const int row = editor_.rows.rowOf(editor_.cursorAddress); row >= 0 && editor_.cursorAddress >= 0)
        m_modbusGrid->SetGridCursor(row, 0);
    editor_.gridRefreshing = false;
    editor_.cursorAddress = -1;
    editor_.scrollAddress = -1;
}

void MainFrame::run(void (MapEditor::*operation)())
{
    takeSelection();
    (editor_.*operation)();
    showResult();
}

void MainFrame::OnSourceTreeSelChanged(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    if (!item.IsOk())
        return;
    m_sourceTree->SelectItem(item);
    if (auto* data = dynamic_cast<SourceTreeItem*>(m_sourceTree->GetItemData(item)))
        editor_.treePrefix = data->prefix;
    FillDatabaseGrid();
}

void MainFrame::OnFilterText(wxCommandEvent&)
{
    FillDatabaseGrid();
}

namespace {

MapEditor::GridKey gridKey(const wxKeyEvent& event)
{
    using K = MapEditor::GridKey;
    switch (event.GetKeyCode()) {
    case 'X': return K::X;
    case 'C': return K::C;
    case 'V': return K::V;
    case 'A': return K::A;
    case WXK_SPACE: return K::Space;
    case WXK_DELETE: return K::Delete;
    case WXK_NUMPAD_ADD: return K::NumpadAdd;
    case '=': return K::Equals;
    case WXK_NUMPAD_SUBTRACT: return K::NumpadSubtract;
    case '-': return K::Minus;
    default: return K::Other;
    }
}

}  // namespace

void MainFrame::OnDatabaseGridKeyDown(wxKeyEvent& event)
{
    const MapEditor::GridKey key = gridKey(event);
    if (event.ControlDown() && key == MapEditor::GridKey::A) {
        m_databaseGrid->SelectAll();
        return;
    }
    takeSelection();
    if (!editor_.onDatabaseGridKey(key, event.ControlDown())) {
        event.Skip();
        return;
    }
    showResult();
}

void MainFrame::OnModbusGridKeyDown(wxKeyEvent& event)
{
    if (editor_.gridRefreshing)
        return;
    takeSelection();
    if (!editor_.onModbusGridKey(gridKey(event), event.ControlDown())) {
        event.Skip();
        return;
    }
    showResult();
}

void MainFrame::OnModbusGridDClick(wxGridEvent& event)
{
    // The double-clicked row is the one edited.
    m_modbusGrid->SelectRow(event.GetRow());
    run(&MapEditor::editRegister);
}

void MainFrame::OnTimer(wxTimerEvent&)
{
    const ErrorStatus status = editor_.updateErrorStatus();
    m_statusText->SetLabel(wx(status.text));
    m_statusText->SetForegroundColour(toWx(status.colour));
    m_statusPanel->Layout();
}

void MainFrame::popup(wxWindow* grid, wxMenu& menu)
{
    if (!services_.popupMenu) {
        grid->PopupMenu(&menu);
        return;
    }
    const int id = services_.popupMenu(grid, menu);
    if (id == wxID_NONE)
        return;
    wxCommandEvent chosen(wxEVT_MENU, id);
    chosen.SetEventObject(grid);
    GetEventHandler()->ProcessEvent(chosen);
}

void MainFrame::OnModbusGridRightDown(wxMouseEvent&)
{
    wxMenu menu;
    menu.Append(6003, "Cut\tCtrl+X");
    menu.Append(6005, "Copy\tCtrl+C");
    menu.Append(6006, "Paste\tCtrl+V");
    menu.Append(6007, "Append\tCtrl+B");
    menu.Append(6004, "Delete\tDel");
    menu.AppendSeparator();
    menu.Append(6010, "Edit");
    menu.Append(6008, "Tagname substitution");
    menu.Append(6009, "Compress");
    menu.AppendSeparator();
    menu.Append(6011, "Lock / Unlock");
    popup(m_modbusGrid, menu);
}

void MainFrame::OnDatabaseGridRightDown(wxMouseEvent&)
{
    wxMenu menu;
    menu.Append(6012, "Copy\tCtrl+C");
    popup(m_databaseGrid, menu);
}

void MainFrame::LockTool()
{
    run(&MapEditor::toggleLock);
    // The grid takes the keys again: Space on the tool would lock a second time.
    m_modbusGrid->SetFocus();
}

void MainFrame::ExitTool()
{
    if (editor_.saveAndExit())
        Destroy();
}

void MainFrame::OnClose(wxCloseEvent& event)
{
    // The window manager's close asks the Exit tool's question.
    if (editor_.saveAndExit() || !event.CanVeto()) {
        Destroy();
        return;
    }
    event.Veto();
}

void MainFrame::ShowSettingsTool()
{
    ShowSettings(this, editor_);
}

void MainFrame::ShowAboutTool()
{
    ShowAbout();
}

void MainFrame::ShowHelpTool()
{
    UserDialogs::FileRequest request;
    request.message = "Select a document";
    request.directory = documentationFolder_;
    request.defaultName = "*.pdf";
    request.wildcard = "*.pdf";
    request.mustExist = true;
    request.overMainWindow = true;
    const std::optional<std::string> path = services_.dialogs->chooseFileToOpen(request);
    if (path && !path->empty())
        openDocument(*services_.tools, *path);
}

void MainFrame::finishStartUp()
{
    // The window manager maximises the window in its own time: the sash keeps to the
    // middle as the splitter grows.
    m_splitter->SetSashPosition(m_splitter->GetSize().x / 2);
    m_splitter->SetSashGravity(0.5);
    fitLastColumn(m_databaseGrid, 4);
    fitLastColumn(m_modbusGrid, 7);
    Layout();
}
