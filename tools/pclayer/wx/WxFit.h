#pragma once
// Widths measured in this platform's fonts, for forms laid out for other fonts: a
// grid's column widened to its text, a window widened by what its contents lack, and
// the width a window's title needs in the title bar.

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxGrid;
class wxTopLevelWindow;
class wxWindow;

/// The width a grid's cell or label needs to show text in font whole: the text's
/// width and the room the grid keeps around it.
int gridTextWidth(const wxGrid* grid, const wxString& text, const wxFont& font);

/// The window's size grown by extra pixels of width, as far as the screen it is on
/// lets it grow (past that its contents scroll); never narrower than it is.
wxSize widenedSize(const wxWindow* window, int extra);

/// The width of a window whose title bar shows its title whole: the window manager
/// shows the title in a bold face beside an icon and three buttons, each about as
/// wide as the bar is high (two lines of text).
int captionWidth(const wxTopLevelWindow* window);
