// regmapper's window driven as a user works it: tools and menu items by their
// identifiers, dialogs answered through the toolkit's modal dialog hook, and a
// few real mouse clicks and key presses through the toolkit's UI action
// simulator. The checks read the grid's cells and colours, the status strip and
// the map file after Exit, and measure on screenshots what the user sees: the
// selected rows' contrast and the save question's caption. Screenshots are kept
// in the build directory.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "DialogHook.h"
#include "Dialogs.h"
#include "GuiTest.h"
#include "MainFrame.h"
#include "PcLayerFakes.h"
#include "ScreenPixels.h"
#include "TestSupport.h"
#include "WxUserDialogs.h"

using namespace regmapper;

// The window's and the dialogs' controls, for the tests.
class MainFrameProbe {
public:
    explicit MainFrameProbe(MainFrame* f) : f_(f) {}
    wxGrid* grid() { return f_->m_modbusGrid; }
    wxGrid* database() { return f_->m_databaseGrid; }
    wxTextCtrl* filter() { return f_->m_filterText; }
    std::string status() { return utf8(f_->m_statusText->GetLabel()); }
    wxColour statusColour() { return f_->m_statusText->GetForegroundColour(); }
    std::string viewMode() { return utf8(f_->m_viewModeText->GetLabel()); }
    void tick()
    {
        wxTimerEvent event(f_->m_timer);
        f_->OnTimer(event);
    }
    void tool(int id)
    {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(f_);
        f_->GetEventHandler()->ProcessEvent(event);
    }
    void selectRows(std::initializer_list<int> rows)
    {
        f_->m_modbusGrid->ClearSelection();
        for (int row : rows)
            f_->m_modbusGrid->SelectRow(row, true);
    }
    std::vector<int> selectedRows()
    {
        std::vector<int> rows;
        for (const wxGridBlockCoords& b : f_->m_modbusGrid->GetSelectedRowBlocks())
            for (int r = b.GetTopRow(); r <= b.GetBottomRow(); ++r)
                rows.push_back(r);
        return rows;
    }
    wxSplitterWindow* splitter() { return f_->m_splitter; }
    /// Moves the sash so that every tool of the modbus side shows (the test display
    /// is narrower than the two sides' tools).
    void showEveryModbusTool()
    {
        const int tools = f_->m_modbusHeaderSizer->GetMinSize().x + 10;
        f_->m_splitter->SetSashPosition(std::max(f_->m_splitter->GetSize().x - tools, 1));
        guitest::settle(200);
    }
    wxStaticText* modbusHeading(size_t column) { return f_->m_modbusHeadings[column]; }
    wxStaticText* databaseHeading(size_t column) { return f_->m_databaseHeadings[column]; }
    /// The screen point of a tool's middle.
    wxPoint toolOnScreen(int id)
    {
        wxWindow* tool = f_->FindWindow(id);
        return tool->ClientToScreen(wxPoint(tool->GetSize().x / 2, tool->GetSize().y / 2));
    }
    /// The screen point of a cell's middle.
    wxPoint cellOnScreen(wxGrid* g, int row, int col)
    {
        g->MakeCellVisible(row, col);
        const wxRect r = g->CellToRect(row, col);
        const wxPoint logical(r.x + r.width / 2, r.y + r.height / 2);
        return g->GetGridWindow()->ClientToScreen(g->CalcScrolledPosition(logical));
    }

private:
    MainFrame* f_;
};

class DialogProbe {
public:
    explicit DialogProbe(RegisterEditor* d) : d_(d) {}
    void type(const std::string& text) { d_->m_typeCombo->SetValue(wx(text)); }  // raises the text event
    void length(const std::string& text) { d_->m_lengthText->SetValue(wx(text)); }
    std::string lengthText() { return utf8(d_->m_lengthText->GetValue()); }
    std::string message() { return utf8(d_->m_messageText->GetLabel()); }
    bool okShown() { return d_->m_okButton->IsShown(); }
    std::string okLabel() { return utf8(d_->m_okButton->GetLabel()); }
    /// Shown: length, byte-order label, the three swap boxes, the help button.
    std::string shown()
    {
        std::string s;
        for (wxWindow* w : {static_cast<wxWindow*>(d_->m_lengthText), static_cast<wxWindow*>(d_->m_byteOrderLabel),
                            static_cast<wxWindow*>(d_->m_swapBytesCheck), static_cast<wxWindow*>(d_->m_swapWordsCheck),
                            static_cast<wxWindow*>(d_->m_swapLongsCheck), static_cast<wxWindow*>(d_->m_swapHelpButton)})
            s += w->IsShown() ? '1' : '0';
        return s;
    }
    void tagname(const std::string& text) { d_->m_tagnameText->SetValue(wx(text)); }
    void description(const std::string& text) { d_->m_descriptionText->SetValue(wx(text)); }
    void write(bool on) { d_->m_writeCheck->SetValue(on); }
    void ok()
    {
        wxCommandEvent event(wxEVT_BUTTON, d_->m_okButton->GetId());
        event.SetEventObject(d_->m_okButton);
        d_->m_okButton->GetEventHandler()->ProcessEvent(event);
    }

private:
    RegisterEditor* d_;
};

namespace {

using testsupport::TempDir;

const std::string screenshotDir = RM_SCREENSHOT_DIR;

using guitest::settle;

void screenshot(const std::string& name)
{
    guitest::screenshot(screenshotDir, name);
}

// Shows the dialog for real, photographs it once it is on screen (and runs whileShown
// then), then ends it with code.
DialogHook::Answer photographed(wxTimer& timer, const std::string& name, int code, bool& shot,
                                std::function<void()> whileShown = nullptr)
{
    return [&timer, name, code, &shot, whileShown](wxDialog* d) {
        timer.Bind(wxEVT_TIMER, [&timer, &shot, d, name, code, whileShown](wxTimerEvent&) {
            if (!d->IsShownOnScreen()) {
                timer.StartOnce(50);
                return;
            }
            settle(300);
            screenshot(name);
            if (whileShown)
                whileShown();
            shot = true;
            d->EndModal(code);
        });
        timer.StartOnce(50);
        return static_cast<int>(wxID_NONE);
    };
}

const char* const kDatabase = R"({
  "database_groups": [ {"mask": "10", "flag": "PV", "type": "bit", "desc": "Process values"} ],
  "structure": [ {"lable": "Gateway", "dbprefix": "",
                  "structure": [ {"lable": "Device 0", "dbprefix": "L0D0:"}, {"lable": "System", "dbprefix": "SYS:"} ]} ],
  "database": [
    {"Name": "L0D0:PV", "Description": "Primary value", "Type": "Numeric", "Size": 4, "Elements": 2, "Groups": 16},
    {"Name": "L0D0:TAG", "Description": "Device tag", "Type": "String", "Size": 32, "Elements": 1, "Groups": 0},
    {"Name": "SYS:MODE", "Description": "Operating mode", "Type": "Integer", "Size": 4, "Elements": 1, "Groups": 16}
  ]
})";

const char* const kMap = "HOLDING,00000,NONE,FLOAT,L0D0:PV,Primary value,2\r\n"
                         "HOLDING,00002,NONE,INT16,GONE:TAG,Not in the database,1\r\n"
                         "HOLDING,00010,NONE,STRING,L0D0:TAG,Device tag,4\r\n";

// A map and its database in a temporary directory, and the window on them.
struct Window {
    TempDir dir;
    FakeTools tools;
    WxUserDialogs dialogs;
    DialogHook hook;
    RegistryFile registry;
    MainFrame* frame = nullptr;
    int exitCode = -1;

    explicit Window(bool withRegistry = true, bool withMap = true)
        : registry(RegistryFile::fromLines(
              withRegistry ? std::vector<std::string>{"[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]",
                                                      "Path=" + dir.path() + "inst/"}
                           : std::vector<std::string>{}))
    {
        dir.write("_temp.json", kDatabase);
        dir.write("_temp.mbd", kMap);
        MainFrameServices services;
        services.registry = &registry;
        services.dialogs = &dialogs;
        services.tools = &tools;
        if (withMap) {
            services.commandLine.jsonPath = dir.file("_temp.json");
            services.commandLine.modbusPath = dir.file("_temp.mbd");
            services.commandLine.swap = 4;
        } else {
            hook.expect(DialogHook::button(wxID_OK));  // "Input file not found"
        }
        services.exitProcess = [this](int code) { exitCode = code; };
        services.popupMenu = [this](wxWindow*, wxMenu& menu) {
            menus.emplace_back();
            for (const wxMenuItem* item : menu.GetMenuItems())
                menus.back().push_back(utf8(item->GetItemLabel()));
            return chosen;
        };
        frame = new MainFrame(services);
        wxTheApp->SetTopWindow(frame);
        frame->SetTitle("Modbus Map Editor");
        frame->Maximize(true);
        frame->Show(true);
        frame->finishStartUp();
        settle(200);
    }
    ~Window()
    {
        if (!closed())
            frame->Destroy();
        settle();
    }
    bool closed() { return wxTheApp->IsScheduledForDestruction(frame); }

    std::vector<std::vector<std::string>> menus;
    int chosen = wxID_NONE;
};

// A real click there, as a user gives it, and the time the window takes to answer.
void click(wxUIActionSimulator& sim, const wxPoint& at, int button = wxMOUSE_BTN_LEFT, int answerMs = 200)
{
    sim.MouseMove(at);
    settle(100);
    sim.MouseClick(button);
    settle(answerMs);
}

std::string cell(wxGrid* g, int row, int col)
{
    return utf8(g->GetCellValue(row, col));
}

std::vector<std::string> rowTexts(wxGrid* g, int row)
{
    std::vector<std::string> out;
    for (int c = 0; c < g->GetNumberCols(); ++c)
        out.push_back(cell(g, row, c));
    return out;
}

wxColour rgb(const Rgb& c)
{
    return wxColour(c.r, c.g, c.b);
}

}  // namespace

TEST(RegmapperWindow, GridsShowTheMapInEachViewAndSection)
{
    Window w;
    MainFrameProbe p(w.frame);
    wxGrid* g = p.grid();
    ASSERT_EQ(g->GetNumberRows(), 3);
    EXPECT_EQ(p.viewMode(), "COMPRESSED");
    EXPECT_EQ(rowTexts(g, 0), (std::vector<std::string>{"", "00000", "L0D0:PV", "FLOAT", "2", "Read", "---",
                                                         "Primary value"}));
    EXPECT_EQ(g->GetCellTextColour(0, 5), rgb(colour::readGreen));
    EXPECT_EQ(g->GetCellTextColour(0, 2), rgb(colour::lightGrey));
    EXPECT_EQ(rowTexts(g, 1)[0], "!!");
    EXPECT_EQ(g->GetCellTextColour(1, 0), rgb(colour::yellow));
    EXPECT_EQ(g->GetCellTextColour(1, 2), rgb(colour::red));
    EXPECT_EQ(rowTexts(g, 2)[4], "4");

    // The status strip follows the timer.
    p.tick();
    EXPECT_EQ(p.status().rfind("  WARNING : ", 0), 0u) << p.status();
    EXPECT_EQ(p.status(), w.frame->editor().updateErrorStatus().text);
    EXPECT_EQ(p.statusColour(), rgb(colour::yellow));

    p.tool(6039);  // EXPANDED
    EXPECT_EQ(p.viewMode(), "EXPANDED");
    ASSERT_EQ(g->GetNumberRows(), 7);
    EXPECT_EQ(rowTexts(g, 1), (std::vector<std::string>{"", "00001", ":", ":", ":", ":", ":", ":"}));
    EXPECT_EQ(g->GetCellTextColour(1, 2), rgb(colour::mutedBlue));
    p.tool(6039);  // ALL
    EXPECT_EQ(p.viewMode(), "ALL");
    ASSERT_EQ(g->GetNumberRows(), 65536);
    EXPECT_EQ(rowTexts(g, 65535), (std::vector<std::string>{"", "65535", "", "", "", "", "", ""}));
    EXPECT_EQ(g->GetCellTextColour(65535, 1), rgb(colour::darkGrey));

    p.tool(6036);  // the input section: empty
    EXPECT_EQ(g->GetNumberRows(), 65536);
    EXPECT_EQ(cell(g, 0, 2), "");
    p.tool(6039);  // back to COMPRESSED
    EXPECT_EQ(g->GetNumberRows(), 0);
    p.tool(6038);
    EXPECT_EQ(g->GetNumberRows(), 3);

    // The database grid and its filters.
    wxGrid* db = p.database();
    ASSERT_EQ(db->GetNumberRows(), 3);
    EXPECT_EQ(rowTexts(db, 0), (std::vector<std::string>{"L0D0:PV", "Float", "4", "PV", "Primary value", "0"}));
    EXPECT_EQ(db->GetColSize(5), 0);
    p.filter()->SetValue("tag");
    ASSERT_EQ(db->GetNumberRows(), 1);
    EXPECT_EQ(cell(db, 0, 0), "L0D0:TAG");
    EXPECT_TRUE(w.hook.allAnswered());
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(RegmapperWindow, TheSelectedRowsOfBothGridsReadWithAndWithoutTheFocus)
{
    Window w;
    MainFrameProbe p(w.frame);
    p.selectRows({0});
    guitest::expectSelectionReadable(p.grid(), 0, 2, screenshotDir, "modbus-selected-row");
    p.database()->SelectRow(0);
    guitest::expectSelectionReadable(p.database(), 0, 4, screenshotDir, "database-selected-row");
}

TEST(RegmapperWindow, MissingRegistryKeyEndsTheProgramAfterItsMessage)
{
    DialogHook* hook = nullptr;
    Window w(false);
    hook = &w.hook;
    ASSERT_EQ(hook->seen().size(), 1u);
    EXPECT_EQ(hook->seen()[0].title, "Alert - Program cannot continue");
    EXPECT_EQ(hook->seen()[0].message,
              "Cannot locate registry entries required by this program\n\nThis program cannot continue and will now "
              "terminate");
    EXPECT_TRUE(hook->seen()[0].style & wxICON_ERROR);
    EXPECT_EQ(w.exitCode, 0);
    EXPECT_FALSE(w.frame->installed());
}

// A cell shows the colour its register has now, whatever cell the grid looked up
// last. Batched, the grid draws nothing between the steps, as on a busy machine
// where the window is drawn later than the steps are taken.
TEST(RegmapperWindow, ACellsColourFollowsItsRegisterWhateverTheGridLookedUpLast)
{
    Window w;
    MainFrameProbe p(w.frame);
    p.selectRows({0});
    p.grid()->BeginBatch();
    EXPECT_NE(p.grid()->GetCellTextColour(0, 0), rgb(colour::red));
    p.tool(6040);  // lock
    EXPECT_EQ(cell(p.grid(), 0, 0), "L");
    EXPECT_EQ(p.grid()->GetCellTextColour(0, 0), rgb(colour::red));
    p.tool(6040);  // unlock
    EXPECT_EQ(cell(p.grid(), 0, 0), "");
    EXPECT_NE(p.grid()->GetCellTextColour(0, 0), rgb(colour::red));
    p.grid()->EndBatch();
}

TEST(RegmapperWindow, ExitAndTheWindowManagersCloseAskToSave)
{
    for (const bool yes : {false, true}) {
        for (const bool byWindowManager : {false, true}) {
            SCOPED_TRACE(std::string(yes ? "Yes" : "No") + (byWindowManager ? ", closed by the window manager" : ""));
            Window w;
            MainFrameProbe p(w.frame);
            p.selectRows({0});
            p.tool(6040);  // lock
            EXPECT_EQ(cell(p.grid(), 0, 0), "L");
            EXPECT_EQ(p.grid()->GetCellTextColour(0, 0), rgb(colour::red));
            w.hook.expect(DialogHook::button(yes ? wxID_YES : wxID_NO));
            if (byWindowManager)
                w.frame->Close();
            else
                p.tool(6017);
            ASSERT_EQ(w.hook.seen().size(), 1u);
            EXPECT_EQ(w.hook.seen()[0].message, "Save changes ?");
            EXPECT_TRUE(w.closed());
            const std::string saved = w.dir.read("_temp.mbd");
            if (yes)
                EXPECT_EQ(saved.rfind("HOLDING,00000,NONE,FLOAT,L0D0:PV,Primary value,2,LOCKED,OK\r\n", 0), 0u)
                    << saved;
            else
                EXPECT_EQ(saved, kMap);
        }
    }
}

TEST(RegmapperWindow, TheSaveQuestionShowsItsCaptionWhole)
{
    // The caption in a window wide enough for it, as the measure.
    wxFrame* roomy = new wxFrame(nullptr, wxID_ANY, wxT("Confirmation"), wxPoint(200, 200), wxSize(600, 200));
    roomy->Show();
    const int whole = guitest::captionWidthOnScreen("Confirmation", screenshotDir, "caption-in-a-wide-window.png");
    roomy->Destroy();
    ASSERT_GT(whole, 0);
    guitest::settleUntil([] { return guitest::visibleWindows(getpid(), "Confirmation").empty(); });

    Window w;
    MainFrameProbe p(w.frame);
    p.selectRows({0});
    p.tool(6040);  // lock: a change to save
    int shown = 0;
    w.hook.expect([&](wxDialog* d) {
        d->CallAfter([&] {
            shown = guitest::captionWidthOnScreen("Confirmation", screenshotDir, "save-question.png", whole);
            wxUIActionSimulator().Char(WXK_RETURN);  // Yes, as a user answers
        });
        return static_cast<int>(wxID_NONE);
    });
    p.tool(6017);  // Exit
    ASSERT_EQ(w.hook.seen().size(), 1u);
    EXPECT_EQ(w.hook.seen()[0].message, "Save changes ?");
    EXPECT_EQ(w.hook.seen()[0].title, "Confirmation");
    EXPECT_EQ(shown, whole);
    EXPECT_TRUE(w.closed());
}

TEST(RegmapperWindow, TheSearchAndReplaceDialogShowsItsTitleWhole)
{
    const std::string title = "Tagname Search and Replace";
    // The title in a window wide enough for it, as the measure.
    wxFrame* roomy = new wxFrame(nullptr, wxID_ANY, wx(title), wxPoint(200, 200), wxSize(800, 200));
    roomy->Show();
    const int whole = guitest::captionWidthOnScreen(title, screenshotDir, "caption-search-and-replace-wide.png");
    roomy->Destroy();
    ASSERT_GT(whole, 0);
    guitest::settleUntil([&] { return guitest::visibleWindows(getpid(), title).empty(); });

    Window w;
    MainFrameProbe p(w.frame);
    p.selectRows({0});
    int shown = 0;
    w.hook.expect([&](wxDialog* d) {
        d->CallAfter([&shown, &title, whole, d] {
            shown = guitest::captionWidthOnScreen(title, screenshotDir, "search-and-replace.png", whole);
            d->EndModal(wxID_CANCEL);
        });
        return static_cast<int>(wxID_NONE);
    });
    p.tool(6034);
    ASSERT_EQ(w.hook.seen().size(), 1u);
    EXPECT_EQ(w.hook.seen()[0].title, title);
    EXPECT_EQ(shown, whole);
}

TEST(RegmapperWindow, ASaveWithoutAMapFileKeepsTheWindowOpen)
{
    Window w(true, false);
    MainFrameProbe p(w.frame);
    p.tool(6039);
    p.tool(6039);  // ALL
    p.selectRows({4});
    p.tool(6040);
    w.hook.expect(DialogHook::button(wxID_YES));
    w.hook.expect(DialogHook::button(wxID_OK));
    w.frame->Close();
    ASSERT_EQ(w.hook.seen().size(), 3u);
    EXPECT_EQ(w.hook.seen()[2].message, MapEditor::kNoMapFile);
    EXPECT_FALSE(w.closed());
    w.hook.expect(DialogHook::button(wxID_NO));
    p.tool(6017);
    EXPECT_TRUE(w.closed());
}

TEST(RegmapperWindow, RegisterEditorShowsTheFieldsOfTheTypeAndTheRoom)
{
    Window w;
    MainFrameProbe p(w.frame);
    p.selectRows({2});  // the STRING at 10: 4 registers, free up to the end
    std::string title, shownString, shownDouble, shownInt16;
    w.hook.expect([&](wxDialog* d) {
        auto* editor = dynamic_cast<RegisterEditor*>(d);
        if (!editor)
            return static_cast<int>(wxID_CANCEL);
        DialogProbe e(editor);
        title = utf8(d->GetTitle());
        shownString = e.shown();
        EXPECT_EQ(e.lengthText(), "4");
        EXPECT_EQ(e.message(), "");
        EXPECT_EQ(e.okLabel(), "Ok");
        e.type("DOUBLE");
        shownDouble = e.shown();
        EXPECT_EQ(e.lengthText(), "4");
        e.type("INT16");
        shownInt16 = e.shown();
        e.type("NOTATYPE");
        EXPECT_EQ(e.lengthText(), "1");
        EXPECT_EQ(e.shown(), shownInt16);
        e.type("STRING");
        e.length("0");
        e.ok();  // refused: the message box, the dialog stays
        e.length("6");
        e.tagname("L0D0:TAG");
        return static_cast<int>(kIdOk);
    });
    w.hook.expect(DialogHook::button(wxID_OK));  // "String length must be greater than zero"
    p.tool(6033);
    EXPECT_EQ(title, "Holding register 00010");
    EXPECT_EQ(shownString, "100000");
    EXPECT_EQ(shownDouble, "011111");
    EXPECT_EQ(shownInt16, "011001");
    ASSERT_EQ(w.hook.seen().size(), 2u);
    EXPECT_EQ(w.hook.seen()[1].message, "String length must be greater than zero");
    EXPECT_EQ(cell(p.grid(), 2, 4), "6");
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(RegmapperWindow, TextsTheMapFileCannotHoldAreRefusedSayingWhy)
{
    Window w;
    MainFrameProbe p(w.frame);
    // The register editor keeps itself open over each text until it is corrected.
    p.selectRows({0});  // the FLOAT L0D0:PV at 0
    w.hook.expect([&](wxDialog* d) {
        DialogProbe e(dynamic_cast<RegisterEditor*>(d));
        e.tagname("L0D0:PV.1");
        e.write(false);
        e.ok();
        e.tagname("L0D0:PV");
        e.description("Flow {m3/h}");
        e.ok();
        e.tagname("L0D0:PV,SV");
        e.ok();
        e.tagname("L0D0:PV");
        e.write(true);
        e.description("Flow (m3/h}");
        return static_cast<int>(kIdOk);
    });
    for (int i = 0; i < 3; ++i)
        w.hook.expect(DialogHook::button(wxID_OK));
    p.tool(6033);
    ASSERT_EQ(w.hook.seen().size(), 4u);
    EXPECT_EQ(w.hook.seen()[1].message, "A tagname cannot hold \".\" (Write maps element 1)");
    EXPECT_EQ(w.hook.seen()[2].message, "A description cannot hold \"{\"");
    EXPECT_EQ(w.hook.seen()[3].message, "A tagname cannot hold \",\"");
    EXPECT_EQ(cell(p.grid(), 0, 2), "L0D0:PV");
    EXPECT_EQ(cell(p.grid(), 0, 5), "Write");
    EXPECT_EQ(cell(p.grid(), 0, 7), "Flow (m3/h}");

    // Search and replace changes nothing and says why.
    p.selectRows({2});  // the STRING L0D0:TAG at 10
    w.hook.expect([](wxDialog* d) {
        auto* s = dynamic_cast<TagSearchAndReplaceDialog*>(d);
        s->m_findText->SetValue("T");
        s->m_replaceText->SetValue("T.5");
        return static_cast<int>(wxID_OK);
    });
    w.hook.expect(DialogHook::button(wxID_OK));
    p.tool(6034);
    ASSERT_EQ(w.hook.seen().size(), 6u);
    EXPECT_EQ(w.hook.seen()[5].message, "A tagname cannot hold \".\" (Write maps element 1)");
    EXPECT_EQ(cell(p.grid(), 2, 2), "L0D0:TAG");
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(RegmapperWindow, TheRegisterEditorsRefusalShowsItsCaption)
{
    wxFrame* roomy = new wxFrame(nullptr, wxID_ANY, wxT("Message"), wxPoint(200, 200), wxSize(600, 200));
    roomy->Show();
    const int whole = guitest::captionWidthOnScreen("Message", screenshotDir, "caption-message-wide.png");
    roomy->Destroy();
    ASSERT_GT(whole, 0);
    guitest::settleUntil([] { return guitest::visibleWindows(getpid(), "Message").empty(); });

    Window w;
    MainFrameProbe p(w.frame);
    p.selectRows({0});
    w.hook.expect([&](wxDialog* d) {
        DialogProbe e(dynamic_cast<RegisterEditor*>(d));
        e.tagname("L0D0:PV,SV");
        e.ok();
        return static_cast<int>(wxID_CANCEL);
    });
    int shown = 0;
    w.hook.expect([&](wxDialog* d) {
        d->CallAfter([&] {
            shown = guitest::captionWidthOnScreen("Message", screenshotDir, "refusal-message.png", whole);
            wxUIActionSimulator().Char(WXK_RETURN);  // OK, as a user answers
        });
        return static_cast<int>(wxID_NONE);
    });
    p.tool(6033);
    ASSERT_EQ(w.hook.seen().size(), 2u);
    EXPECT_EQ(w.hook.seen()[1].message, "A tagname cannot hold \",\"");
    EXPECT_EQ(w.hook.seen()[1].title, "Message");
    EXPECT_EQ(shown, whole);
}

TEST(RegmapperWindow, RegisterEditorJudgesTheLengthAgainstTheRoom)
{
    Window w;
    MainFrameProbe p(w.frame);
    // A locked free register at 20: the STRING at 10 may grow to 10 registers by a
    // shove (up to the lock) and no further.
    p.tool(6039);
    p.tool(6039);  // ALL
    p.selectRows({20});
    p.tool(6040);
    p.tool(6039);  // COMPRESSED again
    ASSERT_EQ(p.viewMode(), "COMPRESSED");
    p.selectRows({2});
    std::vector<std::tuple<std::string, std::string, bool>> seen;
    w.hook.expect([&](wxDialog* d) {
        DialogProbe e(dynamic_cast<RegisterEditor*>(d));
        for (const char* length : {"4", "10", "11"}) {
            e.length(length);
            seen.emplace_back(e.message(), e.okLabel(), e.okShown());
        }
        return static_cast<int>(wxID_CANCEL);
    });
    p.tool(6033);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_tuple(std::string(""), std::string("Ok"), true));
    EXPECT_EQ(seen[1], std::make_tuple(std::string(""), std::string("Ok"), true));
    EXPECT_EQ(seen[2], std::make_tuple(std::string(RegisterEditorRules::kNoRoom), std::string("Ok"), false));
}

TEST(RegmapperWindow, SettingsSearchAndReplaceAndHelp)
{
    Window w;
    MainFrameProbe p(w.frame);
    // Settings: the Numeric words default came from /s 4; Cancel keeps, Ok takes.
    std::vector<bool> shown;
    w.hook.expect([&](wxDialog* d) {
        auto* s = dynamic_cast<SettingsDialog*>(d);
        for (wxCheckBox* b : s->boxes())
            shown.push_back(b->IsShown() && b->IsEnabled());
        s->m_intSwapBytesCheck->SetValue(true);
        return static_cast<int>(wxID_CANCEL);
    });
    p.tool(6021);
    EXPECT_EQ(shown, (std::vector<bool>{true, true, false, true, false, false}));
    EXPECT_EQ(w.frame->editor().defaultSwaps, (DefaultSwaps{0, 0, 0, 0, 1, 0}));
    w.hook.expect([&](wxDialog* d) {
        auto* s = dynamic_cast<SettingsDialog*>(d);
        EXPECT_TRUE(s->m_floatSwapWordsCheck->GetValue());
        s->m_intSwapBytesCheck->SetValue(true);
        s->m_floatSwapWordsCheck->SetValue(false);
        return static_cast<int>(wxID_OK);
    });
    p.tool(6021);
    EXPECT_EQ(w.frame->editor().defaultSwaps, (DefaultSwaps{1, 0, 0, 0, 0, 0}));

    // Search and replace over the selected rows.
    p.selectRows({0, 2});
    w.hook.expect([](wxDialog* d) {
        auto* s = dynamic_cast<TagSearchAndReplaceDialog*>(d);
        s->m_findText->SetValue("L0D0");
        s->m_replaceText->SetValue("L1D3");
        return static_cast<int>(wxID_OK);
    });
    p.tool(6034);
    EXPECT_EQ(w.hook.seen().back().title, "Tagname Search and Replace");
    EXPECT_EQ(cell(p.grid(), 0, 2), "L1D3:PV");
    EXPECT_EQ(cell(p.grid(), 2, 2), "L1D3:TAG");

    // Help: a chosen document opens through the desktop's opener; Cancel opens nothing.
    w.hook.expect(DialogHook::button(wxID_CANCEL));
    p.tool(6019);
    EXPECT_TRUE(w.tools.runs.empty());
    EXPECT_EQ(w.hook.seen().back().message, "Select a document");
    EXPECT_EQ(w.hook.seen().back().directory, w.dir.path() + "inst/gatewaysetup/DOCUMENTATION");
    std::filesystem::create_directories(w.dir.path() + "inst/gatewaysetup/DOCUMENTATION");
    w.dir.write("inst/gatewaysetup/DOCUMENTATION/Guide.pdf", "%PDF-1.4\n");
    w.hook.expect(DialogHook::file(w.dir.path() + "inst/gatewaysetup/DOCUMENTATION/Guide.pdf"));
    p.tool(6019);
    ASSERT_EQ(w.tools.runs.size(), 1u);
    EXPECT_EQ(w.tools.runs[0].program, "xdg-open");
    EXPECT_EQ(w.tools.runs[0].args,
              (std::vector<std::string>{w.dir.path() + "inst/gatewaysetup/DOCUMENTATION/Guide.pdf"}));
}

TEST(RegmapperWindow, RealKeysCopyAndPasteAndARightClickKeepsTheSelection)
{
    Window w;
    MainFrameProbe p(w.frame);
    wxGrid* g = p.grid();
    wxUIActionSimulator sim;
    w.frame->Raise();
    settle(300);

    click(sim, p.cellOnScreen(g, 0, 2));
    ASSERT_EQ(p.selectedRows(), (std::vector<int>{0}));
    sim.Char('c', wxMOD_CONTROL);
    settle(200);
    sim.Char(' ');  // EXPANDED
    settle(200);
    sim.Char(' ');  // ALL
    settle(200);
    ASSERT_EQ(p.viewMode(), "ALL");
    click(sim, p.cellOnScreen(g, 20, 2));
    ASSERT_EQ(p.selectedRows(), (std::vector<int>{20}));
    sim.Char('v', wxMOD_CONTROL);
    settle(300);
    EXPECT_EQ(rowTexts(g, 20)[2], "L0D0:PV");
    EXPECT_EQ(rowTexts(g, 21)[2], ":");
    // The paste made the rows again: none is selected, and a second Ctrl+V pastes
    // nothing.
    EXPECT_TRUE(p.selectedRows().empty());
    sim.Char('v', wxMOD_CONTROL);
    settle(300);
    EXPECT_EQ(rowTexts(g, 22)[2], "");
    EXPECT_EQ(w.frame->editor().space.at(HOLDING, 22).Used, 0);

    // A right click on another row opens the menu and leaves the selection.
    click(sim, p.cellOnScreen(g, 20, 2));
    const std::vector<int> before = p.selectedRows();
    ASSERT_EQ(before, (std::vector<int>{20}));
    click(sim, p.cellOnScreen(g, 30, 2), wxMOUSE_BTN_RIGHT, 300);
    ASSERT_EQ(w.menus.size(), 1u);
    EXPECT_EQ(w.menus[0], (std::vector<std::string>{"Cut\tCtrl+X", "Copy\tCtrl+C", "Paste\tCtrl+V",
                                                     "Append\tCtrl+B", "Delete\tDel", "", "Edit",
                                                     "Tagname substitution", "Compress", "", "Lock / Unlock"}));
    EXPECT_EQ(p.selectedRows(), before);

    // A menu item chosen reaches its operation: Lock / Unlock on the selected rows.
    w.chosen = 6011;
    click(sim, p.cellOnScreen(g, 20, 2), wxMOUSE_BTN_RIGHT, 300);
    EXPECT_EQ(cell(g, 20, 0), "L");
    EXPECT_EQ(w.hook.unexpected(), 0);
}

TEST(RegmapperWindow, ADoubleClickEditsTheRowsObject)
{
    Window w;
    MainFrameProbe p(w.frame);
    wxUIActionSimulator sim;
    w.frame->Raise();
    settle(300);
    w.hook.expect(DialogHook::button(wxID_CANCEL));
    sim.MouseMove(p.cellOnScreen(p.grid(), 2, 3));
    settle(100);
    sim.MouseDblClick();
    settle(300);
    ASSERT_EQ(w.hook.seen().size(), 1u);
    EXPECT_EQ(w.hook.seen()[0].title, "Holding register 00010");
    EXPECT_EQ(cell(p.grid(), 2, 4), "4");  // cancelled: nothing changed
}

TEST(RegmapperWindow, Screenshots)
{
    Window w;
    MainFrameProbe p(w.frame);
    settle(300);
    screenshot("main-window-compressed.png");
    p.tool(6039);
    settle(300);
    screenshot("main-window-expanded.png");
    p.tool(6039);
    p.tool(6039);

    // The register editor on the STRING with the move-down warning.
    p.selectRows({2});
    wxTimer timer;
    bool editorShot = false;
    w.hook.expect([&](wxDialog* d) {
        DialogProbe(dynamic_cast<RegisterEditor*>(d)).length("40");
        return photographed(timer, "register-editor.png", wxID_CANCEL, editorShot)(d);
    });
    w.frame->editor().space.placeObject(HOLDING, 30, 1, w.frame->editor().space.at(HOLDING, 0));  // a shove is needed
    w.frame->FillModbusGrid();
    p.selectRows({2});
    p.tool(6033);
    EXPECT_TRUE(editorShot);

    // The byte-swap picture, against the right of the primary display.
    wxTimer helpTimer;
    bool helpShot = false;
    wxRect placed;
    w.hook.expect([&](wxDialog* d) {
        placed = d->GetRect();
        return photographed(helpTimer, "byteswap-help.png", wxID_OK, helpShot)(d);
    });
    ShowByteSwapHelp("png_help_byteswap");
    EXPECT_TRUE(helpShot);
    const wxRect display = wxDisplay(0u).GetGeometry();
    EXPECT_EQ(placed.x, display.width - placed.width - 40);
    for (const char* name : {"main-window-compressed.png", "main-window-expanded.png", "register-editor.png",
                             "byteswap-help.png"})
        EXPECT_TRUE(std::filesystem::exists(screenshotDir + "/" + name)) << name;
}

TEST(RegmapperWindow, AfterTheLockToolTheGridHasTheKeys)
{
    Window w;
    MainFrameProbe p(w.frame);
    wxGrid* g = p.grid();
    wxUIActionSimulator sim;
    w.frame->Raise();
    settle(300);
    click(sim, p.cellOnScreen(g, 0, 2));
    ASSERT_EQ(p.selectedRows(), (std::vector<int>{0}));
    p.showEveryModbusTool();
    click(sim, p.toolOnScreen(6040), wxMOUSE_BTN_LEFT, 300);
    EXPECT_EQ(cell(g, 0, 0), "L");
    EXPECT_EQ(p.selectedRows(), (std::vector<int>{0}));
    // Space is the grid's (the view cycle), not the tool's (a second lock toggle).
    sim.Char(' ');
    settle(300);
    EXPECT_EQ(p.viewMode(), "EXPANDED");
    EXPECT_EQ(cell(g, 0, 0), "L");
    EXPECT_TRUE(w.frame->editor().space.at(HOLDING, 0).Locked);
}

TEST(RegmapperWindow, ExportOpensInTheDocumentsFolderOverTheMainWindow)
{
    Window w;
    MainFrameProbe p(w.frame);
    w.hook.expect(DialogHook::button(wxID_CANCEL));
    p.tool(6016);
    ASSERT_EQ(w.hook.seen().size(), 1u);
    const DialogHook::Seen& seen = w.hook.seen()[0];
    EXPECT_EQ(seen.message, "Export map as CSV or Text file");
    EXPECT_EQ(seen.directory, utf8(wxStandardPaths::Get().GetAppDocumentsDir()));
    EXPECT_NE(seen.directory, utf8(wxGetCwd()));
    EXPECT_EQ(seen.filename, "data.csv");
    EXPECT_EQ(seen.wildcard, "CSV files (*.csv)|*.csv|Text files (*.txt)|*.txt");
    EXPECT_EQ(seen.parent, w.frame);

    // Help's document chooser has the main window as its parent too.
    w.hook.expect(DialogHook::button(wxID_CANCEL));
    p.tool(6019);
    ASSERT_EQ(w.hook.seen().size(), 2u);
    EXPECT_EQ(w.hook.seen()[1].parent, w.frame);
    EXPECT_EQ(w.hook.unexpected(), 0);
}

namespace {

// The shown controls of a window that are cut (smaller than their best size) or lie
// outside its client area, as "label: why".
std::vector<std::string> cutOff(wxWindow* window)
{
    std::vector<std::string> cut;
    const wxSize client = window->GetClientSize();
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown())
            continue;
        const wxRect r = child->GetRect();
        const wxSize best = child->GetBestSize();
        const std::string name = utf8(child->GetLabel()) + " (" + utf8(child->GetClassInfo()->GetClassName()) + ")";
        if (r.x < 0 || r.y < 0 || r.GetRight() >= client.x || r.GetBottom() >= client.y)
            cut.push_back(name + ": outside");
        if (r.width < best.x || r.height < best.y)
            cut.push_back(name + ": " + std::to_string(r.width) + "x" + std::to_string(r.height) + " of " +
                          std::to_string(best.x) + "x" + std::to_string(best.y));
    }
    return cut;
}

}  // namespace

TEST(RegmapperWindow, RegisterEditorShowsEveryLabelControlAndMessageWhole)
{
    Window w;
    MainFrameProbe p(w.frame);
    // An object at 30: the STRING at 10 has 20 registers of room without a shove.
    w.frame->editor().space.placeObject(HOLDING, 30, 1, w.frame->editor().space.at(HOLDING, 0));
    w.frame->FillModbusGrid();
    struct Case {
        const char* type;
        const char* length;
        const char* message;
    } cases[] = {
        {"INT16", nullptr, ""},
        {"INT32", nullptr, ""},
        {"FLOAT", nullptr, ""},
        {"DOUBLE", nullptr, ""},
        {"STRING", "4", ""},
        {"STRING", "40", RegisterEditorRules::kMoveDown},
        {"STRING", "70000", RegisterEditorRules::kNoRoom},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("register-editor-") + c.type + (c.length ? std::string("-") + c.length : "");
        SCOPED_TRACE(name);
        wxTimer timer;
        bool shot = false;
        std::vector<std::string> cut;
        std::string message;
        w.hook.expect([&](wxDialog* d) {
            DialogProbe e(dynamic_cast<RegisterEditor*>(d));
            e.type(c.type);
            if (c.length)
                e.length(c.length);
            message = e.message();
            return photographed(timer, name + ".png", wxID_CANCEL, shot, [&cut, d] { cut = cutOff(d); })(d);
        });
        p.selectRows({2});
        p.tool(6033);
        EXPECT_TRUE(shot);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(cut, std::vector<std::string>{});
    }
}

TEST(RegmapperWindow, SettingsShowItsTitleAndControlsWhole)
{
    Window w;
    wxTimer timer;
    bool shot = false;
    std::vector<std::string> cut;
    wxColour title, background;
    w.hook.expect([&](wxDialog* d) {
        auto* s = dynamic_cast<SettingsDialog*>(d);
        title = s->m_settingsTitle->GetForegroundColour();
        background = s->GetBackgroundColour();
        return photographed(timer, "settings.png", wxID_CANCEL, shot, [&cut, d] { cut = cutOff(d); })(d);
    });
    MainFrameProbe(w.frame).tool(6021);
    EXPECT_TRUE(shot);
    EXPECT_EQ(cut, std::vector<std::string>{});
    // Readable: a contrast of 4.5 to 1 at least against the dialog.
    EXPECT_GE(contrastRatio(title, background), 4.5) << utf8(title.GetAsString()) << " on "
                                                     << utf8(background.GetAsString());
    EXPECT_DOUBLE_EQ(contrastRatio(*wxBLACK, *wxWHITE), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(background, background), 1.0);
}

TEST(RegmapperWindow, TheSashAndTheColumnsFitTheWindowsRealSize)
{
    Window w;
    MainFrameProbe p(w.frame);
    const wxRect area = wxDisplay(0u).GetClientArea();
    // The window manager maximises the window in its own time.
    ASSERT_TRUE(guitest::settleUntil([&] { return w.frame->GetSize().x >= area.width - 20; }))
        << w.frame->GetSize().x << " of " << area.width;
    settle(300);
    wxSplitterWindow* s = p.splitter();
    EXPECT_NEAR(s->GetSashPosition(), s->GetSize().x / 2, 2) << "splitter " << s->GetSize().x;
    // The Description columns reach the grids' edges, less the room of a scroll bar.
    for (wxGrid* g : {p.grid(), p.database()}) {
        int columns = 0;
        for (int c = 0; c < g->GetNumberCols(); ++c)
            columns += g->GetColSize(c);
        EXPECT_EQ(columns, g->GetSize().x - 20) << "grid " << g->GetSize().x;
    }
    // Every heading shows its whole text.
    for (size_t c = 0; c < 7; ++c)
        EXPECT_GE(p.modbusHeading(c)->GetSize().x, p.modbusHeading(c)->GetBestSize().x)
            << utf8(p.modbusHeading(c)->GetLabel());
    for (size_t c = 0; c < 4; ++c)
        EXPECT_GE(p.databaseHeading(c)->GetSize().x, p.databaseHeading(c)->GetBestSize().x)
            << utf8(p.databaseHeading(c)->GetLabel());
    screenshot("main-window-maximised.png");
}
