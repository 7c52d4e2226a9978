#include "HartCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

void put16BE(std::string& out, unsigned v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void put32LE(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// IPv4 header checksum: tshark marks a wrong one but decodes on; it is right anyway.
unsigned ipChecksum(const std::string& header)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < header.size(); i += 2)
        sum += (static_cast<unsigned char>(header[i]) << 8) | static_cast<unsigned char>(header[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return ~sum & 0xFFFF;
}

std::string passThrough(const std::string& frame, bool response, unsigned sequence)
{
    std::string hartIp;
    hartIp += static_cast<char>(1);                 // version
    hartIp += static_cast<char>(response ? 1 : 0);  // message type
    hartIp += static_cast<char>(3);                 // pass-through
    hartIp += static_cast<char>(0);                 // status
    put16BE(hartIp, sequence);
    put16BE(hartIp, static_cast<unsigned>(8 + frame.size()));
    hartIp += frame;
    return hartIp;
}

// The message in an IPv4 UDP datagram from the server's port (response) or to it.
std::string datagram(const std::string& hartIp, bool response, unsigned sequence)
{
    std::string udp;
    put16BE(udp, response ? 5094 : 40000);
    put16BE(udp, response ? 40000 : 5094);
    put16BE(udp, static_cast<unsigned>(8 + hartIp.size()));
    put16BE(udp, 0);
    udp += hartIp;

    std::string ip;
    ip += static_cast<char>(0x45);
    ip += static_cast<char>(0);
    put16BE(ip, static_cast<unsigned>(20 + udp.size()));
    put16BE(ip, sequence);
    put16BE(ip, 0);
    ip += static_cast<char>(64);
    ip += static_cast<char>(17);
    put16BE(ip, 0);
    ip += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
    const unsigned sum = ipChecksum(ip);
    ip[10] = static_cast<char>(sum >> 8);
    ip[11] = static_cast<char>(sum & 0xFF);
    return ip + udp;
}

bool writeCapture(const std::string& path, const std::vector<HartIpPacket>& packets)
{
    std::string file;
    put32LE(file, 0xa1b2c3d4);
    file += std::string("\x02\x00\x04\x00", 4);  // version 2.4
    put32LE(file, 0);
    put32LE(file, 0);
    put32LE(file, 65535);
    put32LE(file, 101);  // raw IP
    unsigned sequence = 1;
    for (const HartIpPacket& p : packets) {
        const std::string packet = datagram(p.message, p.fromServer, sequence);
        put32LE(file, sequence++);
        put32LE(file, 0);
        put32LE(file, static_cast<uint32_t>(packet.size()));
        put32LE(file, static_cast<uint32_t>(packet.size()));
        file += packet;
    }
    std::ofstream out(path, std::ios::binary);
    out << file;
    return static_cast<bool>(out);
}

}  // namespace

bool writeHartIpCapture(const std::string& path, const std::vector<std::string>& frames, bool responses)
{
    std::vector<HartIpPacket> packets;
    unsigned sequence = 1;
    for (const std::string& frame : frames)
        packets.push_back({passThrough(frame, responses, sequence++), responses});
    return writeCapture(path, packets);
}

bool writeHartIpMessages(const std::string& path, const std::vector<HartIpPacket>& packets)
{
    return writeCapture(path, packets);
}

std::vector<std::vector<std::string>> tsharkFields(const std::string& capture, const std::vector<std::string>& fields)
{
    std::string command = "tshark -r '" + capture + "' -Y hart_ip -T fields -E separator=/t -E occurrence=a";
    for (const std::string& f : fields)
        command += " -e " + f;
    command += " 2>/dev/null";
    std::vector<std::vector<std::string>> rows;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "tshark could not be started";
        return rows;
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << "tshark is needed to decode HART frames: " << command;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        size_t at = 0;
        for (;;) {
            const size_t tab = line.find('\t', at);
            row.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos)
                break;
            at = tab + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace testsupport
