#include <iostream>
#include <string>
#include <vector>

#include "RecExport.h"

int main(int argc, char** argv)
{
    return recexport::run(std::vector<std::string>(argv + 1, argv + argc), std::cerr);
}
