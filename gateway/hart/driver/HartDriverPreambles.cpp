#include "HartDriverPreambles.h"

#include <array>
#include <atomic>

#include "HartDriver.h"

namespace app::hartdrv {

namespace {

// The loop is always 0 on a gateway; a driver started on another of these has its
// counts kept too.
constexpr int kLoops = 4;

std::array<std::array<std::atomic<int>, maxDevices>, kLoops> sent{};

std::atomic<int>* slot(int loop, int device)
{
    if (loop < 0 || loop >= kLoops || device < 0 || device >= maxDevices)
        return nullptr;
    return &sent[static_cast<size_t>(loop)][static_cast<size_t>(device)];
}

}  // namespace

int preamblesSent(int loop, int device)
{
    const std::atomic<int>* s = slot(loop, device);
    return s ? s->load(std::memory_order_relaxed) : 0;
}

void notePreamblesSent(int loop, int device, int preambles)
{
    if (std::atomic<int>* s = slot(loop, device))
        s->store(preambles, std::memory_order_relaxed);
}

}  // namespace app::hartdrv
