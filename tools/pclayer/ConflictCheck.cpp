#include "ConflictCheck.h"

#include <algorithm>
#include <cctype>

bool namesConflictingSoftware(const std::string& line)
{
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* name : {"kvx templates", "kvx tools", "kvx firmware", "qov tools"})
        if (lower.find(name) != std::string::npos)
            return true;
    return false;
}

bool ConflictCheck(SoftwareListing& listing, UserDialogs& dialogs)
{
    bool conflict = false;
    for (SoftwareListing::View view : {SoftwareListing::View::Native, SoftwareListing::View::Wow6432Node})
        for (const std::string& line : listing.lines(view))
            conflict = namesConflictingSoftware(line) || conflict;
    if (conflict)
        dialogs.message(conflictMessage, conflictCaption, UserDialogs::Icon::Exclamation);
    return conflict;
}
