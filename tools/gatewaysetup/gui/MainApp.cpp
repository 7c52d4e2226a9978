#include "MainApp.h"

#include <wx/sizer.h>
#include <wx/stdpaths.h>

#include "ConflictCheck.h"
#include "MainFrame.h"
#include "WxProgramStart.h"
#include "WxText.h"
#include "WxUserDialogs.h"

MainApp::MainApp()
{
    quietToolkit();
}

void describeCommandLine(wxCmdLineParser& parser)
{
    describeAddressCommandLine(parser);
}

void takeCommandLine(wxCmdLineParser& parser, std::string& address)
{
    takeAddressCommandLine(parser, address);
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
