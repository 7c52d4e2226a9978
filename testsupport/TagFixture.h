#pragma once
// Tests of the tag database share one process-wide tag index: these helpers keep
// the tags of one test out of the others.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "ClassDbase.h"

namespace testsupport {

/// Each test starts from an empty tag index (the tags of earlier tests in the same
/// process live on unlisted) and owns the tags it makes.
class TagFixture : public ::testing::Test {
protected:
    void SetUp() override { Dbase::deleteObjects(); }
    void TearDown() override { Dbase::deleteObjects(); }

    /// A tag of class T made from the arguments, destroyed with the fixture.
    template <class T, class... A>
    T* make(A&&... a)
    {
        auto tag = std::make_unique<T>(std::forward<A>(a)...);
        T* p = tag.get();
        tags_.push_back(std::move(tag));
        return p;
    }

    std::vector<std::unique_ptr<Dbase>> tags_;
};

/// One tag for a scope, taken out of the index again at its end.
template <class T>
struct ScopedTag {
    template <class... A>
    explicit ScopedTag(A&&... a) : tag(std::forward<A>(a)...)
    {
    }
    ~ScopedTag() { Dbase::deleteObject(tag.getName()); }
    ScopedTag(const ScopedTag&) = delete;
    ScopedTag& operator=(const ScopedTag&) = delete;
    T* operator->() { return &tag; }
    T* get() { return &tag; }
    T tag;
};

}  // namespace testsupport
