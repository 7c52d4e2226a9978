#pragma once
// What a script holds of the gateway and the operating system while it runs: tags,
// mutexes, queues, files, device descriptors and memory blocks. The script sees them
// only as 32-bit numbers, and every number it hands back is looked up here before
// anything is done with it: nothing the script passes is ever used as a pointer or
// an address of the process.
//
// Handles of tags, mutexes, queues and files: the kind in the top byte ('T', 'M',
// 'Q', 'F'), a row of this run's table below it; 0 is none. A handle of the wrong
// kind, of a row this run never gave out, or of a file already closed is garbage and
// ends the script ("Invalid handle"). Rows are not reused until the 24-bit row
// counter wraps, so a stale handle is caught rather than meeting a newer object.
//
// Memory blocks live in an address space of the run: ALLOCATE places each block at
// an address of its own (16-byte aligned, at least 16 bytes of no block between two
// blocks, the place after a freed block taken again only once the space has gone
// round), and the peek and poke built-ins reach only the bytes of a live block. An
// address outside every block ends the script ("Invalid address").
//
// Device descriptors are the operating system's numbers, as the script must see
// them; only those this run opened are closed or flushed.
//
// Named objects of other apps may go away while the script holds them: a queue or a
// mutex is looked up again by its name each time it is used.
//
// At the end of the run (every end: normal, error, exit, the debugger's quit) the
// mutexes the script still holds are unlocked, its files and descriptors closed and
// its blocks freed: no later run could reach them.
//
// Everything here belongs to the app's own thread.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

class Dbase;
class Mutex;
class Queue;

namespace kesl {

enum HandleKind : uint32_t {
    H_TAG = 'T',
    H_MUTEX = 'M',
    H_QUEUE = 'Q',
    H_FILE = 'F',
};

/// Rows of one kind of handle.
template <class T>
class HandleTable {
public:
    /// Rows 1 to lastRow are given out (all 24 bits below the kind unless a test
    /// wants the counter to come round sooner).
    explicit HandleTable(HandleKind kind, uint32_t lastRow = rowMask) : kind_(kind), lastRow_(lastRow) {}

    /// A new handle for value; 0 when every row is taken (value is then dropped).
    uint32_t add(T value)
    {
        for (uint32_t tries = 0; tries < lastRow_; ++tries) {
            const uint32_t row = next_;
            next_ = next_ >= lastRow_ ? 1 : next_ + 1;
            // try_emplace leaves value alone when the row is taken, so that the next
            // row gets it whole: emplace would move it into a node that it then drops
            // (an open file closed, its handle left holding nothing).
            if (rows_.try_emplace(row, std::move(value)).second)
                return kind_ << 24 | row;
        }
        return 0;
    }
    /// The row of a live handle of this table, else null.
    T* find(uint32_t handle)
    {
        if (handle >> 24 != kind_)
            return nullptr;
        auto it = rows_.find(handle & rowMask);
        return it == rows_.end() ? nullptr : &it->second;
    }
    void remove(uint32_t handle) { rows_.erase(handle & rowMask); }
    std::unordered_map<uint32_t, T>& rows() { return rows_; }

private:
    static constexpr uint32_t rowMask = 0x00FFFFFF;
    uint32_t kind_;
    uint32_t lastRow_;
    uint32_t next_ = 1;
    std::unordered_map<uint32_t, T> rows_;
};

struct MutexRow {
    Mutex* mutex;
    std::string name;
    uint32_t held = 0;  // MUTEX_GET calls of this run not yet matched by MUTEX_PUT
};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

/// The blocks of ALLOCATE in the run's address space.
class BlockSpace {
public:
    static constexpr uint32_t spaceStart = 0x10000000;
    static constexpr uint32_t spaceEnd = 0xFFFFFFF0;  // no block reaches past it
    static constexpr uint32_t gap = 16;

    /// A new zero-filled block of size bytes; its address, or 0 when none could be had.
    uint32_t allocate(int64_t size);
    /// Releases the block that starts at address; false when none does.
    bool release(uint32_t address);
    /// The width bytes at address when they all lie in one live block, else null.
    uint8_t* at(uint32_t address, uint32_t width);
    void clear() { blocks_.clear(); }
    size_t count() const { return blocks_.size(); }

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size;
    };
    /// The lowest address from `from` on where need bytes fit before limit.
    bool place(uint64_t from, uint64_t limit, uint64_t need, uint32_t& address) const;

    std::map<uint32_t, Block> blocks_;  // by address
    uint64_t cursor_ = spaceStart;
};

/// Everything one run holds.
struct KeslResources {
    HandleTable<Dbase*> tags{H_TAG};
    std::unordered_map<Dbase*, uint32_t> tagHandles;  // one handle per tag
    HandleTable<MutexRow> mutexes{H_MUTEX};
    std::unordered_map<Mutex*, uint32_t> mutexHandles;
    HandleTable<std::string> queues{H_QUEUE};  // by name
    std::unordered_map<std::string, uint32_t> queueHandles;
    HandleTable<std::unique_ptr<FILE, FileCloser>> files{H_FILE};
    std::set<int> descriptors;
    BlockSpace blocks;

    KeslResources() = default;
    KeslResources(const KeslResources&) = delete;
    KeslResources& operator=(const KeslResources&) = delete;
    ~KeslResources() { releaseAll(); }

    /// The tag's handle, given on first sight.
    uint32_t tagHandle(Dbase* tag);
    /// The mutex's handle, given on first sight.
    uint32_t mutexHandle(Mutex* mutex);
    uint32_t queueHandle(const std::string& name);
    /// The mutex of a row when it is still the one registered under its name.
    static Mutex* live(const MutexRow& row);

    /// Unlocks what the run holds, closes its files and descriptors, frees its
    /// blocks and forgets every handle. On the app's own thread: a mutex is
    /// unlocked by the thread that locked it.
    void releaseAll();
};

}  // namespace kesl
