#include "WxProgramStart.h"

#include <wx/log.h>

#include <unistd.h>

#include <cstdio>

#include "WxText.h"

void quietToolkit()
{
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
}

void describeAddressCommandLine(wxCmdLineParser& parser)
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

void takeAddressCommandLine(wxCmdLineParser& parser, std::string& address)
{
    wxString given;
    if (parser.Found(wxT("a"), &given))
        address = utf8(given);
}

void endProcess(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}
