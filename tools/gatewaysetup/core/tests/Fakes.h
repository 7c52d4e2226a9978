#pragma once
// Stand-ins for the outside world of gatewaysetup's core: the PC layer's recording
// tool runner and scripted dialogs, and a view that counts refreshes.

#include "PcLayerFakes.h"
#include "ProjectSession.h"

struct FakeView : ProjectView {
    int refreshes = 0;
    int panelShown = 0;
    void refreshControls() override { ++refreshes; }
    void showSettingsPanel() override { ++panelShown; }
};
