#pragma once
// The contrast rule of the PC layer on the toolkit's colours, and the grids'
// selected rows kept readable by it.

#include <wx/colour.h>

class wxGrid;

/// The contrast of two colours, from 1 (none) to 21; a text wants 4.5 at least.
double contrastRatio(const wxColour& a, const wxColour& b);

/// The text colour for that background: preferred where it reads (4.5:1 or
/// more), otherwise black or white, whichever reads better.
wxColour readableTextOn(const wxColour& background, const wxColour& preferred);

/// Keeps the text of the grid's selected cells readable whether the grid has the
/// focus or not. The toolkit paints a selection on the grid's selection background
/// while the grid has the focus and on the system's button shadow grey otherwise,
/// with the one selection foreground on both (white on light grey, on this
/// platform): before each paint the foreground becomes the readable one for the
/// background about to be painted, the one the grid was given where it reads.
void keepSelectionReadable(wxGrid* grid);
