#include "DocumentOpener.h"

ToolCommand openDocumentCommand(const std::string& path)
{
    ToolCommand command;
    command.program = "xdg-open";
    command.args = {path};
    return command;
}

bool openDocument(ToolRunner& tools, const std::string& path)
{
    return tools.run(openDocumentCommand(path)).exitCode == 0;
}
