// The local stat cache as the local file comparer uses it, over a real folder and journal file: a
// file the journal knows as present is read again only when its lstat changed, when it was hashed
// within two seconds of its last change, or when it changed while it was read; the journal's clock
// for the hashing time is held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "core/src/KXListingComparer.h"
#include "corelib/fs/internal/RVFdIO.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/core/src/StateLetters.h"

namespace kx::test {
namespace {

using rv::fs::RVPath;
using namespace states;

constexpr int64_t kSecondNs = 1000000000;
constexpr char kPath[] = "D/a.txt";
constexpr char kContent[] = "aaaa";
constexpr char kEdited[] = "bbbb";  // the same size

enum class Edit {
    None,
    RenamedOverMtimeBack,    // a new file (new inode) renamed over it, its time set back
    InPlaceMtimeBack,        // rewritten in place (same inode, new change time), its time set back
    InPlaceLengthChanged,    // rewritten in place with another size
};

struct StatCacheCase {
    const char* name;
    int64_t hashedAfterChangeNs;  // the journal's clock at the first hash, after the file's mtime
    Edit edit;
    bool wantHashedAgain;
    S wantLocal;
    const char* wantHashOf;
};

class StatCacheFixture : public DiffPoolTest {
protected:
    std::string absolute(const std::string& relative) const { return syncRoot + relative; }

    void setModifiedNs(const std::string& relative, int64_t ns) {
        const timespec times[2] = {{ns / kSecondNs, ns % kSecondNs}, {ns / kSecondNs, ns % kSecondNs}};
        ASSERT_EQ(::utimensat(AT_FDCWD, absolute(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    int64_t modifiedNs(const std::string& relative) const {
        struct stat info {};
        EXPECT_EQ(::lstat(absolute(relative).c_str(), &info), 0);
        return static_cast<int64_t>(info.st_mtim.tv_sec) * kSecondNs + info.st_mtim.tv_nsec;
    }
    void holdStatClock(int64_t ns) {
        journal().setStatCacheClockForTesting([ns] { return ns; });
    }

    // One listing of D/ compared with the journal; the comparer's counts.
    std::pair<size_t, size_t> compareFolder() {
        rv::RVAutoPtr<KXIDirectoryList> local = localModule->getDirectoryList(RVPath("D/"));
        rv::RVAutoPtr<KXIDirectoryList> rows = journal().getDirectoryList(RVPath("D/"));
        KXDiffFileLocalToDatabase comparer(context, local, rows);
        comparer.compareListings(local->files, rows->files);
        EXPECT_TRUE(comparer.skipped.empty());
        return {comparer.hashedFiles, comparer.reusedHashes};
    }

    void edit(Edit how, int64_t mtime) {
        // The change time of an edit must fall into a later tick of the file system's clock than
        // the first hash's lstat: a sleep only ever makes that more certain.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        switch (how) {
            case Edit::None:
                return;
            case Edit::RenamedOverMtimeBack:
                writeLocal("D/new.tmp", kEdited);
                std::filesystem::rename(absolute("D/new.tmp"), absolute(kPath));
                break;
            case Edit::InPlaceMtimeBack: {
                const int fd = ::open(absolute(kPath).c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, kEdited, 4, 0), 4);
                ASSERT_EQ(::close(fd), 0);
                break;
            }
            case Edit::InPlaceLengthChanged:
                writeLocal(kPath, "bbbbb");
                return;
        }
        setModifiedNs(kPath, mtime);
    }
};

class StatCacheTest : public StatCacheFixture, public ::testing::WithParamInterface<StatCacheCase> {};

TEST_P(StatCacheTest, SecondListingReadsTheFileOnlyWhenItMustBe) {
    const StatCacheCase& c = GetParam();
    writeLocal(kPath, kContent);
    setModifiedNs(kPath, 1600000000 * kSecondNs + 123456789);
    const int64_t mtime = modifiedNs(kPath);
    putRow("D/", L, R);
    putRow(kPath, L, R, hashOf(kContent), "1:1");
    holdStatClock(mtime + c.hashedAfterChangeNs);

    const auto first = compareFolder();
    EXPECT_EQ(first.first, 1u) << "a file the cache does not know is read";
    EXPECT_EQ(row(kPath).localState, L);

    edit(c.edit, mtime);
    // Long after the file's last change, whichever time the edit left it with.
    holdStatClock(modifiedNs(kPath) + 100 * kSecondNs);
    const auto second = compareFolder();
    EXPECT_EQ(second.first, c.wantHashedAgain ? 1u : 0u);
    EXPECT_EQ(second.second, c.wantHashedAgain ? 0u : 1u);
    EXPECT_EQ(row(kPath).localState, c.wantLocal);
    EXPECT_EQ(row(kPath).hash(), hashOf(c.wantHashOf));

    // Whatever the second listing read is vouched for by now: a third reads nothing.
    const auto third = compareFolder();
    EXPECT_EQ(third.first, 0u);
    EXPECT_EQ(row(kPath).localState, c.wantLocal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatCacheTest,
    ::testing::Values(
        StatCacheCase{"UnchangedFileIsNotReadAgain", 3 * kSecondNs, Edit::None, false, L, kContent},
        StatCacheCase{"HashedWithinTwoSecondsOfItsChangeIsReadAgain", kSecondNs, Edit::None, true, L, kContent},
        StatCacheCase{"HashedInTheSameInstantAsItsChangeIsReadAgain", 0, Edit::None, true, L, kContent},
        StatCacheCase{"SameSizeNewInodeTimeSetBackIsSeen", 3 * kSecondNs, Edit::RenamedOverMtimeBack, true, M,
                      kEdited},
        StatCacheCase{"SameSizeSameInodeTimeSetBackIsSeenByItsChangeTime", 3 * kSecondNs, Edit::InPlaceMtimeBack,
                      true, M, kEdited},
        StatCacheCase{"OtherSizeIsSeen", 3 * kSecondNs, Edit::InPlaceLengthChanged, true, M, "bbbbb"}),
    [](const ::testing::TestParamInfo<StatCacheCase>& info) { return std::string(info.param.name); });

// A file rewritten in the tick it was hashed keeps every lstat value; the entry then holds the
// hash of the content before. The cache stands for it only when the file had been left alone for
// more than two seconds before it was hashed.
struct RacyCase {
    const char* name;
    int64_t hashedAfterChangeNs;
    S wantLocal;
    const char* wantHashOf;
};

class RacyCleanTest : public StatCacheFixture, public ::testing::WithParamInterface<RacyCase> {};

TEST_P(RacyCleanTest, RewriteInTheHashedTickIsSeen) {
    const RacyCase& c = GetParam();
    writeLocal(kPath, kEdited);  // what the file holds now
    putRow("D/", L, R);
    putRow(kPath, L, R, hashOf(kContent), "1:1");  // what it held when it was hashed
    struct stat info {};
    ASSERT_EQ(::lstat(absolute(kPath).c_str(), &info), 0);
    const KXLocalStat now = KXLocalStat::of(info);
    journal().storeStatCache(
        KXStatCacheEntry{kPath, now, hashOf(kContent).value, now.modifiedNs + c.hashedAfterChangeNs});

    compareFolder();
    EXPECT_EQ(row(kPath).localState, c.wantLocal);
    EXPECT_EQ(row(kPath).hash(), hashOf(c.wantHashOf));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RacyCleanTest,
    ::testing::Values(RacyCase{"HashedInTheSecondOfTheRewrite", kSecondNs / 2, M, kEdited},
                      RacyCase{"HashedAtTheWindowsEdge", 2 * kSecondNs, M, kEdited},
                      // Beyond the window the entry is trusted: this is what the cache saves.
                      RacyCase{"HashedLongAfter", 2 * kSecondNs + 1, L, kContent}),
    [](const ::testing::TestParamInfo<RacyCase>& info) { return std::string(info.param.name); });

// Runs a function once, in the middle of the next file read: after the read call that brought the
// first block. Only the test's thread reads files meanwhile; the real read comes back at the end.
class ChangeDuringRead {
public:
    explicit ChangeDuringRead(std::function<void()> change) : saved(rv::fs::internal::systemCalls()) {
        pending() = std::move(change);
        realRead() = saved.read;
        rv::fs::internal::RVFdSystemCalls planted = saved;
        planted.read = [](int fd, void* buffer, size_t length) -> ssize_t {
            const ssize_t got = realRead()(fd, buffer, length);
            std::function<void()> change;
            change.swap(pending());
            if (change)
                change();
            return got;
        };
        rv::fs::internal::systemCalls() = planted;
    }
    ~ChangeDuringRead() {
        rv::fs::internal::systemCalls() = saved;
        pending() = nullptr;
    }
    ChangeDuringRead(const ChangeDuringRead&) = delete;
    ChangeDuringRead& operator=(const ChangeDuringRead&) = delete;

    bool happened() const { return !pending(); }

private:
    using Read = ssize_t (*)(int, void*, size_t);
    static std::function<void()>& pending() {
        static std::function<void()> change;
        return change;
    }
    static Read& realRead() {
        static Read read = nullptr;
        return read;
    }

    rv::fs::internal::RVFdSystemCalls saved;
};

// A hash is vouched for only by what held while the whole file was read: a writer that keeps the
// size and sets the time back during the read (cp -p, rsync -t, an unpacker) leaves no entry, and
// the racy window counts from the read's start. Either way the next listing reads the file again.
struct ChangedWhileReadCase {
    const char* name;
    bool rewriteDuringRead;       // the same size, the time set back
    int64_t clockAtStartNs;       // the journal's clock, after the file's mtime, until the first block
    int64_t clockAfterFirstNs;    // ... and from then on
    S wantLocal;                  // after the second listing
    char wantContent;
};

void PrintTo(const ChangedWhileReadCase& c, std::ostream* os) { *os << c.name; }

constexpr size_t kBigFileBytes = 3 * 1024 * 1024;  // more than one block of the hash's read

class ChangedWhileReadTest : public StatCacheFixture, public ::testing::WithParamInterface<ChangedWhileReadCase> {
protected:
    int64_t changedNs(const std::string& relative) const {
        struct stat info {};
        EXPECT_EQ(::lstat(absolute(relative).c_str(), &info), 0);
        return static_cast<int64_t>(info.st_ctim.tv_sec) * kSecondNs + info.st_ctim.tv_nsec;
    }

    // Rewrites the file in place with as many bytes of `fill` and sets its modification time back
    // to `mtime`; its change time then moves on, unless the file system's clock has not ticked
    // since `changedBefore`, which setting the times again until it has rules out.
    void rewriteKeepingSizeAndTime(char fill, int64_t mtime, int64_t changedBefore) {
        const std::string bytes(kBigFileBytes, fill);
        const int fd = ::open(absolute(kPath).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(::close(fd), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            setModifiedNs(kPath, mtime);
            if (changedNs(kPath) != changedBefore)
                return;
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < deadline);
        FAIL() << "the change time never moved";
    }
};

TEST_P(ChangedWhileReadTest, NextListingReadsTheFileAgain) {
    const ChangedWhileReadCase& c = GetParam();
    writeLocal(kPath, std::string(kBigFileBytes, 'a'));
    setModifiedNs(kPath, 1600000000 * kSecondNs);
    const int64_t mtime = modifiedNs(kPath);
    putRow("D/", L, R);
    putRow(kPath, L, R, hashOf(std::string(kBigFileBytes, 'a')), "1:1");
    std::atomic<int64_t> clock{mtime + c.clockAtStartNs};
    journal().setStatCacheClockForTesting([&clock] { return clock.load(); });

    const int64_t changedBefore = changedNs(kPath);
    {
        ChangeDuringRead during([&] {
            clock = mtime + c.clockAfterFirstNs;
            if (c.rewriteDuringRead)
                rewriteKeepingSizeAndTime('b', mtime, changedBefore);
        });
        const auto first = compareFolder();
        ASSERT_TRUE(during.happened());
        EXPECT_EQ(first.first, 1u);
    }
    ASSERT_EQ(modifiedNs(kPath), mtime);

    const auto second = compareFolder();
    EXPECT_EQ(second.first, 1u) << "read again";
    EXPECT_EQ(second.second, 0u) << "no entry vouched for the first read";
    EXPECT_EQ(row(kPath).localState, c.wantLocal);
    EXPECT_EQ(row(kPath).hash(), hashOf(std::string(kBigFileBytes, c.wantContent)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedWhileReadTest,
    ::testing::Values(
        ChangedWhileReadCase{"RewrittenWithTheTimeSetBack", true, 100 * kSecondNs, 100 * kSecondNs, M, 'b'},
        ChangedWhileReadCase{"ClockPassesTheRacyWindowDuringTheRead", false, kSecondNs, 100 * kSecondNs, L, 'a'}),
    [](const ::testing::TestParamInfo<ChangedWhileReadCase>& info) { return std::string(info.param.name); });

// First contact and a returning file are always read, whatever the cache holds.
struct FreshCase {
    const char* name;
    bool hasRow;
    S rowLocal;
    S wantLocal;
};

class FreshHashTest : public StatCacheFixture, public ::testing::WithParamInterface<FreshCase> {};

TEST_P(FreshHashTest, CacheIsNotAskedAndTheContentDecides) {
    const FreshCase& c = GetParam();
    writeLocal(kPath, kEdited);
    putRow("D/", L, R);
    if (c.hasRow)
        putRow(kPath, c.rowLocal, R, hashOf(kContent), "1:1");
    struct stat info {};
    ASSERT_EQ(::lstat(absolute(kPath).c_str(), &info), 0);
    const KXLocalStat now = KXLocalStat::of(info);
    // An entry that would vouch for the old content.
    journal().storeStatCache(KXStatCacheEntry{kPath, now, hashOf(kContent).value, now.modifiedNs + 10 * kSecondNs});

    const auto counts = compareFolder();
    EXPECT_EQ(counts.first, 1u);
    EXPECT_EQ(counts.second, 0u);
    EXPECT_EQ(row(kPath).localState, c.wantLocal);
    EXPECT_EQ(row(kPath).hash(), hashOf(kEdited));
}

INSTANTIATE_TEST_SUITE_P(Cases, FreshHashTest,
                         ::testing::Values(FreshCase{"NoRow", false, U, L}, FreshCase{"FirstContact", true, U, M},
                                           FreshCase{"ReturningFile", true, D, M}),
                         [](const ::testing::TestParamInfo<FreshCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::test
