#pragma once
// The loop worker of a HART-IP server instance: the thread on which its clients'
// command-77 pass-throughs become transactions on the HART loop, so that the
// instance's own thread, which reads the clients' messages, never waits for the
// loop (for its lock, for a request's time on the line or for a device's answer).
//
// The instance keeps its pass-throughs in slots, one for each client that may have
// one. It posts a slot's request, asks for the slot's state between its client's
// messages, and withdraws it. The worker runs the posted requests one at a time,
// each in its turn of the loop's share (HartIpLoopShare.h): as a master of the loop
// beside the HART master driver it takes htmutex0, queues the request and takes the
// reply within the loop's own time-outs, keeps the outcome in the slot for the
// client and gives the loop back at once. A request
// withdrawn while it waits for its turn leaves it; one withdrawn on the loop ends
// its transaction within one of the worker's waits (10 ms) once the worker holds
// the loop, as does every transaction when the instance ends.
//
// The thread starts with the first request posted and ends with stop(), which the
// instance calls as it ends. Locking: the slots are read and written under the
// worker's lock, which is never held while the worker waits for the loop; the
// loop's share is asked under it (the worker's lock, then the share's).

#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "ClassMsg.h"
#include "HartIp.h"
#include "HartIpSessions.h"

namespace app::hartip {

struct Glob;

class LoopWorker {
public:
    using SteadyClock = std::chrono::steady_clock;

    /// One pass-through a client may have: UDP one of a host with a session, TCP one.
    static constexpr int slots = ::hartip::UdpSessions::capacity;

    enum State {
        FREE,     ///< no pass-through
        WAITING,  ///< posted, waiting for its turn of the loop
        ON_LOOP,  ///< its transaction runs
        REPLIED,  ///< the device's reply is kept
        DEAD,     ///< the loop's time-outs ran out without the reply
    };

    /// A request for a device of the table: the frame as it goes on the line
    /// (preambles, then delimiter to check byte), and the device's address and the
    /// command, which its reply carries.
    struct Request {
        int device = -1;
        uint8_t address[5] = {};
        uint8_t command = 0;
        Msg msg{Msg::MSG_BUFFER};
    };

    /// The loop objects and device tags of g, found at its start, are those used.
    explicit LoopWorker(Glob& g);
    ~LoopWorker();
    LoopWorker(const LoopWorker&) = delete;
    LoopWorker& operator=(const LoopWorker&) = delete;

    /// The slot's request waits for its turn of the loop; false (nothing posted)
    /// when the worker's thread cannot run.
    bool post(int slot, const Request& request);
    /// The slot's request once more (the device asked for it again, 33).
    bool postAgain(int slot);
    /// The slot's state, and since when the outcome has been kept.
    State state(int slot, SteadyClock::time_point* keptAt = nullptr);
    /// The slot's state, with the device's reply (from its delimiter, no
    /// preambles) into reply when it is REPLIED.
    State outcome(int slot, uint8_t (&reply)[::hartip::bufferSize], int& replyLength);
    /// The slot is free again: its request leaves its turn or its transaction ends.
    void withdraw(int slot);
    /// Every transaction ends and the thread with it; every request leaves its turn.
    void stop();

private:
    struct Slot {
        State state = FREE;
        uint64_t ticket = 0;  // its turn of the loop's share
        Request request;
        uint8_t reply[::hartip::bufferSize] = {};
        int replyLength = 0;
        SteadyClock::time_point keptAt{};
    };
    struct Transaction;

    static void* threadEntry(void* self);
    bool startThread();
    bool queue(int slot);
    void run();
    int nextWaiting() const;
    bool wanted(const Transaction& t);
    void transact(Transaction& t);
    void step(Transaction& t);
    void hartTx(Transaction& t);
    void requestSent(Transaction& t);
    bool takeReply(Transaction& t, const Msg& m);
    void dead(Transaction& t, const char* why);
    void releaseLoop(Transaction& t);
    void clearLoop();

    Glob& g_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Slot, slots> slots_{};
    bool stopping_ = false;
    bool started_ = false;
    pthread_t thread_{};
};

}  // namespace app::hartip
