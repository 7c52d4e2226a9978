// The window tests run on the toolkit's own application object and event loop,
// started here before GoogleTest runs the cases.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <vector>

#include "GuiTest.h"

namespace {

std::vector<void (*)()>& startSteps()
{
    static std::vector<void (*)()> steps;
    return steps;
}

class TestApp : public wxApp {
public:
    bool OnInit() override
    {
        for (auto step : startSteps())
            step();
        return true;
    }
};

}  // namespace

guitest::ToolkitStartStep::ToolkitStartStep(void (*step)())
{
    startSteps().push_back(step);
}

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
