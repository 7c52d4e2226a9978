#include "ClassArgs.h"

#include <cctype>

void Args::parse(const std::string& line, char separator)
{
    argv_.clear();
    argc = 0;
    std::string current;
    char terminator = separator;
    bool quoted = false;

    for (char ch : line) {
        // A carriage return or a semicolon ends the line, inside quotes too.
        if (ch == '\r' || ch == ';')
            break;
        if (ch == '"' && !quoted) {
            quoted = true;
            terminator = '"';
            continue;
        }
        if (ch == terminator) {
            argv_.push_back(std::move(current));
            current.clear();
            terminator = separator;
            quoted = false;
            continue;
        }
        if (std::iscntrl(static_cast<unsigned char>(ch)))
            continue;
        current += ch;
    }
    if (!current.empty())
        argv_.push_back(std::move(current));
    argc = static_cast<int>(argv_.size());
}

std::string Args::getArgv(int i) const
{
    if (i < 0 || i >= argc)
        return {};
    return argv_[static_cast<size_t>(i)];
}

void Args::delArgv(int i)
{
    if (i < 0 || i >= argc)
        return;
    argv_.erase(argv_.begin() + i);
    argc = static_cast<int>(argv_.size());
}
