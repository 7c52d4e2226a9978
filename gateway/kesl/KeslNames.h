#pragma once
// Name and description of the script interpreter's app.

#include "AppNaming.h"

KV3_APP(kesl, "kesl", "Advanced programming language interpreter")
