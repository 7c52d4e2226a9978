#pragma once
// The program's texts are UTF-8 std::strings; the toolkit's are wxStrings. Text
// that is not UTF-8 (a tag's text from an older PC tool) is shown as Latin-1: the
// toolkit would make it empty.

#include <wx/string.h>

#include <string>

#include "TextFile.h"

inline wxString wx(const std::string& text)
{
    const std::string utf8 = textfile::utf8OrLatin1(text);
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

inline std::string utf8(const wxString& text)
{
    wxScopedCharBuffer buf = text.utf8_str();
    return std::string(buf.data(), buf.length());
}
