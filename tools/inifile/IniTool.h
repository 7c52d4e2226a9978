#pragma once
// inifile: expands a configuration of the gateway's ini language on the PC, with
// the gateway's own ini, database and Modbus map code.
//
//   inifile [{opts}] [<name>]
//
// The file <name>.ini (default ct.ini) and every file it includes are looked for in
// the include directory of -p= first, then in the working directory; "defs" found
// in neither is the gateway's own definitions file, as its start-up writes it.
// Standard output receives, each line ended by CR LF:
//   - without -mb or -db: the configuration with its includes expanded (IniExpander),
//     the lines that the configuration build tool appends to app.ini;
//   - with -db: the tag database that the configuration creates, as the gateway's
//     database listing ("db -p"), one labelled block per tag;
//   - with -mb: the Modbus maps that its MODBUS section names, built from the
//     configuration's register blocks, as Modbus map lines ("mb -p=2").
// Problems go to standard error, one line each beginning "inifile: ".
// Exit codes: 0 done; 1 usage shown, bad option, a file that could not be opened,
// an entry that could not be written, a database or map that did not build, or
// standard output that could not be written whole.

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace inifile {

inline constexpr const char* defaultName = "ct";
inline constexpr const char* definitionsName = "defs";

/// The definitions file of the gateway's start-up as ini text (CR LF lines).
std::string definitionsText();

/// Opens name + ".ini" from includeDir (when not empty), else from the working
/// directory; "defs" found in neither is definitionsText(). Null when there is none,
/// reason then holding the system's reason, where one is asked for.
std::unique_ptr<std::istream> openIni(const std::string& includeDir, const std::string& name,
                                      std::string* reason = nullptr);

/// One run: args are the command line without the program name.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace inifile
