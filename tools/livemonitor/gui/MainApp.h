#pragma once
// The application object of livemonitor: its command line, the start-up and the
// installed-software conflict check.

#include <wx/app.h>
#include <wx/cmdline.h>

#include <string>

class MainFrame;

/// The gateway the program watches when the option "a" gives none.
inline constexpr const char* defaultInitialAddress = "192.168.1.250";

class MainApp : public wxApp {
public:
    MainApp();
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    std::string initialAddress_ = defaultInitialAddress;
};

/// The command line: the switch "h" (usage) and the option "a" (initial address).
void describeCommandLine(wxCmdLineParser& parser);
/// After a successful parse: address becomes the option's value when given.
void takeCommandLine(wxCmdLineParser& parser, std::string& address);
