// regmapper: the Modbus map editor of KV3 gateways.

#include "MainApp.h"

wxIMPLEMENT_APP(MainApp);
