#include "MainApp.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>

#include <unistd.h>

#include <cstdio>

#include "ConflictCheck.h"
#include "MainFrame.h"
#include "WxText.h"
#include "WxUserDialogs.h"

void endProcess(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

MainApp::MainApp()
{
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
}

void describeCommandLine(wxCmdLineParser& parser)
{
    static const wxCmdLineEntryDesc table[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "displays help on the command line parameters", wxCMD_LINE_VAL_NONE,
         wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_OPTION, "a", "IP address", "Sets the initial IP address", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(table);
    parser.SetSwitchChars(wxT("-"));
}

void takeCommandLine(wxCmdLineParser& parser, std::string& address)
{
    wxString given;
    if (parser.Found(wxT("a"), &given))
        address = utf8(given);
}

void MainApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    describeCommandLine(parser);
}

bool MainApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    takeCommandLine(parser, initialAddress_);
    return true;
}

bool MainApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    wxSizerFlags::DisableConsistencyChecks();

    // These live as long as the program.
    static RegistryFile registry;
    static ProcessToolRunner tools;
    tools.whileWaiting = [] { WxUserDialogs::pulseActiveProgress(); };
    static WxUserDialogs dialogs;
    static SoftwareListingFiles listing;

    MainFrameServices services;
    services.projects = &projects_;
    services.registry = &registry;
    services.tools = &tools;
    services.dialogs = &dialogs;
    services.documentsDirectory = utf8(wxStandardPaths::Get().GetDocumentsDir());
    services.exitProcess = [](int code) { endProcess(code); };
    MainFrame* frame = new MainFrame(nullptr, services);
    mainFrame_ = frame;
    frame->target = {initialAddress_, initialAddress_};
    SetTopWindow(frame);
    frame->Show(true);

    if (ConflictCheck(listing, dialogs))
        endProcess(0);
    return true;
}
