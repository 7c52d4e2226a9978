// pointstore <address> <tag> <value> -f=<element>: writes one element of one tag
// of the gateway over its intercom service (the host's INTERCOM_PORT), so that the
// value arrives as typed, whatever it holds. An Integer takes a whole number of 32
// bits, a Numeric a number, a String a text of at most its size in bytes; a value
// the tag cannot hold exactly, a tag or element that does not exist, or a write the
// gateway refuses (a read-only tag) ends the tool with a message and 1, nothing
// written.
// A value beginning with "-" and a digit or "." is a value, not an option.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "StandIn.h"
#include "TagClient.h"

namespace {

std::optional<int32_t> wholeNumber(const std::string& text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<double> number(const std::string& text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE)
        return std::nullopt;
    return value;
}

// Writes the value into the tag's element; false after a message.
bool store(TagClient& client, const TagInfo& tag, int element, const std::string& value)
{
    bool written = false;
    switch (tag.type) {
    case TagInfo::INTEGER: {
        std::optional<int32_t> v = wholeNumber(value);
        if (!v) {
            std::cerr << "pointstore: " << tag.name << " takes a whole number from " << INT32_MIN << " to "
                      << INT32_MAX << ", not " << value << "\n";
            return false;
        }
        written = client.WriteInt(tag.name, element, *v);
        break;
    }
    case TagInfo::NUMERIC: {
        std::optional<double> v = number(value);
        if (!v) {
            std::cerr << "pointstore: " << tag.name << " takes a number, not " << value << "\n";
            return false;
        }
        written = client.WriteNumber(tag.name, element, *v);
        break;
    }
    case TagInfo::STRING:
        // The tag keeps its text as bytes, whatever characters they encode.
        if (value.size() > tag.size) {
            std::cerr << "pointstore: " << tag.name << " holds at most " << int{tag.size} << " bytes; the text has "
                      << value.size() << "\n";
            return false;
        }
        written = client.WriteText(tag.name, element, value);
        break;
    default:
        std::cerr << "pointstore: " << tag.name << " has a type that cannot be written\n";
        return false;
    }
    if (!written)
        std::cerr << "pointstore: the gateway did not write " << tag.name << "." << element << "\n";
    return written;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::runTool(
        argc, argv, "pointstore",
        {"pointstore <address> <tag> <value> -f=<element>", {standin::number("-f=", 0, 999)}, 3, 3},
        [](const standin::Host& host, const standin::CommandLine& line) {
            const auto& plain = line.plain();
            if (plain[1].empty()) {
                std::cerr << "Usage: pointstore <address> <tag> <value> -f=<element>\n";
                return 1;
            }
            if (host.intercomPort == 0) {
                std::cerr << "Host " << host.name << " names no intercom port\n";
                return 1;
            }
            TagClient client;
            client.host = "127.0.0.1";
            client.port = host.intercomPort;
            client.useMarker = true;
            client.responseTimeout = 10000;
            client.dataTimeout = 10000;
            if (!client.Connect()) {
                std::cerr << "Cannot connect to " << host.name << "\n";
                return 1;
            }
            const std::string& name = plain[1];
            auto tag = client.LookupByName({name}) == 1 ? client.Tags().find(name) : client.Tags().end();
            if (tag == client.Tags().end()) {
                std::cerr << "pointstore: no tag " << name << " on " << host.name << "\n";
                return 1;
            }
            const int index = static_cast<int>(line.number("-f=").value_or(0));
            if (index >= tag->second.elements) {
                std::cerr << "pointstore: " << name << " has no element " << index << "\n";
                return 1;
            }
            return store(client, tag->second, index, plain[2]) ? 0 : 1;
        },
        false);
}
