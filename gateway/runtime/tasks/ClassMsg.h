#pragma once
// The record that travels through every app thread's queue: a database event from
// a tag watch, or a buffer of up to 1020 bytes (HART frames, script messages).

#include <cstdint>
#include <cstring>

class Dbase;

class Msg {
public:
    enum Type : uint32_t { MSG_NONE = 0, MSG_DBASE = 1, MSG_BUFFER = 2 };
    enum DbType : uint32_t { DB_READ = 0, DB_WRITE = 1 };
    static constexpr uint32_t bufSize = 1020;

    Msg() : Msg(MSG_NONE) {}
    explicit Msg(Type type) : type_(type) { std::memset(payload_, 0, sizeof payload_); }

    Type getType() const { return static_cast<Type>(type_); }

    // Database event: dbType, cookie and tag overlay the buffer's length and data.
    void setDbType(DbType t) { put32(0, t); }
    DbType getDbType() const { return static_cast<DbType>(get32(0)); }
    void setDbData(uint32_t cookie) { put32(4, cookie); }
    uint32_t getDbData() const { return get32(4); }
    void setDbObject(Dbase* tag) { std::memcpy(payload_ + 8, &tag, sizeof tag); }
    Dbase* getDbObject() const
    {
        Dbase* tag;
        std::memcpy(&tag, payload_ + 8, sizeof tag);
        return tag;
    }

    /// Stores min(len, 1020) bytes; the type is left as constructed.
    void putBuf(const void* src, uint32_t len)
    {
        uint32_t n = len < bufSize ? len : bufSize;
        put32(0, n);
        if (n)
            std::memcpy(payload_ + 4, src, n);
    }
    /// Copies the valid bytes to dst and returns their number.
    int getBuf(void* dst) const
    {
        uint32_t n = getBufLen();
        if (n)
            std::memcpy(dst, payload_ + 4, n);
        return static_cast<int>(n);
    }
    /// Number of valid bytes, never above 1020 whatever the word holds.
    uint32_t getBufLen() const
    {
        uint32_t n = get32(0);
        return n < bufSize ? n : bufSize;
    }
    unsigned char* getBufPtr() { return payload_ + 4; }
    const unsigned char* getBufPtr() const { return payload_ + 4; }

private:
    void put32(size_t at, uint32_t v) { std::memcpy(payload_ + at, &v, 4); }
    uint32_t get32(size_t at) const
    {
        uint32_t v;
        std::memcpy(&v, payload_ + at, 4);
        return v;
    }

    uint32_t type_;
    unsigned char payload_[4 + bufSize];
};

static_assert(sizeof(Msg) == 1028, "a Msg is 1028 bytes on every target");
static_assert(sizeof(Dbase*) <= Msg::bufSize - 8, "the tag pointer fits the event fields");
