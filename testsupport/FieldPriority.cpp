#include "FieldPriority.h"

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace testsupport {

bool toFieldPriority(pid_t pid)
{
    sched_param param{};
    param.sched_priority = fieldPriority;
    return sched_setscheduler(pid, SCHED_RR, &param) == 0;
}

void runAtFieldPriority(const std::function<void()>& work)
{
    std::thread thread([&work] {
        sched_param param{};
        param.sched_priority = fieldPriority;
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
        work();
    });
    thread.join();
}

}  // namespace testsupport
