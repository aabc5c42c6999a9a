/*
 * Marks directories as changed with a time stamp and checks what a later delta makes of them.
 * Delta takes the marks newer than a given stamp, asks a local and a remote lister for each such
 * directory, and compares both listings with the file journal to decide which files become
 * entries. The listers here note what they are asked for and return fixed records, so order and
 * selection can be read from those notes. The journal belongs to a context opened in a temporary
 * directory. Other tests cover a null listing and the clock.
 */
#include "core/src/common/KXDiffDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "corelib/RVException.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/StdoutCapture.h"

namespace kx {
namespace {

using rv::fs::RVPath;
using std::chrono::microseconds;

// A listing with preset records. addFile is inherited; the directory and root stay empty because
// delta is given the directory through the lister's argument.
class FixedList : public KXIDirectoryList {
public:
    explicit FixedList(const std::vector<KXFile>& records) {
        for (const KXFile& record : records)
            addFile(record);
    }
    RVPath getDirectory() const override { return RVPath(); }
    RVPath getRoot() const override { return RVPath(); }
};

// A record without a second argument has an empty tag, as a local file or an untagged journal row
// would.
KXFile file(const std::string& relative, const KXHash& etag = KXHash()) {
    KXFile record{RVPath(relative)};
    record.etag = etag;
    return record;
}

class KXDiffDatabaseTest : public rv::db::test::DbTest {
protected:
    // A lister that notes every directory it is asked for and lists `records` there.
    KXIDiffDatabase::Lister lister(std::vector<std::string>& asked, std::vector<KXFile> records = {}) {
        // The notes are captured by reference so the test sees them afterwards; the records are
        // copied, so a lister may outlive the vector it was made from.
        return [&asked, records](const RVPath& directory) {
            asked.push_back(directory.toString());
            return rv::RVAutoPtr<KXIDirectoryList>(new FixedList(records));
        };
    }

    void SetUp() override {
        DbTest::SetUp();  // registers the connector the context opens its databases with
        context = new KXContextInstance(RVPath(dir.str()));
        // Built on the context's journal, so the context comes first. The members are declared in
        // the same order, which destroys this one before the context.
        changes = new KXDiffDatabase(*context->files());
    }

    rv::RVAutoPtr<KXContextInstance> context;
    rv::RVAutoPtr<KXDiffDatabase> changes;
    std::vector<std::string> localAsked;
    std::vector<std::string> remoteAsked;
};

TEST_F(KXDiffDatabaseTest, SinceIsExclusiveAndTheStampIsTheNewestTime) {
    changes->update(RVPath("a/"), microseconds(10));
    changes->update(RVPath("b/c/"), microseconds(20));

    // The bound is exclusive: the mark at 10 is left out for since 10, and only the one at 20 is
    // listed.
    auto result = changes->delta(lister(localAsked), lister(remoteAsked), microseconds(10));
    EXPECT_EQ(localAsked, std::vector<std::string>{"b/c/"});
    EXPECT_EQ(result.stamp, microseconds(20));

    localAsked.clear();
    result = changes->delta(lister(localAsked), lister(remoteAsked), microseconds(9));
    EXPECT_EQ(localAsked, (std::vector<std::string>{"a/", "b/c/"}));
    EXPECT_EQ(result.stamp, microseconds(20));

    localAsked.clear();
    // With nothing newer than 20, no lister runs and the stamp stays at 20, so the caller can pass
    // it on to the next call.
    result = changes->delta(lister(localAsked), lister(remoteAsked), microseconds(20));
    EXPECT_TRUE(localAsked.empty());
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(result.stamp, microseconds(20));
}

TEST_F(KXDiffDatabaseTest, ShallowerDirectoriesComeFirstAndOneTextIsOneDirectory) {
    changes->update(RVPath("x/y/z/"), microseconds(5));
    changes->update(RVPath("x/"), microseconds(6));
    changes->update(RVPath("q/r/"), microseconds(7));
    changes->update(RVPath("x/"), microseconds(2));  // earlier, and still taken
    // The marks were made in another order; the listing goes by depth: one level for x/, two for
    // q/r/, three for x/y/z/. The repeated x/ appears once.
    static_cast<void>(changes->delta(lister(localAsked), lister(remoteAsked), microseconds(0)));
    EXPECT_EQ(localAsked, (std::vector<std::string>{"x/", "q/r/", "x/y/z/"}));
    EXPECT_EQ(remoteAsked, localAsked);

    localAsked.clear();
    // The second mark replaced the stamp 6 of x/ by 2, so since 4 now leaves it out, while 5 and 7
    // still count.
    static_cast<void>(changes->delta(lister(localAsked), lister(remoteAsked), microseconds(4)));
    EXPECT_EQ(localAsked, (std::vector<std::string>{"q/r/", "x/y/z/"}));
}

TEST_F(KXDiffDatabaseTest, FilesAreJudgedAgainstTheJournal) {
    KXFileStorage& journal = *context->files();
    // Journal tags against the server's: t:1 to t:2 is a newer version and gives an entry, s:3 on
    // both sides gives none, and o:1 against x:1 is a different tag, which is logged and gives
    // none.
    journal.add(file("d/newer.txt", KXHash("t", 1)));
    journal.add(file("d/same.txt", KXHash("s", 3)));
    journal.add(file("d/other.txt", KXHash("o", 1)));
    journal.add(file("d/untagged.txt"));
    changes->update(RVPath("d/"), microseconds(1));

    const std::vector<KXFile> local = {file("d/local-only.txt"), file("d/newer.txt"), file("d/same.txt"),
                                       file("d/other.txt"), file("d/untracked.txt"), file("d/untagged.txt")};
    const std::vector<KXFile> remote = {file("d/server-only.txt", KXHash("n", 1)), file("d/newer.txt", KXHash("t", 2)),
                                        file("d/same.txt", KXHash("s", 3)), file("d/other.txt", KXHash("x", 1)),
                                        file("d/untracked.txt", KXHash("u", 1)), file("d/untagged.txt", KXHash("g", 1))};
    // The log goes to standard output, so capturing has to start before delta runs.
    brindle::test::StdoutCapture capture;
    const auto result = changes->delta(lister(localAsked, local), lister(remoteAsked, remote), microseconds(0));
    const std::string log = capture.finish();

    // Local files come first, then the server's, each in the order of its listing.
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries[2].path.toString(), "d/server-only.txt");
    EXPECT_EQ(result.entries[2].file.etag, KXHash("n", 1));
    // Looked up by path, because only the place of the server's own file is checked by index.
    std::map<std::string, KXFile> byPath;
    for (const KXDiffEntry& entry : result.entries)
        byPath[entry.path.toString()] = entry.file;
    ASSERT_EQ(byPath.count("d/local-only.txt"), 1u);
    // A file known only locally gives an entry whose server record is empty.
    EXPECT_TRUE(byPath["d/local-only.txt"].isEmpty());
    ASSERT_EQ(byPath.count("d/newer.txt"), 1u);
    EXPECT_EQ(byPath["d/newer.txt"].etag, KXHash("t", 2));
    EXPECT_NE(log.find("Owerriding untracked file."), std::string::npos);
    EXPECT_NE(log.find("o:1 != x:1"), std::string::npos);
}

TEST_F(KXDiffDatabaseTest, NullListingThrowsAndChangesNothing) {
    changes->update(RVPath("a/"), microseconds(3));
    const KXIDiffDatabase::Lister none = [](const RVPath&) { return rv::RVAutoPtr<KXIDirectoryList>(); };
    EXPECT_THROW(changes->delta(none, lister(remoteAsked), microseconds(0)), rv::RVNullPointerException);
    // The failed call must not use up the mark: a second delta from 0 still reports the stamp 3.
    EXPECT_EQ(changes->delta(lister(localAsked), lister(remoteAsked), microseconds(0)).stamp, microseconds(3));
}

// The stamp is held between two readings truncated in the same way, so equal values are allowed at
// both ends.
TEST(KXDiffDatabaseClockTest, NowIsWholeMicrosecondsOfTheSystemClock) {
    const auto before = std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch());
    const microseconds stamp = KXDiffDatabase::now();
    const auto after = std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch());
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

}  // namespace
}  // namespace kx
