// The device grid's selected row, measured on screenshots: its text reads on the
// selection with the focus in the grid and with the focus in another window.

#include <gtest/gtest.h>

#include <wx/app.h>

#include "GuiTest.h"
#include "MainFrame.h"
#include "ScreenPixels.h"
#include "WxUserDialogs.h"

namespace {

wxGrid* gridIn(wxWindow* window)
{
    if (auto* grid = dynamic_cast<wxGrid*>(window))
        return grid;
    for (wxWindow* child : window->GetChildren())
        if (wxGrid* grid = gridIn(child))
            return grid;
    return nullptr;
}

TEST(NetlocatorWindow, TheSelectedRowReadsWithAndWithoutTheFocus)
{
    WindowsOffToolRunner tools;
    WxUserDialogs dialogs;
    MainFrame* frame = new MainFrame(tools, dialogs, [](int) {});
    frame->Show(true);
    wxGrid* grid = gridIn(frame);
    ASSERT_NE(grid, nullptr);
    const char* const found[] = {"KV3-LAB", "00:1A:2B:00:00:01", "192.168.1.20", "255.255.255.0",
                                 "192.168.1.1", "192.168.1.1", "Enabled"};
    for (int col = 0; col < 7; ++col)
        grid->SetCellValue(0, col, wxString::FromUTF8(found[col]));
    grid->SelectRow(0);
    guitest::expectSelectionReadable(grid, 0, 2, NL_SCREENSHOT_DIR, "netlocator-selected-row");
    frame->Destroy();
    guitest::settle(100);
}

}  // namespace
