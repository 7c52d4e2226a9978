#include "ForgeCommand.h"

Command Command::program(std::vector<Argument> args, std::string directory)
{
    Command command;
    command.args = std::move(args);
    command.directory = std::move(directory);
    return command;
}

Command Command::file(Kind kind, const std::vector<std::string>& paths, std::string directory)
{
    Command command;
    command.kind = kind;
    for (const std::string& path : paths)
        command.args.emplace_back("", path, true);
    command.directory = std::move(directory);
    return command;
}

Command& Command::sendOutputTo(std::string file, bool quoted, bool appendToFile)
{
    output = std::move(file);
    outputQuoted = quoted;
    append = appendToFile;
    return *this;
}

std::string commandText(const Command& command, bool quiet)
{
    static const char* const names[] = {"", "COPY", "COPY /Y", "DEL", "RMDIR /S /Q", "MKDIR", "MOVE /Y"};
    std::string line = names[command.kind];
    for (const Argument& arg : command.args) {
        if (!line.empty())
            line += ' ';
        line += arg.prefix;
        line += arg.quoted ? "\"" + arg.value + "\"" : arg.value;
    }
    if (!command.output.empty()) {
        line += command.append ? " >> " : " > ";
        line += command.outputQuoted ? "\"" + command.output + "\"" : command.output;
    }
    return quiet ? "(" + line + ") > NUL 2>&1" : line;
}
