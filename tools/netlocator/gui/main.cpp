// netlocator: finds the KV3 gateways on the network, changes their network
// settings and reboots them.

#include "MainApp.h"

wxIMPLEMENT_APP(MainApp);
