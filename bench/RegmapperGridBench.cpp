// regmapper's register grid with 65,536 rows: showing them, scrolling the grid
// from the first row to the last a page at a time (each page painted), and
// Ctrl+A then Ctrl+C through the window's key handler; against the toolkit's own
// grid holding the same 65,536 rows as cells (its select-all, then the rows' texts
// gathered as a copy does). Each side runs in a process of its own, first on one
// pinned CPU, then on all, and the CPU time of each phase is printed beside its
// wall time. It needs a display: run it under xvfb-run.
//   xvfb-run -a build/bench/regmapper_grid_bench

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/init.h>

#include <time.h>

#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "MainFrame.h"
#include "PcLayerFakes.h"
#include "TestSupport.h"
#include "WxUserDialogs.h"

namespace {

constexpr int kRows = 65536;

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void startToolkit()
{
    wxApp::SetInstance(new BenchApp);
    static int argc = 1;
    static char name[] = "regmapper_grid_bench";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "no display: run it under xvfb-run\n");
        _exit(1);
    }
    wxTheApp->CallOnInit();
}

// Phases: [0] wall, [1] CPU of each, in extra: fill 0/1, scroll 2/3, copy 4/5.
struct Phase {
    bench::Clock::time_point wall = bench::Clock::now();
    double cpu = cpuNow();
    void end(bench::CaseResult& r, int slot)
    {
        r.extra[slot] = bench::secondsSince(wall);
        r.extra[slot + 1] = cpuNow() - cpu;
    }
};

int scrollEndToEnd(wxGrid* grid)
{
    const int page = std::max(1, grid->GetGridWindow()->GetClientSize().y / grid->GetDefaultRowSize());
    int pages = 0;
    for (int row = 0; row < grid->GetNumberRows(); row += page, ++pages) {
        grid->Scroll(0, row);
        grid->Update();
    }
    return pages;
}

void sendKey(wxGrid* grid, int key)
{
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = key;
    event.SetControlDown(true);
    event.SetEventObject(grid);
    grid->ProcessWindowEvent(event);
}

}  // namespace

// The bench reaches the window's register grid as the window tests do.
class MainFrameProbe {
public:
    static wxGrid* grid(MainFrame* f) { return f->m_modbusGrid; }
};

namespace {

void regmapperCase(bench::CaseResult& r)
{
    testsupport::TempDir dir;
    std::string map;
    char line[96];
    for (int a = 0; a < kRows; ++a) {
        std::snprintf(line, sizeof line, "HOLDING,%05d,NONE,INT16,L0D0:T%d,Register %d,1\r\n", a, a, a);
        map += line;
    }
    dir.write("_temp.mbd", map);
    dir.write("_temp.json", R"({"structure": [{"lable": "Gateway", "dbprefix": ""}], "database": []})");
    startToolkit();
    static FakeTools tools;
    static WxUserDialogs dialogs;
    static RegistryFile registry = RegistryFile::fromLines(
        {"[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]", "Path=" + dir.path()});
    MainFrameServices services;
    services.registry = &registry;
    services.dialogs = &dialogs;
    services.tools = &tools;
    services.commandLine.jsonPath = dir.file("_temp.json");
    services.commandLine.modbusPath = dir.file("_temp.mbd");
    services.exitProcess = [](int) {};
    auto* frame = new MainFrame(services);
    frame->SetSize(1280, 1000);
    frame->Show();
    wxTheApp->Yield(true);
    wxGrid* grid = MainFrameProbe::grid(frame);

    Phase fill;
    frame->editor().viewMode = regmapper::VIEW_ALL;
    frame->editor().fillModbusGrid(0);
    frame->FillModbusGrid();
    grid->Update();
    fill.end(r, 0);
    Phase scroll;
    r.operations = scrollEndToEnd(grid);
    scroll.end(r, 2);
    Phase copy;
    sendKey(grid, 'A');
    sendKey(grid, 'C');
    copy.end(r, 4);
    if (frame->editor().clipboard.size() != static_cast<size_t>(kRows)) {
        std::fprintf(stderr, "the copy took %zu registers\n", frame->editor().clipboard.size());
        _exit(1);
    }
}

void toolkitGridCase(bench::CaseResult& r)
{
    startToolkit();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "peer", wxDefaultPosition, wxSize(1280, 1000));
    auto* grid = new wxGrid(frame, wxID_ANY);
    grid->SetDefaultRowSize(25, true);
    grid->SetScrollLineY(25);
    frame->Show();
    wxTheApp->Yield(true);

    Phase fill;
    grid->BeginBatch();
    grid->CreateGrid(kRows, 8, wxGrid::wxGridSelectRows);
    char text[32];
    for (int row = 0; row < kRows; ++row) {
        std::snprintf(text, sizeof text, "%05d", row);
        grid->SetCellValue(row, 1, text);
        grid->SetCellValue(row, 2, wxString::Format("L0D0:T%d", row));
        grid->SetCellValue(row, 3, "INT16");
        grid->SetCellValue(row, 4, "1");
        grid->SetCellValue(row, 5, "Read");
        grid->SetCellTextColour(row, 5, wxColour(217, 255, 0));
        grid->SetCellValue(row, 6, "---");
        grid->SetCellValue(row, 7, wxString::Format("Register %d", row));
    }
    grid->EndBatch();
    grid->Update();
    fill.end(r, 0);
    Phase scroll;
    r.operations = scrollEndToEnd(grid);
    scroll.end(r, 2);
    Phase copy;
    grid->SelectAll();
    wxString copied;
    for (const wxGridBlockCoords& block : grid->GetSelectedRowBlocks())
        for (int row = block.GetTopRow(); row <= block.GetBottomRow(); ++row)
            for (int col = 0; col < 8; ++col)
                copied << grid->GetCellValue(row, col) << (col == 7 ? '\n' : '\t');
    copy.end(r, 4);
    if (copied.empty())
        _exit(1);
}

}  // namespace

int main()
{
    std::printf("65,536 rows: show, scroll end to end a page at a time, select all and copy\n");
    for (const bench::CpuPlan& plan : bench::cpuPlans()) {
        const bench::CaseResult ours = bench::runCase(plan.server, regmapperCase);
        const bench::CaseResult peer = bench::runCase(plan.server, toolkitGridCase);
        std::printf("\n[%s]\n%-34s %12s %12s %12s %12s\n", plan.label.c_str(), "", "wall ms", "CPU ms",
                    "peer wall ms", "ratio wall");
        const char* names[3] = {"show 65,536 rows", "scroll, per page", "select all + copy"};
        for (int i = 0; i < 3; ++i) {
            const double perOp = i == 1 ? ours.operations : 1;
            const double peerPerOp = i == 1 ? peer.operations : 1;
            const double w = ours.extra[2 * i] * 1000 / perOp, c = ours.extra[2 * i + 1] * 1000 / perOp;
            const double pw = peer.extra[2 * i] * 1000 / peerPerOp;
            std::printf("%-34s %12.3f %12.3f %12.3f %12.2f\n", names[i], w, c, pw, pw > 0 ? w / pw : 0.0);
        }
        std::printf("pages scrolled: %.0f (peer %.0f); process CPU s: %.2f (peer %.2f)\n", ours.operations,
                    peer.operations, ours.cpuSeconds, peer.cpuSeconds);
    }
    return 0;
}
