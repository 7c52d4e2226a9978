#pragma once
// What a user sees, measured on a screenshot of the virtual display: the colours a
// text is painted in on its ground, and where its ink lies.

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <string>

class wxGrid;

namespace guitest {

/// A screenshot of the whole display, kept as directory/name and read back.
wxImage screenImage(const std::string& directory, const std::string& name);

/// A text's colours in a rectangle of the screen: the ground is the colour most of
/// its pixels have, the text the colour that stands out most from it (of those
/// on two pixels at least, so that a stray pixel of smoothing does not count).
struct TextLook {
    wxColour ground;
    wxColour text;
    double contrast = 1.0;
};
TextLook textLook(const wxImage& screen, const wxRect& area);

/// The columns of the rectangle that hold a pixel other than the ground colour:
/// the first and the last, in screen coordinates; {-1, -1} for none.
struct InkSpan {
    int first = -1;
    int last = -1;
    int width() const { return first < 0 ? 0 : last - first + 1; }
};
InkSpan inkColumns(const wxImage& screen, const wxRect& area, const wxColour& ground);

/// Of the rectangle's columns that hold ink (a pixel other than the colour most
/// of its row has, for a ground shaded from top to bottom), the run around column
/// `at` (screen coordinates) that no more than `gap` inkless columns break: a
/// title's words, apart from the buttons beside them.
InkSpan inkRunAt(const wxImage& screen, const wxRect& area, int at, int gap);

/// How wide the window manager shows the caption of this program's window of that
/// title (a regular expression matched whole) in its title bar, measured on
/// screenshots (directory/name) once the window is framed and active (one of this
/// process's toolkit: shown at the size the toolkit gave it) and two of them agree,
/// or, with awaited, once one shows it that wide (the window may still be growing
/// into its size on a busy machine; the last measure when none did in the time);
/// 0 when it never was.
int captionWidthOnScreen(const std::string& title, const std::string& directory, const std::string& name,
                         int awaited = 0);

/// A cell of the grid on the screen, less the grid line and the cursor's frame
/// around it.
wxRect cellOnScreen(wxGrid* grid, int row, int col);

/// Checks that the text of the grid's selected cell reads on its ground (4.5:1 at
/// least) with the focus in the grid and with the focus in another window: each
/// measured on a screenshot (directory/name + "-focused.png", "-unfocused.png")
/// once it shows the ground the toolkit paints a selection on in that state.
void expectSelectionReadable(wxGrid* grid, int row, int col, const std::string& directory, const std::string& name);

}  // namespace guitest
