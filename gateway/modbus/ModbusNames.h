#pragma once
// Names and descriptions of the Modbus apps.

#include "AppNaming.h"

KV3_APP(mb, "mb", "Modbus utility")
KV3_APP(mbrtusl, "mbrtusl", "Modbus RTU slave")
KV3_APP(mbtcpsl, "mbtcpsl", "Modbus tcp slave")
