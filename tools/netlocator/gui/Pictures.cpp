#include "Pictures.h"

#include <wx/dcmemory.h>

#include <cmath>

namespace {

const wxColour kInk(0, 114, 198);
const wxColour kPaper(240, 240, 240);

wxBitmap blank(int size)
{
    wxBitmap bitmap(size, size, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kPaper));
    dc.Clear();
    return bitmap;
}

void drawSearch(wxDC& dc)
{
    dc.SetPen(wxPen(kInk, 6));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawCircle(26, 26, 16);
    dc.SetPen(wxPen(kInk, 9));
    dc.DrawLine(38, 38, 56, 56);
}

void drawEdit(wxDC& dc)
{
    dc.SetPen(wxPen(kInk, 2));
    dc.SetBrush(wxBrush(kInk));
    const wxPoint pencil[] = {{44, 8}, {56, 20}, {22, 54}, {8, 58}, {12, 42}};
    dc.DrawPolygon(5, pencil);
    dc.SetBrush(wxBrush(kPaper));
    const wxPoint tip[] = {{12, 42}, {22, 54}, {8, 58}};
    dc.DrawPolygon(3, tip);
}

void drawReboot(wxDC& dc)
{
    dc.SetPen(wxPen(kInk, 6));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawEllipticArc(10, 10, 44, 44, 120, 420);
    dc.SetBrush(wxBrush(kInk));
    const double a = 120 * M_PI / 180;
    const int x = 32 + static_cast<int>(22 * std::cos(a)), y = 32 - static_cast<int>(22 * std::sin(a));
    const wxPoint head[] = {{x - 10, y - 6}, {x + 8, y - 10}, {x + 2, y + 8}};
    dc.DrawPolygon(3, head);
}

}  // namespace

wxBitmap netlocatorPicture(const std::string& name)
{
    void (*draw)(wxDC&) = nullptr;
    if (name == "SEARCH")
        draw = drawSearch;
    else if (name == "EDIT")
        draw = drawEdit;
    else if (name == "REBOOT")
        draw = drawReboot;
    if (!draw)
        return wxBitmap();
    wxBitmap bitmap = blank(64);
    wxMemoryDC dc(bitmap);
    draw(dc);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

wxIcon netlocatorIcon()
{
    wxBitmap bitmap = blank(32);
    {
        wxMemoryDC dc(bitmap);
        dc.SetPen(wxPen(kInk, 3));
        dc.DrawLine(16, 8, 16, 24);
        dc.DrawLine(6, 24, 26, 24);
        dc.SetBrush(wxBrush(kInk));
        dc.DrawRectangle(11, 3, 10, 8);
        dc.DrawRectangle(2, 21, 8, 8);
        dc.DrawRectangle(22, 21, 8, 8);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}
