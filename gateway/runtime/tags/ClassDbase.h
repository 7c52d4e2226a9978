#pragma once
// The tag database: every tag is a Dbase (in practice an IntVal, NumVal or StrVal)
// registered under its name in the tag index Dbase::sIndex. Apps look their tags up
// by name once, keep the pointer, and read and write values through the virtual
// operations below; the value classes convert between the forms.
//
// Tags are never freed while the program runs: a pointer handed out here stays
// valid also after the tag was unlisted (deleteObject, deleteObjects).
//
// The database lock is the index mutex. It guards the index and the issuing and
// clearing of handles; it is recursive. Values, counters and times are read and
// written without it, and so is each tag's watch list, which has a lock of its own
// (DbWatch).
//
// Tag handles: every tag gets at construction an opaque 32-bit handle, never 0,
// by which the intercom service and Modbus function 65 name it to their clients.
// It is the tag's place in creation order plus 1, kept in a registry that lives as
// long as the process. fromHandle checks every handle it is given: 0, a value never
// issued, or the handle of a tag that was destroyed gives null. It takes no lock,
// so that connection threads that read tags by handle never wait for each other;
// once a tag's destructor has taken it out (its first step), its handle gives null. An unlisted tag keeps
// its handle, as its holders keep its pointer.
//
// Walk cursor (nextObject): an opaque 32-bit value held by the caller, 0 before the
// first tag. After a step it is the handle of the tag just returned, and the next
// step continues with the first listed name after that tag's name, so a tag that
// was unlisted in between does not end the walk. A cursor that is not an issued
// handle ends the walk (null, cursor 0); it is never used as a pointer.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "ClassObject.h"
#include "ClassObjectTable.h"

class Thread;

class Dbase : public Object {
public:
    enum Types : uint32_t { INT = 1, NUM = 2, STR = 3 };
    enum Attributes : unsigned short { RO = 1, NVR = 2, BACKUP = 4 };
    enum Status : unsigned short { ONLINE = 1, FAILED = 2, URANGE = 4, ORANGE = 8 };
    /// Watch mode bits.
    enum WatchMode : unsigned long { WATCH_KEEP = 1, WATCH_RANGE = 2, WATCH_READ = 4, WATCH_WRITE = 8 };
    /// Element number of a watch on every element.
    static constexpr int anyElement = 255;
    /// The cursor before the first tag of a walk.
    static constexpr uint32_t zeroIter = 0;
    /// "INT", "NUM", "STR", indexed by type minus 1.
    static const char* const sTypeNames[3];

    virtual ~Dbase();
    Dbase(const Dbase&) = delete;
    Dbase& operator=(const Dbase&) = delete;

    virtual int getElements() const { return 0; }
    /// Labelled listing of the tag.
    virtual void print(std::ostream& os) const;
    /// Preset record: Dbase writes "type,name" of a BACKUP tag; the value classes
    /// add the values and the line end. False when the record does not hold every
    /// value whole (a text the record format cannot carry).
    virtual bool save(std::ostream& os) const;
    /// Watches: only the form of the tag's own element type acts.
    virtual void watch(Thread* thread, int element, unsigned long mode, unsigned long cookie, int lo, int hi);
    virtual void watch(Thread* thread, int element, unsigned long mode, unsigned long cookie, double lo,
                       double hi);
    virtual void watch(Thread* thread, int element, unsigned long mode, unsigned long cookie, std::string lo,
                       std::string hi);
    /// Bytes of one element's raw form.
    virtual int getSize(int element) const = 0;
    // Reads: quiet reads count nothing and wake no watcher. An element outside the
    // tag reads as 0 (raw: zero bytes, an empty text) and counts nothing.
    virtual void readValue(void* out, int element, bool quiet) = 0;
    virtual void readValue(int& out, int element, bool quiet) = 0;
    virtual void readValue(double& out, int element, bool quiet) = 0;
    virtual void readValue(std::string& out, int element, bool quiet) = 0;
    // Writes: an unchanged value changes nothing unless forced; quiet writes store
    // but count nothing and wake no watcher. An element outside the tag is ignored.
    virtual void writeValue(void* in, int element, bool force, bool quiet) = 0;
    virtual void writeValue(int value, int element, bool force, bool quiet) = 0;
    virtual void writeValue(double value, int element, bool force, bool quiet) = 0;
    virtual void writeValue(const std::string& value, int element, bool force, bool quiet) = 0;
    /// Removes every watch of thread from this tag; returns how many.
    virtual int unwatch(Thread* thread);
    virtual int getWatchCount() const;

    Types getType() const { return static_cast<Types>(type_); }
    std::string getTypeString() const;
    unsigned short getAttr() const { return attr_; }
    unsigned short getStat() const { return stat_; }
    uint32_t getGroup() const { return group_.load(std::memory_order_relaxed); }
    /// Replaces all group bits.
    void setGroup(uint32_t group) { group_.store(group, std::memory_order_relaxed); }
    uint32_t getLastReadTime() const { return lastReadTime_.load(std::memory_order_relaxed); }
    void setLastReadTime(uint32_t t) { lastReadTime_.store(t, std::memory_order_relaxed); }
    uint32_t getLastWriteTime() const { return lastWriteTime_.load(std::memory_order_relaxed); }
    void setLastWriteTime(uint32_t t) { lastWriteTime_.store(t, std::memory_order_relaxed); }
    /// Counters wrap at 2^32.
    uint32_t getReadCounter() const { return readCounter_.load(std::memory_order_relaxed); }
    void incReadCounter() { readCounter_.fetch_add(1, std::memory_order_relaxed); }
    uint32_t getWriteCounter() const { return writeCounter_.load(std::memory_order_relaxed); }
    void incWriteCounter() { writeCounter_.fetch_add(1, std::memory_order_relaxed); }

    /// The tag's handle: never 0, fixed for the tag's life.
    uint32_t getHandle() const { return handle_; }

    // The database as a whole.
    /// Kept for start-up: the database lock is recursive from the start.
    static void initilaise();
    /// Lookup by name; an element suffix (".n") is cut off and ignored.
    static Dbase* findObject(const std::string& name);
    /// Lookup of a reference with element suffix: stores the element number (also
    /// when nothing is found); null when the element is negative or not in the tag.
    static Dbase* findObject(const std::string& name, int& element);
    /// Cuts ref at its first "." and returns the number behind it (0 without one;
    /// white space skipped, sign, digits; beyond int the nearest limit).
    static int decodeTagname(std::string& ref);
    /// One step of a walk in name order; null and cursor 0 at the end, or for a
    /// cursor that designates no position.
    static Dbase* nextObject(uint32_t& cursor);
    /// The tag with this handle, listed or not; null for 0, a value never issued, or
    /// the handle of a destroyed tag. Lock-free.
    static Dbase* fromHandle(uint32_t handle);
    static int getObjectCount();
    /// Preset records of every listed BACKUP tag, in name order; the names of the
    /// tags whose record does not hold every value whole, in the same order.
    static std::vector<std::string> saveObjects(std::ostream& os);
    /// The listing of every listed tag, each followed by an empty line, to fd.
    static void printObjects(int fd);
    /// Removes every watch of thread from every tag that exists, listed or not, so
    /// that no tag keeps an entry of a thread that is about to end.
    static void removeWatches(Thread* thread);
    /// Unlists exactly this name; the tag lives on for the holders of its pointer.
    static void deleteObject(const std::string& name);
    static void deleteObjects();
    static void lock();
    static void unlock();

    /// The index views each tag's own name: a tag leaves it before its name goes.
    static ObjectTable<Dbase, std::string_view>& sIndex;

protected:
    Dbase(Types type, const std::string& name, const std::string& description, unsigned short attr,
          uint32_t group, unsigned short stat);
    /// Registers the tag under its name and gives it its handle. The concrete class
    /// calls it last thing in its constructor: other threads walk and look up the
    /// index at any time, and must never reach a tag whose values, or whose own
    /// class, are still being built.
    void enlist();
    /// Takes the tag out of the index and the handle registry; idempotent. The value
    /// classes call it first thing in their destructors, before their cells go.
    void unregister();

private:
    // Packed: a gateway holds thousands of tags. The type is one of three, kept in a
    // byte and given out as Types.
    uint8_t type_;
    bool registered_ = false;
    unsigned short attr_;
    unsigned short stat_;
    std::atomic<uint32_t> group_;
    std::atomic<uint32_t> lastReadTime_{0};
    std::atomic<uint32_t> lastWriteTime_{0};
    std::atomic<uint32_t> readCounter_{0};
    std::atomic<uint32_t> writeCounter_{0};
    uint32_t handle_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Dbase& tag);

/// Holds the database lock for a scope.
class DbaseLock {
public:
    DbaseLock() { Dbase::lock(); }
    ~DbaseLock() { Dbase::unlock(); }
    DbaseLock(const DbaseLock&) = delete;
    DbaseLock& operator=(const DbaseLock&) = delete;
};
