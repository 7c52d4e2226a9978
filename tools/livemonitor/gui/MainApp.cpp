#include "MainApp.h"

#include <wx/sizer.h>

#include <stdexcept>

#include "ConflictCheck.h"
#include "MainFrame.h"
#include "WxProgramStart.h"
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
    static ProcessToolRunner tools;
    static WxUserDialogs dialogs;
    static SoftwareListingFiles listing;

    // A tool that runs keeps the windows painted and their events coming.
    tools.whileWaiting = [] {
        if (wxTheApp)
            wxTheApp->Yield(true);
    };

    std::unique_ptr<PollCycle> poll;
    try {
        poll = std::make_unique<PollCycle>();
    } catch (const std::exception& e) {
        // Without its client the program cannot watch anything: say why and end.
        dialogs.message(e.what(), "livemonitor", UserDialogs::Icon::Error);
        endProcess(1);
    }
    MainFrame* frame = new MainFrame(std::move(poll), tools, dialogs, initialAddress_);
    SetTopWindow(frame);
    frame->Show(true);

    if (ConflictCheck(listing, dialogs))
        endProcess(0);
    return true;
}
