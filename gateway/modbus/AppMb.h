#pragma once
// The mb app: loads, prints and unloads the register maps that the Modbus slaves
// serve, built by the map builder (MbMapBuilder.h).

#include "MbMapBuilder.h"
#include "ModbusNames.h"

void* mbApp(void* arg);
