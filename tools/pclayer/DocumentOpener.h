#pragma once
// Opening a document (a PDF guide, a web page) with the desktop's program for its
// kind: the one place where the PC programs hand a file to the desktop.

#include <string>

#include "ToolRunner.h"

/// The command that opens path: "xdg-open" with the path as its one argument.
ToolCommand openDocumentCommand(const std::string& path);

/// Opens the document through tools and waits for the opener; false when the
/// opener could not be started or reported a failure.
bool openDocument(ToolRunner& tools, const std::string& path);
