#include "AppOptions.h"

#include "ClassArgs.h"
#include "ClassThread.h"
#include "Conversions.h"

namespace {

const AppOption* findRow(const AppOptionTable& table, const std::string& arg)
{
    for (const AppOption& row : table.rows) {
        const bool matches = row.match == AppOption::EXACT ? arg == row.name : arg.starts_with(row.name);
        if (matches)
            return &row;
    }
    return nullptr;
}

}  // namespace

int parseAppOptions(const Args& args, const AppOptionTable& table,
                    const std::function<void(const std::string&)>& write)
{
    bool inTail = false;
    for (int i = 1; i < args.argc; ++i) {
        const std::string arg = args.getArgv(i);
        if (inTail) {
            if (table.positional)
                table.positional(arg);
            continue;
        }
        if (arg.empty() || arg[0] != '-') {
            if (table.commandTail)
                inTail = true;
            else if (arg.empty())
                continue;
            if (table.positional)
                table.positional(arg);
            continue;
        }
        if (arg == "-?") {
            if (table.usage)
                write(table.usage());
            if (table.usageResult != 0)
                return table.usageResult;
            continue;
        }
        const AppOption* row = findRow(table, arg);
        if (row == nullptr)
            return table.unknownResult;
        const int taken = row->take ? row->take(arg.substr(std::string(row->name).size())) : 0;
        if (taken != 0)
            return taken;
    }
    return 0;
}

int parseAppOptions(Thread& thread, const AppOptionTable& table)
{
    return parseAppOptions(thread.args, table, [&thread](const std::string& text) { thread.putString(text); });
}

AppOption::Take takeFlag(bool& flag)
{
    return [&flag](const std::string&) {
        flag = true;
        return 0;
    };
}

AppOption::Take takeInt(int& target)
{
    return [&target](const std::string& value) {
        target = fromString(value);
        return 0;
    };
}

AppOption::Take takeUnsigned(unsigned& target)
{
    return [&target](const std::string& value) {
        target = fromStringUnsigned(value);
        return 0;
    };
}

AppOption::Take takeText(std::string& target)
{
    return [&target](const std::string& value) {
        target = value;
        return 0;
    };
}

std::function<void(const std::string&)> takeFirst(std::string& target)
{
    return [&target](const std::string& value) {
        if (target.empty())
            target = value;
    };
}
