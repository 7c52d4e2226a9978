#pragma once
// The per-class name index of shared objects. The index never owns its objects:
// the app that creates an object deletes it, and a pointer found here lives as long
// as that app keeps the object.
//
// Each class holds its index as `static ObjectTable<T>& sIndex`, made once and never
// destroyed: apps still run while the process exits, and must not find a destroyed
// index on their way.
//
// Key std::string_view: the index keeps no copy of the names but views of the
// objects' own (getName()), for a class with thousands of objects (the tags). Such
// an index only ever holds names that live as long as their entries.

#include <pthread.h>

#include <functional>
#include <map>
#include <string>

template <class T, class Key = std::string>
class ObjectTable {
public:
    using Map = std::map<Key, T*, std::less<>>;
    using iterator = typename Map::iterator;

    ObjectTable() : cursor_(map_.end()) {}
    ~ObjectTable()
    {
        pthread_mutex_lock(&mutex_);
        map_.clear();
        pthread_mutex_unlock(&mutex_);
        pthread_mutex_destroy(&mutex_);
    }

    /// The index of one class: made on first use, never destroyed.
    static ObjectTable& make() { return *new ObjectTable; }
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    /// Replaces the index mutex by a recursive one. Only before any app runs.
    void makeRecursive()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_destroy(&mutex_);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }

    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

    /// Registers obj under name unless the name is taken: the first object keeps it.
    /// Returns true when obj got the name.
    bool add(const std::string& name, T* obj)
    {
        lock();
        bool added = map_.emplace(name, obj).second;
        unlock();
        return added;
    }

    /// Removes the entry of name when it is obj's: an object that never got its name
    /// leaves the holder of the name alone.
    void remove(const std::string& name, const T* obj)
    {
        lock();
        auto it = map_.find(name);
        if (it != map_.end() && it->second == obj) {
            if (cursor_ == it)
                cursor_ = map_.end();
            map_.erase(it);
        }
        unlock();
    }

    /// The object registered under exactly this name, or null; leaves the cursor on it.
    T* find(const std::string& name)
    {
        lock();
        cursor_ = map_.find(name);
        T* found = cursor_ == map_.end() ? nullptr : cursor_->second;
        unlock();
        return found;
    }

    // Walks: the caller holds the lock from first() until it is done.
    T* first()
    {
        cursor_ = map_.begin();
        return cursor_ == map_.end() ? nullptr : cursor_->second;
    }
    T* next()
    {
        if (cursor_ != map_.end())
            ++cursor_;
        return cursor_ == map_.end() ? nullptr : cursor_->second;
    }
    Map& map() { return map_; }
    iterator& cursor() { return cursor_; }

private:
    Map map_;
    iterator cursor_;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};
