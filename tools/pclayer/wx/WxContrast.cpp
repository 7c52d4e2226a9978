#include "WxContrast.h"

#include <wx/grid.h>
#include <wx/settings.h>

#include "Contrast.h"

double contrastRatio(const wxColour& a, const wxColour& b)
{
    return platform::contrastRatio(platform::relativeLuminance(a.Red(), a.Green(), a.Blue()),
                                   platform::relativeLuminance(b.Red(), b.Green(), b.Blue()));
}

wxColour readableTextOn(const wxColour& background, const wxColour& preferred)
{
    if (contrastRatio(preferred, background) >= platform::readableContrast)
        return preferred;
    return contrastRatio(*wxBLACK, background) >= contrastRatio(*wxWHITE, background) ? *wxBLACK : *wxWHITE;
}

void keepSelectionReadable(wxGrid* grid)
{
    const wxColour preferred = grid->GetSelectionForeground();
    grid->GetGridWindow()->Bind(wxEVT_PAINT, [grid, preferred](wxPaintEvent& event) {
        const wxColour background = grid->HasFocus() ? grid->GetSelectionBackground()
                                                     : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
        grid->SetSelectionForeground(readableTextOn(background, preferred));
        event.Skip();
    });
}
