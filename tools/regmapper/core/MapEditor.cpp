#include "MapEditor.h"

#include <algorithm>
#include <cstdio>

#include "MapExport.h"
#include "TextFile.h"
#include "Validation.h"

namespace regmapper {

MapEditor::MapEditor(EditorDialogs& dialogs) : rows(space), dialogs_(dialogs) {}

void MapEditor::initRegisterMap(const CommandLineValues& values)
{
    defaultSwaps = defaultSwapsFor(values.swap);
    space.reset();
    currentSection = HOLDING;
    gridRefreshing = false;
    clipboard.clear();
    mapPath = values.modbusPath;

    if (const std::string failure = loadDatabase(values.jsonPath, db); !failure.empty())
        dialogs_.message(failure, "Message");
    if (const std::string notes = readNotesMessage(db); !notes.empty())
        dialogs_.message(notes, "Message");

    mapNotes.clear();
    std::vector<std::string> lines;
    if (!mapPath.empty() && textfile::readLines(mapPath, lines)) {
        loadMapLines(space, lines, db, &mapNotes);
        validate();
        fillModbusGrid(0);
        if (const std::string notes = mapNotesMessage(mapNotes); !notes.empty())
            dialogs_.message(notes, "Message");
    } else {
        fillModbusGrid(-1);
    }
    snapshot = space;
}

void MapEditor::showSection(int section)
{
    if (section < 0 || section >= kSectionCount)
        return;
    currentSection = section;
    fillModbusGrid(0);
}

void MapEditor::fillModbusGrid(int scrollTo)
{
    gridRefreshing = true;
    rows.fill(currentSection, viewMode);
    // The rows are new: none of them is selected.
    selection.clear();
    cursorAddress = -1;
    scrollAddress = scrollTo;
    gridRefreshing = false;
}

int MapEditor::scrollRow() const
{
    if (scrollAddress < 0 || rows.rowCount() == 0)
        return -1;
    return std::max(rows.rowOf(scrollAddress), 0);
}

void MapEditor::validate()
{
    validateMap(space, db);
}

// ---- Selection and the shared steps.

std::vector<int> MapEditor::collectObjectRegisters() const
{
    std::vector<int> list;
    for (const int address : selection) {
        if (address < 0 || address > kLastAddress)
            continue;
        const RegisterEntry& r = space.at(currentSection, address);
        // An unused register is its own object of one register, whatever a move
        // left in its ObjectStart and RegCount.
        if (!r.Used) {
            list.push_back(address);
            continue;
        }
        if (!r.isFirst() || r.RegCount <= 0)
            continue;
        for (int k = 0; k < r.RegCount && address + k <= kLastAddress; ++k)
            list.push_back(address + k);
    }
    return list;
}

bool MapEditor::clearObject(int section, int address)
{
    RegisterEntry& r = space.at(section, address);
    if (r.Locked)
        return false;
    if (!r.Used) {
        r = emptyRegister(static_cast<uint32_t>(address));
        return true;
    }
    // A further register takes its whole object along: a first register left behind
    // would still claim it in the map file, over whatever is placed there next.
    const int first = static_cast<int>(r.ObjectStart);
    const int count = space.at(section, first).RegCount;
    for (int k = 0; k < count && first + k <= kLastAddress; ++k)
        space.at(section, first + k) = emptyRegister(static_cast<uint32_t>(first + k));
    return true;
}

bool MapEditor::moveRegister(int address, std::vector<int>& moved, bool shove, bool down)
{
    const int d = down ? 1 : -1;
    // The chain of used registers in the way ends at the first unused one; with
    // shove the whole chain moves one place, far end first, or nothing moves.
    int end = address + d;
    for (;;) {
        if (end < 0 || end > kLastAddress)
            return false;
        if (at(end - d).Locked || at(end).Locked)
            return false;
        if (!at(end).Used)
            break;
        if (!shove)
            return false;
        end += d;
    }
    for (int from = end - d;; from -= d) {
        RegisterEntry& target = at(from + d);
        target = at(from);
        target.ObjectStart = static_cast<uint32_t>(static_cast<int>(target.ObjectStart) + d);
        target.Address = static_cast<uint32_t>(from + d);
        at(from).Used = 0;
        moved.push_back(from + d);
        if (from == address)
            break;
    }
    return true;
}

void MapEditor::reselectRows(std::vector<int> addresses)
{
    gridRefreshing = true;
    std::sort(addresses.begin(), addresses.end());
    selection.clear();
    for (const int a : addresses)
        if (rows.rowOf(a) >= 0 && (selection.empty() || selection.back() != a))
            selection.push_back(a);
    cursorAddress = selection.empty() ? -1 : selection.front();
    gridRefreshing = false;
}

int MapEditor::roomFrom(int start, int need) const
{
    int found = 0;
    for (int a = start; a <= kLastAddress && found < need; ++a) {
        const RegisterEntry& r = space.at(currentSection, a);
        if (r.Locked)
            break;
        if (!r.Used)
            ++found;
    }
    return found;
}

bool MapEditor::insertRecords(int start, const std::vector<RegisterEntry>& records)
{
    for (size_t i = 0; i < records.size(); ++i) {
        const int a = start + static_cast<int>(i);
        if (a > kLastAddress)
            return false;
        if (at(a).Used) {
            if (at(a).Locked || a + 1 > kLastAddress || at(a + 1).Locked)
                return false;
            std::vector<int> moved;
            if (at(a + 1).Used && !moveRegister(a + 1, moved, true, true))
                return false;
            RegisterEntry& next = at(a + 1);
            next = at(a);
            next.ObjectStart += 1;
            next.Address += 1;
            at(a).Used = 0;
        }
        const RegisterEntry& source = records[i];
        RegisterEntry& placed = at(a);
        placed = source;
        placed.Address = static_cast<uint32_t>(a);
        const int offset = static_cast<int>(source.Address) - static_cast<int>(source.ObjectStart);
        placed.ObjectStart = static_cast<uint32_t>(a - offset);
    }
    return true;
}

// ---- Operations.

void MapEditor::copyFromDatabase()
{
    clipboard.clear();
    for (const int i : databaseSelection) {
        if (i < 0 || i >= static_cast<int>(db.items.size()))
            continue;
        const DatabaseItem& item = db.items[static_cast<size_t>(i)];
        RegisterEntry proto;
        proto.Used = 1;
        proto.DbIndex = i;
        proto.Tagname = item.Name;
        proto.Description = item.Description;
        int count = 0;
        switch (item.Type) {
        case ITEM_INTEGER:
            proto.Type = INT16;
            count = 1;
            proto.SwapBytes = defaultSwaps[0];
            proto.SwapWords = defaultSwaps[1];
            proto.SwapLongs = defaultSwaps[2];
            break;
        case ITEM_NUMERIC:
            proto.Type = FLOAT;
            count = 2;
            proto.SwapBytes = defaultSwaps[3];
            proto.SwapWords = defaultSwaps[4];
            proto.SwapLongs = defaultSwaps[5];
            break;
        default:
            proto.Type = STRING;
            count = (item.Size + 1) / 2;
            break;
        }
        proto.RegCount = count;
        for (int k = 0; k < count; ++k) {
            RegisterEntry r = proto;
            r.ObjectStart = 0;
            r.Address = static_cast<uint32_t>(k);
            clipboard.push_back(std::move(r));
        }
    }
}

void MapEditor::copyRegisters()
{
    const std::vector<int> list = collectObjectRegisters();
    if (list.empty())
        return;
    clipboard.clear();
    for (const int a : list)
        clipboard.push_back(at(a));
}

void MapEditor::cutRegisters()
{
    const std::vector<int> list = collectObjectRegisters();
    if (list.empty())
        return;
    copyRegisters();
    for (const int a : list)
        clearObject(currentSection, a);
    fillModbusGrid(-1);
}

void MapEditor::pasteRegisters()
{
    const int n = static_cast<int>(clipboard.size());
    if (n == 0)
        return;
    int t = 0;
    if (!selection.empty())
        t = selection.front();
    else if (rows.rowCount() != 0)
        return;
    if (t < 0 || t > kLastAddress)
        return;
    if (at(t).Used && !at(t).isFirst())
        t = static_cast<int>(at(t).ObjectStart);
    if (roomFrom(t, n) < n) {
        dialogs_.message(kNoPasteRoom, "Message");
        return;
    }
    insertRecords(t, clipboard);
    fillModbusGrid(-1);
}

void MapEditor::appendRegisters()
{
    const int n = static_cast<int>(clipboard.size());
    if (n == 0)
        return;
    int t = 0;
    if (!selection.empty())
        t = selection.front();
    else if (rows.rowCount() != 0)
        return;
    if (t < 0 || t > kLastAddress)
        return;
    while (t <= kLastAddress && at(t).Used)
        ++t;
    if (static_cast<long long>(t) + n > kRegisterCount)
        return;
    // The room is counted as for a paste: an insertion that stopped at a lock would
    // leave part of an object over its neighbour.
    if (roomFrom(t, n) < n)
        return;
    insertRecords(t, clipboard);
    fillModbusGrid(-1);
}

void MapEditor::moveRegisters(bool shove, bool down)
{
    if (gridRefreshing)
        return;
    std::vector<int> list = collectObjectRegisters();
    if (list.empty())
        return;
    // In address order, each register once: a shove may push a selected object that
    // has not moved yet, and its listed addresses taken in the order the rows were
    // picked would then name registers of its neighbour, moving them alone.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::vector<int> newAddresses;
    std::vector<int> moved;
    auto moveOne = [&](int a) {
        const bool done = moveRegister(a, moved, shove, down);
        newAddresses.push_back(done ? a + (down ? 1 : -1) : a);
    };
    if (down)
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            moveOne(*it);
    else
        for (const int a : list)
            moveOne(a);
    fillModbusGrid(-1);
    reselectRows(newAddresses);
}

void MapEditor::compressRegisters()
{
    const std::vector<int> list = collectObjectRegisters();
    if (list.empty())
        return;
    const int first = list.front();
    const int last = list.back();
    if (first > last) {
        fillModbusGrid(-1);
        return;
    }
    for (int a = first; a <= last; ++a) {
        if (at(a).Locked) {
            dialogs_.message(kCompressLocked, "Message");
            return;
        }
    }
    int p = first;
    while (p <= last && at(p).Used)
        ++p;
    if (p > last) {
        fillModbusGrid(-1);
        return;
    }
    for (int a = p; a <= last; ++a) {
        if (!at(a).Used || !at(a).isFirst())
            continue;
        const int count = std::max(at(a).RegCount, 1);
        for (int k = 0; k < count && a + k <= kLastAddress; ++k) {
            RegisterEntry& target = at(p + k);
            target = at(a + k);
            target.ObjectStart = static_cast<uint32_t>(p);
            target.Address = static_cast<uint32_t>(p + k);
            if (a + k != p + k)
                at(a + k) = emptyRegister(static_cast<uint32_t>(a + k));
        }
        p += count;
        a += count - 1;
    }
    validate();
    fillModbusGrid(-1);
}

void MapEditor::deleteRegisters()
{
    for (const int a : collectObjectRegisters())
        clearObject(currentSection, a);
    fillModbusGrid(-1);
}

void MapEditor::deleteErrorRegisters()
{
    if (!dialogs_.askYesNo(kDeleteErrors, "Confirmation"))
        return;
    for (int s = 0; s < kSectionCount; ++s)
        for (int a = 0; a < kRegisterCount; ++a)
            if (const RegisterEntry& r = space.at(s, a); r.Used && r.errorCount() > 0)
                clearObject(s, a);
    validate();
    fillModbusGrid(-1);
}

void MapEditor::toggleLock()
{
    const std::vector<int> list = collectObjectRegisters();
    for (const int a : list)
        at(a).Locked = !at(a).Locked;
    fillModbusGrid(-1);
    reselectRows(list);
}

void MapEditor::toggleView()
{
    viewMode = viewMode == VIEW_ALL ? VIEW_COMPRESSED : viewMode == VIEW_COMPRESSED ? VIEW_EXPANDED : VIEW_ALL;
    fillModbusGrid(-1);
}

void MapEditor::editRegister()
{
    if (selection.size() != 1)
        return;
    int a = selection.front();
    if (a < 0 || a > kLastAddress)
        return;
    while (a > 0 && at(a).Used && !at(a).isFirst())
        --a;
    if (at(a).Locked)
        return;
    const RegisterEntry current = at(a);
    const int n = current.Used ? current.RegCount : 1;
    int freeRoom = n;
    int shoveRoom = n;
    if (static_cast<long long>(a) + n <= kLastAddress) {
        for (int r = a + n; r <= kLastAddress && !at(r).Used; ++r)
            ++freeRoom;
        shoveRoom += roomFrom(a + n, kRegisterCount);
    }

    RegisterEditorRules rules;
    char title[64];
    std::snprintf(title, sizeof title, "%s register %05d", sectionTitle(currentSection), a);
    rules.title = title;
    rules.tagname = current.Tagname;
    rules.description = current.Description;
    rules.swapBytes = current.SwapBytes;
    rules.swapWords = current.SwapWords;
    rules.swapLongs = current.SwapLongs;
    rules.write = current.WriteFlag;
    rules.setTypeText(typeText(current.Type));
    rules.freeRoom = freeRoom;
    rules.shoveRoom = shoveRoom;
    rules.setLengthText(std::to_string(current.RegCount));
    if (dialogs_.editRegister(rules) != kIdOk)
        return;

    // The count follows the type: only a STRING takes the length field.
    const int count = RegisterCountFor(rules.typeText, rules.lengthText);
    if (count < 1 || count > shoveRoom)
        return;
    RegisterEntry proto;
    proto.Used = 1;
    proto.Type = RegisterTypeFromName(rules.typeText);
    proto.RegCount = count;
    proto.SwapBytes = rules.swapBytes;
    proto.SwapWords = rules.swapWords;
    proto.SwapLongs = rules.swapLongs;
    proto.WriteFlag = rules.write;
    // The dialog confirms only texts a map line holds; these stay fit whatever it let through.
    proto.Tagname = registerTagname(rules.tagname);
    proto.Description = registerDescription(rules.description);
    switch (proto.Type) {
    case INT16:
        proto.SwapWords = proto.SwapLongs = 0;
        break;
    case INT32:
    case FLOAT:
        proto.SwapLongs = 0;
        break;
    case STRING:
        proto.SwapBytes = proto.SwapWords = proto.SwapLongs = 0;
        break;
    default:
        break;
    }
    clearObject(currentSection, a);
    std::vector<RegisterEntry> records(static_cast<size_t>(count), proto);
    for (int k = 0; k < count; ++k) {
        records[static_cast<size_t>(k)].ObjectStart = static_cast<uint32_t>(a);
        records[static_cast<size_t>(k)].Address = static_cast<uint32_t>(a + k);
    }
    insertRecords(a, records);
    validate();
    fillModbusGrid(-1);
}

void MapEditor::searchReplaceTagnames()
{
    if (selection.empty())
        return;
    std::string find;
    std::string replace;
    if (dialogs_.searchAndReplace(find, replace) != kIdOk || find.empty())
        return;
    // A replacement no map line can hold changes nothing; the user is told why.
    if (const std::string fault = tagnameFault(replace); !fault.empty()) {
        dialogs_.message(fault, "Message");
        return;
    }
    std::vector<std::pair<int, std::string>> replaced;
    for (const int a : selection) {
        if (a < 0 || a > kLastAddress || at(a).Locked)
            continue;
        std::string tag = at(a).Tagname;
        for (size_t pos = tag.find(find); pos != std::string::npos; pos = tag.find(find, pos + replace.size())) {
            tag.replace(pos, find.size(), replace);
        }
        // Taking text out can join the bytes around it into a control character.
        tag = registerTagname(tag);
        // As the register editor, this takes no empty tag name: nothing changes.
        if (tag.empty() && !at(a).Tagname.empty() && at(a).Used) {
            dialogs_.message(kEmptyTagname, "Message");
            return;
        }
        replaced.emplace_back(a, std::move(tag));
    }
    for (auto& [a, tag] : replaced)
        at(a).Tagname = std::move(tag);
    validate();
    fillModbusGrid(-1);
}

void MapEditor::exportMap()
{
    const auto path = dialogs_.chooseFileToSave(
        {"Export map as CSV or Text file", "data.csv", "CSV files (*.csv)|*.csv|Text files (*.txt)|*.txt"});
    if (!path)
        return;
    const std::vector<std::string> lines = isCsvPath(*path) ? exportCsvLines(space) : exportTextLines(space);
    if (std::string error; !textfile::writeLines(*path, lines, error))
        dialogs_.message(error, "Message");
}

bool MapEditor::onModbusGridKey(GridKey key, bool ctrl)
{
    if (gridRefreshing)
        return true;
    switch (key) {
    case GridKey::X:
    case GridKey::C:
    case GridKey::V:
    case GridKey::A:
        if (!ctrl)
            return false;
        if (key == GridKey::X)
            cutRegisters();
        else if (key == GridKey::C)
            copyRegisters();
        else if (key == GridKey::V)
            pasteRegisters();
        else {
            selection.clear();
            for (int row = 0; row < rows.rowCount(); ++row)
                selection.push_back(rows.addressOf(row));
        }
        return true;
    case GridKey::Space:
        toggleView();
        return true;
    case GridKey::Delete:
        deleteRegisters();
        return true;
    case GridKey::NumpadAdd:
    case GridKey::Equals:
        moveRegisters(ctrl, true);
        return true;
    case GridKey::NumpadSubtract:
    case GridKey::Minus:
        moveRegisters(ctrl, false);
        return true;
    default:
        return false;
    }
}

bool MapEditor::onDatabaseGridKey(GridKey key, bool ctrl)
{
    if (ctrl && key == GridKey::C) {
        copyFromDatabase();
        return true;
    }
    return false;
}

std::array<bool, 6> MapEditor::settingsBoxes() const
{
    return {defaultSwaps[3] != 0, defaultSwaps[4] != 0, defaultSwaps[5] != 0,
            defaultSwaps[0] != 0, defaultSwaps[1] != 0, defaultSwaps[2] != 0};
}

void MapEditor::applySettings(const std::array<bool, 6>& boxes, int result)
{
    if (result != kIdOk)
        return;
    defaultSwaps = {boxes[3], boxes[4], boxes[5], boxes[0], boxes[1], boxes[2]};
}

bool MapEditor::saveAndExit()
{
    if (!isModified())
        return true;
    if (!dialogs_.askYesNo("Save changes ?", "Confirmation"))
        return true;
    // The answer was to save: without a file to write, the map would be lost.
    if (mapPath.empty()) {
        dialogs_.message(kNoMapFile, "Message");
        return false;
    }
    const auto dropped = std::count_if(mapNotes.begin(), mapNotes.end(), [](const MapLineNote& n) { return !n.loaded; });
    if (dropped > 0) {
        char question[512];
        std::snprintf(question, sizeof question, kDropLines, static_cast<int>(dropped));
        if (!dialogs_.askYesNo(question, "Confirmation"))
            return false;
    }
    if (std::string error; !textfile::writeLines(mapPath, mapFileLines(space), error)) {
        dialogs_.message(error, "Message");
        return false;
    }
    return true;
}

}  // namespace regmapper
