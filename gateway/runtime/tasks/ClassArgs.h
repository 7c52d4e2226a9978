#pragma once
// One command line split into its arguments.

#include <string>
#include <vector>

class Args {
public:
    int argc = 0;

    Args() = default;
    explicit Args(const std::string& line, char separator = ' ') { parse(line, separator); }

    /// Empties the object and splits line again.
    void parse(const std::string& line, char separator = ' ');
    /// Argument i, or the empty string when i is out of range.
    std::string getArgv(int i) const;
    /// Removes argument i; nothing happens when i is out of range.
    void delArgv(int i);

    const std::vector<std::string>& all() const { return argv_; }

private:
    std::vector<std::string> argv_;
};
