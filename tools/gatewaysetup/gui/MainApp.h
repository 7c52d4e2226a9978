#pragma once
// The application object of gatewaysetup: its command line, the order of
// start-up and the installed-software conflict check.

#include <wx/app.h>
#include <wx/cmdline.h>

#include <string>

#include "ProjectRecord.h"

class MainFrame;

/// The gateway address the program starts with when the option "a" gives none.
inline constexpr const char* defaultInitialAddress = "192.168.1.250";

/// The application object owns the program's state: the project model, the
/// initial address and the main window.
class MainApp : public wxApp {
public:
    MainApp();
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    ProjectModel projects_;
    std::string initialAddress_ = defaultInitialAddress;
    MainFrame* mainFrame_ = nullptr;
};

/// The command line: the switch "h" (usage) and the option "a" (initial address).
void describeCommandLine(wxCmdLineParser& parser);
/// After a successful parse: address becomes the option's value when given.
void takeCommandLine(wxCmdLineParser& parser, std::string& address);
