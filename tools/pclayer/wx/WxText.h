#pragma once
// The program's texts are UTF-8 std::strings; the toolkit's are wxStrings.

#include <wx/string.h>

#include <string>

inline wxString wx(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

inline std::string utf8(const wxString& text)
{
    wxScopedCharBuffer buf = text.utf8_str();
    return std::string(buf.data(), buf.length());
}
