#pragma once
// One command of the configuration build: an outside program with its arguments,
// or one of the command interpreter's file commands (COPY, COPY /Y, DEL,
// RMDIR /S /Q, MKDIR, MOVE /Y).
//
// The build describes every command this way and never as a command line: a path
// or name is always one argument, whatever blanks, quotes or ";" it holds. The
// shell of the platform runs the description (ForgeShell), and the command log
// records it as the line the command interpreter reads (commandText).

#include <string>
#include <utility>
#include <vector>

/// One argument: the program receives prefix + value; in the command line the
/// value stands in double quotes when quoted ("-p=" and a quoted directory give
/// -p="C:\KV3\INCLUDE").
struct Argument {
    std::string prefix;
    std::string value;
    bool quoted = false;

    /// A plain word, unquoted.
    Argument(const char* word) : value(word) {}
    Argument(std::string word) : value(std::move(word)) {}
    Argument(std::string prefixText, std::string valueText, bool quotedValue)
        : prefix(std::move(prefixText)), value(std::move(valueText)), quoted(quotedValue)
    {
    }
    std::string text() const { return prefix + value; }
};

struct Command {
    enum Kind {
        PROGRAM,      ///< args: the program's name, then its arguments
        COPY,         ///< COPY "source" "destination"; a source ending in separator and "*" copies every file of that directory
        COPY_OVER,    ///< COPY /Y "source" "destination"
        DELETE,       ///< DEL "file"
        REMOVE_TREE,  ///< RMDIR /S /Q "directory"
        MAKE_DIR,     ///< MKDIR "directory"
        MOVE_OVER,    ///< MOVE /Y "file" "destination"
    };

    Kind kind = PROGRAM;
    std::vector<Argument> args;  ///< file commands: their paths, always quoted
    /// Working directory of the command; relative paths of a file command and of
    /// the output file are relative to it. Empty: the directory the build started in.
    std::string directory;
    /// PROGRAM: file that receives its standard output; empty: none.
    std::string output;
    bool outputQuoted = false;
    bool append = false;  ///< ">>": the output is added to the end of the file

    static Command program(std::vector<Argument> args, std::string directory = "");
    static Command file(Kind kind, const std::vector<std::string>& paths, std::string directory = "");
    /// The same program with its standard output sent to file (appended or not).
    Command& sendOutputTo(std::string file, bool quoted, bool appendToFile);
};

/// The command interpreter's line for the command. Quiet: wrapped as
/// "(" + line + ") > NUL 2>&1", output and errors discarded.
std::string commandText(const Command& command, bool quiet);
