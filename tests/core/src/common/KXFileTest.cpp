/*
 * Checks how KXHash and KXFile turn text, server resources and local files into records, and which
 * input they must refuse. Tables of cases feed the parsing, path, date and formatting rules, while
 * single tests follow one record through a chain of changes. The same few rules recur: a hash is
 * equal only when both its text and its revision match, and a path that leaves its root yields a
 * record with empty paths. The local-file tests share a fixture that builds a small directory
 * tree, because modification times, rebasing and content hashing need real files on disk.
 */
#include "core/src/common/KXFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

#include "corelib/RVException.h"
#include "tests/support/TempDir.h"
#include "tests/support/InChild.h"

namespace kx {
namespace {

using rv::fs::RVPath;

// Generic so that it serves each case struct with a name field. GoogleTest accepts only letters,
// digits and underscores here, and names must be unique within one table, so a new row needs a
// plain, distinct name.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// --- packed hash texts ---

struct PackedCase {
    const char* name;
    std::string packed;
    std::string value;  // what a hash holding ("old", 3) holds afterwards
    // Stays 3 in rows that fail to parse, matching the revision the test starts with.
    int32_t version;
};

class KXHashPackedTest : public ::testing::TestWithParam<PackedCase> {};

// The same text is tried twice, over an existing hash and through the constructor. A refused text
// must change neither value nor version, so no half-parsed state such as a new value with the old
// revision can appear.
TEST_P(KXHashPackedTest, ParsesOrLeavesTheHashAlone) {
    KXHash hash("old", 3);
    hash.setPackedHash(GetParam().packed);
    EXPECT_EQ(hash.value, GetParam().value);
    EXPECT_EQ(hash.version, GetParam().version);

    const KXHash fresh(GetParam().packed);
    // "old" doubles as the mark of a refused text, so a row must not use it as a value that
    // parses. On refusal the constructor has nothing to keep and ends with an empty value and
    // revision 0.
    const bool parsed = GetParam().value != "old";
    EXPECT_EQ(fresh.value, parsed ? GetParam().value : "");
    EXPECT_EQ(fresh.version, parsed ? GetParam().version : 0);
}

// Exactly one colon is required, and the revision is read from its leading digits: "abc:7x" gives
// 7, while "abc:xyz" and "abc:" have no digits and are refused. 99999999999 does not fit 32 bits
// and is refused rather than cut down. ":0" parses to an empty value with revision 0, which
// differs from "", where the colon is absent and the old hash stays.
INSTANTIATE_TEST_SUITE_P(Table, KXHashPackedTest,
                         ::testing::Values(PackedCase{"ValueAndVersion", "abc:12", "abc", 12},
                                           PackedCase{"NoColon", "abc", "old", 3},
                                           PackedCase{"TwoColons", "a:b:c", "old", 3},
                                           PackedCase{"VersionWithTrailingBytes", "abc:7x", "abc", 7},
                                           PackedCase{"VersionWithoutDigits", "abc:xyz", "old", 3},
                                           PackedCase{"VersionEmpty", "abc:", "old", 3},
                                           PackedCase{"VersionOutOfRange", "abc:99999999999", "old", 3},
                                           PackedCase{"NegativeVersion", "abc:-2", "abc", -2},
                                           PackedCase{"EmptyHash", ":0", "", 0},
                                           PackedCase{"EmptyText", "", "old", 3},
                                           PackedCase{"QuotedServerTag", "\"5f3a-12\"", "old", 3}),
                         caseName);

TEST(KXHashTest, PacksAndCountsRevisions) {
    EXPECT_EQ(KXHash("abc", 0).toString(), "abc:0");
    EXPECT_EQ(KXHash().toString(), ":0");
    // Packing and parsing must be inverse, otherwise a hash written as text would read back as
    // different content.
    EXPECT_EQ(KXHash(KXHash("abc", 12).toString()), KXHash("abc", 12));

    KXHash hash("abc", 3);
    // Passing plain text counts one revision on from the current one, here 3 to 4, even if the
    // text is unchanged. Passing a whole KXHash, as below, takes over its revision instead of
    // counting.
    hash.updateHash(std::string("abc"));
    EXPECT_EQ(hash, KXHash("abc", 4)) << "the same text is a new revision";
    hash.updateHash(KXHash("x", 9));
    EXPECT_EQ(hash, KXHash("x", 9));
}

// A journal row or a server tag may carry the largest revision; one more rewrite must still count as
// new content, not overflow the counter.
TEST(KXHashTest, RevisionAfterTheLargestWrapsAround) {
    // Starts at INT32_MAX by way of the parser, which also shows that the largest revision is
    // still accepted. The precondition is an ASSERT because the steps after it mean nothing from
    // another start.
    KXHash hash("abc:2147483647");
    ASSERT_EQ(hash, KXHash("abc", INT32_MAX));
    // Overflow of a signed integer is undefined in C++, so the step from 2147483647 to -2147483648
    // has to be made without a plain signed increment.
    hash.updateHash(std::string("abc"));
    EXPECT_EQ(hash, KXHash("abc", INT32_MIN));
    EXPECT_EQ(KXHash(hash.toString()), hash) << "the wrapped revision packs and reads back";
    hash.updateHash(std::string("abc"));
    EXPECT_EQ(hash, KXHash("abc", INT32_MIN + 1));
}

// Each half is altered alone: first the content hash keeps its text "h" but moves to revision 2,
// then only the etag's revision goes from 2 to 3. Either difference is enough to make the records
// unequal.
TEST(KXFileTest, SameContentNeedsBothHashesAndTheirRevisions) {
    KXFile a;
    a.contentHash = KXHash("h", 1);
    a.etag = KXHash("e", 2);
    KXFile b = a;
    EXPECT_TRUE(a.hasSameContent(b));
    b.contentHash.updateHash(std::string("h"));
    EXPECT_FALSE(a.hasSameContent(b));
    b = a;
    b.etag.version = 3;
    EXPECT_FALSE(a.hasSameContent(b));
}

// --- paths, keys and parents ---

struct PathCase {
    const char* name;
    std::string path;
    std::string key;
    std::string parent;
};

class KXFilePathTest : public ::testing::TestWithParam<PathCase> {};

// The stored key and the one generated afresh must agree, since a record whose pathReverse drifted
// from its path could not be found by a lookup.
TEST_P(KXFilePathTest, KeyAndParent) {
    const KXFile record{RVPath(GetParam().path)};
    EXPECT_EQ(record.path, GetParam().path);
    EXPECT_EQ(record.pathReverse, GetParam().key);
    EXPECT_EQ(KXFile::generateLookupKey(record), GetParam().key);
    EXPECT_EQ(record.getParentDir(), GetParam().parent);
}

// "Docs/Photos/" shows both rules: the closing slash marks a directory and is skipped when looking
// for the parent, giving "Docs/", yet it stays in the key as the first character of
// "/sotohP/scoD". Top-level entries have the empty parent. The two bytes of one UTF-8 character
// are swapped too, so a key is not necessarily valid UTF-8 and must be handled as bytes.
INSTANTIATE_TEST_SUITE_P(Table, KXFilePathTest,
                         ::testing::Values(PathCase{"Empty", "", "", ""},
                                           PathCase{"TopDirectory", "a/", "/a", ""},
                                           PathCase{"TopFile", "a.txt", "txt.a", ""},
                                           PathCase{"FileInDirectory", "Docs/a.txt", "txt.a/scoD", "Docs/"},
                                           PathCase{"DirectoryInDirectory", "Docs/Photos/", "/sotohP/scoD", "Docs/"},
                                           PathCase{"DeepFile", "a/b/c.txt", "txt.c/b/a", "a/b/"},
                                           PathCase{"NameEndingInColon", "Backup:/x", "x/:pukcaB", "Backup:/"},
                                           PathCase{"MultiByteReversedBytewise", "\xC3\xA4", "\xA4\xC3", ""}),
                         caseName);

// A relative path alone sets the path, its key and the directory flag, but gives no absolute path.
TEST(KXFileTest, RecordFromRelativePath) {
    const KXFile directory{RVPath("Docs/")};
    EXPECT_TRUE(directory.isDirectory);
    EXPECT_EQ(directory.storeState, KXFile::STORE_LOCAL);
    EXPECT_TRUE(directory.absolutePath.empty());
    EXPECT_FALSE(directory.isValid()) << "no side state yet";

    // An absolute path, a direct climb, and a climb hidden behind a first step down: "a/../../x/"
    // goes one level in and two out.
    for (const char* outside : {"/etc/passwd", "../x.txt", "a/../../x/"}) {
        const KXFile record{RVPath(outside)};
        EXPECT_TRUE(record.path.empty()) << outside;
        EXPECT_TRUE(record.pathReverse.empty()) << outside;
    }

    // An empty path still goes through the path constructor, which sets a store state, and that is
    // enough to tell the record from a default one.
    const KXFile empty{RVPath("")};
    EXPECT_FALSE(empty.isEmpty()) << "store state 0, not a default record";
    EXPECT_TRUE(KXFile().isEmpty());
}

TEST(KXFileTest, StatesAndFlags) {
    EXPECT_EQ(KXFile::stateToString(KXFile::ON_UNKNOWN), "ON_UNKNOWN");
    EXPECT_EQ(KXFile::stateToString(KXFile::ON_LOCAL), "ON_LOCAL");
    EXPECT_EQ(KXFile::stateToString(KXFile::ON_REMOTE), "ON_REMOTE");
    EXPECT_EQ(KXFile::stateToString(KXFile::ON_MODIFIED), "ON_MODIFIED");
    EXPECT_EQ(KXFile::stateToString(KXFile::ON_DELETED), "ON_DELETED");
    // A number without an enumerator falls back to the unknown text, so a state value from
    // elsewhere cannot break the conversion.
    EXPECT_EQ(KXFile::stateToString(static_cast<KXFile::State>(7)), "ON_UNKNOWN");

    KXFile record{RVPath("a.txt")};
    // A usable path plus one side's state makes the record valid.
    record.remoteState = KXFile::ON_REMOTE;
    EXPECT_TRUE(record.isValid());
    // The comma operator finishes setState before the query runs, and the inner parentheses keep
    // the macro from reading the comma as an argument separator. States 4 and 5 count as
    // uploading, 7 and 8 as downloading, and 6 between them as neither, so a range check from 4 to
    // 8 would be wrong.
    for (int state : {4, 5})
        EXPECT_TRUE((record.setState(static_cast<KXFile::StoreState>(state)), record.isUploading()));
    for (int state : {7, 8})
        EXPECT_TRUE((record.setState(static_cast<KXFile::StoreState>(state)), record.isDownloading()));
    record.setState(static_cast<KXFile::StoreState>(6));
    EXPECT_FALSE(record.isUploading() || record.isDownloading());
}

// --- records from server resources ---

const std::string kServerRoot = "/webdav/user/";

// Fixes the fields that the tests do not vary. Both the type and the date default to empty, which
// means a plain file without a modification time.
KXWebdavResource resource(const std::string& path, const std::string& type = "", const std::string& date = "",
                          const std::string& etag = "") {
    return KXWebdavResource("h", path, type, date, "", etag, "", "owner", "cid", "https://s/l", "Name", "12");
}

TEST(KXFileTest, RecordFromServerResource) {
    // The root prefix is stripped to give the relative path, while the absolute path keeps the
    // full href. The size arrives as the text "12" and becomes a number, and the date is rewritten
    // into the record's own format.
    const KXFile file(resource("/webdav/user/Docs/a.txt", "", "Tue, 05 Mar 2019 10:20:30 GMT", "abc:3"), kServerRoot);
    EXPECT_EQ(file.path, "Docs/a.txt");
    EXPECT_EQ(file.absolutePath, "/webdav/user/Docs/a.txt");
    EXPECT_EQ(file.pathReverse, "txt.a/scoD");
    EXPECT_FALSE(file.isDirectory);
    EXPECT_EQ(file.size, 12u);
    EXPECT_EQ(file.etag, KXHash("abc", 3));
    // The server's tag fills only the etag; the content hash stays empty.
    EXPECT_TRUE(file.contentHash.isEmpty());
    EXPECT_EQ(file.storeState, KXFile::STORE_REMOTE);
    EXPECT_EQ(file.collectionOwner, "owner");
    EXPECT_EQ(file.collectionId, "cid");
    EXPECT_EQ(file.shareLink, "https://s/l");
    EXPECT_EQ(file.displayName, "Name");
    EXPECT_EQ(file.modified, "2019-03-05 10:20:30");

    // The href has no closing slash, but the collection type makes this a directory, so the slash
    // is added to both paths. The second element in the type marks an account root, and such a
    // folder also counts as a system directory.
    const KXFile folder(resource("/webdav/user/Shared", "<collection/><account-root-ancestor/>"), kServerRoot);
    EXPECT_TRUE(folder.isDirectory);
    EXPECT_EQ(folder.path, "Shared/");
    EXPECT_EQ(folder.absolutePath, "/webdav/user/Shared/");
    EXPECT_TRUE(folder.isAccountRoot);
    EXPECT_FALSE(folder.isFileCollection);
    EXPECT_TRUE(folder.isSystemDir());

    // A quoted tag has no colon, so it is not a packed hash and the etag is left empty instead of
    // holding a partial value.
    EXPECT_TRUE(KXFile(resource("/webdav/user/a.txt", "", "", "\"5f3a\""), kServerRoot).etag.isEmpty());
}

// A resource without a resource type is a file whatever its href ends with: a file record never ends
// in "/" and is never its own parent (the journal would store it as its own child).
struct FileHrefCase {
    const char* name;
    std::string href;
    std::string path;
    std::string parent;
};

class KXFileFileHrefTest : public ::testing::TestWithParam<FileHrefCase> {};

// The resource type decides, not the href: "/webdav/user/Docs/s/" without a type becomes the file
// "Docs/s" with the parent "Docs/".
TEST_P(KXFileFileHrefTest, FileRecordNeverEndsInASlash) {
    const KXFile record(resource(GetParam().href), kServerRoot);
    EXPECT_FALSE(record.isDirectory);
    EXPECT_EQ(record.path, GetParam().path);
    EXPECT_EQ(record.pathReverse, KXFile::generateLookupKey(record));
    EXPECT_EQ(record.getParentDir(), GetParam().parent);
    // The root's own href leaves an empty path, whose parent is empty too, so the check that a
    // record is not its own parent applies only to the other rows.
    if (!record.path.empty()) {
        EXPECT_NE(record.path.back(), '/');
        EXPECT_NE(record.getParentDir(), record.path);
        EXPECT_EQ(record.absolutePath, kServerRoot + record.path);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KXFileFileHrefTest,
                         ::testing::Values(FileHrefCase{"Plain", "/webdav/user/s", "s", ""},
                                           FileHrefCase{"TrailingSlash", "/webdav/user/s/", "s", ""},
                                           FileHrefCase{"TrailingSlashBelow", "/webdav/user/Docs/s/", "Docs/s", "Docs/"},
                                           FileHrefCase{"TheRootItself", "/webdav/user/", "", ""}),
                         caseName);

// The fields are set directly, bypassing the constructors that would drop the slash. getParentDir
// must therefore skip a closing slash even when isDirectory is false; searching for the plain last
// slash would return "Docs/s/" itself.
TEST(KXFileTest, StoredFileRowEndingInASlashIsNotItsOwnParent) {
    KXFile record;
    record.path = "Docs/s/";
    record.isDirectory = false;
    EXPECT_EQ(record.getParentDir(), "Docs/");
}

class KXFileOutsideRootTest : public ::testing::TestWithParam<const char*> {};

// Files and collections take different routes to their paths, so each href is tried as both.
TEST_P(KXFileOutsideRootTest, GivesAnInvalidRecord) {
    for (const char* type : {"", "<collection/>"}) {
        KXFile record(resource(GetParam(), type), kServerRoot);
        EXPECT_TRUE(record.path.empty()) << GetParam();
        EXPECT_TRUE(record.pathReverse.empty());
        EXPECT_TRUE(record.absolutePath.empty());
        // With a side state set, the empty path is the one thing left that can make the record
        // invalid.
        record.remoteState = KXFile::ON_REMOTE;
        EXPECT_FALSE(record.isValid());
    }
}

// Two rows defeat a simple prefix comparison: "/webdav/user/../other/x.txt" begins with the root
// but resolves outside it, and "/webdav/usermore/x.txt" shares its letters but not the slash that
// ends the root's last component.
INSTANTIATE_TEST_SUITE_P(Table, KXFileOutsideRootTest,
                         ::testing::Values("/webdav/other/x.txt", "/webdav/user/../other/x.txt", "/etc/passwd",
                                           "/webdav/x.txt", "/webdav/usermore/x.txt", "/x.txt"));

struct ServerDateCase {
    const char* name;
    std::string date;
    std::string modified;
};

class KXFileServerDateTest : public ::testing::TestWithParam<ServerDateCase> {};

// A date that cannot be read exactly leaves modified empty, and the record is still built.
TEST_P(KXFileServerDateTest, ModifiedOnlyFromUtcDates) {
    const KXFile record(resource("/webdav/user/a.txt", "", GetParam().date), kServerRoot);
    EXPECT_EQ(record.modified, GetParam().modified);
}

// "+0000" is accepted as equal to GMT, but "+0100" is refused, not shifted by an hour. "31 Feb"
// must come out empty as well; normalising it would silently yield a day in March.
INSTANTIATE_TEST_SUITE_P(
    Table, KXFileServerDateTest,
    ::testing::Values(ServerDateCase{"Gmt", "Tue, 05 Mar 2019 10:20:30 GMT", "2019-03-05 10:20:30"},
                      ServerDateCase{"ZeroOffset", "Tue, 05 Mar 2019 10:20:30 +0000", "2019-03-05 10:20:30"},
                      ServerDateCase{"OtherOffset", "Tue, 05 Mar 2019 10:20:30 +0100", ""},
                      ServerDateCase{"Empty", "", ""},
                      ServerDateCase{"TimeMissing", "Tue, 05 Mar 2019", ""},
                      ServerDateCase{"SecondsMissing", "Tue, 05 Mar 2019 10:20 GMT", ""},
                      ServerDateCase{"BadMonthName", "Tue, 05 Mrz 2019 10:20:30 GMT", ""},
                      ServerDateCase{"Garbage", "yesterday", ""},
                      ServerDateCase{"DayTheMonthHasNot", "Sun, 31 Feb 2019 10:20:30 GMT", ""}),
    caseName);

// The text of a time as strftime has always written it, in range or not: years of other than four
// digits, fields beyond their calendar range.
struct ModifiedTextCase {
    const char* name;
    // A value of 119 therefore means 2019, and -1900 means the year 0.
    int year;  // tm_year, counted from 1900
    // The month counts from 0, so 2 is March and is written as "03".
    int fields[5];  // tm_mon, tm_mday, tm_hour, tm_min, tm_sec
    std::string text;
};

class KXFileModifiedTextTest : public ::testing::TestWithParam<ModifiedTextCase> {};

// The fields are written as given, with no carry into the next unit as mktime would do.
TEST_P(KXFileModifiedTextTest, WrittenAsStrftimeWritesIt) {
    std::tm when{};
    when.tm_year = GetParam().year;
    when.tm_mon = GetParam().fields[0];
    when.tm_mday = GetParam().fields[1];
    when.tm_hour = GetParam().fields[2];
    when.tm_min = GetParam().fields[3];
    when.tm_sec = GetParam().fields[4];
    KXFile record;
    record.setModified(&when);
    EXPECT_EQ(record.modified, GetParam().text);
}

// The month is written as tm_mon plus one, so 12 gives "13" and -1 gives "00". The other fields
// are padded to two characters and grow when needed: 100 stays "100" and -1 stays "-1". Years are
// not padded, so -901 gives "999" and 8100 gives "10000". The row with second 60 is a leap second,
// which is within the range of tm_sec.
INSTANTIATE_TEST_SUITE_P(
    Table, KXFileModifiedTextTest,
    ::testing::Values(ModifiedTextCase{"Usual", 119, {2, 5, 10, 20, 30}, "2019-03-05 10:20:30"},
                      ModifiedTextCase{"FirstFourDigitYear", -900, {0, 1, 0, 0, 0}, "1000-01-01 00:00:00"},
                      ModifiedTextCase{"LastOfEverything", 8099, {11, 31, 23, 59, 60}, "9999-12-31 23:59:60"},
                      ModifiedTextCase{"ThreeDigitYear", -901, {0, 1, 0, 0, 0}, "999-01-01 00:00:00"},
                      ModifiedTextCase{"FiveDigitYear", 8100, {0, 1, 0, 0, 0}, "10000-01-01 00:00:00"},
                      ModifiedTextCase{"YearZero", -1900, {2, 5, 10, 20, 30}, "0-03-05 10:20:30"},
                      ModifiedTextCase{"YearBeforeZero", -1901, {0, 1, 0, 0, 0}, "-1-01-01 00:00:00"},
                      ModifiedTextCase{"ThirteenthMonth", 119, {12, 5, 10, 20, 30}, "2019-13-05 10:20:30"},
                      ModifiedTextCase{"MonthBeforeJanuary", 119, {-1, 5, 10, 20, 30}, "2019-00-05 10:20:30"},
                      ModifiedTextCase{"DayZero", 119, {1, 0, 10, 20, 30}, "2019-02-00 10:20:30"},
                      ModifiedTextCase{"DayThirtyTwo", 119, {1, 32, 10, 20, 30}, "2019-02-32 10:20:30"},
                      ModifiedTextCase{"HourTwentyFour", 119, {1, 5, 24, 20, 30}, "2019-02-05 24:20:30"},
                      ModifiedTextCase{"MinuteSixty", 119, {1, 5, 10, 60, 30}, "2019-02-05 10:60:30"},
                      ModifiedTextCase{"SecondSixtyOne", 119, {1, 5, 10, 20, 61}, "2019-02-05 10:20:61"},
                      ModifiedTextCase{"NegativeTime", 119, {1, 5, -1, -1, -1}, "2019-02-05 -1:-1:-1"},
                      ModifiedTextCase{"ThreeDigitFields", 119, {1, 100, 100, 100, 100}, "2019-02-100 100:100:100"}),
    caseName);

// --- records from local files ---

class KXFileLocalTest : public ::testing::Test {
protected:
    // outside.txt lies beside sync, not in it, so it is a real file that exists but is outside the
    // root used by these tests.
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "sync" / "sub");
        std::ofstream(dir.path() / "sync" / "sub" / "a.txt") << "content";
        std::ofstream(dir.path() / "outside.txt") << "x";
    }

    brindle::test::TempDir dir;
    // The closing slash matters, as the tests append relative paths directly to this text.
    std::string root() const { return dir.str() + "sync/"; }
};

TEST_F(KXFileLocalTest, FileGetsPathAndUtcModificationTime) {
    const std::string file = root() + "sub/a.txt";
    // Sets both access and modification time to a fixed moment, so the expected text does not
    // depend on when the test runs. A conversion in local time would fail on machines outside UTC.
    const utimbuf times{1551781230, 1551781230};  // 2019-03-05 10:20:30 UTC
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    const KXFile record(rv::fs::RVFile(file), root());
    EXPECT_EQ(record.path, "sub/a.txt");
    EXPECT_EQ(record.absolutePath, file);
    EXPECT_EQ(record.modified, "2019-03-05 10:20:30");
    // The file holds seven bytes, yet size stays 0: building a record from a local file does not
    // fill it in.
    EXPECT_EQ(record.size, 0u);
    EXPECT_EQ(record.storeState, KXFile::STORE_LOCAL);
    // Parses the stored text back into fields, closing the loop with the format checked above.
    const std::tm back = record.getModified();
    EXPECT_EQ(back.tm_year + 1900, 2019);
    EXPECT_EQ(back.tm_sec, 30);
}

// RVFile is given the path without a slash; the record adds one to both paths once it finds a
// directory.
TEST_F(KXFileLocalTest, DirectoryHasNoModificationTime) {
    const KXFile record(rv::fs::RVFile(root() + "sub"), root());
    EXPECT_TRUE(record.isDirectory);
    EXPECT_EQ(record.path, "sub/");
    EXPECT_EQ(record.absolutePath, root() + "sub/");
    EXPECT_TRUE(record.modified.empty());
}

TEST_F(KXFileLocalTest, FileOutsideTheRootIsInvalid) {
    const KXFile record(rv::fs::RVFile(dir.str() + "outside.txt"), root());
    EXPECT_TRUE(record.path.empty());
    EXPECT_TRUE(record.absolutePath.empty());
}

// getPath builds a new record from the row's relative path and the given roots, without needing
// the file to exist, which is why the server root works as well as the local one.
TEST_F(KXFileLocalTest, GetPathRebasesThroughTheCheckedJoin) {
    KXFile row{RVPath("sub/a.txt")};
    const KXFile local = row.getPath(RVPath(root()), RVPath(root()));
    EXPECT_EQ(local.path, "sub/a.txt");
    EXPECT_EQ(local.absolutePath, root() + "sub/a.txt");

    const KXFile server = row.getPath(RVPath(kServerRoot), RVPath(kServerRoot));
    EXPECT_EQ(server.absolutePath, kServerRoot + "sub/a.txt");

    // A damaged journal row must not lead out of the sync folder.
    row.path = "../outside.txt";
    const KXFile escaped = row.getPath(RVPath(root()), RVPath(root()));
    EXPECT_TRUE(escaped.path.empty());
    EXPECT_TRUE(escaped.absolutePath.empty());
}

// --- content hashes ---

constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// SHA-256 of zero bytes. An empty file thus has a real, non-empty hash and stays distinct from a
// directory, which has none.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST_F(KXFileLocalTest, StoredHashEqualsTheRecomputedOne) {
    std::ofstream(root() + "sub/a.txt", std::ios::trunc) << "abc";
    KXFile stored(rv::fs::RVFile(root() + "sub/a.txt"), root());
    // The setter that takes a KXHash must keep its revision 0. If storing counted a revision, the
    // record would hold 1 while each fresh computation gives 0, and an unchanged file would look
    // modified.
    stored.hash(stored.computeLocalHash());
    EXPECT_EQ(stored.hash(), KXHash(kAbcDigest, 0));

    // Later the file is looked at again, unchanged: its fresh record must compare equal.
    KXFile fresh(rv::fs::RVFile(root() + "sub/a.txt"), root());
    fresh.contentHash = fresh.computeLocalHash();
    EXPECT_EQ(fresh.contentHash, stored.contentHash);
    // Holds because neither record has an etag, so the content hashes decide.
    EXPECT_TRUE(fresh.hasSameContent(stored));

    // The file now holds "abcd". Calling the same record again must read the file anew instead of
    // returning the hash it already carries.
    std::ofstream(root() + "sub/a.txt", std::ios::app) << "d";
    EXPECT_NE(fresh.computeLocalHash(), stored.contentHash);
}

TEST_F(KXFileLocalTest, EmptyFileAndDirectory) {
    // Opening the stream creates the file, and nothing is written to it.
    std::ofstream(root() + "empty.txt").flush();
    EXPECT_EQ(KXFile(rv::fs::RVFile(root() + "empty.txt"), root()).computeLocalHash(), KXHash(kEmptyDigest, 0));
    EXPECT_TRUE(KXFile(rv::fs::RVFile(root() + "sub"), root()).computeLocalHash().isEmpty());
}

TEST_F(KXFileLocalTest, UnreadableFileThrowsInsteadOfAnEmptyHash) {
    // Going through getPath gives the record an absolute path to a file that does not exist, so
    // the failure comes from opening it.
    const KXFile missing = KXFile{RVPath("sub/gone.txt")}.getPath(RVPath(root()), RVPath(root()));
    try {
        static_cast<void>(missing.computeLocalHash());
        ADD_FAILURE() << "a missing file was hashed";
    } catch (const rv::crypto::RVInvalidHashException& e) {
        EXPECT_EQ(e.getCode(), 0);
    }
    // A record made from a relative path alone has nothing to open and must fail the same way, not
    // hash some file in the working directory.
    EXPECT_THROW(static_cast<void>(KXFile{RVPath("a.txt")}.computeLocalHash()), rv::crypto::RVInvalidHashException)
        << "no absolute path";

    // Permissions bind only an unprivileged user: under root the child becomes "nobody".
    const std::string file = root() + "sub/a.txt";
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    // The other user must be able to pass through the temporary directory, so that the mode of the
    // file itself is what stops the read.
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    // The outcome travels back as a number because a GoogleTest failure recorded in a child
    // process would not reach the parent. Separate codes tell a successful read from an exception
    // of the wrong type.
    const int status = brindle::test::asUnprivileged([&] {
        try {
            static_cast<void>(KXFile(rv::fs::RVFile(file), root()).computeLocalHash());
            return 1;
        } catch (const rv::crypto::RVInvalidHashException&) {
            return 0;
        } catch (...) {
            return 2;
        }
    });
    EXPECT_EQ(status, 0) << "1: hashed, 2: wrong exception, 99: could not drop privileges";
}

// --- modifiers ---

TEST(KXFileTest, Modifiers) {
    KXFile record{RVPath("a.txt")};
    record.contentHash = KXHash("h", 1);

    KXFile::state(KXFile::STORE_UPLOADING)(record);
    EXPECT_EQ(record.storeState, KXFile::STORE_UPLOADING);

    // Text counts a revision on the hash already there, taking "h" from 1 to 2, while a KXHash in
    // the same position replaces text and revision together.
    KXFile::state(KXFile::STORE_LOCAL, std::string("h"))(record);
    EXPECT_EQ(record.contentHash, KXHash("h", 2));

    KXFile::state(KXFile::STORE_DOWNLOADING, KXHash("c", 0), KXHash("e", 5), "2019-03-05 10:20:30")(record);
    EXPECT_EQ(record.storeState, KXFile::STORE_DOWNLOADING);
    EXPECT_EQ(record.contentHash, KXHash("c", 0));
    EXPECT_EQ(record.etag, KXHash("e", 5));
    EXPECT_EQ(record.modified, "2019-03-05 10:20:30");

    // Content given as text continues from the revision 0 set by the previous step, so "d" gets 1,
    // whereas the etag arrives as a KXHash and keeps its 6.
    KXFile::state(KXFile::STORE_REMOTE, std::string("d"), KXHash("f", 6), std::string("2020-01-01 00:00:00"))(record);
    EXPECT_EQ(record.contentHash, KXHash("d", 1));
    EXPECT_EQ(record.etag, KXHash("f", 6));
    EXPECT_EQ(record.modified, "2020-01-01 00:00:00");
}

}  // namespace
}  // namespace kx
