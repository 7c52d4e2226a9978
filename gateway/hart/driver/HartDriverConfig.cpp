// The HART master driver's start: its options, the devices and message definitions
// of "master", the tags bound to the items and the write watches on them.

#include <algorithm>
#include <cstdio>

#include "AppOptions.h"
#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "HartDriver.h"
#include "HartNames.h"
#include "ResultCodes.h"

namespace app::hartdrv {

namespace {

constexpr int maxPollingAddress = 63;
constexpr int maxCommand = 255;
/// A HART data field holds at most 255 bytes: no item can be larger.
constexpr unsigned maxItemSize = 255;
constexpr int uniqueIdLength = 10;
constexpr uint32_t revisionMask = 0x0F;
constexpr uint32_t preCommandMask = 0xFF0000;
constexpr unsigned long writeWatchMode = Dbase::WATCH_KEEP | Dbase::WATCH_WRITE;
constexpr unsigned long triggerWatchMode = Dbase::WATCH_RANGE | Dbase::WATCH_WRITE;

std::string usageText(const Glob& g)
{
    auto value = [](unsigned v) { return "[" + std::to_string(v) + "]"; };
    return Thread::usageText(name, " [<opts>]", desc, {},
                             {"    -?               Show options",
                              "    -ap=<preambles>  Additional preambles {ms} " + value(g.additionalPreambles),
                              "    -l=<loop>        Hart loop number [" + std::to_string(g.loop) + "]",
                              "    -d               Debug ON [OFF]",
                              "    -rt=<timeout>    Response timeout {ms} " + value(g.responseTimeout),
                              "    -ft=<timeout>    Frame    timeout {ms} " + value(g.frameTimeout),
                              "    -qt=<timeout>    Queue    timeout {ms} " + value(g.queueTimeout),
                              "    -tt=<timeout>    Transmit timeout {ms} " + value(g.transmitTimeout)});
}

int parseOptions(Glob& g)
{
    const AppOptionTable options{{{"-ap=", AppOption::PREFIX, takeUnsigned(g.additionalPreambles)},
                                  {"-l=", AppOption::PREFIX, takeInt(g.loop)},
                                  {"-d", AppOption::EXACT, takeFlag(g.debug)},
                                  {"-rt=", AppOption::PREFIX, takeUnsigned(g.responseTimeout)},
                                  {"-ft=", AppOption::PREFIX, takeUnsigned(g.frameTimeout)},
                                  {"-qt=", AppOption::PREFIX, takeUnsigned(g.queueTimeout)},
                                  {"-tt=", AppOption::PREFIX, takeUnsigned(g.transmitTimeout)}},
                                 [&g] { return usageText(g); }};
    return parseAppOptions(*g.thread, options);
}

std::string iniValue(const Glob& g, const std::string& section, const std::string& key)
{
    return g.ini->getValue(Inifile::createKey(section, key), "");
}

/// The automatic items of a section, in order, up to the first missing one.
std::vector<std::string> itemLines(const Glob& g, const std::string& section)
{
    std::vector<std::string> lines;
    for (int n = 0;; ++n) {
        std::string line = iniValue(g, section, Inifile::createItem(n));
        if (line.empty())
            return lines;
        lines.push_back(std::move(line));
    }
}

std::vector<std::string> fieldsOf(const std::string& text)
{
    std::vector<std::string> fields;
    Inifile::parseFields(text, fields);
    return fields;
}

int refuse(const Glob& g, const std::string& why)
{
    tdebug(3, "%s: %s", g.thread->getName().c_str(), why.c_str());
    return result::badHartDefinition;
}

template <class T>
bool findLoopObject(const Glob& g, const char* base, T*& object)
{
    object = T::findObject(loopObjectName(g, base));
    return object != nullptr && object->isCreated();
}

void placeWriteWatch(Glob& g, const WriteWatch& w)
{
    // Only the form of the tag's own type places an entry.
    w.tag->watch(g.thread, w.element, writeWatchMode, w.cookie, 0, 0);
    w.tag->watch(g.thread, w.element, writeWatchMode, w.cookie, 0.0, 0.0);
    w.tag->watch(g.thread, w.element, writeWatchMode, w.cookie, std::string(), std::string());
}

/// Whether command is one of the first 50 elements of MSGCMDNO.
bool listedCommand(Dbase* msgCmdNo, int command)
{
    const int n = std::min(msgCmdNo->getElements(), msgCmdNoElements);
    for (int e = 0; e < n; ++e) {
        int listed = 0;
        msgCmdNo->readValue(listed, e, true);
        if (listed == command)
            return true;
    }
    return false;
}

/// What one message definition is built for.
struct MessageContext {
    int device;
    int command;
    HartMsg* msg;
    Dbase* msgCmdNo;
};

int addItem(Glob& g, const MessageContext& m, HartMsg::Lists list, const std::string& altName, int alternative,
            int index, const std::string& line)
{
    const std::vector<std::string> f = fieldsOf(line);
    if (f.size() < 2)
        return refuse(g, "Item line [" + altName + "] " + line + ": fewer than 2 fields");
    const int revision = m.msg->getRevLevel();
    HartMsg::ItemEntry e;
    e.type = static_cast<int>(fromStringUnsigned(f[0]));
    const unsigned size = fromStringUnsigned(f[1]);
    if (size > maxItemSize)
        return refuse(g, "Item line [" + altName + "] " + line + ": size above " + std::to_string(maxItemSize));
    e.size = static_cast<int>(size);
    e.rev = revision;
    if (f.size() > 3) {
        const uint32_t bits = fromStringUnsigned(f[3]);
        e.rev = (bits & revisionMask) != 0 ? static_cast<int>(bits & revisionMask) : revision;
        e.flags = bits & ~revisionMask;
    }
    e.list = list;

    if ((e.flags & HartMsg::INDEX) && f.size() >= 5) {
        const std::string indexName = deviceTagName(g, m.device, f[4]);
        e.indexTag = Dbase::findObject(indexName, e.indexElement);
        if (!e.indexTag) {
            trace(g, "Cannot find tag : " + indexName + "\r\n");
            return result::badHartDefinition;
        }
        e.command = m.command;
    }

    const std::string tagName = f.size() > 2 ? f[2] : "";
    if (!tagName.empty()) {
        const bool prefixD = m.command > 127 && (list == HartMsg::TX || index > 0);
        const std::string full = deviceTagName(g, m.device, tagName, prefixD);
        e.tag = Dbase::findObject(full, e.element);
        if (!e.tag) {
            trace(g, "Cannot find tag : " + full + "\r\n");
            return result::badHartDefinition;
        }
        uint32_t group = groupHartItem;
        if (e.flags & HartMsg::WRITE) {
            const int preCommand = static_cast<int>((e.flags & preCommandMask) >> 16);
            const WriteWatch w{e.tag, e.element, WriteCookie{m.device, m.command, preCommand}.encode(), m.msg};
            g.writeWatches.push_back(w);
            placeWriteWatch(g, w);
            trace(g, "Added write watch on tag : " + full + "\r\n");
            group |= groupWriteWatch;
        }
        if ((m.msg->option & HartMsg::CFGUP) && list == HartMsg::RX)
            group |= groupUploadReply;
        if ((group & groupUploadReply) || !m.msgCmdNo || m.command == 0 || listedCommand(m.msgCmdNo, m.command))
            group |= groupCommandList;
        e.tag->setGroup(e.tag->getGroup() | group);
    }
    m.msg->addEntry(list, e, alternative);
    if (e.tag)
        trace(g, "Added entry : [" + altName + "] " + std::to_string(alternative) + " " + std::to_string(e.rev) +
                     " : " + line + " : \r\n");
    return result::ok;
}

int addList(Glob& g, const MessageContext& m, HartMsg::Lists list, const std::string& messageSection)
{
    const std::string names = iniValue(g, messageSection, list == HartMsg::RX ? "RX" : "TX");
    if (names.empty())
        return result::ok;
    for (const std::string& altName : fieldsOf(names)) {
        const int alternative = m.msg->createList(list) - 1;
        int index = 0;
        for (const std::string& line : itemLines(g, altName)) {
            const int rc = addItem(g, m, list, altName, alternative, index++, line);
            if (rc != result::ok)
                return rc;
        }
    }
    return result::ok;
}

/// A message the configuration replaces: its write watches go with it.
void retire(Glob& g, const HartMsg* old)
{
    std::vector<std::pair<Dbase*, int>> tags;  // each tag and the driver's write watches on it so far
    for (const WriteWatch& w : g.writeWatches) {
        if (w.owner != old || std::any_of(tags.begin(), tags.end(), [&](const auto& t) { return t.first == w.tag; }))
            continue;
        const auto onTag = std::count_if(g.writeWatches.begin(), g.writeWatches.end(),
                                         [&](const WriteWatch& x) { return x.tag == w.tag; });
        tags.emplace_back(w.tag, static_cast<int>(onTag));
    }
    std::erase_if(g.writeWatches, [&](const WriteWatch& w) { return w.owner == old; });
    for (const auto& [tag, before] : tags)
        rewatch(g, tag, before);
}

int addMessage(Glob& g, int device, Dbase* msgCmdNo, const std::string& line)
{
    const std::vector<std::string> f = fieldsOf(line);
    if (f.size() < 2)
        return refuse(g, "Command definition " + line + ": fewer than 2 fields");
    const int command = fromString(f[0]);
    if (command < 0 || command > maxCommand)
        return refuse(g, "Command definition " + line + ": command outside 0 to " + std::to_string(maxCommand));
    auto msg = std::make_unique<HartMsg>();
    msg->option = f.size() > 2 ? fromStringUnsigned(f[2]) : 0;
    const MessageContext m{device, command, msg.get(), msgCmdNo};
    for (HartMsg::Lists list : {HartMsg::RX, HartMsg::TX}) {
        const int rc = addList(g, m, list, f[1]);
        if (rc != result::ok)
            return rc;
    }
    std::unique_ptr<HartMsg>& slot = g.devices[static_cast<size_t>(device)].messages[static_cast<size_t>(command)];
    if (slot)
        retire(g, slot.get());
    slot = std::move(msg);
    trace(g, "Created message definition : " + std::to_string(command) + " for device " + std::to_string(device) +
                 "\r\n");
    return result::ok;
}

int parseUniqueAddress(Glob& g, int device, const std::string& text)
{
    UniqueAddress& u = g.uniqueAddresses[static_cast<size_t>(device)];
    for (int i = 0; i < 5; ++i)
        u.bytes[i] = static_cast<uint8_t>(fromStringHex(text.substr(static_cast<size_t>(2 * i), 2)));
    u.bytes[0] &= 0x3F;
    u.configured = true;
    return result::ok;
}

int setPollingAddress(Glob& g, int device, const std::string& text)
{
    Dbase* saddr = Dbase::findObject(deviceTagName(g, device, "SADDR"));
    if (!saddr)
        return result::objectMissing;
    int address = 0;
    saddr->readValue(address, 0, true);
    // A polling address kept in the database overrides the configured one.
    if (address == -1) {
        address = fromString(text);
        if (address < 0 || address > maxPollingAddress)
            return refuse(g, "Device " + std::to_string(device) + ": polling address " + text + " outside 0 to " +
                                 std::to_string(maxPollingAddress));
    }
    saddr->writeValue(address, 0, false, false);
    g.devices[static_cast<size_t>(device)].pollingAddress = address;
    return result::ok;
}

int configureDevice(Glob& g, int i)
{
    const std::string line = iniValue(g, "HARTDEVSL" + std::to_string(g.loop), std::to_string(i));
    if (line.empty())
        return result::ok;
    const std::vector<std::string> f = fieldsOf(line);
    if (f.size() < 2)
        return refuse(g, "Device " + std::to_string(i) + " " + line + ": fewer than 2 fields");
    const int rc = f[1].size() == uniqueIdLength ? parseUniqueAddress(g, i, f[1]) : setPollingAddress(g, i, f[1]);
    if (rc != result::ok)
        return rc;

    const auto index = static_cast<size_t>(i);
    g.online[index] = Dbase::findObject(deviceTagName(g, i, "ONLINE"));
    if (!g.online[index])
        return result::objectMissing;
    g.online[index]->writeValue(0, 0, false, false);
    g.errorCount[index] = Dbase::findObject(deviceTagName(g, i, "ERRORCOUNT"));
    if (!g.errorCount[index])
        return result::objectMissing;
    g.errorCount[index]->writeValue(0, 0, false, false);
    HartDevice& d = g.devices[index];
    d.cmdStat = Dbase::findObject(deviceTagName(g, i, "CMDSTAT"));
    d.cmdTs = Dbase::findObject(deviceTagName(g, i, "CMDTS"));
    Dbase* msgCmdNo = Dbase::findObject(deviceTagName(g, i, "MSGCMDNO"));
    g.lAddr[index] = Dbase::findObject(deviceTagName(g, i, "LADDR"));

    const std::string commandList = iniValue(g, f[0], "CMDS");
    for (const std::string& group : itemLines(g, commandList))
        for (const std::string& definition : itemLines(g, group)) {
            const int r = addMessage(g, i, msgCmdNo, definition);
            if (r != result::ok)
                return r;
        }
    return result::ok;
}

}  // namespace

std::string loopTagName(const Glob& g, const std::string& item)
{
    return "L" + std::to_string(g.loop) + ":" + item;
}

std::string deviceTagName(const Glob& g, int device, const std::string& item, bool prefixD)
{
    return "L" + std::to_string(g.loop) + "D" + std::to_string(device) + (prefixD ? "D:" : ":") + item;
}

std::string loopObjectName(const Glob& g, const char* base)
{
    return base + std::to_string(g.loop);
}

void trace(const Glob& g, const std::string& text)
{
    if (g.debug)
        g.thread->putString(text);
}

bool isDevice(const Glob& g, int index)
{
    return index >= 0 && index < g.deviceCount;
}

void placeTriggerWatch(Glob& g)
{
    g.cmdExe->watch(g.thread, 0, triggerWatchMode, 0, 1, 1);
    g.cmdExe->watch(g.thread, 0, triggerWatchMode, 0, 1.0, 1.0);
    g.cmdExe->watch(g.thread, 0, triggerWatchMode, 0, std::string("1"), std::string("1"));
}

bool rewatch(Glob& g, Dbase* tag, int writesBefore)
{
    DbaseLock lock;
    const int removed = tag->unwatch(g.thread);
    for (const WriteWatch& w : g.writeWatches)
        if (w.tag == tag)
            placeWriteWatch(g, w);
    const bool trigger = tag == g.cmdExe && removed > writesBefore;
    if (trigger)
        placeTriggerWatch(g);
    return trigger;
}

int init(Glob& g, bool& loopFound)
{
    loopFound = false;
    int rc = parseOptions(g);
    if (rc != result::ok)
        return rc;
    g.ini = Inifile::findInifile(app::hart::masterIni);
    if (!g.ini)
        return result::iniNotLoaded;
    const std::string mode = iniValue(g, "SYSTEM", "OPERMODE");
    g.operMode = mode.empty() ? 0 : fromStringUnsigned(mode);
    // The bridge modes have no HART master on the gateway.
    if (g.operMode != 0 && g.operMode != app::hart::operModeMultiplexer)
        return result::stopped;

    const std::string countKey = "MAXDEVL" + std::to_string(g.loop);
    const std::string countText = iniValue(g, "HART", countKey);
    const int count = countText.empty() ? 0 : fromString(countText);
    if (count < 0 || count > maxDevices)
        return refuse(g, "HART:" + countKey + " " + countText + ": a loop has 0 to " + std::to_string(maxDevices) +
                             " devices");
    g.deviceCount = count;
    g.devices.resize(static_cast<size_t>(count));

    g.maxDev = Dbase::findObject(loopTagName(g, "MAXDEV"));
    if (!g.maxDev)
        return result::objectMissing;
    g.maxDev->writeValue(count, 0, false, false);

    using namespace app::hartprot;
    if (!findLoopObject(g, evFlagsName, g.events) || !findLoopObject(g, rxQueueName, g.rxQueue) ||
        !findLoopObject(g, txQueueName, g.txQueue) || !findLoopObject(g, hartMutextName, g.mutex))
        return result::objectMissing;
    g.cmdNo = Dbase::findObject(loopTagName(g, "CMDNO"));
    g.cmdExe = Dbase::findObject(loopTagName(g, "CMDEXE"));
    g.devNo = Dbase::findObject(loopTagName(g, "DEVNO"));
    g.mAddr = Dbase::findObject(loopTagName(g, masterAddressTagn));
    if (!g.cmdNo || !g.cmdExe || !g.devNo || !g.mAddr)
        return result::objectMissing;
    g.diag = Dbase::findObject(loopTagName(g, diagsTagn));
    loopFound = true;

    if (count == 0)
        return result::ok;
    addCommandWatch(g, 0);
    g.backup = Dbase::findObject("SYS:BACKUP");
    if (!g.backup)
        return result::objectMissing;
    for (int i = 0; i < count; ++i) {
        rc = configureDevice(g, i);
        if (rc != result::ok)
            return rc;
    }
    return result::ok;
}

}  // namespace app::hartdrv
