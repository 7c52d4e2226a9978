#include "WxFit.h"

#include <wx/display.h>
#include <wx/grid.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace {

// Room a cell or a label keeps around its text.
constexpr int textPadding = 12;

}  // namespace

int gridTextWidth(const wxGrid* grid, const wxString& text, const wxFont& font)
{
    int width = 0, height = 0;
    grid->GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
    return width + textPadding;
}

wxSize widenedSize(const wxWindow* window, int extra)
{
    wxSize size = window->GetSize();
    size.x = std::min(size.x + std::max(extra, 0), std::max(size.x, wxDisplay(window).GetClientArea().GetWidth()));
    return size;
}

int captionWidth(const wxTopLevelWindow* window)
{
    const wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
    int width = 0, height = 0;
    window->GetTextExtent(window->GetTitle(), &width, &height, nullptr, nullptr, &bold);
    return width + 4 * 2 * height;
}
