// The main window's Remote and Multiplexer menus: their windows live in
// MultiplexerWindows, made when one of them is first chosen.

#include "MainFrame.h"

MultiplexerWindows& MainFrame::multiplexerWindows()
{
    if (!multiplexerWindows_) {
        MultiplexerServices services;
        services.projects = services_.projects;
        services.info = &installInfo_;
        services.tools = services_.tools;
        services.dialogs = services_.dialogs;
        services.view = this;
        services.session = session_.get();
        services.target = targetOperations_.get();
        services.targetState = &target;
        services.comPorts = services_.comPorts;
        services.wait = services_.pause;
        services.mainWindow = this;
        services.scanItem = m_scanItem;
        multiplexerWindows_ = std::make_unique<MultiplexerWindows>(services);
    }
    return *multiplexerWindows_;
}

void MainFrame::RemoteComPortSettings(wxCommandEvent&)
{
    if (installed_)
        multiplexerWindows().RemoteComPortSettings();
}

void MainFrame::ScanMultiplexer(wxCommandEvent&)
{
    if (installed_)
        multiplexerWindows().ScanMultiplexer();
}
