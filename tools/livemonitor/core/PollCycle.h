#pragma once
// The poll cycle's work with the gateway on one tick, over the intercom tag
// client: connect and prove that the service answers (first without the frame
// marker, then with it), look the poll list up once per connection, and read
// every looked-up tag once per tick. The window re-arms its one-shot timer after
// every tick, so ticks never overlap.
//
// Every connection attempt goes to the service's port: 503, or what
// KV3_INTERCOM_PORT names when it is set (a gateway serving intercom on a high port
// off the device).

#include <memory>
#include <string>
#include <vector>

#include "PageTexts.h"
#include "TagClient.h"
#include "TagTable.h"

/// The client's getters as the page texts read them.
class ClientTagValues : public TagValues {
public:
    explicit ClientTagValues(const TagClient& client) : client_(client) {}
    bool intValue(const std::string& name, int& out) const override { return client_.GetIntValue(name, out); }
    bool doubleValue(const std::string& name, double& out) const override
    {
        return client_.GetDoubleValue(name, out);
    }
    bool stringValue(const std::string& name, std::string& out) const override
    {
        return client_.GetStringValue(name, out);
    }

private:
    const TagClient& client_;
};

class PollCycle : public TagReader {
public:
    /// Creates the client; throws std::runtime_error when the socket library
    /// cannot be started.
    PollCycle();

    struct TickResult {
        bool newConnection = false;  // connected in this tick: refill the device selector
        bool updated = false;        // values read: update the pages
        bool lost = false;           // a read failed on an open connection: reset the display
    };
    /// Steps 2 and 3 of a tick for the address (nothing is tried for an empty one).
    TickResult tick(const std::string& address);

    /// Connects and probes with SYS:PRODUCT, without and then with the frame
    /// marker; true when the connection is open and answered. Each new connection
    /// starts on a fresh client, so that no tag looked up on an earlier connection
    /// (whose id the gateway may since have given to another tag) is read again.
    bool connectAndProbe(const std::string& address);

    /// Reads the named tags, every element, over a connection of its own to the
    /// gateway the poll list is read from (as the maker's tools connect), so that
    /// the poll list's client reads only its own tags; nothing without an open
    /// poll connection. Each tag is looked up and read on its own, so that a name
    /// the gateway no longer has costs only its own tag.
    std::map<std::string, TagInfo> readTags(const std::vector<std::string>& names) override;

    /// Closes an open connection (an address change, the window's close).
    void disconnect();
    bool connected() const { return client_->IsConnected(); }

    /// The status bar's field 0 for the state after the tick.
    std::string statusText() const;

    int maxDevices() const { return maxDevices_; }
    const std::vector<std::string>& names() const { return pollNames_; }
    const TagClient& client() const { return *client_; }

private:
    bool probe();
    bool lookUpPollList();

    /// A client with the poll cycle's time-outs (connect 500 ms, reply and data
    /// 1000 ms each).
    static std::unique_ptr<TagClient> newClient();

    std::unique_ptr<TagClient> client_;
    std::vector<std::string> pollNames_;
    int maxDevices_ = 0;
};
