#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ClassEventFlags.h"
#include "InitLib.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "TestSupport.h"
#include "ThreadSleep.h"

namespace {

using namespace std::chrono_literals;

// A thread that waits in a call; what the kernel shows of it tells when it has got
// as far as its wait.
class Waiter {
public:
    template <class Call>
    explicit Waiter(Call call)
        : thread_([this, call] {
              tid_ = gettid();
              call();
              done_ = true;
          })
    {
    }
    ~Waiter() { join(); }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_; }
    testsupport::ThreadSleep sleep() const
    {
        return tid_ ? testsupport::threadSleep(tid_) : testsupport::ThreadSleep{};
    }
    /// Waits until the call has returned, or the thread sleeps having gone to sleep
    /// more than `after` times; whether either came.
    bool waitUntilAsleep(long after = -1) const
    {
        return testsupport::waitUntil([&] {
            const testsupport::ThreadSleep s = sleep();
            return done_ || (s.asleep && s.sleeps > after);
        });
    }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// ---- name indexes ----

TEST(NameIndex, FirstObjectKeepsTheName)
{
    Queue first("nx.q", "first", 4, 4);
    Queue second("nx.q", "second", 4, 4);
    ASSERT_TRUE(first.isCreated());
    ASSERT_TRUE(second.isCreated());
    EXPECT_EQ(Queue::findObject("nx.q"), &first);

    uint32_t a = 1, b = 2, out = 0;
    first.tx(&a);
    second.tx(&b);
    ASSERT_EQ(second.rx(&out, 0), 0);
    EXPECT_EQ(out, 2u);
    ASSERT_EQ(first.rx(&out, 0), 0);
    EXPECT_EQ(out, 1u);
}

TEST(NameIndex, NameIsFreedWhenItsHolderGoesAndNotTakenOver)
{
    auto* first = new EventFlags("nx.ev", "first");
    EventFlags second("nx.ev", "second");
    delete first;
    EXPECT_EQ(EventFlags::findObject("nx.ev"), nullptr);
}

TEST(NameIndex, DestroyingTheUnregisteredTwinKeepsTheHolder)
{
    Mutex holder("nx.m", "holder");
    {
        Mutex twin("nx.m", "twin");
    }
    EXPECT_EQ(Mutex::findObject("nx.m"), &holder);
}

TEST(NameIndex, NamesAreCaseSensitiveAndMayBeEmpty)
{
    EXPECT_EQ(Mutex::findObject(""), nullptr);
    Mutex empty("", "empty name");
    Mutex lower("nx.abc", "lower");
    EXPECT_EQ(Mutex::findObject(""), &empty);
    EXPECT_EQ(Mutex::findObject("nx.ABC"), nullptr);
    EXPECT_EQ(Mutex::findObject("nx.abc"), &lower);
}

TEST(NameIndex, UnindexedQueueCannotBeFound)
{
    Queue own("nx.own", "own queue", 16, sizeof(Msg), false);
    ASSERT_TRUE(own.isCreated());
    EXPECT_EQ(Queue::findObject("nx.own"), nullptr);
}

TEST(NameIndex, RecursiveIndexAllowsLookupWhileHeld)
{
    Mutex::initilaise();
    Mutex m("nx.rec", "recursive index");
    Mutex::sIndex.lock();
    EXPECT_EQ(Mutex::findObject("nx.rec"), &m);
    Mutex::sIndex.unlock();
}

TEST(Object, BoundedCopies)
{
    Mutex m("a-rather-long-object-name", "desc");
    char buf[8];
    EXPECT_STREQ(m.getName(buf, sizeof buf), "a-rathe");
    EXPECT_EQ(m.getCreatedTime(), 0u);
    EXPECT_TRUE(pthread_equal(m.getOwner(), pthread_self()));
}

// ---- queues ----

TEST(Queue, SizeAndDepthAreRaisedToTheirMinimum)
{
    struct Case {
        int depth, size, wantDepth, wantSize;
    };
    for (Case c : {Case{0, 1, 1, 4}, Case{-3, 2, 1, 4}, Case{5, 3, 5, 4}, Case{2, 9, 2, 9}}) {
        Queue q("", "", c.depth, c.size, false);
        EXPECT_EQ(q.getDepth(), c.wantDepth);
        EXPECT_EQ(q.getSize(), c.wantSize);
    }
    Queue tiny("", "", 1, 1, false);
    uint32_t in = 0xA1B2C3D4, out = 0;
    tiny.tx(&in);
    ASSERT_EQ(tiny.rx(&out, 0), 0);
    EXPECT_EQ(out, in);  // four bytes travel although size 1 was asked for
}

TEST(Queue, FullQueueDropsSilently)
{
    Queue q("", "", 1, 4, false);
    uint32_t a = 1, b = 2, out = 0;
    EXPECT_EQ(q.tx(&a), 0);
    EXPECT_EQ(q.tx(&b), 0);  // dropped
    EXPECT_EQ(q.rx(&out, 0), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(q.rx(&out, 0), 10);
    EXPECT_EQ(q.tx(&b), 0);
    EXPECT_EQ(q.rx(&out, 0), 0);
    EXPECT_EQ(out, 2u);
}

// The elements keep their order while the queue's storage grows beneath them, also
// when the oldest one is not at its front, and the depth still bounds the queue.
TEST(Queue, OrderSurvivesGrowthAndWrapping)
{
    Queue q("", "", 40, 8, false);
    uint64_t next = 0;
    uint64_t expected = 0;
    auto put = [&](int n) {
        for (int k = 0; k < n; ++k, ++next)
            ASSERT_EQ(q.tx(&next), 0);
    };
    auto take = [&](int n) {
        for (int k = 0; k < n; ++k, ++expected) {
            uint64_t out = ~0ull;
            ASSERT_EQ(q.rx(&out, 0), 0);
            ASSERT_EQ(out, expected);
        }
    };
    put(10);
    take(7);
    put(25);  // wraps the first storage, then grows it with the oldest in the middle
    take(10);
    put(12);
    EXPECT_EQ(q.count(), 30);
    put(15);  // ten fit, five are dropped
    EXPECT_EQ(q.count(), 40);
    take(40);
    uint64_t out = 0;
    EXPECT_EQ(q.rx(&out, 0), 10);
}

TEST(Queue, FlushRemovesNothing)
{
    Queue q("", "", 4, 4, false);
    uint32_t a = 7, out = 0;
    q.tx(&a);
    EXPECT_EQ(q.flush(), 0);
    EXPECT_EQ(q.rx(&out, 0), 0);
    EXPECT_EQ(out, 7u);
}

TEST(Queue, LargeElementsAreCopiedWhole)
{
    Queue q("", "", 16, sizeof(Msg), false);
    Msg in(Msg::MSG_BUFFER);
    std::array<unsigned char, 1020> data;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    in.putBuf(data.data(), data.size());
    ASSERT_EQ(q.tx(&in), 0);
    Msg out;
    ASSERT_EQ(q.rx(&out, 0), 0);
    EXPECT_EQ(out.getType(), Msg::MSG_BUFFER);
    EXPECT_EQ(std::memcmp(&in, &out, sizeof(Msg)), 0);
}

TEST(Queue, TimeoutsAndWaitingForever)
{
    Queue q("", "", 4, 4, false);
    uint32_t out = 0;
    EXPECT_EQ(q.rx(&out, 0), 10);
    EXPECT_EQ(q.rx(&out, 20), 10);

    std::thread sender([&] {
        std::this_thread::sleep_for(30ms);
        uint32_t v = 42;
        q.tx(&v);
    });
    EXPECT_EQ(q.rx(&out, Queue::waitForever), 0);
    EXPECT_EQ(out, 42u);
    sender.join();
}

// A sender waits until its element has been taken: at once for an empty queue,
// until the last element is taken (a receiver waiting beside it still gets it), or
// not beyond its time.
TEST(Queue, WaitingUntilEmpty)
{
    Queue q("", "", 4, 4, false);
    EXPECT_TRUE(q.waitEmpty(0));
    uint32_t v = 1;
    q.tx(&v);
    q.tx(&v);
    EXPECT_FALSE(q.waitEmpty(0));
    EXPECT_FALSE(q.waitEmpty(20));

    std::thread receiver([&] {
        uint32_t out = 0;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(q.rx(&out, Queue::waitForever), 0);
    });
    EXPECT_TRUE(q.waitEmpty(Queue::waitForever));
    q.tx(&v);  // the receiver's third
    receiver.join();
    EXPECT_EQ(q.count(), 0);
}

TEST(Queue, EveryElementReachesExactlyOneReceiver)
{
    constexpr int kPerSender = 2000;
    Queue q("", "", 2 * kPerSender, 4, false);  // deep enough that nothing is dropped
    std::atomic<long> sum{0};
    std::atomic<int> received{0};
    std::atomic<bool> sendersDone{false};
    std::vector<std::thread> receivers;
    for (int r = 0; r < 3; ++r)
        receivers.emplace_back([&] {
            uint32_t v;
            for (;;) {
                if (q.rx(&v, 20) == 0) {
                    sum += v;
                    ++received;
                } else if (sendersDone) {
                    break;
                }
            }
        });
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s)
        senders.emplace_back([&] {
            for (uint32_t i = 1; i <= kPerSender; ++i)
                q.tx(&i);
        });
    for (auto& t : senders)
        t.join();
    sendersDone = true;
    for (auto& t : receivers)
        t.join();
    EXPECT_EQ(received.load(), 2 * kPerSender);
    EXPECT_EQ(sum.load(), 2L * kPerSender * (kPerSender + 1) / 2);
}

// ---- event flags ----

TEST(EventFlags, ModesOfGet)
{
    EventFlags ev("", "");
    uint32_t actual = 0;
    ev.set(4, EventFlags::SET_OR);
    // All of 6 with time-out 0: not satisfied but still 0; actual tells.
    EXPECT_EQ(ev.get(6, EventFlags::GET_ALL, &actual, 0), 0);
    EXPECT_EQ(actual, 4u);
    EXPECT_EQ(ev.get(6, EventFlags::GET_ALL_CLEAR, &actual, 0), 0);
    EXPECT_EQ(ev.get(4, EventFlags::GET_ANY, &actual, 0), 0);
    EXPECT_EQ(actual, 4u);  // not cleared by the unsatisfied all-and-clear

    ev.set(1, EventFlags::SET_OR);
    EXPECT_EQ(ev.get(3, EventFlags::GET_ANY_CLEAR, &actual, 10), 0);
    EXPECT_EQ(actual, 5u);  // seen before clearing
    EXPECT_EQ(ev.get(0xFF, EventFlags::GET_ANY, &actual, 0), 0);
    EXPECT_EQ(actual, 4u);  // only the set bit of the mask was cleared

    EXPECT_EQ(ev.get(2, EventFlags::GET_ANY, &actual, 20), 7);
    EXPECT_EQ(ev.get(4, 9, &actual, 20), 7);  // an unknown mode never holds
}

TEST(EventFlags, SetModes)
{
    EventFlags ev("", "");
    uint32_t actual = 0;
    ev.set(0x7, EventFlags::SET_OR);
    ev.set(0xFFFFFFFE, EventFlags::SET_AND);
    ev.get(0, EventFlags::GET_ANY, &actual, 0);
    EXPECT_EQ(actual, 0x6u);
    ev.set(0x1, 1);  // changes nothing
    ev.get(0, EventFlags::GET_ANY, &actual, 0);
    EXPECT_EQ(actual, 0x6u);
}

TEST(EventFlags, HandshakeWaitClearsAndWaitsForTheNextSet)
{
    EventFlags ev("", "");
    uint32_t actual = 0;
    ev.set(2, EventFlags::SET_OR);
    EXPECT_EQ(ev.get(2, EventFlags::GET_ALL_CLEAR, &actual, EventFlags::waitForever), 0);
    EXPECT_EQ(ev.get(2, EventFlags::GET_ANY, &actual, 0), 0);
    EXPECT_EQ(actual, 0u);

    Waiter waiter([&] {
        uint32_t a = 0;
        EXPECT_EQ(ev.get(2, EventFlags::GET_ALL_CLEAR, &a, EventFlags::waitForever), 0);
    });
    ASSERT_TRUE(waiter.waitUntilAsleep());
    EXPECT_FALSE(waiter.done());
    ev.set(2, EventFlags::SET_OR);
    waiter.join();
    EXPECT_TRUE(waiter.done());
}

TEST(EventFlags, AllWaitsForEveryBit)
{
    EventFlags ev("", "");
    std::atomic<int> rc{-1};
    Waiter waiter([&] {
        uint32_t a = 0;
        rc = ev.get(0x3, EventFlags::GET_ALL, &a, 60000);
    });
    ASSERT_TRUE(waiter.waitUntilAsleep());
    const long sleeps = waiter.sleep().sleeps;
    // The set wakes the waiter: it looks at the flags and goes back to sleep.
    ev.set(0x1, EventFlags::SET_OR);
    ASSERT_TRUE(waiter.waitUntilAsleep(sleeps));
    EXPECT_EQ(rc.load(), -1);
    ev.set(0x2, EventFlags::SET_OR);
    waiter.join();
    EXPECT_EQ(rc.load(), 0);
}

// ---- mutex ----

TEST(Mutex, TimeoutIsIgnored)
{
    Mutex m("", "");
    ASSERT_TRUE(m.isCreated());
    EXPECT_EQ(m.get(), 0);
    std::atomic<int> rc{-1};
    Waiter other([&] {
        rc = m.get(30);
        m.put();
    });
    ASSERT_TRUE(other.waitUntilAsleep());
    // Well past its 30 ms: a time-out honoured would have ended the wait, however
    // late the scheduler let the waiter see it.
    std::this_thread::sleep_for(80ms);
    EXPECT_FALSE(other.done());
    EXPECT_EQ(m.put(), 0);
    other.join();
    EXPECT_EQ(rc.load(), 0) << "the wait ended without the lock";
}

// Two apps taking turns on one lock: the one that puts it and asks again at once
// waits behind those already waiting, in the order they came.
TEST(Mutex, WaitersTakeItInTheOrderTheyCame)
{
    Mutex m("", "");
    ASSERT_TRUE(m.isCreated());
    EXPECT_EQ(m.put(), EPERM) << "not locked";
    ASSERT_EQ(m.get(), 0);
    std::vector<int> order;  // written under m
    auto takeTurn = [&m, &order](int who) {
        m.get();
        order.push_back(who);
        m.put();
    };
    Waiter first([&] { takeTurn(1); });
    ASSERT_TRUE(first.waitUntilAsleep());
    Waiter second([&] { takeTurn(2); });
    ASSERT_TRUE(second.waitUntilAsleep());
    EXPECT_EQ(m.put(), 0);
    takeTurn(0);
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
}

TEST(InitLib, CreatesTheInitMutexOnce)
{
    testsupport::LogCapture log;
    if (!InitLib::initMutex)
        InitLib::init();
    ASSERT_NE(InitLib::initMutex, nullptr);
    EXPECT_EQ(Mutex::findObject("init"), InitLib::initMutex);
    EXPECT_EQ(InitLib::initMutex->getDescription(), "initialisation mutex lock");
    InitLib::lock();
    InitLib::unlock();
}

// ---- messages ----

TEST(Msg, LayoutAndBuffer)
{
    static_assert(sizeof(Msg) == 1028);
    Msg m(Msg::MSG_BUFFER);
    std::vector<unsigned char> big(2000, 0x5A);
    m.putBuf(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_EQ(m.getBufLen(), 1020u);
    std::vector<unsigned char> out(1020);
    EXPECT_EQ(m.getBuf(out.data()), 1020);
    EXPECT_EQ(out[1019], 0x5A);

    Msg ev(Msg::MSG_DBASE);
    ev.setDbType(Msg::DB_WRITE);
    ev.setDbData(0xCAFEF00D);
    auto* tag = reinterpret_cast<Dbase*>(&m);
    ev.setDbObject(tag);
    EXPECT_EQ(ev.getDbType(), Msg::DB_WRITE);
    EXPECT_EQ(ev.getDbData(), 0xCAFEF00Du);
    EXPECT_EQ(ev.getDbObject(), tag);
    EXPECT_EQ(Msg().getType(), Msg::MSG_NONE);
}

}  // namespace
