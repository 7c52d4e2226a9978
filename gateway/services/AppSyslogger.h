#pragma once
// The syslogger app owns the trace console: while it runs, its standard input and
// output take the trace lines that the HART port tasks write for every byte that
// passes the HART port. One trace console at a time; its user ends it with Ctrl-C,
// "q" or "Q", or by hanging up.
//
// Claim, release and every trace write happen under one lock, so a trace line is
// never written to a descriptor that the syslogger has given up (and that its
// Thread closes, after which the number may belong to another connection).

#include <string_view>

#include "ServiceNames.h"

void* sysloggerApp(void* arg);

/// The trace-console descriptor, or -1 when none is claimed.
int sysloggerGetPath();

/// Writes one trace line to the trace console when one is claimed; nothing
/// otherwise. Write failures are ignored.
void sysloggerTrace(std::string_view line);
