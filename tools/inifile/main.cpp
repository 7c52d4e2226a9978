// inifile: expands a configuration of the gateway's ini language (IniTool.h).

#include <iostream>
#include <string>
#include <vector>

#include "IniTool.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int exitCode = inifile::run(args, std::cout, std::cerr);
    std::cout.flush();
    return exitCode;
}
