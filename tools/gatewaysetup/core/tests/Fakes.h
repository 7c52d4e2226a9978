#pragma once
// Stand-ins for the outside world of gatewaysetup's core: the PC layer's recording
// tool runner and scripted dialogs, and a view that counts refreshes.

#include <string>
#include <vector>

#include "PcLayerFakes.h"
#include "ProjectSession.h"

struct FakeView : ProjectView {
    int refreshes = 0;
    int panelShown = 0;
    void refreshControls() override { ++refreshes; }
    void showSettingsPanel() override { ++panelShown; }
};

/// The runs of the gateway and multiplexer tools, each "program arg|arg"; the
/// configuration build's own tools (cfgforge, inifile) are left out.
inline std::vector<std::string> gatewayToolRuns(const FakeTools& tools)
{
    std::vector<std::string> out;
    for (const ToolCommand& c : tools.runs) {
        if (c.program == "cfgforge" || c.program == "inifile")
            continue;
        std::string line = c.program;
        for (size_t i = 0; i < c.args.size(); ++i)
            line += (i == 0 ? " " : "|") + c.args[i];
        out.push_back(line);
    }
    return out;
}
