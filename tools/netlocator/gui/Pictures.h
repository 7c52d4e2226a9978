#pragma once
// The program's pictures by resource name, drawn here: the tool bitmaps "SEARCH",
// "EDIT" and "REBOOT" (64 x 64) and the window icon "PROGRAM".

#include <wx/bitmap.h>
#include <wx/icon.h>

#include <string>

/// The picture of that name; an empty bitmap for an unknown name.
wxBitmap netlocatorPicture(const std::string& name);
wxIcon netlocatorIcon();
