// inifile: expands a configuration of the gateway's ini language (IniTool.h).

#include <iostream>
#include <string>
#include <vector>

#include "IniTool.h"
#include "StandardOutput.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    stdoutput::watch();
    const std::vector<std::string> args(argv + 1, argv + argc);
    int exitCode = inifile::run(args, std::cout, std::cerr);
    // What is printed is the product: one that did not reach its file is a failure,
    // also for a run that found nothing else wrong.
    if (std::string reason; !stdoutput::close(reason)) {
        std::cerr << "inifile: cannot write the output (" << reason << ")\n";
        exitCode = 1;
    }
    return exitCode;
}
