#pragma once
// The application object of gatewaysetup: its command line, the order of
// start-up and the installed-software conflict check.

#include <wx/app.h>
#include <wx/cmdline.h>

#include <string>

class MainFrame;

/// The main window, set once the window exists.
extern MainFrame* mainFrame;
/// The gateway address the program starts with; the option "a" replaces it.
extern std::string initialAddress;

class MainApp : public wxApp {
public:
    MainApp();
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
};

/// The command line: the switch "h" (usage) and the option "a" (initial address).
void describeCommandLine(wxCmdLineParser& parser);
/// The initial address after a successful parse: the option's value when given.
void takeCommandLine(wxCmdLineParser& parser);

/// Ends the process at once with the code, as the program does when it may not
/// run (no installation, conflicting software).
[[noreturn]] void endProcess(int code);
