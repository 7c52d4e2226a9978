// gatewaysetup: the configuration utility of KV3 gateways.

#include "MainApp.h"

wxIMPLEMENT_APP(MainApp);
