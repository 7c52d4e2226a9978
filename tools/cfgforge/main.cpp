// cfgforge: builds app.ini and the configuration archive (CfgForge.h).

#include <iostream>
#include <string>
#include <vector>

#include "CfgForge.h"
#include "ForgeShell.h"

int main(int argc, char** argv)
{
    const auto shell = makeHostShell();
    cfgforge::CfgForge forge(*shell, std::cout);
    const int exitCode = forge.run(std::vector<std::string>(argv, argv + argc));
    std::cout.flush();
    return exitCode;
}
