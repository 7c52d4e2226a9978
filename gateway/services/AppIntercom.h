#pragma once
// The intercom app: serves one connection of the intercom tag-access protocol
// (IntercomProtocol.h). An inet daemon starts it detached for every accepted
// connection, with the socket as its standard input/output.

#include "AppNames.h"

/// Entry function of the app "intercom" (argument: the app's Thread).
void* intercomApp(void* arg);
