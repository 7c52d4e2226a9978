#include "MainApp.h"

#include <wx/utils.h>

#include "ConflictCheck.h"
#include "MainFrame.h"
#include "Pictures.h"
#include "WxProgramStart.h"
#include "WxUserDialogs.h"

MainApp::MainApp()
{
    quietToolkit();
}

bool MainApp::OnInit()
{
    // wxApp::OnInit is not called: it would parse the command line, which the
    // program ignores.

    // These live as long as the program.
    static WindowsOffToolRunner tools;
    static WxUserDialogs dialogs;
    static SoftwareListingFiles listing;

    // The waits of the progress sequences are plain sleeps.
    MainFrame* frame = new MainFrame(tools, dialogs, [](int ms) { wxMilliSleep(static_cast<unsigned long>(ms)); });
    frame->SetIcon(netlocatorIcon());
    SetTopWindow(frame);
    frame->Show(true);
    frame->Update();

    if (ConflictCheck(listing, dialogs))
        endProcess(0);
    wxMilliSleep(1000);
    frame->locator().SearchDevices();
    return true;
}
