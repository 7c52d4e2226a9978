// Tag watches: database events delivered into a watching app thread's own queue,
// never to the thread that reads or writes; one-shot and kept entries, ranges,
// elements, and the removal of a thread's watches before it goes.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassNumVal.h"
#include "ClassQueue.h"
#include "ClassStrVal.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TagFixture.h"
#include "TestSupport.h"

namespace {

constexpr uint32_t kRunJob = 0x100;
constexpr uint32_t kStop = 0x200;
constexpr uint32_t kJobDone = 0x400;
constexpr unsigned long READ = Dbase::WATCH_READ;
constexpr unsigned long WRITE = Dbase::WATCH_WRITE;
constexpr unsigned long KEEP = Dbase::WATCH_KEEP;
constexpr unsigned long RANGE = Dbase::WATCH_RANGE;

std::mutex jobMutex;
std::function<void(Thread*)> job;

// A watcher app: it runs the jobs the test hands it on its own thread (value 0x100
// on its event flags, answered with 0x400) until it is told to stop (0x200). It
// never takes from its queue unless a job does, so the test can look at the events
// that were delivered to it.
void* dbwatcherApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    thread->initDone(0);
    for (;;) {
        uint32_t actual = 0;
        thread->getEvents()->get(kRunJob | kStop, EventFlags::GET_ANY_CLEAR, &actual, EventFlags::waitForever);
        if (actual & kStop)
            break;
        std::function<void(Thread*)> f;
        {
            std::lock_guard lock(jobMutex);
            f = job;
        }
        if (f)
            f(thread);
        thread->getEvents()->set(kJobDone, EventFlags::SET_OR);
    }
    return thread->finish(0);
}

// Tags made here are taken out of the index again at the end of their scope.
template <class T>
using Tag = testsupport::ScopedTag<T>;

class DbWatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry("dbwatcher", dbwatcherApp, "Tag watch test application", 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    void SetUp() override
    {
        watcher = startWatcher();
        ASSERT_NE(watcher, nullptr);
    }
    void TearDown() override
    {
        if (watcher)
            stopWatcher(watcher);
    }

    static Thread* startWatcher()
    {
        Thread::Start s = Thread::start("dbwatcher");
        return s.created ? s.thread : nullptr;
    }
    static void stopWatcher(Thread* t)
    {
        Dbase::removeWatches(t);
        t->getEvents()->set(kStop, EventFlags::SET_OR);
        t->wait(nullptr);
        delete t;
    }

    // Hands f to t's own thread; finish() waits until it has run.
    static void post(Thread* t, std::function<void(Thread*)> f)
    {
        {
            std::lock_guard lock(jobMutex);
            job = std::move(f);
        }
        t->getEvents()->set(kRunJob, EventFlags::SET_OR);
    }
    static void finish(Thread* t)
    {
        uint32_t actual = 0;
        ASSERT_EQ(t->getEvents()->get(kJobDone, EventFlags::GET_ALL_CLEAR, &actual, 10000), 0);
    }
    static void runOn(Thread* t, std::function<void(Thread*)> f)
    {
        post(t, std::move(f));
        finish(t);
    }

    // Delivery happens inside the read or write call, so an event is in the queue
    // as soon as that call returns.
    std::optional<Msg> take()
    {
        Msg msg;
        if (watcher->getQueue()->rx(&msg, 0) != 0)
            return std::nullopt;
        return msg;
    }
    int pending() { return watcher->getQueue()->count(); }
    void drain()
    {
        while (take()) {
        }
    }

    testsupport::LogCapture log;
    Thread* watcher = nullptr;
};

TEST_F(DbWatchTest, AThreadIsNotWokenByItsOwnWrites)
{
    Tag<IntVal> t("DbW:OWN", "", 0);
    t->watch(watcher, 0, WRITE | KEEP, 7, 0, 0);
    runOn(watcher, [&](Thread*) { t->writeValue(1, 0, false, false); });
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(t->getWriteCounter(), 1u);

    t->writeValue(2, 0, false, false);
    auto msg = take();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->getType(), Msg::MSG_DBASE);
    EXPECT_EQ(msg->getDbType(), Msg::DB_WRITE);
    EXPECT_EQ(msg->getDbData(), 7u);
    EXPECT_EQ(msg->getDbObject(), t.get());
    EXPECT_EQ(pending(), 0);
}

TEST_F(DbWatchTest, CountedQuietForcedUnforcedEvents)
{
    struct Case {
        const char* what;
        int value;  // written over the stored 5
        bool force;
        bool quiet;
        int events;
    };
    for (const Case& c : {Case{"counted change", 6, false, false, 1}, Case{"counted same", 5, false, false, 0},
                          Case{"forced same", 5, true, false, 1}, Case{"quiet change", 6, false, true, 0},
                          Case{"quiet forced", 5, true, true, 0}}) {
        Tag<IntVal> t("DbW:CQ", "", 5);
        t->watch(watcher, 0, READ | WRITE | KEEP, 1, 0, 0);
        t->writeValue(c.value, 0, c.force, c.quiet);
        EXPECT_EQ(pending(), c.events) << c.what;
        drain();
    }

    Tag<IntVal> t("DbW:RW", "", 5);
    t->watch(watcher, 0, READ | WRITE | KEEP, 2, 0, 0);
    int v = 0;
    t->readValue(v, 0, true);
    EXPECT_EQ(pending(), 0);
    t->readValue(v, 0, false);
    auto msg = take();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->getDbType(), Msg::DB_READ);
    t->writeValue(9, 0, false, false);
    msg = take();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->getDbType(), Msg::DB_WRITE);
}

TEST_F(DbWatchTest, OneShotAndKeptEntries)
{
    Tag<IntVal> t("DbW:ONCE", "", 0);
    t->watch(watcher, 0, WRITE, 1, 0, 0);
    t->watch(watcher, 0, WRITE | KEEP, 2, 0, 0);
    t->watch(watcher, 0, WRITE | KEEP, 2, 0, 0);  // the same watch twice: two entries
    EXPECT_EQ(t->getWatchCount(), 3);

    t->writeValue(1, 0, false, false);
    EXPECT_EQ(t->getWatchCount(), 2);
    std::vector<uint32_t> cookies;
    while (auto m = take())
        cookies.push_back(m->getDbData());
    EXPECT_EQ(cookies, (std::vector<uint32_t>{1, 2, 2}));

    t->writeValue(2, 0, false, false);
    EXPECT_EQ(pending(), 2);
    drain();

    // An entry that reacts to neither reads nor writes never reacts.
    Tag<IntVal> u("DbW:NEITHER", "", 0);
    u->watch(watcher, 0, KEEP, 3, 0, 0);
    u->writeValue(1, 0, false, false);
    int v;
    u->readValue(v, 0, false);
    EXPECT_EQ(pending(), 0);
}

TEST_F(DbWatchTest, IntegerRange)
{
    Tag<IntVal> t("DbW:RANGE", "", 5);
    t->watch(watcher, 0, KEEP | RANGE | WRITE, 0, 1, 1);
    struct Step {
        int value;
        bool force;
        int events;
    };
    for (const Step& s : {Step{0, false, 0}, Step{1, false, 1}, Step{1, false, 0}, Step{1, true, 1},
                          Step{-1, false, 0}, Step{2, false, 0}}) {
        t->writeValue(s.value, 0, s.force, false);
        EXPECT_EQ(pending(), s.events) << s.value << (s.force ? " forced" : "");
        drain();
    }
}

TEST_F(DbWatchTest, TextAndNumberRanges)
{
    Tag<StrVal> s("DbW:TEXT", "", "xxxx");
    s->watch(watcher, 0, KEEP | RANGE | WRITE, 0, std::string("B"), std::string("D"));
    struct Case {
        const char* text;
        int events;
    };
    for (const Case& c : {Case{"C", 1}, Case{"Bz", 1}, Case{"D", 1}, Case{"B", 1}, Case{"Da", 0}, Case{"A", 0},
                          Case{"\xC3", 0}}) {
        s->writeValue(std::string(c.text), 0, false, false);
        EXPECT_EQ(pending(), c.events) << c.text;
        drain();
    }

    Tag<NumVal> n("DbW:NUM", "", 100.0);
    n->watch(watcher, 0, KEEP | RANGE | WRITE, 0, 0.0, 10.0);
    for (double d : {std::numeric_limits<double>::quiet_NaN(), 10.5, -0.1}) {
        n->writeValue(d, 0, false, false);
        EXPECT_EQ(pending(), 0) << d;
    }
    n->writeValue(10.0, 0, false, false);
    EXPECT_EQ(pending(), 1);
    drain();

    // A NaN bound never holds a value.
    Tag<NumVal> m("DbW:NANRANGE", "", 0.0);
    m->watch(watcher, 0, KEEP | RANGE | WRITE, 0, std::numeric_limits<double>::quiet_NaN(), 10.0);
    m->writeValue(5.0, 0, false, false);
    EXPECT_EQ(pending(), 0);
}

TEST_F(DbWatchTest, Elements)
{
    Tag<IntVal> t("DbW:ELEMENTS", "", std::vector<int>{0, 0, 0, 0});
    t->watch(watcher, Dbase::anyElement, WRITE | KEEP, 255, 0, 0);
    t->watch(watcher, 1, WRITE | KEEP, 1, 0, 0);
    t->watch(watcher, 7, WRITE | KEEP, 7, 0, 0);  // not an element of the tag: never reacts
    struct Case {
        int element;
        std::vector<uint32_t> cookies;
    };
    for (const Case& c : {Case{0, {255}}, Case{1, {255, 1}}, Case{3, {255}}}) {
        t->writeValue(5 + c.element, c.element, false, false);
        std::vector<uint32_t> got;
        while (auto m = take())
            got.push_back(m->getDbData());
        EXPECT_EQ(got, c.cookies) << c.element;
    }
}

TEST_F(DbWatchTest, OnlyTheFormOfTheTagsTypeWatches)
{
    Tag<IntVal> i("DbW:FORMI", "", 0);
    Tag<NumVal> n("DbW:FORMN", "", 0.0);
    Tag<StrVal> s("DbW:FORMS", "", "a");
    n->watch(watcher, 0, WRITE | KEEP, 0, 0, 10);
    i->watch(watcher, 0, WRITE | KEEP, 0, std::string("a"), std::string("b"));
    s->watch(watcher, 0, WRITE | KEEP, 0, 0.0, 1.0);
    i->watch(nullptr, 0, WRITE | KEEP, 0, 0, 1);  // no thread to tell: not kept
    EXPECT_EQ(i->getWatchCount(), 0);
    EXPECT_EQ(n->getWatchCount(), 0);
    EXPECT_EQ(s->getWatchCount(), 0);
    i->writeValue(1, 0, false, false);
    n->writeValue(1.0, 0, false, false);
    EXPECT_EQ(pending(), 0);
}

TEST_F(DbWatchTest, AFullQueueDropsEventsAndOneShotsStillGo)
{
    Tag<IntVal> t("DbW:FULL", "", 0);
    t->watch(watcher, 0, WRITE | KEEP, 0, 0, 0);
    for (int k = 0; k < 20; ++k)
        t->writeValue(k, 0, true, false);
    EXPECT_EQ(pending(), 16);
    EXPECT_EQ(t->getWriteCounter(), 20u);

    Tag<IntVal> u("DbW:FULL2", "", 0);
    u->watch(watcher, 0, WRITE, 0, 0, 0);
    u->writeValue(1, 0, false, false);
    EXPECT_EQ(u->getWatchCount(), 0);
    EXPECT_EQ(pending(), 16);
}

TEST_F(DbWatchTest, TheWatcherReadsTheNewValueAfterTheEvent)
{
    Tag<NumVal> t("DbW:REAL", "", 0.0);
    t->watch(watcher, 0, WRITE, 99, 0.0, 0.0);
    uint32_t cookie = 0;
    double seen = -1;
    post(watcher, [&](Thread* self) {
        Msg msg;
        if (self->getQueue()->rx(&msg, 10000) == 0 && msg.getType() == Msg::MSG_DBASE) {
            cookie = msg.getDbData();
            msg.getDbObject()->readValue(seen, 0, true);
        }
    });
    std::thread writer([&] { t->writeValue(2.5, 0, false, false); });
    writer.join();
    finish(watcher);
    EXPECT_EQ(cookie, 99u);
    EXPECT_EQ(seen, 2.5);
}

// A thread's watches are removed from every tag before it goes, also from tags that
// were unlisted or never got their name: a later write must not reach the freed
// thread (the sanitizers see it if it does).
TEST_F(DbWatchTest, RemoveWatchesReachesUnlistedTags)
{
    Thread* other = startWatcher();
    ASSERT_NE(other, nullptr);
    Tag<IntVal> listed("DbW:LISTED", "", 0);
    Tag<IntVal> unlisted("DbW:UNLISTED", "", 0);
    Tag<IntVal> first("DbW:TWICE", "", 0);
    Tag<IntVal> unnamed("DbW:TWICE", "", 0);  // never listed: the name was taken
    for (IntVal* t : {listed.get(), unlisted.get(), unnamed.get()}) {
        t->watch(other, 0, WRITE | KEEP, 1, 0, 0);
        t->watch(watcher, 0, WRITE | KEEP, 2, 0, 0);
    }
    Dbase::deleteObject("DbW:UNLISTED");

    Dbase::removeWatches(nullptr);
    EXPECT_EQ(unlisted->getWatchCount(), 2);

    stopWatcher(other);  // removes its watches, then deletes its Thread
    for (IntVal* t : {listed.get(), unlisted.get(), unnamed.get()}) {
        EXPECT_EQ(t->getWatchCount(), 1) << t->getName();
        t->writeValue(5, 0, false, false);
    }
    EXPECT_EQ(pending(), 3);  // the remaining watcher still hears all three
    drain();

    EXPECT_EQ(unlisted->unwatch(watcher), 1);
    EXPECT_EQ(unlisted->unwatch(watcher), 0);
}

// Writers, readers and watch churn at once on one tag; every entry placed is
// accounted for and nothing is touched after its removal.
TEST_F(DbWatchTest, WatchesAndAccessesFromManyThreads)
{
    Tag<IntVal> t("DbW:CHURN", "", 0);
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            int v = 0;
            for (int k = 0; !done; ++k) {
                t->writeValue(k * 3 + w, 0, false, false);
                t->readValue(v, 0, false);
            }
        });
    }
    for (int k = 0; k < 2000; ++k) {
        t->watch(watcher, 0, (k % 2 ? KEEP : 0) | READ | WRITE, static_cast<unsigned long>(k), 0, 0);
        if (k % 50 == 0) {
            t->unwatch(watcher);
            drain();
        }
    }
    done = true;
    for (auto& th : workers)
        th.join();
    t->unwatch(watcher);
    EXPECT_EQ(t->getWatchCount(), 0);
    EXPECT_LE(pending(), 16);
}

// Deliveries take no lock of the whole database: a write to a watched tag
// completes while another thread holds the database lock (a listing or a walk in
// progress), and its event arrives.
TEST_F(DbWatchTest, DeliveryDoesNotWaitForTheDatabaseLock)
{
    Tag<IntVal> t("DbW:NOLOCK", "", 0);
    t->watch(watcher, 0, WRITE | KEEP, 3, 0, 0);
    DbaseLock held;
    auto write = std::async(std::launch::async, [&] { t->writeValue(1, 0, false, false); });
    ASSERT_EQ(write.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto m = take();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getDbData(), 3u);
}

// A tag's list is made by its first watch: watches placed from many threads at once
// on a tag never watched before all land in one list.
TEST_F(DbWatchTest, FirstWatchesPlacedAtOnceAreAllKept)
{
    for (int round = 0; round < 20; ++round) {
        Tag<IntVal> t("DbW:FIRST", "", 0);
        std::vector<std::thread> placers;
        for (int p = 0; p < 4; ++p)
            placers.emplace_back([&] {
                for (int k = 0; k < 5; ++k)
                    t->watch(watcher, 0, WRITE | KEEP, 1, 0, 0);
            });
        for (auto& th : placers)
            th.join();
        ASSERT_EQ(t->getWatchCount(), 20) << round;
        t->writeValue(1, 0, false, false);
        EXPECT_EQ(pending(), 16);  // twenty entries react; the queue holds sixteen
        drain();
        EXPECT_EQ(t->unwatch(watcher), 20);
    }
}

}  // namespace
