#include "PollCycle.h"

#include "PollList.h"

#include <stdexcept>

std::unique_ptr<TagClient> PollCycle::newClient()
{
    auto client = std::make_unique<TagClient>();
    client->connectTimeout = 500;
    client->responseTimeout = 1000;
    client->dataTimeout = 1000;
    return client;
}

PollCycle::PollCycle() : client_(newClient()) {}

bool PollCycle::probe()
{
    return client_->LookupByName({"SYS:PRODUCT"}) == 1 && client_->ReadValues(-1) != 0;
}

bool PollCycle::connectAndProbe(const std::string& address)
{
    if (client_->IsConnected())
        return true;
    try {
        client_ = newClient();
    } catch (const std::runtime_error&) {
        return false;  // the socket library cannot start now: tried again next tick
    }
    client_->host = address;
    client_->port = intercomPort();
    client_->loadOnConnect = false;
    // Services that take requests without the frame marker answer the first probe;
    // the gateway's own service needs the marker and answers the second.
    for (bool marker : {false, true}) {
        client_->useMarker = marker;
        if (!client_->Connect())
            return false;
        if (probe())
            return true;
        client_->Disconnect();
    }
    return false;
}

bool PollCycle::lookUpPollList()
{
    pollNames_ = {"L0:MAXDEV"};
    if (client_->LookupByName(pollNames_) != 1)
        return false;
    client_->ReadValues(-1);
    int reported = 0;
    if (client_->GetIntValue("L0:MAXDEV", reported))
        maxDevices_ = boundDeviceCount(reported);
    pollNames_ = pollNames(maxDevices_);
    return client_->LookupByName(pollNames_) == static_cast<int>(pollNames_.size()) && client_->ReadValues(-1) != 0;
}

PollCycle::TickResult PollCycle::tick(const std::string& address)
{
    TickResult result;
    if (!client_->IsConnected() && !address.empty() && connectAndProbe(address)) {
        if (lookUpPollList())
            result.newConnection = true;
        else
            client_->Disconnect();
    }
    if (client_->IsConnected()) {
        if (client_->ReadValues(-1) != 0) {
            result.updated = true;
        } else {
            client_->Disconnect();
            result.lost = true;
        }
    }
    return result;
}

std::map<std::string, TagInfo> PollCycle::readTags(const std::vector<std::string>& names)
{
    std::map<std::string, TagInfo> read;
    if (!client_->IsConnected() || names.empty())
        return read;
    std::unique_ptr<TagClient> reader;
    try {
        reader = newClient();
    } catch (const std::runtime_error&) {
        return read;
    }
    reader->host = client_->host;
    reader->port = client_->port;
    reader->useMarker = client_->useMarker;
    if (!reader->Connect())
        return read;
    // One name a request, a tag gone since the listing costs only itself; each
    // look-up replaces the client's tags, so each tag is read before the next.
    for (const std::string& name : names) {
        if (!reader->IsConnected())
            break;
        if (reader->LookupByName({name}) != 1 || reader->ReadValues(-1) == 0)
            continue;
        for (const auto& [found, tag] : reader->Tags())
            if (tag.valuesRead)
                read.insert_or_assign(found, tag);
    }
    return read;
}

void PollCycle::disconnect()
{
    if (client_->IsConnected())
        client_->Disconnect();
}

std::string PollCycle::statusText() const
{
    int error = 0;
    const bool known = client_->IsConnected() && client_->GetIntValue("SYS:ERROR", error);
    return connectionText(client_->IsConnected(), known, error);
}
