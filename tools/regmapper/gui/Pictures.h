#pragma once
// The program's pictures by resource name ("png_tool_copy", "png_tool_copy_hover",
// "png_tool_coil_pressed", "png_help_byteswap", "icon_program"...), drawn here at
// first use: the tools are small glyphs on the strip's grey, brighter while hovered,
// orange-framed while pressed.

#include <wx/bitmap.h>
#include <wx/icon.h>

#include <string>

/// The picture of that name; an empty bitmap for an unknown name.
wxBitmap regmapperPicture(const std::string& name);
/// The window icon "icon_program".
wxIcon regmapperIcon();
