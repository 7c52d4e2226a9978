#pragma once
// Peers that hold a service's connection places as a flood does: many TCP
// connections to a loopback port, from addresses of 127.0.0.0/8 chosen by the test,
// each sending the same request over and over in the same rhythm (slowly, byte by
// byte, whole requests back to back, or one whole request at each prompt of the
// service), and opened again when the service closes them. One thread drives them
// all; their replies are never read, but for their prompts.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

/// A TCP connection to 127.0.0.1:port from the address source (as "127.0.0.2"); -1
/// when it cannot be made.
int connectFrom(const std::string& source, uint16_t port);

/// count addresses of 127.0.0.0/16 from 127.0.0.<first> on, in order (127.0.0.255,
/// then 127.0.1.0): every one of 127.0.0.0/8 is a source address of loopback.
std::vector<std::string> loopbackAddresses(int first, int count);

struct FloodPattern {
    std::string request;  ///< one request's bytes
    /// Bytes sent at once when a request begins; the rest follow one at a time. 0:
    /// whole requests back to back, as fast as the connection takes them.
    size_t first = 0;
    /// Between the single bytes; back to back, between a connection's turns of whole
    /// requests (0: none), so that a flood from a real-time thread leaves the CPU
    /// to others between its turns.
    int intervalMs = 0;
    bool nextWithLast = false;  ///< the next request's first bytes go with the last byte
    /// Connects again at once when the service closes a connection, many
    /// connecting at a time with no gap between them (fewer than the gateway's
    /// listen backlog holds), as an attacker that loses no time does.
    bool eager = false;
    /// When not empty: one whole request each time the service's output shows it,
    /// and none else (first and nextWithLast do not apply); the rest of the output
    /// is read and dropped.
    std::string prompt{};
};

class Flood {
public:
    /// connections connections, from sources in turn, to 127.0.0.1:port.
    Flood(uint16_t port, const std::vector<std::string>& sources, int connections, const FloodPattern& pattern);
    /// Closes every connection.
    ~Flood();
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    /// Connections made so far, and those the service has closed.
    int made() const { return made_.load(); }
    int closed() const { return closed_.load(); }
    /// Requests sent whole at a prompt so far.
    int answered() const { return answered_.load(); }

private:
    void run(uint16_t port, std::vector<std::string> sources, int connections, FloodPattern pattern);

    std::atomic<bool> stop_{false};
    std::atomic<int> made_{0};
    std::atomic<int> closed_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace testsupport
