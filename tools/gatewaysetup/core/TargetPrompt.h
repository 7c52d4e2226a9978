#pragma once
// The target prompt: which gateway the Target operations, Load From KV3 and the
// map import talk to. The entry is a host name or an IPv4 address, optionally
// followed by a colon and the gateway's SSH port, which reaches the maker's tools
// as ZK_SSH_PORT. An entry of any other form (a quote, a blank, a second colon, a
// port outside 1 to 65535, an IPv6 address, which no tool takes) is asked again:
// the host goes to every tool as one argument, and the port into the environment
// of each.

#include <optional>
#include <string>

#include "Platform.h"

inline constexpr const char* targetPromptMessage = "Enter device IP address or domain name";
inline constexpr const char* targetPromptCaption = "User entry required";
inline constexpr const char* badTargetMessage =
    "Invalid address: enter a host name or an IPv4 address,\n"
    "optionally followed by a colon and a port from 1 to 65535 (for example 192.168.1.250:22)";

/// The gateway the operations talk to: the host (without a port), and what the user
/// last typed at the prompt.
struct TargetState {
    std::string host;
    std::string text;
};

struct TargetEntry {
    std::string host;
    std::optional<std::string> port;  // as typed, when the entry names one
};

/// The entry split at its last colon and checked; nothing for an entry the prompt
/// must ask again.
std::optional<TargetEntry> splitTarget(const std::string& entry);

/// Asks for the target until the entry is valid or the user cancels; false on
/// cancel. A valid entry sets the host and the text, and its port (when it has
/// one) as ZK_SSH_PORT.
bool PromptTarget(UserDialogs& dialogs, TargetState& target);
