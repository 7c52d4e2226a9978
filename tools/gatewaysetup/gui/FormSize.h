#pragma once
// A form keeps its designed size where its controls fit in it; where this
// platform's fonts make them larger, it grows to show them all.

#include <wx/window.h>

#include <algorithm>

inline void growToFit(wxWindow* form, const wxSize& designed)
{
    form->SetSize(designed);
    const wxSize best = form->GetBestSize();
    form->SetSize(wxSize(std::max(best.GetWidth(), designed.GetWidth()),
                         std::max(best.GetHeight(), designed.GetHeight())));
}
