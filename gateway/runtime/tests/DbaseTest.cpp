// The tag index: lookups with element suffixes, duplicate names, unlisting, walks
// with caller-held cursors and tag handles.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "TagFixture.h"

namespace {

class DbaseTest : public testsupport::TagFixture {
protected:
    std::vector<Dbase*> walk()
    {
        std::vector<Dbase*> seen;
        uint32_t cursor = Dbase::zeroIter;
        while (Dbase* tag = Dbase::nextObject(cursor)) {
            seen.push_back(tag);
            if (seen.size() > 100)
                break;
        }
        EXPECT_EQ(cursor, 0u);
        return seen;
    }
};

TEST(DbaseTypes, TypeNamesAndConstants)
{
    EXPECT_STREQ(Dbase::sTypeNames[0], "INT");
    EXPECT_STREQ(Dbase::sTypeNames[2], "STR");
    EXPECT_EQ(Dbase::INT, 1u);
    EXPECT_EQ(Dbase::NUM, 2u);
    EXPECT_EQ(Dbase::STR, 3u);
    EXPECT_EQ(Dbase::BACKUP, 4);
    EXPECT_EQ(Dbase::ORANGE, 8);
}

TEST(DbaseDecode, ElementSuffixes)
{
    struct Case {
        std::string ref;
        std::string name;
        int element;
    };
    for (const Case& c : {Case{"L0D1:PV.2", "L0D1:PV", 2}, Case{"X", "X", 0}, Case{"X.", "X", 0},
                          Case{"X.abc", "X", 0}, Case{"X.2abc", "X", 2}, Case{"X. 3", "X", 3},
                          Case{"X.-1", "X", -1}, Case{"X.+4", "X", 4}, Case{"A.B.3", "A", 0},
                          Case{"X.99999999999", "X", INT_MAX}, Case{"X.-99999999999", "X", INT_MIN},
                          Case{".5", "", 5}}) {
        std::string ref = c.ref;
        EXPECT_EQ(Dbase::decodeTagname(ref), c.element) << c.ref;
        EXPECT_EQ(ref, c.name) << c.ref;
    }
}

TEST_F(DbaseTest, LookupsWithAndWithoutElement)
{
    IntVal* five = make<IntVal>("DbT:FIVE", "five elements", std::vector<int>{1, 2, 3, 4, 5});
    EXPECT_EQ(five->getType(), Dbase::INT);
    EXPECT_EQ(five->getTypeString(), "INT");

    struct Case {
        std::string ref;
        bool plainFinds;
        bool elementFinds;
        int element;
    };
    for (const Case& c : {Case{"DbT:FIVE", true, true, 0}, Case{"DbT:FIVE.4", true, true, 4},
                          Case{"DbT:FIVE.5", true, false, 5}, Case{"DbT:FIVE.-1", true, false, -1},
                          Case{"DbT:FIVE.", true, true, 0}, Case{"DbT:FIVE.x", true, true, 0},
                          Case{"DbT:FIVE. 2", true, true, 2}, Case{"dbt:five", false, false, 0},
                          Case{"DbT:FIV", false, false, 0}, Case{"DbT:NONE.3", false, false, 3}}) {
        EXPECT_EQ(Dbase::findObject(c.ref), c.plainFinds ? five : nullptr) << c.ref;
        int element = 77;
        EXPECT_EQ(Dbase::findObject(c.ref, element), c.elementFinds ? five : nullptr) << c.ref;
        EXPECT_EQ(element, c.element) << c.ref;
    }
}

TEST_F(DbaseTest, TheFirstTagKeepsItsName)
{
    IntVal* first = make<IntVal>("DbT:DUP", "first", 1);
    NumVal* second = make<NumVal>("DbT:DUP", "second", 2.0);
    EXPECT_EQ(Dbase::findObject("DbT:DUP"), first);
    EXPECT_EQ(Dbase::getObjectCount(), 1);
    EXPECT_EQ(walk(), std::vector<Dbase*>{first});

    // The second tag still works for the holder of its pointer.
    second->writeValue(3.5, 0, false, false);
    double v = 0;
    second->readValue(v, 0, true);
    EXPECT_EQ(v, 3.5);
}

TEST_F(DbaseTest, UnlistingLeavesTagsWorking)
{
    IntVal* a = make<IntVal>("DbT:A", "", 1);
    IntVal* b = make<IntVal>("DbT:B", "", 2);
    Dbase::deleteObject("DbT:A.0");  // no tag is listed under a name with a suffix
    EXPECT_EQ(Dbase::getObjectCount(), 2);
    Dbase::deleteObject("DbT:A");
    EXPECT_EQ(Dbase::findObject("DbT:A"), nullptr);
    EXPECT_EQ(Dbase::findObject("DbT:B"), b);
    Dbase::deleteObject("DbT:A");  // not listed: nothing happens

    // The name is free again for a new tag.
    IntVal* a2 = make<IntVal>("DbT:A", "", 3);
    EXPECT_EQ(Dbase::findObject("DbT:A"), a2);

    Dbase::deleteObjects();
    EXPECT_EQ(Dbase::getObjectCount(), 0);
    EXPECT_EQ(Dbase::findObject("DbT:B"), nullptr);
    std::ostringstream saved;
    Dbase::saveObjects(saved);
    EXPECT_EQ(saved.str(), "");

    a->writeValue(10, 0, false, false);
    int v = 0;
    a->readValue(v, 0, false);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(a->getReadCounter(), 1u);
}

TEST_F(DbaseTest, WalkVisitsEveryListedTagOnceInByteOrder)
{
    EXPECT_EQ(walk(), std::vector<Dbase*>{});
    uint32_t cursor = Dbase::zeroIter;
    EXPECT_EQ(Dbase::nextObject(cursor), nullptr);
    EXPECT_EQ(cursor, 0u);

    Dbase* b = make<IntVal>("DbT:b", "", 0);
    Dbase* ab = make<IntVal>("DbT:AB", "", 0);
    Dbase* a = make<IntVal>("DbT:A", "", 0);
    Dbase* high = make<IntVal>("DbT:\xC3\xA9", "", 0);  // bytes above 127 sort last
    EXPECT_EQ(walk(), (std::vector<Dbase*>{a, ab, b, high}));

    // After the end the walk starts again from the first name.
    cursor = Dbase::zeroIter;
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(Dbase::nextObject(cursor), nullptr);
    EXPECT_EQ(Dbase::nextObject(cursor), nullptr);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(Dbase::nextObject(cursor), a);
}

TEST_F(DbaseTest, WalkGoesOnAcrossChangesOfTheIndex)
{
    Dbase* a = make<IntVal>("DbT:A", "", 0);
    Dbase* b = make<IntVal>("DbT:B", "", 0);
    Dbase* d = make<IntVal>("DbT:D", "", 0);

    uint32_t cursor = Dbase::zeroIter;
    EXPECT_EQ(Dbase::nextObject(cursor), a);
    EXPECT_EQ(Dbase::nextObject(cursor), b);
    // The tag at the cursor is unlisted and a new name appears behind it.
    Dbase::deleteObject("DbT:B");
    Dbase* c = make<IntVal>("DbT:C", "", 0);
    EXPECT_EQ(Dbase::nextObject(cursor), c);
    EXPECT_EQ(Dbase::nextObject(cursor), d);
    EXPECT_EQ(Dbase::nextObject(cursor), nullptr);

    // A cursor whose tag was destroyed ends the walk cleanly.
    cursor = Dbase::zeroIter;
    EXPECT_EQ(Dbase::nextObject(cursor), a);
    tags_.erase(tags_.begin());  // destroys a
    EXPECT_EQ(Dbase::nextObject(cursor), nullptr);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(walk(), (std::vector<Dbase*>{c, d}));
}

TEST_F(DbaseTest, ForgedCursorsEndTheWalk)
{
    make<IntVal>("DbT:A", "", 0);
    Dbase* b = make<IntVal>("DbT:B", "", 0);
    for (uint32_t forged : {0xFFFFFFFFu, 0x7FFFFFFFu, 0xDEADBEEFu, b->getHandle() + 1000000u}) {
        uint32_t cursor = forged;
        EXPECT_EQ(Dbase::nextObject(cursor), nullptr) << forged;
        EXPECT_EQ(cursor, 0u) << forged;
    }
}

TEST_F(DbaseTest, HandlesNameTagsUntilTheyAreDestroyed)
{
    IntVal* a = make<IntVal>("DbT:A", "", 0);
    NumVal* b = make<NumVal>("DbT:B", "", 0.0);
    StrVal* dup = make<StrVal>("DbT:A", "", "x");
    std::set<uint32_t> handles{a->getHandle(), b->getHandle(), dup->getHandle()};
    EXPECT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles.count(0), 0u);
    EXPECT_EQ(Dbase::fromHandle(a->getHandle()), a);
    EXPECT_EQ(Dbase::fromHandle(b->getHandle()), b);
    EXPECT_EQ(Dbase::fromHandle(dup->getHandle()), dup);

    // An unlisted tag still lives, and so does its handle.
    Dbase::deleteObject("DbT:B");
    EXPECT_EQ(Dbase::fromHandle(b->getHandle()), b);

    uint32_t gone = b->getHandle();
    tags_.erase(tags_.begin() + 1);  // destroys b
    for (uint32_t h : {0u, gone, 0xFFFFFFFFu, a->getHandle() + 1000000u})
        EXPECT_EQ(Dbase::fromHandle(h), nullptr) << h;
    EXPECT_EQ(Dbase::fromHandle(a->getHandle()), a);
}

// Handles are looked up without a lock while other threads create and destroy
// tags (across the registry's blocks of 1024): a tag found is always whole, and the
// handle of a destroyed tag gives null from the end of its destructor on. Run it
// under ThreadSanitizer too.
TEST_F(DbaseTest, HandleLookUpsRaceCreationAndDestruction)
{
    constexpr int kTags = 2500;
    constexpr int kValue = 4242;
    std::vector<std::atomic<uint32_t>> live(kTags);  // tags that live to the end
    std::atomic<int> made{0};
    std::atomic<uint32_t> gone{0};  // the last destroyed tag's handle
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                const int n = made.load(std::memory_order_acquire);
                for (int k = n > 8 ? n - 8 : 0; k < n; ++k) {
                    const uint32_t h = live[static_cast<size_t>(k)].load(std::memory_order_relaxed);
                    Dbase* tag = Dbase::fromHandle(h);
                    int value = 0;
                    if (tag)
                        tag->readValue(value, 0, true);
                    if (tag == nullptr || tag->getHandle() != h || tag->getElements() != 1 || value != kValue)
                        ++wrong;
                }
                const uint32_t g = gone.load(std::memory_order_acquire);
                if (g != 0 && Dbase::fromHandle(g) != nullptr)
                    ++wrong;
                // Handles beyond the last issued one name nothing yet.
                if (Dbase::fromHandle(0xFFFFFFF0u) != nullptr)
                    ++wrong;
            }
        });
    for (int k = 0; k < kTags; ++k) {
        IntVal* tag = make<IntVal>("DbT:L" + std::to_string(k), "", kValue);
        live[static_cast<size_t>(k)].store(tag->getHandle(), std::memory_order_relaxed);
        made.store(k + 1, std::memory_order_release);
        auto passing = std::make_unique<IntVal>("DbT:P" + std::to_string(k), "", kValue);
        const uint32_t h = passing->getHandle();
        passing.reset();
        gone.store(h, std::memory_order_release);
    }
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Dbase::fromHandle(gone.load()), nullptr);
}

TEST_F(DbaseTest, ALookupWhileHoldingTheLockDoesNotDeadlock)
{
    IntVal* a = make<IntVal>("DbT:A", "", 0);
    DbaseLock lock;
    EXPECT_EQ(Dbase::findObject("DbT:A"), a);
    IntVal* b = make<IntVal>("DbT:B", "", 0);
    EXPECT_EQ(Dbase::findObject("DbT:B"), b);
    EXPECT_EQ(Dbase::getObjectCount(), 2);
}

// The tool app creates tags while clients walk and look up the index: a tag they
// reach must be whole, never one whose values (or whose own class) are still being
// built.
TEST_F(DbaseTest, ATagIsListedOnlyOnceItIsWhole)
{
    constexpr int kTags = 400;
    constexpr size_t kElements = 200;
    constexpr int kSize = 5;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::atomic<int> partial{0};
    std::thread walker([&] {
        while (!done.load()) {
            uint32_t cursor = Dbase::zeroIter;
            while (Dbase* tag = Dbase::nextObject(cursor)) {
                ++seen;
                if (tag->getElements() != static_cast<int>(kElements) || tag->getSize(0) != kSize)
                    ++partial;
            }
        }
    });
    std::vector<std::unique_ptr<Dbase>> made;
    for (int i = 0; i < kTags; ++i)
        made.push_back(std::make_unique<StrVal>("DbT:W" + std::to_string(i), "",
                                                std::vector<std::string>(kElements, std::string(kSize, 'x'))));
    done = true;
    walker.join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(partial.load(), 0);
    Dbase::deleteObjects();
}

}  // namespace
