#include "PollList.h"

#include <algorithm>

std::string deviceTagName(int device, const std::string& suffix)
{
    return "L0D" + std::to_string(device) + ":" + suffix;
}

int boundDeviceCount(int reported)
{
    return std::clamp(reported, 0, maxLoopDevices);
}

std::vector<std::string> pollNames(int devices)
{
    std::vector<std::string> names(systemTagNames.begin(), systemTagNames.end());
    for (int d = 0; d < devices; ++d)
        for (const char* suffix : deviceTagSuffixes)
            names.push_back(deviceTagName(d, suffix));
    return names;
}

std::vector<std::string> deviceChoices(int devices)
{
    std::vector<std::string> choices;
    for (int d = 0; d < devices; ++d)
        choices.push_back("Device " + std::to_string(d));
    return choices;
}
