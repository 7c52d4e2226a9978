#pragma once
// The process-wide lock that serialises the initialisation of apps.

class Mutex;

class InitLib {
public:
    static Mutex* initMutex;

    /// Creates the mutex "init"; called once at start-up.
    static void init();
    static void lock();
    static void unlock();
};
