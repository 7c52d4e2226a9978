#include "TargetPrompt.h"

#include <arpa/inet.h>

namespace {

bool isIPv4(const std::string& text)
{
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Labels of letters, digits and hyphens (not at a label's ends) joined by dots.
bool isHostName(const std::string& text)
{
    if (text.empty() || text.size() > 253)
        return false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string::npos)
            end = text.size();
        std::string label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        if (end == text.size())
            break;
        start = end + 1;
    }
    return true;
}

bool isPort(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

}  // namespace

std::optional<TargetEntry> splitTarget(const std::string& entry)
{
    TargetEntry out;
    size_t colon = entry.rfind(':');
    out.host = colon == std::string::npos ? entry : entry.substr(0, colon);
    if (!isIPv4(out.host) && !isHostName(out.host))
        return std::nullopt;
    if (colon == std::string::npos)
        return out;
    std::string port = entry.substr(colon + 1);
    if (!isPort(port))
        return std::nullopt;
    out.port = port;
    return out;
}

bool PromptTarget(UserDialogs& dialogs, TargetState& target)
{
    std::string proposed = target.text;
    for (;;) {
        std::optional<std::string> entry =
            dialogs.askText({targetPromptMessage, targetPromptCaption, proposed, std::string()});
        if (!entry)
            return false;
        std::optional<TargetEntry> split = splitTarget(*entry);
        if (!split) {
            dialogs.message(badTargetMessage, "Message", UserDialogs::Icon::Exclamation);
            proposed = *entry;
            continue;
        }
        target.host = split->host;
        if (split->port) {
            platform::setEnvironment("ZK_SSH_PORT", *split->port);
            target.text = split->host + ":" + *split->port;
        } else {
            target.text = split->host;
        }
        return true;
    }
}
