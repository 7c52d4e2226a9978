#include "ScreenPixels.h"

#include <gtest/gtest.h>

#include <wx/grid.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <tuple>
#include <vector>

#include "Contrast.h"
#include "GuiTest.h"
#include "WxContrast.h"

namespace guitest {

namespace {

using Rgb = std::tuple<unsigned char, unsigned char, unsigned char>;

Rgb pixel(const wxImage& image, int x, int y)
{
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

wxColour colourOf(const Rgb& c)
{
    return wxColour(std::get<0>(c), std::get<1>(c), std::get<2>(c));
}

wxRect onImage(const wxImage& image, const wxRect& area)
{
    return area.Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
}

bool isGround(const wxImage& image, int x, int y, const wxColour& ground)
{
    return colourOf(pixel(image, x, y)) == ground;
}

}  // namespace

wxImage screenImage(const std::string& directory, const std::string& name)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    screenshot(directory, name);
    wxImage image;
    EXPECT_TRUE(image.LoadFile(directory + "/" + name, wxBITMAP_TYPE_PNG)) << name;
    return image;
}

TextLook textLook(const wxImage& screen, const wxRect& area)
{
    std::map<Rgb, int> counts;
    const wxRect r = onImage(screen, area);
    for (int y = r.GetTop(); y <= r.GetBottom(); ++y)
        for (int x = r.GetLeft(); x <= r.GetRight(); ++x)
            ++counts[pixel(screen, x, y)];
    TextLook look;
    if (counts.empty())
        return look;
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    look.ground = colourOf(most->first);
    look.text = look.ground;
    for (const auto& [colour, count] : counts) {
        const double contrast = contrastRatio(colourOf(colour), look.ground);
        if (count >= 2 && contrast > look.contrast) {
            look.text = colourOf(colour);
            look.contrast = contrast;
        }
    }
    return look;
}

InkSpan inkColumns(const wxImage& screen, const wxRect& area, const wxColour& ground)
{
    InkSpan span;
    const wxRect r = onImage(screen, area);
    for (int x = r.GetLeft(); x <= r.GetRight(); ++x)
        for (int y = r.GetTop(); y <= r.GetBottom(); ++y)
            if (!isGround(screen, x, y, ground)) {
                if (span.first < 0)
                    span.first = x;
                span.last = x;
                break;
            }
    return span;
}

InkSpan inkRunAt(const wxImage& screen, const wxRect& area, int at, int gap)
{
    const wxRect r = onImage(screen, area);
    InkSpan span;
    if (r.IsEmpty() || at < r.GetLeft() || at > r.GetRight())
        return span;
    std::vector<wxColour> grounds;
    for (int y = r.GetTop(); y <= r.GetBottom(); ++y)
        grounds.push_back(textLook(screen, wxRect(r.GetLeft(), y, r.width, 1)).ground);
    const auto inked = [&](int x) {
        for (int y = r.GetTop(); y <= r.GetBottom(); ++y)
            if (!isGround(screen, x, y, grounds[static_cast<size_t>(y - r.GetTop())]))
                return true;
        return false;
    };
    // The last inked column from `from` on in the direction of `step` before a gap.
    const auto reach = [&](int from, int step) {
        int last = from;
        for (int x = from, blank = 0; x >= r.GetLeft() && x <= r.GetRight() && blank <= gap; x += step) {
            if (inked(x)) {
                last = x;
                blank = 0;
            } else {
                ++blank;
            }
        }
        return last;
    };
    // The column asked for may fall between two words.
    for (int d = 0; d <= gap; ++d)
        for (int x : {at - d, at + d})
            if (x >= r.GetLeft() && x <= r.GetRight() && inked(x)) {
                span.first = reach(x, -1);
                span.last = reach(x, +1);
                return span;
            }
    return span;
}

int captionWidthOnScreen(const std::string& title, const std::string& directory, const std::string& name, int awaited)
{
    // Looked for while the toolkit runs: the window is this program's own.
    std::string window;
    settleUntil(
        [&] {
            const std::vector<std::string> found = visibleWindows(getpid(), title);
            if (!found.empty())
                window = found.front();
            return !found.empty();
        },
        loadedMachineWaitMs);
    if (window.empty())
        return 0;
    // A window of this process's toolkit is measured once the screen shows it at the
    // size the toolkit gave it last: a dialog that grows when it is shown reaches
    // the screen at its first size, and on a busy machine two screenshots may agree
    // on that before the new size comes.
    const wxTopLevelWindow* own = nullptr;
    const std::regex whole(title);
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* t = dynamic_cast<wxTopLevelWindow*>(w); t != nullptr && t->IsShown() &&
                                                           std::regex_match(t->GetTitle().utf8_string(), whole))
            own = t;
    const auto sizeShown = [&window, own] {
        if (own == nullptr)
            return true;
        const ScreenRect inside = windowRect(window);
        const wxSize size = own->GetClientSize();
        return inside.width == size.GetWidth() && inside.height == size.GetHeight();
    };
    // The title bar: the frame's top, above the window's inside.
    const auto titleBar = [&window] {
        const ScreenRect inside = windowRect(window);
        const FrameExtents frame = frameExtents(window);
        return wxRect(inside.x - frame.left, inside.y - frame.top + 1, inside.width + frame.left + frame.right,
                      frame.top - 2);
    };
    if (!settleUntil([&] { return activeWindow() == window && titleBar().height > 4 && sizeShown(); }))
        return 0;
    int width = -1, previous = -2;
    settleUntil(
        [&] {
            previous = width;
            const wxRect bar = titleBar();
            width = inkRunAt(screenImage(directory, name), bar, bar.x + bar.width / 2, 5).width();
            return width > 0 && (awaited > 0 ? width == awaited : width == previous);
        },
        loadedMachineWaitMs);
    return std::max(width, 0);
}

wxRect cellOnScreen(wxGrid* grid, int row, int col)
{
    const wxRect cell = grid->CellToRect(row, col);
    const wxPoint origin = grid->GetGridWindow()->ClientToScreen(grid->CalcScrolledPosition(cell.GetPosition()));
    return wxRect(origin, cell.GetSize()).Deflate(3);
}

namespace {

// The cell's look once a screenshot shows it on that ground; the last one taken
// when none did within the time.
TextLook lookOnGround(wxGrid* grid, int row, int col, const wxColour& ground, const std::string& directory,
                      const std::string& name)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(loadedMachineWaitMs);
    TextLook look;
    do {
        // A page shown just now scrolls its grid only once it is laid out.
        grid->MakeCellVisible(row, col);
        settle(100);
        look = textLook(screenImage(directory, name), cellOnScreen(grid, row, col));
    } while (look.ground != ground && std::chrono::steady_clock::now() < until);
    return look;
}

}  // namespace

void expectSelectionReadable(wxGrid* grid, int row, int col, const std::string& directory, const std::string& name)
{
    ASSERT_TRUE(grid->IsInSelection(row, col)) << name;
    const auto expectReadable = [&](bool focused, const wxColour& ground) {
        const std::string state = focused ? "focused" : "unfocused";
        const TextLook look = lookOnGround(grid, row, col, ground, directory, name + "-" + state + ".png");
        const wxRect cell = cellOnScreen(grid, row, col);
        EXPECT_EQ(grid->HasFocus(), focused) << name;
        EXPECT_EQ(look.ground, ground) << name << ", " << state << ": the cell at " << cell.x << "," << cell.y << " "
                                       << cell.width << "x" << cell.height << " shows "
                                       << look.ground.GetAsString();
        EXPECT_GE(look.contrast, platform::readableContrast)
            << name << ", " << state << ": " << look.text.GetAsString() << " on " << look.ground.GetAsString();
    };
    // In the cells, as a click there puts it: the toolkit repaints the selection
    // when they gain or lose the focus.
    ASSERT_TRUE(focusOn(grid->GetGridWindow())) << name;
    expectReadable(true, grid->GetSelectionBackground());
    FocusElsewhere elsewhere;
    ASSERT_TRUE(elsewhere.taken()) << name;
    expectReadable(false, wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
}

}  // namespace guitest
