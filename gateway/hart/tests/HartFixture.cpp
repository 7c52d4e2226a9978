#include "HartFixture.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "AppHartprot.h"
#include "AppPortrx.h"
#include "AppPorttx.h"
#include "AppSyslogger.h"
#include "ClassInifile.h"
#include "ClassMsg.h"
#include "FieldPriority.h"
#include "HartNames.h"
#include "InitLib.h"
#include "PortWord.h"

namespace harttest {

void registerHartApps()
{
    Thread::addFunctionTableEntry(app::portrx::name, portrxApp, app::portrx::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::porttx::name, porttxApp, app::porttx::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::hartprot::name, hartprotApp, app::hartprot::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::syslogger::name, sysloggerApp, app::syslogger::desc, 0, SCHED_RR);
}

void HartFixture::SetUp()
{
    TagFixture::SetUp();
    signal(SIGPIPE, SIG_IGN);
    if (!InitLib::initMutex)
        InitLib::init();
    registerHartApps();
    driver_ = &testsupport::RecordingSerialDriver::install();
    for (int pin : {68, 69}) {
        device_.root().write("sys/class/gpio/gpio" + std::to_string(pin) + "/direction", "in");
        device_.root().write("sys/class/gpio/gpio" + std::to_string(pin) + "/value", "0");
    }
    device_.root().write("sys/class/gpio/export", "");
    device_.root().write("sys/class/gpio/unexport", "");
    std::filesystem::create_directories(device_.root().path() + "dev");
}

void HartFixture::TearDown()
{
    stopAll();
    if (masterLoaded_)
        Inifile::unload(app::hart::masterIni);
    TagFixture::TearDown();
}

void HartFixture::loadMaster(const std::string& text)
{
    device_.dir().write("master.ini", text);
    ASSERT_TRUE(Inifile::create(app::hart::masterIni, "test")->isRegistered());
    masterLoaded_ = true;
}

IntVal* HartFixture::makeDiag(const char* item)
{
    return make<IntVal>(app::hart::loopTag(item), "diagnostics", std::vector<int>(24, 0));
}

int HartFixture::element(IntVal* tag, int element)
{
    int value = 0;
    tag->readValue(value, element, true);
    return value;
}

Line& HartFixture::line(int channel, bool openFar)
{
    auto l = std::make_unique<Line>();
    l->channel = channel;
    l->device = device_.root().path() + "dev/ttyS" + std::to_string(channel);
    l->farPath = device_.dir().path() + "line" + std::to_string(channel);
    l->socat = std::make_unique<testsupport::SocatPair>(l->device, l->farPath);
    EXPECT_TRUE(l->socat->ok()) << "socat is needed for the HART port tests";
    if (openFar) {
        l->far = testsupport::openLineEnd(l->farPath);
        EXPECT_GE(l->far, 0);
    }
    lines_.push_back(std::move(l));
    return *lines_.back();
}

void HartFixture::startDevice(hartsim::Simulator& device)
{
    // The device's thread takes the scheduling of the thread that starts it.
    testsupport::runAtFieldPriority([&device] { device.start(); });
}

RunningApp& HartFixture::start(const std::string& commandLine)
{
    auto a = std::make_unique<RunningApp>();
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    a->output = pair[0];
    Thread::Start s = Thread::start(commandLine, false, pair[1], 0);
    EXPECT_TRUE(s.created) << commandLine;
    a->name = Args(commandLine).getArgv(0);
    a->thread = s.thread;
    if (a->thread) {
        EXPECT_EQ(a->thread->getResult(), 0) << commandLine << " ended at its start";
    }
    apps_.push_back(std::move(a));
    return *apps_.back();
}

std::pair<int, std::string> HartFixture::run(const std::string& commandLine)
{
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Thread::Start s = Thread::start(commandLine, false, pair[1], 0);
    EXPECT_TRUE(s.created) << commandLine;
    if (!s.thread) {
        close(pair[0]);
        return {-1, ""};
    }
    s.thread->wait(nullptr);
    const int result = s.thread->getResult();
    delete s.thread;
    std::string output = testsupport::readToEnd(pair[0], 5000);
    close(pair[0]);
    return {result, output};
}

std::string HartFixture::outputOf(RunningApp& app, const std::string& needle)
{
    return testsupport::readUntil(app.output, needle, 20000);
}

void HartFixture::stopAll()
{
    auto stop = [](RunningApp& a) {
        if (!a.thread)
            return;
        Msg msg(Msg::MSG_NONE);
        a.thread->getQueue()->tx(&msg);
    };
    auto join = [this](RunningApp& a) {
        if (!a.thread)
            return;
        a.thread->wait(nullptr);
        results_[a.name] = a.thread->getResult();
        delete a.thread;
        a.thread = nullptr;
        close(a.output);
    };
    auto isPortTask = [](const RunningApp& a) { return a.name == app::portrx::name || a.name == app::porttx::name; };

    // The upper tasks read the port tasks' queues: they end first.
    for (auto it = apps_.rbegin(); it != apps_.rend(); ++it)
        if (!isPortTask(**it)) {
            stop(**it);
            join(**it);
        }
    // The port tasks look at their queues after a failed read or write: the line
    // hangs up, and porttx is given a byte to fail on.
    for (auto& a : apps_)
        stop(*a);
    for (auto& l : lines_) {
        if (l->far >= 0)
            close(l->far);
        l->far = -1;
        l->socat->hangUp();
    }
    for (auto& a : apps_)
        if (a->thread && a->name == app::porttx::name)
            for (int channel : {1, 2})
                if (Queue* q = Queue::findObject(app::hart::channelName(app::porttx::txQueueHartName, channel))) {
                    const uint32_t words[] = {portword::fromMaster | 0xFF, portword::masterEnd};
                    for (uint32_t w : words)
                        q->tx(&w);
                }
    for (auto it = apps_.rbegin(); it != apps_.rend(); ++it)
        join(**it);
    apps_.clear();
    lines_.clear();
}

std::vector<uint32_t> HartFixture::takeWords(Queue* queue, size_t n, int ms)
{
    std::vector<uint32_t> words;
    while (queue && words.size() < n) {
        uint32_t w = 0;
        if (queue->rx(&w, static_cast<uint32_t>(ms)) != 0)
            break;
        words.push_back(w);
    }
    return words;
}

}  // namespace harttest
