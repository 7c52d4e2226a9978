// The text forms of tags: preset records (dbsave.txt) and labelled listings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <sstream>
#include <vector>

#include "ClassArgs.h"
#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "TagFixture.h"

namespace {

class DbListingTest : public testsupport::TagFixture {
protected:
    static std::string saved(const Dbase& tag)
    {
        std::ostringstream os;
        tag.save(os);
        return os.str();
    }
};

TEST_F(DbListingTest, PresetRecords)
{
    const std::string filled("ab\0\0", 4);
    struct Case {
        Dbase* tag;
        std::string record;
    };
    for (const Case& c : {
             Case{make<IntVal>("SYS:OPERMODE", "", 2, Dbase::BACKUP), "1,SYS:OPERMODE,2\n"},
             Case{make<IntVal>("DbL:NOBACKUP", "", 2, Dbase::NVR | Dbase::RO), ""},
             Case{make<IntVal>("DbL:INTS", "", std::vector<int>{-1, 0, INT_MIN}, Dbase::BACKUP | Dbase::NVR),
                  "1,DbL:INTS,-1,0,-2147483648\n"},
             // The fewest digits, 6 at least, that read back as the same double.
             Case{make<NumVal>("NAME", "", std::vector<double>{0.5, 1234567, 1234560, 1.23456789}, Dbase::BACKUP),
                  "2,NAME,0.5,1234567,1.23456e+06,1.23456789\n"},
             Case{make<NumVal>("DbL:ODD", "", std::vector<double>{std::numeric_limits<double>::quiet_NaN(),
                                                                   -std::numeric_limits<double>::infinity(), 1e-5},
                               Dbase::BACKUP),
                  "2,DbL:ODD,nan,-inf,1e-05\n"},
             // A text ends at its first NUL: the fill is not saved.
             Case{make<StrVal>("DbL:FILL", "", filled, Dbase::BACKUP), "3,DbL:FILL,ab\n"},
             Case{make<StrVal>("DbL:NULS", "", std::vector<std::string>{std::string(4, '\0'), std::string("n\0l\0", 4)},
                               Dbase::BACKUP),
                  "3,DbL:NULS,,n\n"},
             Case{make<IntVal>("DbL:EMPTY", "", std::vector<int>{}, Dbase::BACKUP), "1,DbL:EMPTY\n"},
             Case{make<StrVal>("DbL:NOSTR", "", std::vector<std::string>{}, Dbase::BACKUP), "3,DbL:NOSTR\n"},
         }) {
        std::ostringstream os;
        EXPECT_TRUE(c.tag->save(os)) << c.tag->getName() << " not saved whole";
        EXPECT_EQ(os.str(), c.record) << c.tag->getName();
    }

    // After xyz was written the NUL fill is gone.
    auto* fill = static_cast<StrVal*>(Dbase::findObject("DbL:FILL"));
    fill->writeValue(std::string("xyz"), 0, false, true);
    EXPECT_EQ(saved(*fill), "3,DbL:FILL,xyz\n");

    // A stream's own number format does not change the record.
    std::ostringstream os;
    os.precision(3);
    Dbase::findObject("NAME")->save(os);
    EXPECT_EQ(os.str(), "2,NAME,0.5,1234567,1.23456e+06,1.23456789\n");
}

// The restore reads white-space separated words and splits them at commas, with
// quotes and semicolons: a text holding such characters is saved up to the first of
// them, so no part of it ever becomes a record or field of its own, and its tag is
// named as not saved whole.
TEST_F(DbListingTest, TextsNeverSpillIntoOtherRecordsOrFields)
{
    struct Case {
        std::string text;
        std::string saved;
    };
    for (const Case& c : {Case{"a b", "a"}, Case{"x,1,2", "x"}, Case{"p;q", "p"}, Case{"r\"s", "r"},
                          Case{"line\n1,OTHER,9", "line"}, Case{"cr\rz", "cr"}, Case{"tab\tz", "tab"},
                          Case{" lead", ""}, Case{"plain:+-.#", "plain:+-.#"},
                          Case{"l\x01", "l\x01"}}) {
        std::vector<std::string> values{c.text, "ok"};
        auto* tag = make<StrVal>("DbL:TEXT", "", values, Dbase::BACKUP);
        std::string record = saved(*tag);
        EXPECT_EQ(record, "3,DbL:TEXT," + c.saved + ",ok\n") << c.text;
        std::ostringstream os;
        EXPECT_EQ(Dbase::saveObjects(os), c.saved == c.text ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"DbL:TEXT"})
            << c.text;

        // Read back as the restore does: one word, three or four fields.
        std::istringstream words(record);
        std::string word;
        int count = 0;
        while (words >> word)
            ++count;
        EXPECT_EQ(count, 1) << c.text;
        Args fields(record.substr(0, record.size() - 1), ',');
        EXPECT_EQ(fields.argc, 4) << c.text;
        Dbase::deleteObject("DbL:TEXT");
    }
}

TEST_F(DbListingTest, SaveObjectsWritesBackupTagsInNameOrder)
{
    make<IntVal>("DbL:B", "", 2, Dbase::BACKUP);
    make<IntVal>("DbL:C", "", 3, 0);
    make<IntVal>("DbL:A", "", 1, Dbase::BACKUP);
    make<IntVal>("DbL:A", "", 9, Dbase::BACKUP);  // never listed
    std::ostringstream os;
    Dbase::saveObjects(os);
    EXPECT_EQ(os.str(), "1,DbL:A,1\n1,DbL:B,2\n");
}

std::string ownerHex(const Dbase& tag)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(tag.getOwner()));
    return buf;
}

std::string header(const Dbase& tag, const std::string& type, const std::string& size, const std::string& elements,
                   const std::string& groups)
{
    return "Name................: " + tag.getName() +
           "\r\n"
           "Description.........: " +
           tag.getDescription() +
           "\r\n"
           "Created Time........: 0\r\n"
           "Thread Creator......: " +
           ownerHex(tag) +
           "\r\n"
           "Type................: " +
           type +
           "\r\n"
           "Size................: " +
           size +
           "\r\n"
           "Elements............: " +
           elements +
           "\r\n"
           "Status..............: 0\r\n"
           "Attributes..........: 0x4\r\n"
           "Groups..............: " +
           groups +
           "\r\n"
           "Last read time......: 0\n\r"
           "Last write time.....: 0\n\r"
           "Read count..........: 0\r\n"
           "Write count.........: 0\r\n"
           "Waiting threads.....: 0\r\n";
}

TEST_F(DbListingTest, Listings)
{
    auto* i = make<IntVal>("DbL:INT", "an integer", std::vector<int>{1, -2}, Dbase::BACKUP, 0x20000);
    auto* n = make<NumVal>("DbL:NUM", "a number", 1234567.0, Dbase::BACKUP);
    auto* s = make<StrVal>("DbL:STR", "a text", std::string("ab\0", 3), Dbase::BACKUP, 0);

    std::ostringstream os;
    i->print(os);
    EXPECT_EQ(os.str(), header(*i, "INT", "4", "2", "0x20000") + "Values..............: 1 -2 \r\n");
    EXPECT_EQ(os.fill(), ' ');

    os.str("");
    static_cast<Dbase*>(n)->print(os);  // through the base: the full listing
    EXPECT_EQ(os.str(), header(*n, "NUM", "8", "1", "0") + "Values..............: 1.23457e+06 \r\n");

    os.str("");
    s->print(os);
    EXPECT_EQ(os.str(), header(*s, "STR", "3", "1", "0") + std::string("Values..............: ab\0 \r\n", 28));

    os.str("");
    os << static_cast<const Dbase&>(*i);  // the Dbase fields only
    EXPECT_EQ(os.str(), header(*i, "INT", "4", "2", "0x20000"));
}

TEST_F(DbListingTest, TimesAndCountsInTheListing)
{
    auto* t = make<IntVal>("DbL:TIMES", "", 0, Dbase::BACKUP);
    t->writeValue(1, 0, false, false);
    int v;
    t->readValue(v, 0, false);
    std::ostringstream os;
    t->print(os);
    const std::string text = os.str();

    std::time_t when = t->getLastWriteTime();
    std::tm local{};
    localtime_r(&when, &local);
    char asc[64];
    std::strftime(asc, sizeof asc, "%a %b %e %H:%M:%S %Y\n", &local);
    EXPECT_EQ(std::string(asc).size(), 25u);
    EXPECT_NE(text.find(std::string("Last write time.....: ") + asc + "\r"), std::string::npos) << text;
    EXPECT_NE(text.find("Read count..........: 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("Write count.........: 1\r\n"), std::string::npos);
}

TEST_F(DbListingTest, PrintObjectsWritesEachListingToTheDescriptor)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Dbase::printObjects(fds[1]);  // an empty database writes nothing

    auto* b = make<IntVal>("DbL:B", "", 2, Dbase::BACKUP);
    auto* a = make<IntVal>("DbL:A", "", 1, Dbase::BACKUP);
    Dbase::printObjects(fds[1]);
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);

    std::ostringstream expected;
    a->print(expected);
    expected << "\n";
    b->print(expected);
    expected << "\n";
    EXPECT_EQ(got, expected.str());
}

}  // namespace
