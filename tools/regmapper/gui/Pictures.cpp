#include "Pictures.h"

#include <wx/dcmemory.h>
#include <wx/font.h>

#include <map>

namespace {

const wxColour kStrip(51, 51, 51);
const wxColour kHover(90, 90, 90);
const wxColour kOrange(255, 128, 0);
const wxColour kGlyph(230, 230, 230);

enum class Glyph { Text, ArrowDown, ArrowUp, DoubleDown, DoubleUp };

struct ToolLook {
    Glyph glyph;
    const char* text;
};

const std::map<std::string, ToolLook>& tools()
{
    static const std::map<std::string, ToolLook> looks = {
        {"png_tool_export", {Glyph::Text, "EXP"}},    {"png_tool_settings", {Glyph::Text, "SET"}},
        {"png_tool_about", {Glyph::Text, "i"}},       {"png_tool_help", {Glyph::Text, "?"}},
        {"png_tool_exit", {Glyph::Text, "X"}},        {"png_tool_copy", {Glyph::Text, "CPY"}},
        {"png_tool_status", {Glyph::Text, "ST"}},     {"png_tool_coil", {Glyph::Text, "CO"}},
        {"png_tool_input", {Glyph::Text, "IN"}},      {"png_tool_holding", {Glyph::Text, "HR"}},
        {"png_tool_view", {Glyph::Text, "V"}},        {"png_tool_correct", {Glyph::Text, "!!"}},
        {"png_tool_movedown", {Glyph::ArrowDown, ""}}, {"png_tool_moveup", {Glyph::ArrowUp, ""}},
        {"png_tool_shovedown", {Glyph::DoubleDown, ""}}, {"png_tool_shoveup", {Glyph::DoubleUp, ""}},
        {"png_tool_cut", {Glyph::Text, "CUT"}},       {"png_tool_paste", {Glyph::Text, "PST"}},
        {"png_tool_append", {Glyph::Text, "APP"}},    {"png_tool_compress", {Glyph::Text, "CMP"}},
        {"png_tool_delete", {Glyph::Text, "DEL"}},    {"png_tool_edit", {Glyph::Text, "ED"}},
        {"png_tool_replace", {Glyph::Text, "S/R"}},   {"png_tool_lock_toggle", {Glyph::Text, "L"}},
    };
    return looks;
}

void triangle(wxDC& dc, int x, int y, bool down)
{
    wxPoint p[3];
    if (down) {
        p[0] = wxPoint(x, y);
        p[1] = wxPoint(x + 12, y);
        p[2] = wxPoint(x + 6, y + 7);
    } else {
        p[0] = wxPoint(x, y + 7);
        p[1] = wxPoint(x + 12, y + 7);
        p[2] = wxPoint(x + 6, y);
    }
    dc.DrawPolygon(3, p);
}

wxBitmap drawTool(const ToolLook& look, bool hover, bool pressed)
{
    const int size = 28;
    wxBitmap bitmap(size, size, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(hover ? kHover : kStrip));
    dc.Clear();
    if (pressed) {
        dc.SetPen(wxPen(kOrange, 2));
        dc.SetBrush(wxBrush(wxColour(80, 48, 16)));
        dc.DrawRoundedRectangle(1, 1, size - 2, size - 2, 4);
    }
    const wxColour ink = pressed ? kOrange : kGlyph;
    dc.SetPen(wxPen(ink));
    dc.SetBrush(wxBrush(ink));
    switch (look.glyph) {
    case Glyph::Text: {
        dc.SetFont(wxFont(wxFontInfo(std::string(look.text).size() > 2 ? 7 : 10).Bold()));
        dc.SetTextForeground(ink);
        const wxSize extent = dc.GetTextExtent(look.text);
        dc.DrawText(look.text, (size - extent.x) / 2, (size - extent.y) / 2);
        break;
    }
    case Glyph::ArrowDown:
    case Glyph::ArrowUp:
        triangle(dc, 8, 10, look.glyph == Glyph::ArrowDown);
        break;
    case Glyph::DoubleDown:
    case Glyph::DoubleUp:
        triangle(dc, 8, 5, look.glyph == Glyph::DoubleDown);
        triangle(dc, 8, 15, look.glyph == Glyph::DoubleDown);
        break;
    }
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

// Four bytes of a 32-bit value as the swaps place them in two registers.
wxBitmap drawByteSwapHelp()
{
    const int width = 460, height = 330;
    wxBitmap bitmap(width, height, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(48, 48, 48)));
    dc.Clear();
    dc.SetFont(wxFont(wxFontInfo(11).Bold()));
    dc.SetTextForeground(kOrange);
    dc.DrawText("Byte ordering of a 32-bit value 0x11223344", 16, 12);
    struct Row {
        const char* name;
        const char* bytes[4];
    } rows[] = {
        {"No swap", {"11", "22", "33", "44"}},
        {"Swap Bytes", {"22", "11", "44", "33"}},
        {"Swap Words", {"33", "44", "11", "22"}},
        {"Bytes + Words", {"44", "33", "22", "11"}},
    };
    dc.SetFont(wxFont(wxFontInfo(9)));
    dc.SetTextForeground(kGlyph);
    dc.DrawText("register n", 170, 44);
    dc.DrawText("register n+1", 300, 44);
    int y = 66;
    for (const Row& row : rows) {
        dc.SetTextForeground(kGlyph);
        dc.DrawText(row.name, 16, y + 6);
        for (int i = 0; i < 4; ++i) {
            const int x = 150 + i * 62 + (i >= 2 ? 10 : 0);
            dc.SetPen(wxPen(kOrange));
            dc.SetBrush(wxBrush(wxColour(64, 64, 64)));
            dc.DrawRectangle(x, y, 56, 30);
            dc.SetTextForeground(*wxWHITE);
            dc.DrawText(row.bytes[i], x + 20, y + 7);
        }
        y += 44;
    }
    dc.SetTextForeground(kGlyph);
    dc.DrawText("Swap Longs (DOUBLE): the two 32-bit halves of the", 16, y + 8);
    dc.DrawText("64-bit value change places, after the swaps above.", 16, y + 26);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

}  // namespace

wxBitmap regmapperPicture(const std::string& name)
{
    static std::map<std::string, wxBitmap> drawn;
    if (auto it = drawn.find(name); it != drawn.end())
        return it->second;
    wxBitmap bitmap;
    if (name == "png_help_byteswap") {
        bitmap = drawByteSwapHelp();
    } else {
        std::string base = name;
        bool hover = false, pressed = false;
        auto cut = [&](const std::string& suffix) {
            if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
                base.resize(base.size() - suffix.size());
                return true;
            }
            return false;
        };
        hover = cut("_hover");
        if (!hover)
            pressed = cut("_pressed");
        if (auto it = tools().find(base); it != tools().end())
            bitmap = drawTool(it->second, hover, pressed);
    }
    drawn[name] = bitmap;
    return bitmap;
}

wxIcon regmapperIcon()
{
    wxBitmap bitmap(32, 32, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(32, 32, 32)));
        dc.Clear();
        dc.SetPen(wxPen(kOrange, 2));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(2, 2, 28, 28);
        dc.SetFont(wxFont(wxFontInfo(10).Bold()));
        dc.SetTextForeground(kOrange);
        const wxSize extent = dc.GetTextExtent("MB");
        dc.DrawText("MB", (32 - extent.x) / 2, (32 - extent.y) / 2);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}
