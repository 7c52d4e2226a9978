#include "ClassDbase.h"

#include <ostream>
#include <sstream>

#include "Conversions.h"
#include "ObjectHelper.h"
#include "WriteAll.h"

namespace {

// The lock is recursive from the start: removeWatches and the listings take it
// again inside each tag's own operations, also in a program (or test) that uses the
// database before start-up has run.
ObjectTable<Dbase, std::string_view>& makeIndex()
{
    ObjectTable<Dbase, std::string_view>& index = ObjectTable<Dbase, std::string_view>::make();
    index.makeRecursive();
    return index;
}

// Every tag ever constructed, in creation order; a destroyed tag leaves null. Its
// place plus 1 is the tag's handle. The intercom and Modbus clients name tags by
// handle in every read, from many connection threads at once, so a look-up takes no
// lock: the slots live in blocks that never move and are never freed, a block is
// published before the count that reaches into it and a tag before the count that
// covers its slot. Appending and clearing slots happen under the database lock.
class Registry {
public:
    static constexpr uint32_t blockSlots = 1024;
    static constexpr uint32_t maxBlocks = 16384;
    /// Handles issued at most; a tag beyond them has no handle (0).
    static constexpr uint32_t maxSlots = blockSlots * maxBlocks;

    uint32_t size() const { return size_.load(std::memory_order_acquire); }

    /// The tag of a handle, or null; any thread, no lock.
    Dbase* find(uint32_t handle) const
    {
        if (handle == 0 || handle > size())
            return nullptr;
        const uint32_t index = handle - 1;
        return blocks_[index / blockSlots].load(std::memory_order_acquire)[index % blockSlots].load(
            std::memory_order_acquire);
    }

    /// Publishes tag in the next slot and returns its handle; 0 when every handle is
    /// taken. Under the database lock; throws bad_alloc with nothing changed.
    uint32_t append(Dbase* tag)
    {
        const uint32_t index = size_.load(std::memory_order_relaxed);
        if (index >= maxSlots)
            return 0;
        std::atomic<Dbase*>* block = blocks_[index / blockSlots].load(std::memory_order_relaxed);
        if (block == nullptr) {
            block = new std::atomic<Dbase*>[blockSlots]();
            blocks_[index / blockSlots].store(block, std::memory_order_release);
        }
        block[index % blockSlots].store(tag, std::memory_order_release);
        size_.store(index + 1, std::memory_order_release);
        return index + 1;
    }

    /// The slot of a destroyed tag: its handle gives null from now on. Under the
    /// database lock.
    void clear(uint32_t handle)
    {
        const uint32_t index = handle - 1;
        blocks_[index / blockSlots].load(std::memory_order_relaxed)[index % blockSlots].store(
            nullptr, std::memory_order_release);
    }

private:
    std::atomic<std::atomic<Dbase*>*> blocks_[maxBlocks] = {};
    std::atomic<uint32_t> size_{0};
};

// Zero-initialised static storage without a destructor of any effect: apps may
// still use tags while the process exits, and untouched blocks of the table cost
// no memory.
constinit Registry registry;

}  // namespace

ObjectTable<Dbase, std::string_view>& Dbase::sIndex = makeIndex();
const char* const Dbase::sTypeNames[3] = {"INT", "NUM", "STR"};

Dbase::Dbase(Types type, const std::string& name, const std::string& description, unsigned short attr,
             uint32_t group, unsigned short stat)
    : Object(name, description), type_(static_cast<uint8_t>(type)), attr_(attr), stat_(stat), group_(group)
{
}

void Dbase::enlist()
{
    DbaseLock lock;
    // Listed first: a handle is found without the lock, so it is published only
    // once nothing can fail any more.
    auto [it, listed] = sIndex.map().emplace(getName(), this);
    try {
        handle_ = registry.append(this);
    } catch (...) {
        if (listed)
            sIndex.map().erase(it);
        throw;
    }
    registered_ = true;
}

Dbase::~Dbase()
{
    unregister();
}

void Dbase::unregister()
{
    DbaseLock lock;
    if (!registered_)
        return;
    registered_ = false;
    auto& map = sIndex.map();
    auto it = map.find(getName());
    if (it != map.end() && it->second == this) {
        if (sIndex.cursor() == it)
            sIndex.cursor() = map.end();
        map.erase(it);
    }
    if (handle_ != 0)
        registry.clear(handle_);
}

std::string Dbase::getTypeString() const
{
    uint32_t t = type_;
    return t >= 1 && t <= 3 ? sTypeNames[t - 1] : "";
}

void Dbase::print(std::ostream& os) const
{
    os << *this;
}

bool Dbase::save(std::ostream& os) const
{
    if (!(attr_ & BACKUP))
        return true;
    os << std::dec << static_cast<uint32_t>(type_) << ',' << getName();
    return true;
}

void Dbase::watch(Thread*, int, unsigned long, unsigned long, int, int) {}
void Dbase::watch(Thread*, int, unsigned long, unsigned long, double, double) {}
void Dbase::watch(Thread*, int, unsigned long, unsigned long, std::string, std::string) {}

int Dbase::unwatch(Thread*)
{
    return 0;
}

int Dbase::getWatchCount() const
{
    return 0;
}

std::ostream& operator<<(std::ostream& os, const Dbase& tag)
{
    return ObjectHelper::printDbase(os, tag);
}

void Dbase::initilaise() {}

void Dbase::lock()
{
    sIndex.lock();
}

void Dbase::unlock()
{
    sIndex.unlock();
}

int Dbase::decodeTagname(std::string& ref)
{
    size_t point = ref.find('.');
    if (point == std::string::npos)
        return 0;
    int element = fromString(ref.substr(point + 1));
    ref.erase(point);
    return element;
}

Dbase* Dbase::findObject(const std::string& name)
{
    std::string bare = name;
    decodeTagname(bare);
    return sIndex.find(bare);
}

Dbase* Dbase::findObject(const std::string& name, int& element)
{
    std::string bare = name;
    element = decodeTagname(bare);
    if (element < 0)
        return nullptr;
    Dbase* tag = sIndex.find(bare);
    if (tag == nullptr || element >= tag->getElements())
        return nullptr;
    return tag;
}

Dbase* Dbase::nextObject(uint32_t& cursor)
{
    DbaseLock lock;
    auto& map = sIndex.map();
    auto it = map.begin();
    if (cursor != zeroIter) {
        // The cursor names the tag returned last; a client may send back anything,
        // so it is only ever looked up, never followed.
        const Dbase* last = registry.find(cursor);
        it = last ? map.upper_bound(last->getName()) : map.end();
    }
    if (it == map.end()) {
        cursor = zeroIter;
        return nullptr;
    }
    cursor = it->second->handle_;
    return it->second;
}

Dbase* Dbase::fromHandle(uint32_t handle)
{
    return registry.find(handle);
}

int Dbase::getObjectCount()
{
    DbaseLock lock;
    return static_cast<int>(sIndex.map().size());
}

std::vector<std::string> Dbase::saveObjects(std::ostream& os)
{
    std::vector<std::string> notWhole;
    DbaseLock lock;
    for (const auto& entry : sIndex.map())
        if (!entry.second->save(os))
            notWhole.push_back(entry.second->getName());
    return notWhole;
}

void Dbase::printObjects(int fd)
{
    DbaseLock lock;
    for (const auto& entry : sIndex.map()) {
        std::ostringstream text;
        entry.second->print(text);
        text << "\n";
        const std::string out = text.str();
        writeAll(fd, out.data(), out.size());
    }
}

void Dbase::removeWatches(Thread* thread)
{
    if (thread == nullptr)
        return;
    // Every tag that exists, not only the listed ones: an unlisted tag keeps its
    // watches and still wakes them through held pointers, and must not wake a
    // thread that is gone.
    DbaseLock lock;
    const uint32_t size = registry.size();
    for (uint32_t handle = 1; handle <= size; ++handle)
        if (Dbase* tag = registry.find(handle))
            tag->unwatch(thread);
}

void Dbase::deleteObject(const std::string& name)
{
    DbaseLock lock;
    auto& map = sIndex.map();
    auto it = map.find(name);
    if (it == map.end())
        return;
    if (sIndex.cursor() == it)
        sIndex.cursor() = map.end();
    map.erase(it);
}

void Dbase::deleteObjects()
{
    DbaseLock lock;
    sIndex.map().clear();
    sIndex.cursor() = sIndex.map().end();
}
