// The check of a database file before its owner opens it: which files count as damaged (and only
// those may be set aside), which are refused for want of a permission, and that the check leaves a
// file, its log included, as it found it. Then the move aside: every companion goes with the file,
// nothing is ever replaced, and a move that fails half way is put back.
#include "corelib/db/RVDBSQLiteFileCheck.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/fs/internal/RVFdIO.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace rv::db {
namespace {

namespace stdfs = std::filesystem;
using brindle::test::readAll;
using brindle::test::TempDir;
using brindle::test::writeText;
using State = RVDBFileCheck::State;

constexpr int kRows = 2000;  // enough pages that a cut or an overwritten page lies inside the file
// makeDatabase() sets no page size, so this has to equal SQLite's default; otherwise
// overwritePage() would not hit exactly one page.
constexpr size_t kPageSize = 4096;

// Copies the message before freeing it, since the assertion prints it afterwards. A failed
// assertion leaves only this function, so callers go on unless they check for fatal failures
// themselves.
void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string words = error != nullptr ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(result, SQLITE_OK) << sql << ": " << words;
}

// A database of kRows rows; in the write-ahead mode its last rows stay in the log, which is not
// copied into the file when the connection closes.
void makeDatabase(const std::string& path, bool writeAheadLog = false) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    if (writeAheadLog) {
        exec(db, "PRAGMA journal_mode = WAL");
        // Both settings are needed to keep the rows in the log: this one stops the copying after
        // large commits, the next one the copying when the last connection closes.
        exec(db, "PRAGMA wal_autocheckpoint = 0");
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    exec(db, "CREATE TABLE t (a INTEGER, b TEXT)");
    // Each row holds its number padded with zeros to 100 digits, so 2000 rows take at least 200000
    // bytes, more than 48 pages.
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
                 ") INSERT INTO t SELECT i, printf('%0100d', i) FROM n");
    sqlite3_close(db);
}

void cutTo(const std::string& path, uintmax_t size) { stdfs::resize_file(path, size); }

// Pages count from 0 here, so page 20 covers the bytes 81920 to 86015. The header in page 0 stays
// whole, and the file still passes for a database until its pages are checked. The assertion makes
// sure that something follows the page, so the file keeps its length.
void overwritePage(const std::string& path, size_t page) {
    std::string bytes = readAll(path);
    ASSERT_GT(bytes.size(), (page + 1) * kPageSize);
    for (size_t i = page * kPageSize; i < (page + 1) * kPageSize; ++i)
        bytes[i] = static_cast<char>(0xA5 ^ (i & 0xff));
    writeText(path, bytes);
}

// ---- the check ---------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    State expected;
    // An empty text is a demand too: the check must then give no detail. It is not compared for
    // the cases run as another user.
    const char* detail;  // a part of the detail; "" for none
    bool unprivileged = false;  // checked as a user whom the file's permissions bind
};

// Lets GoogleTest print the name of a failing case in place of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckDatabaseFileTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckDatabaseFileTest, TellsWhatTheFileIs) {
    const CheckCase& c = GetParam();
    TempDir dir;
    // Reachable by the unprivileged user; the files themselves keep their own permissions.
    stdfs::permissions(dir.path(), stdfs::perms::owner_all | stdfs::perms::group_exec | stdfs::perms::others_exec);
    const std::string path = dir.str() + "state.db";
    // An assertion that fails inside a helper ends only that helper, so the failure has to be
    // picked up here before a half-made file is tested.
    ASSERT_NO_FATAL_FAILURE(c.make(path));
    const std::string before = stdfs::exists(path) ? readAll(path) : std::string();
    if (c.unprivileged) {
        // Only an int comes back from the call made as the other user, so the state travels as a
        // number and the detail is left behind. The value for privileges that could not be dropped
        // is ruled out first, or it might be taken for a state.
        const int status = brindle::test::asUnprivileged([&] { return static_cast<int>(checkDatabaseFile(path).state); });
        ASSERT_NE(status, brindle::test::kCannotDropPrivileges);
        EXPECT_EQ(status, static_cast<int>(c.expected));
    } else {
        const RVDBFileCheck check = checkDatabaseFile(path);
        EXPECT_EQ(check.state, c.expected) << check.detail;
        EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
        // Searching for an empty text succeeds in any string, so the line above proves nothing for
        // these cases and the detail is compared outright.
        if (*c.detail == '\0') {
            EXPECT_EQ(check.detail, "");
        }
    }
    // A journal left behind would mean that the check had begun to write, and the next opening
    // would have to deal with it.
    EXPECT_FALSE(stdfs::exists(path + "-journal"));
    if (stdfs::exists(path) && !stdfs::is_directory(path)) {
        EXPECT_EQ(readAll(path), before) << "the check changed the file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckDatabaseFileTest,
    ::testing::Values(
        CheckCase{"Missing", [](const std::string&) {}, State::Missing, ""},
        CheckCase{"EmptyFile", [](const std::string& p) { writeText(p, ""); }, State::Sound, ""},
        CheckCase{"SoundFile", [](const std::string& p) { makeDatabase(p); }, State::Sound, ""},
        CheckCase{"CutToOnePage",
                  [](const std::string& p) {
                      makeDatabase(p);
                      // The first page survives with its header, which still speaks of the full
                      // number of pages. The file is recognised as a database and then found too
                      // short, unlike the next case, which has no valid header.
                      cutTo(p, kPageSize);
                  },
                  State::Damaged, "malformed"},
        CheckCase{"OtherBytes", [](const std::string& p) { writeText(p, std::string(50000, 'k')); }, State::Damaged,
                  "not a database"},
        CheckCase{"PageOverwritten",
                  [](const std::string& p) {
                      makeDatabase(p);
                      overwritePage(p, 20);
                  },
                  State::Damaged, "Page"},
        CheckCase{"FolderInItsPlace", [](const std::string& p) { stdfs::create_directory(p); }, State::Unusable,
                  "unable to open"},
        CheckCase{"NotWritableForTheUser",
                  [](const std::string& p) {
                      makeDatabase(p);
                      // Everyone may read but only the owner may write, and the check runs as
                      // someone else: the file can be examined but not used for writing. The next
                      // case takes the reading away as well.
                      stdfs::permissions(p, stdfs::perms::owner_read | stdfs::perms::owner_write |
                                                stdfs::perms::group_read | stdfs::perms::others_read);
                  },
                  State::ReadOnly, "", true},
        CheckCase{"NotReadableForTheUser",
                  [](const std::string& p) {
                      makeDatabase(p);
                      stdfs::permissions(p, stdfs::perms::owner_read | stdfs::perms::owner_write);
                  },
                  State::Unusable, "", true}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(CheckDatabaseFileLogTest, LeavesTheWriteAheadLogAsItFoundIt) {
    TempDir dir;
    const std::string path = dir.str() + "state.db";
    ASSERT_NO_FATAL_FAILURE(makeDatabase(path, true));
    const std::string file = readAll(path);
    const std::string log = readAll(path + "-wal");
    ASSERT_FALSE(log.empty()) << "the rows should still lie in the log";
    // An ordinary connection that closes last copies the log into the file and deletes it. The
    // check has to read the rows in the log without doing either.
    EXPECT_EQ(checkDatabaseFile(path).state, State::Sound);
    EXPECT_EQ(readAll(path), file) << "the log was copied into the file";
    EXPECT_EQ(readAll(path + "-wal"), log);
}

// ---- setting aside -----------------------------------------------------------------------------

std::tm stampTime() {
    // The fields count years from 1900 and months from 0, so 124 and 2 stand for March 2024. The
    // whole gives the stamp 20240305-140709 used in kStamped, and the braces set the remaining
    // fields to zero.
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 7;
    when.tm_sec = 9;
    return when;
}

constexpr char kStamped[] = "state.db.damaged-20240305-140709";

class SetDatabaseAsideTest : public ::testing::Test {
protected:
    // The content of each file names its own suffix, so two companions that changed places would
    // be noticed.
    void writeSet(const std::string& base) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            writeText(base + suffix, std::string("bytes of ") + suffix);
    }
    // Directory order is unspecified, hence the sorting. Comparing the full list also finds files
    // that should not be there, which a look at single paths would miss.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : stdfs::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    TempDir dir;
    const std::string path = dir.str() + "state.db";
};

TEST_F(SetDatabaseAsideTest, MovesTheFileWithEveryCompanionUnderItsStampedName) {
    writeSet(path);
    EXPECT_EQ(setDatabaseAside(path, stampTime()), dir.str() + kStamped);
    const std::string kept = dir.str() + kStamped;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(stdfs::exists(path + suffix)) << suffix;
        EXPECT_EQ(readAll(kept + suffix), std::string("bytes of ") + suffix) << suffix;
    }
}

TEST_F(SetDatabaseAsideTest, MovesOnlyTheCompanionsThatExist) {
    writeText(path, "the file");
    writeText(path + "-wal", "its log");
    EXPECT_EQ(setDatabaseAside(path, stampTime()), dir.str() + kStamped);
    EXPECT_EQ(names(), (std::vector<std::string>{kStamped, std::string(kStamped) + "-wal"}));
}

// An earlier copy of the same second keeps its name, and so does any of its companions alone.
TEST_F(SetDatabaseAsideTest, ATakenNameGetsTheNextNumber) {
    writeText(dir.str() + kStamped, "first copy");
    // The name with -2 is itself free, but one of its companions is taken. Using it would pair the
    // moved file with a foreign index, so the search has to go on to -3.
    writeText(dir.str() + kStamped + "-2-shm", "a second copy's index");
    writeText(path, "the file");
    EXPECT_EQ(setDatabaseAside(path, stampTime()), dir.str() + kStamped + "-3");
    EXPECT_EQ(readAll(dir.str() + kStamped), "first copy");
    EXPECT_EQ(readAll(dir.str() + kStamped + "-2-shm"), "a second copy's index");
    EXPECT_EQ(readAll(dir.str() + kStamped + "-3"), "the file");
}

// The log refuses to move: the file moved before it comes back, so no new file meets an old log.
int refuseTheLog(const char* from, const char* to) {
    const std::string target(to);
    if (target.size() > 4 && target.compare(target.size() - 4, 4, "-wal") == 0)
        return errno = EIO, -1;
    // All other moves are real, including one back to "state.db", which does not end in "-wal", so
    // putting the file back is not hindered.
    return rv::fs::internal::renameNoReplaceSystem(from, to);
}

TEST_F(SetDatabaseAsideTest, AMoveThatFailsHalfWayIsPutBack) {
    writeSet(path);
    rv::fs::internal::RVFdSystemCalls& calls = rv::fs::internal::systemCalls();
    // The table of calls is shared by the process, so the old entries are saved here and restored
    // right after the attempt, before the results are examined.
    const rv::fs::internal::RVFdSystemCalls saved = calls;
    calls.renameNoReplace = refuseTheLog;
    try {
        static_cast<void>(setDatabaseAside(path, stampTime()));
        ADD_FAILURE() << "no exception";
    } catch (const RVException& e) {
        // The message has to carry the cause of the first failure, even though further moves ran
        // after it.
        EXPECT_NE(std::string(e.what()).find(std::strerror(EIO)), std::string::npos) << e.what();
    }
    calls = saved;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_EQ(readAll(path + suffix), std::string("bytes of ") + suffix) << suffix;
    // The full list shows that no file was left under the stamped name.
    EXPECT_EQ(names(), (std::vector<std::string>{"state.db", "state.db-journal", "state.db-shm", "state.db-wal"}));
}

TEST_F(SetDatabaseAsideTest, AFolderThatRefusesTheMoveLeavesTheFile) {
    // Renaming needs write permission on the folder, not on the file. Others may pass through this
    // folder but not change it.
    stdfs::permissions(dir.path(), stdfs::perms::owner_all | stdfs::perms::group_exec | stdfs::perms::others_exec);
    writeText(path, "the file");
    // Returns 0 for the expected exception and 1 if the move went through, as only a number can be
    // handed back.
    const int status = brindle::test::asUnprivileged([&] {
        try {
            static_cast<void>(setDatabaseAside(path, stampTime()));
            return 1;
        } catch (const RVException&) {
            return 0;
        }
    });
    ASSERT_NE(status, brindle::test::kCannotDropPrivileges);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"state.db"}));
}

}  // namespace
}  // namespace rv::db
