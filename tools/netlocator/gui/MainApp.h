#pragma once
// The application object of netlocator: the start-up, the installed-software
// conflict check and the first search. The command line is not read.

#include <wx/app.h>

class MainApp : public wxApp {
public:
    MainApp();
    bool OnInit() override;
};
