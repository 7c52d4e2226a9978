#include "MainApp.h"

#include <wx/image.h>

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
    parser.AddOption("d", "json", "Path to of the database JSON file", wxCMD_LINE_VAL_STRING);
    parser.AddOption("m", "modbus", "Path to the modbus defintion file", wxCMD_LINE_VAL_STRING);
    parser.AddOption("s", "swap", "swap flags = (SwapBytes << 1) | (SwapWords << 2) | (SwapLongs << 3)",
                     wxCMD_LINE_VAL_NUMBER);
    parser.SetSwitchChars("-/");
}

void takeCommandLine(wxCmdLineParser& parser, regmapper::CommandLineValues& values)
{
    wxString text;
    if (parser.Found("d", &text))
        values.jsonPath = utf8(text);
    if (parser.Found("m", &text))
        values.modbusPath = utf8(text);
    long swap = 0;
    if (parser.Found("s", &swap))
        values.swap = swap;
}

void MainApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    describeCommandLine(parser);
    wxApp::OnInitCmdLine(parser);
    parser.SetSwitchChars("-/");
}

bool MainApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    takeCommandLine(parser, values);
    return true;
}

bool MainApp::OnInit()
{
    // After a parse error or a help request the usage has been shown: the program
    // goes on without the options.
    if (!wxApp::OnInit())
        values = regmapper::CommandLineValues{};
    wxInitAllImageHandlers();

    static RegistryFile registry;
    static WxUserDialogs dialogs;
    static ProcessToolRunner tools;
    MainFrameServices services;
    services.registry = &registry;
    services.dialogs = &dialogs;
    services.tools = &tools;
    services.commandLine = values;
    services.exitProcess = [](int code) { endProcess(code); };
    auto* frame = new MainFrame(services);
    SetTopWindow(frame);
    frame->SetTitle("Modbus Map Editor");
    frame->Maximize(true);
    frame->Show(true);
    frame->finishStartUp();
    return true;
}
