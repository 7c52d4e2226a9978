#pragma once
// What the parts of the road driver share (see PcRoadDriver.cpp).

#include <string>
#include <vector>

namespace pcroad {

/// The value of an environment variable; empty when it is not set.
std::string env(const std::string& name);

/// The blank-separated words of text.
std::vector<std::string> words(const std::string& text);

/// Appends "key=value" to the report named by ROAD_REPORT (standard output when
/// none is named); a report ends with the line "done".
void report(const std::string& key, const std::string& value);

/// The lines of the report at path once its last line is "done", waiting up to
/// seconds for it; nothing when it does not come.
std::vector<std::string> awaitReport(const std::string& path, int seconds);
/// The value of key in report lines; empty when it is not there.
std::string reportValue(const std::vector<std::string>& lines, const std::string& key);

/// The value of the option "-a=" among args; empty when not given.
std::string addressOption(const std::vector<std::string>& args);
/// gatewaysetup's initial target: its "-a=" option.
extern std::string initialAddress;

/// The windows the driver stands in for, by the name it was started under.
int liveMonitor(const std::vector<std::string>& args);
int regMapper(const std::vector<std::string>& args);
int netLocator(const std::vector<std::string>& args);

}  // namespace pcroad
