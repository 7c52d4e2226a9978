// livemonitor: watches one KV3 gateway live over intercom.

#include "MainApp.h"

wxIMPLEMENT_APP(MainApp);
