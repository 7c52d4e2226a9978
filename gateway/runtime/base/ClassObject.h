#pragma once
// Base records of every named system object that apps share.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class Object {
public:
    Object(std::string name, std::string description);

    const std::string& getName() const { return name_; }
    const std::string& getDescription() const { return description_; }
    /// Copies the text with its NUL into buf, cut to size bytes; returns buf.
    char* getName(char* buf, size_t size) const;
    char* getDescription(char* buf, size_t size) const;

    void setName(std::string name) { name_ = std::move(name); }
    void setDescription(std::string description) { description_ = std::move(description); }

    uint32_t getCreatedTime() const { return createdTime_; }
    pthread_t getOwner() const { return owner_; }

private:
    std::string name_;
    std::string description_;
    uint32_t createdTime_ = 0;
    pthread_t owner_;
};

/// An object built on operating-system resources: constructors never throw for a
/// failed call; they leave the created flag false and the caller tests isCreated.
class TxObj : public Object {
public:
    TxObj(std::string name, std::string description) : Object(std::move(name), std::move(description)) {}

    bool isCreated() const { return created_; }
    int getLastResult() const { return lastResult_.load(std::memory_order_relaxed); }

protected:
    // Written by every thread that locks or unlocks a shared mutex or flag group,
    // also outside its lock (a mutex's unlock result is known only once it is free).
    std::atomic<int> lastResult_{0};
    bool created_ = false;
};

/// Copies text into buf with a terminating NUL, never more than size bytes in all.
char* copyBounded(char* buf, size_t size, const std::string& text);
