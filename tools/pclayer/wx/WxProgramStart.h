#pragma once
// The start every program with windows shares: the toolkit kept quiet, the
// command line of the programs that work on one gateway, and the end at once of
// a program that may not run.

#include <wx/cmdline.h>

#include <string>

/// No assertion reports from the toolkit and its log at the informational level:
/// for the application object's constructor.
void quietToolkit();

/// The command line of a program on one gateway: the switch "h" (usage) and the
/// option "a" (initial address); only "-" starts an option.
void describeAddressCommandLine(wxCmdLineParser& parser);
/// After a successful parse: address becomes the option's value when given.
void takeAddressCommandLine(wxCmdLineParser& parser, std::string& address);

/// Ends the process at once with the code, its output flushed, as a program does
/// when it may not run (no installation, conflicting software).
[[noreturn]] void endProcess(int code);
