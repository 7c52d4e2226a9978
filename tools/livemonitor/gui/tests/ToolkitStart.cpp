// As the program does: the form's notebook keeps its right alignment flag, which
// the toolkit's sizer check would report.

#include <wx/sizer.h>

#include "GuiTest.h"

namespace {

const guitest::ToolkitStartStep noSizerChecks([] { wxSizerFlags::DisableConsistencyChecks(); });

}  // namespace
