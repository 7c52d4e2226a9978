#include "ClassDbase.h"

#include <limits>
#include <ostream>
#include <sstream>

#include "Conversions.h"
#include "ObjectHelper.h"
#include "WriteAll.h"

namespace {

// The lock is recursive from the start: removeWatches and the listings take it
// again inside each tag's own operations, also in a program (or test) that uses the
// database before start-up has run.
ObjectTable<Dbase>& makeIndex()
{
    ObjectTable<Dbase>& index = ObjectTable<Dbase>::make();
    index.makeRecursive();
    return index;
}

// Every tag ever constructed, in creation order; a destroyed tag leaves null. Its
// place plus 1 is the tag's handle. Guarded by the database lock; never destroyed,
// as apps may still use tags while the process exits.
std::vector<Dbase*>& registry()
{
    static auto* tags = new std::vector<Dbase*>;
    return *tags;
}

// The registered tag of a handle, or null. Under the database lock.
Dbase* tagAt(uint32_t handle)
{
    std::vector<Dbase*>& tags = registry();
    if (handle == 0 || handle > tags.size())
        return nullptr;
    return tags[handle - 1];
}

}  // namespace

ObjectTable<Dbase>& Dbase::sIndex = makeIndex();
const char* const Dbase::sTypeNames[3] = {"INT", "NUM", "STR"};

Dbase::Dbase(Types type, const std::string& name, const std::string& description, unsigned short attr,
             uint32_t group, unsigned short stat)
    : Object(name, description), type_(type), attr_(attr), group_(group), stat_(stat)
{
}

void Dbase::enlist()
{
    DbaseLock lock;
    std::vector<Dbase*>& tags = registry();
    // A handle must stay below 2^32 - 1 so that it fits the wire; no gateway comes
    // near that many tags, but a tag beyond it simply has no handle (0).
    if (tags.size() < std::numeric_limits<uint32_t>::max() - 1) {
        tags.push_back(this);
        handle_ = static_cast<uint32_t>(tags.size());
    }
    try {
        sIndex.map().emplace(getName(), this);
    } catch (...) {
        if (handle_ != 0)
            tags.pop_back();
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
        registry()[handle_ - 1] = nullptr;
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

void Dbase::save(std::ostream& os) const
{
    if (!(attr_ & BACKUP))
        return;
    os << std::dec << static_cast<uint32_t>(type_) << ',' << getName();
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
        const Dbase* last = tagAt(cursor);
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
    DbaseLock lock;
    return tagAt(handle);
}

int Dbase::getObjectCount()
{
    DbaseLock lock;
    return static_cast<int>(sIndex.map().size());
}

void Dbase::saveObjects(std::ostream& os)
{
    DbaseLock lock;
    for (const auto& entry : sIndex.map())
        entry.second->save(os);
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
    for (Dbase* tag : registry())
        if (tag)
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
