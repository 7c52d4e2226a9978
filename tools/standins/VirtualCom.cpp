#include "VirtualCom.h"

#include <sys/stat.h>

#include <cctype>
#include <iostream>
#include <sstream>

#include "Paths.h"

namespace standin {

namespace {

bool digitsOnly(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::optional<int> smallNumber(const std::string& text, int lo, int hi)
{
    if (!digitsOnly(text) || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    const long long v = std::stoll(text);
    if (v < lo || v > hi)
        return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

bool validComName(const std::string& name)
{
    return name.rfind("COM", 0) == 0 && smallNumber(name.substr(3), 1, 255).has_value();
}

bool validAddress(const std::string& address)
{
    if (address.empty() || address.size() > 253)
        return false;
    std::istringstream labels(address);
    int count = 0;
    for (std::string label; std::getline(labels, label, '.');) {
        ++count;
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return false;
    }
    return count > 0 && address.back() != '.';
}

std::optional<int> parsePort(const std::string& text)
{
    return smallNumber(text, 1, 65535);
}

std::optional<std::string> comDirectory()
{
    std::string dir = platform::environment("KV3_COM_DIR");
    if (dir.empty()) {
        std::cerr << "KV3_COM_DIR does not name the directory of the COM ports\n";
        return std::nullopt;
    }
    for (char c : dir) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("/._-+").find(c) == std::string::npos) {
            std::cerr << "KV3_COM_DIR holds a character a tunnel's address cannot carry: " << dir << "\n";
            return std::nullopt;
        }
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::cerr << "No COM port directory " << dir << "\n";
        return std::nullopt;
    }
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string formatState(const VirtualComPort& v)
{
    return "COM=" + v.com + "\nADDRESS=" + v.address + "\nPORT=" + std::to_string(v.port) +
           "\nPID=" + std::to_string(v.pid) + "\n";
}

std::optional<VirtualComPort> parseState(const std::string& text)
{
    VirtualComPort v;
    std::optional<int> port, pid;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "COM")
            v.com = value;
        else if (key == "ADDRESS")
            v.address = value;
        else if (key == "PORT")
            port = parsePort(value);
        else if (key == "PID")
            pid = smallNumber(value, 2, 0x3FFFFFFF);
    }
    if (!validComName(v.com) || !validAddress(v.address) || !port || !pid)
        return std::nullopt;
    v.port = *port;
    v.pid = *pid;
    return v;
}

std::string describe(const VirtualComPort& v)
{
    return v.com + " " + v.address + ":" + std::to_string(v.port) + " connected";
}

}  // namespace standin
