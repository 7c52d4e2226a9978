#pragma once
// The map editor's state and every operation on it, without a window.
//
// The window owns a MapEditor and forwards to it: the addresses of the register
// grid's selected rows (in the grid's order of selection), the item indexes of the
// database grid's selected rows, and the tools and keys. Each operation works on
// currentSection through that selection and ends by refilling the row model (the
// window then redraws its virtual grid from it); after a reselection the window
// selects `selection` again and puts its cursor on `cursorAddress`.
//
// Everything the user is asked or told goes through EditorDialogs. There is no
// undo. Locked registers are left alone by moves, cuts, deletes, edits and pastes.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Database.h"
#include "MapFile.h"
#include "RegisterEditorRules.h"
#include "RegisterSpace.h"
#include "RowModel.h"

namespace regmapper {

/// What the editor asks of the user.
class EditorDialogs {
public:
    virtual ~EditorDialogs() = default;
    /// A message box with an OK button.
    virtual void message(const std::string& text, const std::string& caption) = 0;
    /// Yes and No; true only for Yes.
    virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
    /// The register editor over rules, modal; kIdOk or kIdCancel.
    virtual int editRegister(RegisterEditorRules& rules) = 0;
    /// The tag-name search and replace dialog, titled "Tagname Search and Replace";
    /// kIdOk or kIdCancel, the two texts as the user left them.
    virtual int searchAndReplace(std::string& find, std::string& replace) = 0;

    struct SaveRequest {
        std::string title;
        std::string defaultName;
        std::string wildcard;
    };
    /// A save-file chooser that asks before overwriting; nothing on cancel.
    virtual std::optional<std::string> chooseFileToSave(const SaveRequest& request) = 0;
};

class MapEditor {
public:
    explicit MapEditor(EditorDialogs& dialogs);
    MapEditor(const MapEditor&) = delete;
    MapEditor& operator=(const MapEditor&) = delete;

    // ---- State shared by the editor's parts.
    RegisterSpace space;
    RegisterSpace snapshot;
    std::vector<RegisterEntry> clipboard;
    Database db;
    int currentSection = HOLDING;
    unsigned viewMode = VIEW_COMPRESSED;
    bool gridRefreshing = false;
    std::string treePrefix;
    DefaultSwaps defaultSwaps{};
    std::string mapPath;
    /// The map file's lines that were not loaded or loaded changed (told when the map opens).
    std::vector<MapLineNote> mapNotes;
    RowModel rows;

    // ---- The grids' selections, set by the window.
    std::vector<int> selection;         ///< register addresses, grid selection order
    std::vector<int> databaseSelection; ///< item indexes, grid selection order
    int cursorAddress = -1;             ///< where the cursor goes after a reselection
    int scrollAddress = -1;             ///< the row to bring to the top after a fill

    /// The load sequence: default swaps, empty map, database, map file, validation,
    /// snapshot. Failures of the database, its items left out or changed and the map
    /// file's lines not loaded or loaded changed are told to the user.
    void initRegisterMap(const CommandLineValues& values);

    /// The row the window brings to the top after a fill: the row of scrollAddress, or
    /// row 0 when it has none; -1 when nothing is to be scrolled.
    int scrollRow() const;

    /// Shows a section from its top.
    void showSection(int section);
    /// Rebuilds the rows of currentSection in viewMode, none of them selected;
    /// scrollTo >= 0 asks the window to bring that address's row (or row 0) to the top.
    void fillModbusGrid(int scrollTo);

    // ---- Operations of the tools, menus and keys.
    void copyFromDatabase();
    void copyRegisters();
    void cutRegisters();
    void pasteRegisters();
    void appendRegisters();
    void moveRegisters(bool shove, bool down);
    void compressRegisters();
    void deleteRegisters();
    void deleteErrorRegisters();
    void toggleLock();
    void toggleView();
    void editRegister();
    void searchReplaceTagnames();
    /// The export tool: asks for the file and writes it; a failure is told.
    void exportMap();

    /// The register space differs from the snapshot.
    bool isModified() const { return !(space == snapshot); }
    /// The Exit tool: the modified test, "Save changes ?", the map file. A save that
    /// would leave out lines of the file that were not loaded asks first. True when
    /// the frame may close; false when the save failed or there is no map file to
    /// save to (told to the user), or the user would not leave those lines out, and
    /// the editor stays open with the map.
    bool saveAndExit();

    /// The keys of the register grid that the editor handles (the window maps its
    /// key codes to these).
    enum class GridKey { Other, X, C, V, A, Space, Delete, NumpadAdd, Equals, NumpadSubtract, Minus };
    /// A key down on the register grid; false when it is passed on to the grid.
    /// While the grid is refilled every key is swallowed. Ctrl+A selects every row.
    bool onModbusGridKey(GridKey key, bool ctrl);
    /// A key down on the database grid: Ctrl+C copies the selected items; Ctrl+A is
    /// the window's (it selects every row); false when passed on.
    bool onDatabaseGridKey(GridKey key, bool ctrl);

    /// The settings dialog's six boxes: Float bytes, words, longs, then Integer bytes,
    /// words, longs. Only Float bytes, Float words and Integer bytes can be changed.
    std::array<bool, 6> settingsBoxes() const;
    static bool settingsBoxEditable(size_t box) { return box == 0 || box == 1 || box == 3; }
    /// The dialog ended: on OK the six boxes become the default byte orders.
    void applySettings(const std::array<bool, 6>& boxes, int result);

    /// The error count and the status line of the last validation.
    ErrorStatus updateErrorStatus() const { return errorStatus(countErrors(space)); }

    // ---- Steps the operations share (public for the window's key handler and tests).
    std::vector<int> collectObjectRegisters() const;
    /// Empties the object of the register at address (its own record when unused);
    /// false when it is locked.
    bool clearObject(int section, int address);
    bool moveRegister(int address, std::vector<int>& moved, bool shove, bool down);
    void reselectRows(std::vector<int> addresses);

    static constexpr const char* kNoPasteRoom =
        "Cannot paste here - there is not enough room before reaching either a locked register or the end of the "
        "register space";
    static constexpr const char* kCompressLocked =
        "This action can not be completed as the selected range contains locked registers";
    static constexpr const char* kNoMapFile =
        "The map cannot be saved: the editor was started without a map file (option /m)";
    static constexpr const char* kDeleteErrors =
        "This will delete all registers that contain an error.\nAre you sure you want to continue?";
    static constexpr const char* kEmptyTagname = "A tagname cannot be empty";
    /// Printf format of the number of lines not loaded.
    static constexpr const char* kDropLines =
        "%d line(s) of the map file were not loaded (they were listed when the map was opened): the saved map "
        "leaves them out.\nSave the map without them? (No leaves the file as it is and the editor open.)";

private:
    RegisterEntry& at(int address) { return space.at(currentSection, address); }
    /// Unused, unlocked registers from start on before the first locked register (the
    /// last address included), counted up to need.
    int roomFrom(int start, int need) const;
    /// Places records at start, pushing used registers down; false when it stopped
    /// early at a lock or the section's end.
    bool insertRecords(int start, const std::vector<RegisterEntry>& records);
    void validate();

    EditorDialogs& dialogs_;
};

}  // namespace regmapper
