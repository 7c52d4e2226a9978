#include "MainApp.h"

#include <wx/log.h>
#include <wx/sizer.h>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "ConflictCheck.h"
#include "MainFrame.h"
#include "WxText.h"
#include "WxUserDialogs.h"

namespace {

[[noreturn]] void endProcess(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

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
    MainFrame* frame = new MainFrame(std::move(poll), tools, initialAddress_);
    SetTopWindow(frame);
    frame->Show(true);

    if (ConflictCheck(listing, dialogs))
        endProcess(0);
    return true;
}
