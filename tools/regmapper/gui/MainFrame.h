#pragma once
// regmapper's window: the form of MainFrameBase with the tools, the two virtual
// grids over the editor's rows and the database items, the context menus and the
// handlers that forward every tool, key and menu item to the MapEditor.
//
// The window tells the editor the addresses of the register grid's selected rows
// (and the item indexes of the database grid's) before each operation, and after
// it shows the rows again, selects what the editor selected and brings the row it
// asks for to the top.

#include <wx/bmpbuttn.h>

#include <functional>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "Dialogs.h"
#include "MainFrameBase.h"
#include "MapEditor.h"
#include "Platform.h"

/// What the window needs from outside: the tests give their own.
struct MainFrameServices {
    const SettingsStore* registry = nullptr;
    UserDialogs* dialogs = nullptr;
    ToolRunner* tools = nullptr;
    regmapper::CommandLineValues commandLine;
    /// Ends the process at once (exit code): the registry key is missing.
    std::function<void(int)> exitProcess;
    /// Shows a context menu over a grid and returns the chosen item's id (or
    /// wxID_NONE); by default the toolkit's popup, whose choice arrives as a menu event.
    std::function<int(wxWindow*, wxMenu&)> popupMenu;
};

class RegisterTable;
class DatabaseTable;

class MainFrame : public MainFrameBase {
public:
    explicit MainFrame(const MainFrameServices& services);
    ~MainFrame() override;

    /// False when the registry key was missing (the exit was asked for).
    bool installed() const { return installed_; }
    regmapper::MapEditor& editor() { return editor_; }
    const std::string& documentationFolder() const { return documentationFolder_; }

    /// Start-up's last steps once the window is shown: the sash in the middle and the
    /// Description columns to the grids' edges, also when the window manager sizes the
    /// window later.
    void finishStartUp();

    /// Shows the editor's rows again after the records or the rows changed.
    void FillModbusGrid();
    void FillDatabaseGrid();
    void ShowSection();

protected:
    void OnSourceTreeSelChanged(wxTreeEvent& event) override;
    void OnFilterText(wxCommandEvent& event) override;
    void OnDatabaseGridKeyDown(wxKeyEvent& event) override;
    void OnModbusGridDClick(wxGridEvent& event) override;
    void OnModbusGridKeyDown(wxKeyEvent& event) override;
    void OnTimer(wxTimerEvent& event) override;

private:
    friend class MainFrameProbe;

    void CreateControls();
    void buildDatabaseControls();
    void OnModbusGridRightDown(wxMouseEvent& event);
    void OnDatabaseGridRightDown(wxMouseEvent& event);
    void popup(wxWindow* grid, wxMenu& menu);
    void OnClose(wxCloseEvent& event);
    void onShowSection(int section);

    /// Runs an editor operation on the grid's selection and shows the result.
    void run(void (regmapper::MapEditor::*operation)());
    void takeSelection();
    void showResult();
    void LockTool();
    void ExitTool();
    void ShowSettingsTool();
    void ShowHelpTool();
    void ShowAboutTool();

    MainFrameServices services_;
    wxWindow* editorParent_ = nullptr;
    WxEditorDialogs editorDialogs_;
    regmapper::MapEditor editor_;
    std::string installPath_;
    std::string documentationFolder_;
    bool installed_ = false;
    std::vector<bool> checkedGroups_;
    std::vector<wxCheckBox*> groupBoxes_;
    RegisterTable* registerTable_ = nullptr;
    DatabaseTable* databaseTable_ = nullptr;
    wxBitmapButton* m_statusButton = nullptr;
    wxBitmapButton* m_coilButton = nullptr;
    wxBitmapButton* m_inputButton = nullptr;
    wxBitmapButton* m_holdingButton = nullptr;
};
