#include "KeslResources.h"

#include <unistd.h>

#include <new>

#include "ClassMutex.h"

namespace kesl {

namespace {

uint64_t alignUp(uint64_t address)
{
    return (address + 15) & ~uint64_t{15};
}

}  // namespace

bool BlockSpace::place(uint64_t from, uint64_t limit, uint64_t need, uint32_t& address) const
{
    from = alignUp(from);
    auto it = blocks_.upper_bound(static_cast<uint32_t>(from));
    if (it != blocks_.begin()) {
        const auto& [base, block] = *std::prev(it);
        if (base + uint64_t{block.size} + gap > from)
            from = alignUp(base + uint64_t{block.size} + gap);
    }
    for (;;) {
        if (from + need > limit)
            return false;
        if (it == blocks_.end() || from + need + gap <= it->first) {
            address = static_cast<uint32_t>(from);
            return true;
        }
        from = alignUp(it->first + uint64_t{it->second.size} + gap);
        ++it;
    }
}

uint32_t BlockSpace::allocate(int64_t size)
{
    if (size <= 0 || size > int64_t{spaceEnd - spaceStart})
        return 0;
    const uint64_t need = static_cast<uint64_t>(size);
    uint32_t address;
    // Onward from the last block first, so that a freed block's place is taken again
    // as late as possible; then from the start of the space.
    if (!place(cursor_, spaceEnd, need, address) && !place(spaceStart, spaceEnd, need, address))
        return 0;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(need)]());
    if (!bytes)
        return 0;
    blocks_.emplace(address, Block{std::move(bytes), static_cast<uint32_t>(need)});
    cursor_ = address + need + gap;
    return address;
}

bool BlockSpace::release(uint32_t address)
{
    return blocks_.erase(address) == 1;
}

uint8_t* BlockSpace::at(uint32_t address, uint32_t width)
{
    auto it = blocks_.upper_bound(address);
    if (it == blocks_.begin())
        return nullptr;
    --it;
    const uint64_t offset = address - it->first;
    if (offset + width > it->second.size)
        return nullptr;
    return it->second.bytes.get() + offset;
}

uint32_t KeslResources::tagHandle(Dbase* tag)
{
    if (!tag)
        return 0;
    auto it = tagHandles.find(tag);
    if (it != tagHandles.end())
        return it->second;
    const uint32_t handle = tags.add(tag);
    if (handle)
        tagHandles.emplace(tag, handle);
    return handle;
}

uint32_t KeslResources::mutexHandle(Mutex* mutex)
{
    if (!mutex)
        return 0;
    auto it = mutexHandles.find(mutex);
    if (it != mutexHandles.end())
        return it->second;
    const uint32_t handle = mutexes.add(MutexRow{mutex, mutex->getName()});
    if (handle)
        mutexHandles.emplace(mutex, handle);
    return handle;
}

uint32_t KeslResources::queueHandle(const std::string& name)
{
    auto it = queueHandles.find(name);
    if (it != queueHandles.end())
        return it->second;
    const uint32_t handle = queues.add(name);
    if (handle)
        queueHandles.emplace(name, handle);
    return handle;
}

Mutex* KeslResources::live(const MutexRow& row)
{
    return Mutex::findObject(row.name) == row.mutex ? row.mutex : nullptr;
}

void KeslResources::releaseAll()
{
    for (auto& [row, m] : mutexes.rows()) {
        Mutex* mutex = live(m);
        if (mutex && m.held > 0)
            mutex->put();
        m.held = 0;
    }
    mutexes.rows().clear();
    mutexHandles.clear();
    files.rows().clear();  // closes them
    for (int fd : descriptors)
        ::close(fd);
    descriptors.clear();
    blocks.clear();
    tags.rows().clear();
    tagHandles.clear();
    queues.rows().clear();
    queueHandles.clear();
}

}  // namespace kesl
