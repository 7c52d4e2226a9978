#pragma once
// The options of an app's command line, read against a table of rows.
//
// The arguments after the app's name are taken in order:
// - "-?" (the whole argument) writes the usage text, then gives usageResult: 32 ends
//   the parse as most apps do, 39 as a few do, 0 parses on.
// - Any other argument that begins with "-" is an option. The first row that matches
//   takes it, so a row that is the beginning of another comes after it ("-c=" after
//   "-ct=", "-d" after "-d="). An EXACT row matches the whole argument; a PREFIX row
//   matches its beginning and hands the rest to the row as the value ("-hc=" takes
//   "-hc=2" with the value "2"; "-d" takes "-debug" with the value "ebug"). A row's
//   take gives 0 to parse on, or the result that ends the parse. An option that no
//   row takes ends the parse with unknownResult (39 as a rule).
// - Any other argument is positional and goes to the table's positional function (or
//   nowhere). An empty one (the splitter leaves one behind a closing quote or a second
//   blank) is skipped, except in a command tail: with commandTail set, the first
//   positional argument, empty or not, and every argument after it go to the
//   positional function as they are, options too.
//
// The parse stops at the first result that is not 0; the rows taken before it have
// done their work.

#include <functional>
#include <string>
#include <vector>

#include "ResultCodes.h"

class Args;
class Thread;

struct AppOption {
    enum Match { EXACT, PREFIX };
    using Take = std::function<int(const std::string& value)>;

    const char* name;
    Match match;
    Take take;
};

struct AppOptionTable {
    std::vector<AppOption> rows{};
    /// The text "-?" writes; built when it is asked for, so that it shows the values
    /// of the options read before it.
    std::function<std::string()> usage{};
    std::function<void(const std::string&)> positional{};
    int usageResult = result::stopped;
    int unknownResult = result::badOption;
    bool commandTail = false;
};

/// Reads args from argument 1 on against table; usage text goes to write. The result:
/// 0 when every argument was taken.
int parseAppOptions(const Args& args, const AppOptionTable& table,
                    const std::function<void(const std::string&)>& write);
/// The same over an app's own arguments, the usage text to its standard output.
int parseAppOptions(Thread& thread, const AppOptionTable& table);

// Takes for the usual rows.
/// Sets flag to true.
AppOption::Take takeFlag(bool& flag);
/// The value as a signed decimal number (fromString).
AppOption::Take takeInt(int& target);
/// The value as an unsigned decimal number (fromStringUnsigned).
AppOption::Take takeUnsigned(unsigned& target);
/// The value as it is.
AppOption::Take takeText(std::string& target);
/// A positional function that keeps the first argument in target (while it is empty).
std::function<void(const std::string&)> takeFirst(std::string& target);
/// Sets target to value.
template <class T>
AppOption::Take takeConstant(T& target, T value)
{
    return [&target, value](const std::string&) {
        target = value;
        return 0;
    };
}
