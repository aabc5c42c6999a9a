/*
 * Runs KXBlacklist against a real path_ignore table in a test database and compares its answers
 * with the rows that a separate session reads back. Rows are either written through insert, remove
 * and clear, or placed in the table by hand before an object is constructed, because the
 * constructor is what loads them. Two table-driven suites cover pattern matching and the
 * replacement of system entries, and the single tests cover schema upgrade, filters, listing and
 * failures. One long scenario checks after each change that the lists in memory still equal a
 * fresh load.
 */
#include "core/src/common/KXBlacklist.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corelib/RVException.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/InChild.h"

namespace kx {
namespace {

using rv::db::now;
using rv::db::use;
using rv::db::test::into;
using rv::fs::RVPath;

// The table holds these as numbers: a user entry is stored as type 0 and a system entry as type 1,
// which is why the expected rows below read "0" and "1".
constexpr PathIgnore::IgnoreRecordType kUser = PathIgnore::IGNORE_BY_USER;
constexpr PathIgnore::IgnoreRecordType kSystem = PathIgnore::IGNORE_BY_SYSTEM;

// Works for any parameter struct with a name field. GoogleTest puts the result into the test's
// name, so names must be unique within a suite and use only letters and digits.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Counts matches that do not overlap, because each search resumes behind the previous hit: "aa" is
// found once in "aaa". The searched text must not be empty, since the position would then stop
// advancing.
size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Gives tests a way around the class under test: rows() shows what really reached the table, and
// store() plants entries that insert would refuse or replace.
class KXBlacklistTest : public rv::db::test::DbTest {
protected:
    // The table as path -> type.
    std::map<std::string, std::string> rows() {
        rv::db::RVDBSession session = open();
        // The type is read as text, so expectations compare with "0" and "1". The map also makes
        // comparisons independent of the order in which rows are returned.
        std::map<std::string, std::string> stored;
        session << "select path, type from path_ignore" << into(stored) << now;
        return stored;
    }

    // A temporary KXBlacklist first creates the table and is destroyed before the rows go in.
    // Objects constructed afterwards load these rows; one that already exists would not be told of
    // them.
    void store(const std::vector<std::pair<std::string, int>>& entries) {
        { KXBlacklist create{RVPath(path)}; }
        rv::db::RVDBSession session = open();
        for (const auto& [entry, type] : entries)
            session << "insert into path_ignore (path, type) values (" << use(entry) << ", " << use(type) << ")"
                    << now;
    }
};

// --- match: the fixed-pattern rule ---

struct MatchCase {
    const char* name;
    std::string pattern;
    std::string path;
    bool matches;
};

// Combines the database fixture with the parameters, because even a pure pattern comparison needs
// an object constructed on a database path.
class KXBlacklistMatchTest : public KXBlacklistTest, public ::testing::WithParamInterface<MatchCase> {};

// Pattern and path go straight to match, so no stored or added entry influences the result.
TEST_P(KXBlacklistMatchTest, FixedPatternRule) {
    KXBlacklist blacklist{RVPath(path)};
    EXPECT_EQ(blacklist.match(RVPath(GetParam().pattern), RVPath(GetParam().path)), GetParam().matches);
}

// A trailing slash makes a pattern cover that directory and everything below it, counted from the
// top: "a/" matches "a/b/c.txt" but not the file "a". Without the slash, the last part must equal
// the file name and the rest is a directory to be below, so "x/name" matches "x/y/name" but not
// "z/name". An empty pattern matches everything, and case counts throughout.
INSTANTIATE_TEST_SUITE_P(
    Table, KXBlacklistMatchTest,
    ::testing::Values(MatchCase{"DirectoryPatternFileBelow", "a/", "a/b/c.txt", true},
                      MatchCase{"DirectoryPatternItself", "a/", "a/", true},
                      MatchCase{"DirectoryPatternSameNameAsFile", "a/", "a", false},
                      MatchCase{"DirectoryPatternIsCaseSensitive", "a/", "A/x", false},
                      MatchCase{"NamedPatternAtDepth", "desktop.ini", "x/y/desktop.ini", true},
                      MatchCase{"NamedPatternOtherCase", "desktop.ini", "x/Desktop.ini", false},
                      MatchCase{"NamedPatternUpperAgainstLower", "Desktop.ini", "desktop.ini", false},
                      MatchCase{"NamedPatternNotADirectory", "desktop.ini", "desktop.ini/", false},
                      MatchCase{"NamedPatternBelowItsDirectory", "x/name", "x/y/name", true},
                      MatchCase{"NamedPatternOtherDirectory", "x/name", "z/name", false},
                      MatchCase{"EmptyPatternFile", "", "any/where/f.txt", true},
                      MatchCase{"EmptyPatternDirectory", "", "any/", true},
                      MatchCase{"IconWithCarriageReturn", "Icon\r", "d/Icon\r", true},
                      MatchCase{"IconWithoutCarriageReturn", "Icon\r", "d/Icon", false},
                      MatchCase{"CacheFolderContent", ".kestrix.cache/", ".kestrix.cache/part.1", true},
                      MatchCase{"CacheFolderOnlyAtTop", ".kestrix.cache/", "x/.kestrix.cache/part.1", false},
                      MatchCase{"NameEndingInColon", "Backup:/", "Backup:/notes.txt", true}),
    caseName);

TEST_F(KXBlacklistTest, MatchRefusesAbsolutePaths) {
    KXBlacklist blacklist{RVPath(path)};
    // Gives isBlocked a pattern to compare the absolute path with; the exception comes from that
    // comparison.
    blacklist.add(RVPath("desktop.ini"));
    EXPECT_THROW(static_cast<void>(blacklist.match(RVPath("/a/"), RVPath("a/b"))), rv::RVInvalidArgumentException);
    try {
        static_cast<void>(blacklist.isBlocked(RVPath("/a/b"), "__self__"));
        // Reached only if isBlocked returned normally; without it a missing exception would let
        // the test pass unnoticed.
        ADD_FAILURE() << "an absolute path was compared";
    } catch (const rv::RVInvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Can compare only relative paths");
    }
}

// --- the table ---

TEST_F(KXBlacklistTest, FreshDatabaseGetsVersionTwo) {
    KXBlacklist blacklist{RVPath(path)};
    EXPECT_TRUE(blacklist.patterns().empty());
    EXPECT_TRUE(blacklist.patterns(kSystem).empty());
    rv::db::RVDBSession session = open();
    unsigned int version = 0;
    std::string columns;
    session << "PRAGMA user_version" << into(version) << now;
    // Joins the column names into one string, so a missing, additional or renamed column changes
    // the result.
    session << "select group_concat(name, ',') from pragma_table_info('path_ignore')" << into(columns) << now;
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(columns, "path,type");
}

// Builds the older one-column table by hand and marks it as version 1. Constructing the object
// must then add the type column and keep both rows, which become user entries of type 0.
TEST_F(KXBlacklistTest, VersionOneDatabaseGetsTheTypeColumn) {
    {
        // The session lives in its own block so that it is closed before KXBlacklist opens and
        // alters the same database.
        rv::db::RVDBSession session = open();
        session << "CREATE TABLE path_ignore (path VARCHAR NOT NULL, PRIMARY KEY (path))" << now;
        session << "insert into path_ignore (path) values ('Photos/'), ('notes.txt')" << now;
        session << "PRAGMA user_version = 1" << now;
    }
    KXBlacklist blacklist{RVPath(path)};
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"Photos/", "0"}, {"notes.txt", "0"}}));
    EXPECT_EQ(blacklist.patterns().size(), 2u);
    EXPECT_TRUE(blacklist.patterns(kSystem).empty());
    EXPECT_TRUE(blacklist.isBlocked(RVPath("Photos/2019/a.jpg"), "__self__"));
}

// Covers a file whose parent directory does not exist and a path that is itself a directory.
// Unlike a failed insert, which is only logged, a failed open must reach the caller.
TEST_F(KXBlacklistTest, UnopenableDatabasePropagates) {
    EXPECT_THROW(KXBlacklist{RVPath(dir.str() + "missing/kxmetadata.db")}, rv::RVException);
    EXPECT_THROW(KXBlacklist{RVPath(dir.str())}, rv::RVException) << "a directory is no database";
}

// --- the type-1 replacement of entries inside a directory ---

struct PrefixCase {
    const char* name;
    std::vector<std::pair<std::string, int>> stored;
    std::string inserted;
    // The whole table after the insert, so a row wrongly deleted fails the case just as a row
    // wrongly kept does.
    std::map<std::string, std::string> expected;
};

class KXBlacklistPrefixTest : public KXBlacklistTest, public ::testing::WithParamInterface<PrefixCase> {};

// The rows are stored before the object is constructed, so it starts with them loaded, and one
// system insert then does the replacing.
TEST_P(KXBlacklistPrefixTest, ReplacesOnlySystemEntriesInsideTheDirectory) {
    store(GetParam().stored);
    KXBlacklist blacklist{RVPath(path)};
    blacklist.insert(RVPath(GetParam().inserted), kSystem);
    EXPECT_EQ(rows(), GetParam().expected);
}

// Storing a system directory removes system entries below it and leaves user entries alone. The
// names are chosen to catch loose comparisons: read as a LIKE pattern, "100%_done/" would also
// cover "100xydone/", and ignoring case would delete "photos/x/". The slash belongs to the prefix,
// so "a/report/" spares "a/reports/". A file entry has nothing below it and changes only the row
// with its own path.
INSTANTIATE_TEST_SUITE_P(
    Table, KXBlacklistPrefixTest,
    ::testing::Values(
        PrefixCase{"SystemEntriesBelowGoUserEntriesStay",
                   {{"Photos/2019/", 1}, {"Photos/old/", 0}},
                   "Photos/",
                   {{"Photos/", "1"}, {"Photos/old/", "0"}}},
        PrefixCase{"CaseCounts", {{"photos/x/", 1}}, "Photos/", {{"Photos/", "1"}, {"photos/x/", "1"}}},
        PrefixCase{"PercentAndUnderscoreAreThemselves",
                   {{"100%_done/x/", 1}, {"100xydone/", 1}, {"100%_donee/", 1}},
                   "100%_done/",
                   {{"100%_done/", "1"}, {"100xydone/", "1"}, {"100%_donee/", "1"}}},
        PrefixCase{"WholeComponentsOnly", {{"a/reports/", 1}, {"a/report/x.pdf", 1}}, "a/report/",
                   {{"a/report/", "1"}, {"a/reports/", "1"}}},
        PrefixCase{"FileEntryReplacesOnlyItsOwnRow",
                   {{"a/report.old/", 1}, {"a/report", 0}},
                   "a/report",
                   {{"a/report", "1"}, {"a/report.old/", "1"}}},
        PrefixCase{"QuoteInPath", {{"it's/x/", 1}}, "it's/", {{"it's/", "1"}}}),
    caseName);

// The quote would end a string literal if the path were pasted into the statement, so both insert
// and remove must treat it as plain data. The expected "0" also shows that insert without a type
// stores a user entry.
TEST_F(KXBlacklistTest, QuotedPathIsStoredAndRemovedUnchanged) {
    KXBlacklist blacklist{RVPath(path)};
    blacklist.insert(RVPath("it's here'); drop table path_ignore; --/"));
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"it's here'); drop table path_ignore; --/", "0"}}));
    blacklist.remove(RVPath("it's here'); drop table path_ignore; --/"));
    EXPECT_TRUE(rows().empty());
}

// --- lists in memory ---

TEST_F(KXBlacklistTest, RemoveAfterDoubleInsertUnblocks) {
    KXBlacklist blacklist{RVPath(path)};
    blacklist.insert(RVPath("Photos/"), kSystem);
    blacklist.insert(RVPath("Photos/"), kSystem);
    EXPECT_EQ(blacklist.patterns().size(), 1u);
    EXPECT_EQ(blacklist.patterns(kSystem).size(), 1u);
    blacklist.remove(RVPath("Photos/"));
    EXPECT_FALSE(blacklist.isBlocked(RVPath("Photos/a.jpg"), "__self__"));
    EXPECT_FALSE(blacklist.isBlockedBySystem(RVPath("Photos/a.jpg")));
    EXPECT_TRUE(blacklist.patterns().empty());
    EXPECT_TRUE(blacklist.patterns(kSystem).empty());
    EXPECT_TRUE(rows().empty());
}

// A path has one row and therefore one type. The later insert changes it from 1 to 0, and the
// system list in memory has to give the entry up as well.
TEST_F(KXBlacklistTest, StoringAsUserTakesTheEntryFromTheSystemList) {
    KXBlacklist blacklist{RVPath(path)};
    blacklist.insert(RVPath("Photos/"), kSystem);
    blacklist.insert(RVPath("Photos/"), kUser);
    EXPECT_FALSE(blacklist.isBlockedBySystem(RVPath("Photos/a.jpg")));
    EXPECT_TRUE(blacklist.isBlocked(RVPath("Photos/a.jpg"), "__self__"));
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"Photos/", "0"}}));
}

// Stored entries are narrower than patterns given to add: the stored "a/b/report.pdf" blocks that
// one path and not "a/b/c/report.pdf", while the added "desktop.ini" blocks the name at any depth.
TEST_F(KXBlacklistTest, StoredEntriesBlockTheirOwnPathOrSubtree) {
    store({{"a/b/report.pdf", 1}, {"Photos/", 0}, {"Backup:/", 0}});
    KXBlacklist blacklist{RVPath(path)};
    blacklist.add(RVPath("desktop.ini"));
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a/b/report.pdf", true},      {"a/b/c/report.pdf", false}, {"report.pdf", false},
        {"Photos/", true},             {"Photos/2019/x.jpg", true}, {"photos/x.jpg", false},
        {"Photos", false},             {"Backup:/", true},          {"Backup:/old/a.txt", true},
        {"Backup/a.txt", false},       {"deep/er/desktop.ini", true}, {"a/b/", false},
    };
    for (const auto& [entry, blocked] : cases)
        EXPECT_EQ(blacklist.isBlocked(RVPath(entry), "__self__"), blocked) << entry;
    EXPECT_TRUE(blacklist.isBlockedBySystem(RVPath("a/b/report.pdf")));
    EXPECT_FALSE(blacklist.isBlockedBySystem(RVPath("a/b/c/report.pdf")));
    EXPECT_FALSE(blacklist.isBlockedBySystem(RVPath("Photos/x.jpg"))) << "a user entry";
}

TEST_F(KXBlacklistTest, UnusableStoredEntriesAreSkippedWithALogLine) {
    store({{"", 0}, {"/etc/", 1}, {"../outside/", 0}, {"a/../b/", 1}, {"kept/", 0}});
    // Capturing has to start before the constructor, because the log lines are written while it
    // loads the table.
    brindle::test::StdoutCapture capture;
    KXBlacklist blacklist{RVPath(path)};
    const std::string out = capture.finish();
    // System entries are loaded into both the full list and the system list, so the count is 2
    // entries of type 0 plus 2 of type 1 counted twice, which gives 6.
    EXPECT_EQ(countOf(out, "skipped"), 6u) << out << "(four entries; the two of type 1 once per list)";
    EXPECT_EQ(blacklist.patterns(), std::vector<RVPath>{RVPath("kept/")});
    EXPECT_TRUE(blacklist.patterns(kSystem).empty());
    EXPECT_FALSE(blacklist.isBlocked(RVPath("x/y.txt"), "__self__")) << "the empty entry blocks nothing";
    // The stored "a/../b/" must be dropped, not shortened to "b/", which would block this path.
    EXPECT_FALSE(blacklist.isBlocked(RVPath("b/c.txt"), "__self__"));
    EXPECT_TRUE(blacklist.isBlocked(RVPath("kept/c.txt"), "__self__"));
}

// Insert rejects these before changing anything, so neither the lists nor the table may hold them.
// Each is reported once, unlike on loading, where a system entry is reported per list.
TEST_F(KXBlacklistTest, UnusableEntriesAreNotInserted) {
    KXBlacklist blacklist{RVPath(path)};
    brindle::test::StdoutCapture capture;
    for (const char* entry : {"", "/etc/", "../outside/", "/"})
        blacklist.insert(RVPath(entry), kSystem);
    const std::string out = capture.finish();
    EXPECT_EQ(countOf(out, "skipped"), 4u) << out;
    EXPECT_TRUE(blacklist.patterns().empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(blacklist.isBlocked(RVPath("x.txt"), "__self__"));
}

TEST_F(KXBlacklistTest, FilterIsAskedFirst) {
    KXBlacklist blacklist{RVPath(path)};
    // The server module's folder filter: folders of other owners are blocked, files never.
    const std::string user = "alice";
    blacklist.setFilter([user](const RVPath& entry, const std::string& owner) {
        // An empty file name marks the path as a directory. "__self__" stands for the own account
        // here, so it passes just like the named user.
        return entry.getFileName().empty() && owner != "__self__" && owner != user;
    });
    EXPECT_TRUE(blacklist.isBlocked(RVPath("Shared/"), "bob"));
    EXPECT_FALSE(blacklist.isBlocked(RVPath("Shared/"), "alice"));
    EXPECT_FALSE(blacklist.isBlocked(RVPath("Shared/"), "__self__"));
    EXPECT_FALSE(blacklist.isBlocked(RVPath("Shared/a.txt"), "bob"));
    // A null filter is allowed and switches filtering off, so the folder blocked for "bob" above
    // is free again.
    blacklist.setFilter(nullptr);
    EXPECT_FALSE(blacklist.isBlocked(RVPath("Shared/"), "bob"));
    // No entry is stored or added, so the block can come only from the filter.
    blacklist.setFilter([](const RVPath&, const std::string&) { return true; });
    EXPECT_TRUE(blacklist.isBlocked(RVPath("anything.txt"), "__self__"));
}

// Patterns from add are kept apart from stored entries: patterns() does not list them, and neither
// form of clear removes them. With false only user entries go, with true the system entries go
// too.
TEST_F(KXBlacklistTest, ClearKeepsWhatItShould) {
    KXBlacklist blacklist{RVPath(path)};
    blacklist.add(RVPath("desktop.ini"));
    blacklist.insert(RVPath("user/"), kUser);
    blacklist.insert(RVPath("system/"), kSystem);
    EXPECT_EQ(blacklist.patterns(kUser).size(), 2u) << "type 0 gives all stored entries";

    blacklist.clear(false);
    EXPECT_EQ(blacklist.patterns(), std::vector<RVPath>{RVPath("system/")});
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"system/", "1"}}));

    blacklist.clear(true);
    EXPECT_TRUE(blacklist.patterns().empty());
    EXPECT_TRUE(blacklist.patterns(kSystem).empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(blacklist.isBlocked(RVPath("x/desktop.ini"), "__self__"));
}

// "a/b/d/" is left out because it lies one level deeper. If the argument names a file, its
// directory is used, so "a/ignored.txt" gives the same list as "a/".
TEST_F(KXBlacklistTest, DirectoryListHoldsOnlyEntriesDirectlyInside) {
    KXBlacklist blacklist{RVPath(path)};
    for (const char* entry : {"a/b/", "a/c.txt", "a/b/d/", "e/"})
        blacklist.insert(RVPath(entry));
    EXPECT_EQ(blacklist.getDirectoryList(RVPath("a/"), kUser), (std::vector<RVPath>{RVPath("a/b/"), RVPath("a/c.txt")}));
    EXPECT_EQ(blacklist.getDirectoryList(RVPath("a/ignored.txt"), kUser),
              (std::vector<RVPath>{RVPath("a/b/"), RVPath("a/c.txt")}));
    EXPECT_TRUE(blacklist.getDirectoryList(RVPath("a/"), kSystem).empty());
}

// --- memory and table agree ---

std::vector<std::string> sortedTexts(const std::vector<RVPath>& paths) {
    std::vector<std::string> texts;
    for (const RVPath& entry : paths)
        texts.push_back(entry.toString());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// After every step a fresh load of the table must block exactly what the live list blocks: the
// live list must not keep what the table replaced, nor miss what it holds.
TEST_F(KXBlacklistTest, LiveListsMatchAFreshLoadAfterEveryStep) {
    struct Step {
        const char* name;
        std::function<void(KXBlacklist&)> run;
    };
    // The returned function keeps only the pointer to the text, which is fine for the string
    // literals used here but not for a temporary string.
    const auto insert = [](const char* entry, PathIgnore::IgnoreRecordType type) {
        return [entry, type](KXBlacklist& blacklist) { blacklist.insert(RVPath(entry), type); };
    };
    const auto remove = [](const char* entry) {
        return [entry](KXBlacklist& blacklist) { blacklist.remove(RVPath(entry)); };
    };
    const auto clear = [](bool all) { return [all](KXBlacklist& blacklist) { blacklist.clear(all); }; };
    // Steps build on one another, so their order matters. For example, "Photos/" replaces the two
    // system entries below it, and removing it then leaves only the user's "Photos/old/". Near the
    // end "Docs/b/" replaces "Docs/b/c/" while "Docs/" stays above both.
    const std::vector<Step> steps = {
        {"SystemFolder", insert("Photos/2019/", kSystem)},
        {"SystemFileDeeper", insert("Photos/2019/raw/a.dng", kSystem)},
        {"UserFolderBeside", insert("Photos/old/", kUser)},
        {"SystemFolderAbove", insert("Photos/", kSystem)},
        {"RemoveTheFolderAbove", remove("Photos/")},
        {"SystemFolderAgain", insert("Docs/a/", kSystem)},
        {"UserFolderAboveReplacesNothing", insert("Docs/", kUser)},
        {"SystemFolderBecomesTheUsers", insert("Docs/a/", kUser)},
        {"UserFolderBecomesTheSystems", insert("Docs/", kSystem)},
        {"OtherCaseBelow", insert("docs/x/", kSystem)},
        {"SameFolderTwice", insert("Docs/", kSystem)},
        {"SimilarNameBeside", insert("Docs2/", kSystem)},
        {"SystemFolderAboveSimilarName", insert("Docs/", kSystem)},
        {"ClearTheUsers", clear(false)},
        {"SystemFolderInsideOne", insert("Docs/b/c/", kSystem)},
        {"SystemTopAboveAll", insert("Docs/b/", kSystem)},
        {"ClearAll", clear(true)},
    };
    // These paths lie inside the entries of the steps, including the lower-case "docs/x/" and the
    // similar name "Docs2/", so a stale or missing list element changes at least one answer.
    const std::vector<std::string> probes = {"Photos/2019/x.jpg", "Photos/2019/raw/a.dng", "Photos/old/y.jpg",
                                             "Photos/z.jpg",      "Docs/a/b.txt",          "Docs/c.txt",
                                             "docs/x/d.txt",      "Docs2/e.txt",           "Docs/b/c/f.txt"};

    KXBlacklist live{RVPath(path)};
    for (const Step& step : steps) {
        // Adds the step's name to each failure message, since the same checks run for every step.
        SCOPED_TRACE(step.name);
        step.run(live);
        // Constructed anew in each round while the live object stays open, so it knows only what
        // the table holds at that moment.
        KXBlacklist fresh{RVPath(path)};
        EXPECT_EQ(sortedTexts(live.patterns()), sortedTexts(fresh.patterns()));
        EXPECT_EQ(sortedTexts(live.patterns(kSystem)), sortedTexts(fresh.patterns(kSystem)));
        for (const std::string& probe : probes) {
            EXPECT_EQ(live.isBlocked(RVPath(probe), "__self__"), fresh.isBlocked(RVPath(probe), "__self__")) << probe;
            EXPECT_EQ(live.isBlockedBySystem(RVPath(probe)), fresh.isBlockedBySystem(RVPath(probe))) << probe;
        }
    }
}

// --- failed stores ---

TEST_F(KXBlacklistTest, FailedStoreStillBlocksUntilTheEnd) {
    { KXBlacklist create{RVPath(path)}; }
    {
        rv::db::RVDBSession session = open();
        // Makes each insert into the table fail while reading still works, so the object loads
        // normally and only the store is refused.
        session << "CREATE TRIGGER refuse BEFORE INSERT ON path_ignore BEGIN SELECT RAISE(ABORT, 'refused'); END"
                << now;
    }
    KXBlacklist blacklist{RVPath(path)};
    brindle::test::StdoutCapture capture;
    blacklist.insert(RVPath("Photos/"), kSystem);
    const std::string out = capture.finish();
    // The database error is logged once and does not leave insert.
    EXPECT_EQ(countOf(out, "Ignored exception: "), 1u) << out;
    EXPECT_TRUE(blacklist.isBlocked(RVPath("Photos/a.jpg"), "__self__"));
    EXPECT_TRUE(blacklist.isBlockedBySystem(RVPath("Photos/a.jpg")));
    // The entry exists in memory alone, so it blocks for the lifetime of this object and a new one
    // would not load it.
    EXPECT_TRUE(rows().empty());
}

TEST_F(KXBlacklistTest, ReadOnlyDatabase) {
    { KXBlacklist create{RVPath(path)}; }
    store({{"kept/", 0}});
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Other users may enter the directory but not create files in it, so SQLite cannot place a
    // journal beside the read-only database either.
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    // Permissions bind only an unprivileged user: under root the child becomes "nobody".
    const int status = brindle::test::asUnprivileged([&] {
        try {
            KXBlacklist blacklist{RVPath(path)};
            brindle::test::StdoutCapture capture;
            blacklist.insert(RVPath("Photos/"), kSystem);
            blacklist.clear(true);
            const std::string out = capture.finish();
            // One line is expected from the failed insert and one from the failed clear.
            const bool logged = countOf(out, "Ignored exception: ") == 2;
            // Failure leans towards blocking: the new entry applies although it was not stored,
            // and "kept/" still applies because its row could not be deleted.
            const bool blocks = blacklist.isBlocked(RVPath("Photos/a.jpg"), "__self__") &&
                                blacklist.isBlocked(RVPath("kept/a.jpg"), "__self__");
            return logged && blocks ? 0 : 1;
        } catch (...) {
            return 2;
        }
    });
    EXPECT_EQ(status, 0) << "1: wrong log or lists, 2: threw, 99: could not drop privileges";
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"kept/", "0"}}));
}

}  // namespace
}  // namespace kx
