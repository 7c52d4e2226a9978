#pragma once
// The application object of regmapper: its command line ("/d", "/m", "/s", also
// written with "-", and "--json", "--modbus", "--swap"), the registry and the one
// window.

#include <wx/app.h>
#include <wx/cmdline.h>

#include "CommandLine.h"

class MainApp : public wxApp {
public:
    MainApp();
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    regmapper::CommandLineValues values;
};

/// The three options, then the toolkit's own; "-" and "/" start an option.
void describeCommandLine(wxCmdLineParser& parser);
/// The values of the options that were given.
void takeCommandLine(wxCmdLineParser& parser, regmapper::CommandLineValues& values);
