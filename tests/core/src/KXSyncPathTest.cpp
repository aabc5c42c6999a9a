// The sync-folder marker over a temporary folder: the file a new folder gets, validation against
// user and journal for every kind of marker on disk, JSON failures as our own exceptions, the atomic
// rewrite, and the fresh check the diff thread runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>

#include "core/src/KXSyncPath.h"
#include "corelib/RVException.h"
#include "tests/support/FailingSystemCalls.h"
#include "tests/support/Files.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

namespace kx::test {
namespace {

using brindle::test::readAll;
using brindle::test::writeText;
using rv::fs::RVPath;

// The user and the journal are also spelled out inside the raw JSON of the tables below, for
// example in SpacedOut and OtherUser. A change here must be made there too, or cases meant to
// match turn into mismatches.
constexpr char kUser[] = "ann@example.com";
constexpr char kJournal[] = "3f0c1d2e-aaaa-4bbb-8ccc-0123456789ab";
// Relative to the sync folder and with a closing slash: cachePath() is expected to be the folder's
// own string with this appended directly.
constexpr char kCache[] = ".kestrix.cache/";
// The three bytes of the UTF-8 byte-order mark. Before a good object it is accepted; alone it
// counts as empty text and is refused.
constexpr char kBom[] = "\xEF\xBB\xBF";

// GoogleTest builds a new fixture for each test, so a marker or cache folder made in one test is
// not seen by the next.
class SyncPathTest : public ::testing::Test {
protected:
    std::filesystem::path markerPath() const { return dir.path() / ".kestrix"; }
    // Two calls give independent objects over the same folder. A second one knows nothing of the
    // first one's changes until it loads them from disk, which is how a test checks what was
    // really written.
    KXSyncPath makeMarker() const { return KXSyncPath(RVPath(dir.str()), RVPath(kCache)); }

    brindle::test::TempDir dir;
};

// The state goes from 1 to 0 through initialize(), which both writes the marker and makes the
// cache folder.
TEST_F(SyncPathTest, NewFolderGetsACompactMarkerAndAnEmptyCache) {
    KXSyncPath marker = makeMarker();
    EXPECT_EQ(marker.state(), 1);
    EXPECT_TRUE(marker.initialize(kUser, kJournal));
    EXPECT_EQ(marker.state(), 0);

    const std::string text = readAll(markerPath());
    // The stamp varies from run to run, so the text is matched by pattern instead of compared.
    // regex_match must cover the whole text, so a space between members, a different key order or
    // a newline at the end would fail.
    const std::regex shape(std::string(R"(\{"stamp":[0-9]+,"tag":"kestrix","user":")") + kUser + R"(","uuid":")" +
                           kJournal + R"("\})");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".kestrix.cache"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / ".kestrix.cache"));
    EXPECT_EQ(marker.cachePath().toString(), dir.str() + ".kestrix.cache/");
    // No loadMetadata() is needed here: after initialize() the object already holds what it wrote.
    EXPECT_EQ(marker.validate(kUser, kJournal), KXSyncPath::kValid);
}

// A newly built object already carries a generated uuid. An empty journal has to replace it with
// an empty one, otherwise the folder would seem bound to a journal that does not exist. Validation
// then answers kNoUuid, even though the empty journal asked for equals the empty one stored.
TEST_F(SyncPathTest, JournalWithoutIdentityGivesAMarkerWithoutOne) {
    KXSyncPath marker = makeMarker();
    EXPECT_TRUE(marker.initialize(kUser, ""));
    EXPECT_NE(readAll(markerPath()).find(R"("uuid":"")"), std::string::npos);
    EXPECT_EQ(marker.validate(kUser, ""), KXSyncPath::kNoUuid);
}

// The true from initialize() only says that a marker is there, not that it belongs to this user.
// Ownership is settled by validate(), so a caller needs both.
TEST_F(SyncPathTest, ExistingMarkerIsReadNotReplaced) {
    const std::string theirs = R"({"stamp":1,"tag":"kestrix","user":"bob@example.com","uuid":"J"})";
    writeText(markerPath(), theirs);
    KXSyncPath marker = makeMarker();
    EXPECT_TRUE(marker.initialize(kUser, "J"));
    EXPECT_EQ(readAll(markerPath()), theirs);
    EXPECT_EQ(marker.validate(kUser, "J"), KXSyncPath::kOtherUser) << "another user even with the same journal";
}

// The strings are borrowed, not copied. Text built at run time must therefore live in an object
// that outlasts the tests, as kSame does.
struct ValidateCase {
    const char* name;
    const char* content;  // nullptr: no marker file; "<dir>" or "<fifo>": such an entry in its place
    int expected;
};
// GoogleTest finds this through the namespace of ValidateCase and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const ValidateCase& c, std::ostream* out) { *out << c.name; }

class ValidateTest : public SyncPathTest, public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(ValidateTest, AnswersForWhatIsOnDisk) {
    const ValidateCase& c = GetParam();
    // The null test has to come first, because building a std::string from a null pointer is
    // undefined.
    if (c.content == nullptr) {
    } else if (std::string(c.content) == "<dir>") {
        std::filesystem::create_directory(markerPath());
    } else if (std::string(c.content) == "<fifo>") {
        // Opening a FIFO for reading normally blocks until a writer appears. A marker read that
        // did so would hang in this case instead of failing.
        ASSERT_EQ(::mkfifo(markerPath().c_str(), 0600), 0);
    } else {
        writeText(markerPath(), c.content);
    }
    KXSyncPath marker = makeMarker();
    // Must not throw for any case in the table, including the missing file, the directory and the
    // FIFO; those show up only as kMissing in the next step.
    marker.loadMetadata();
    EXPECT_EQ(marker.validate(kUser, kJournal), c.expected);
    // bindsTo() takes the folder instead of an object and reads the disk itself. It reduces the
    // answers to yes or no: kNoUuid, kOtherUuid, kOtherUser and kMissing all come out as false.
    EXPECT_EQ(KXSyncPath::bindsTo(RVPath(dir.str()), kUser, kJournal), c.expected == KXSyncPath::kValid);
}

// Defined before kSameAfterBom, which copies it: objects at namespace scope in one file are
// initialized in the order of their definitions.
const std::string kSame = std::string(R"({"stamp":5,"tag":"kestrix","user":")") + kUser + R"(","uuid":")" + kJournal + "\"}";
const std::string kSameAfterBom = kBom + kSame;

// The user is judged before the journal: UserDiffersInCase has a wrong uuid as well, yet answers
// kOtherUser. An absent, empty or null user makes the marker count as missing even when the
// journal matches. Stamp and tag are not needed, since SpacedOut has neither and is valid. The
// case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Markers, ValidateTest,
    ::testing::Values(ValidateCase{"Missing", nullptr, KXSyncPath::kMissing},
                      ValidateCase{"SameUserAndJournal", kSame.c_str(), KXSyncPath::kValid},
                      ValidateCase{"ByteOrderMark", kSameAfterBom.c_str(), KXSyncPath::kValid},
                      ValidateCase{"SpacedOut", "{ \"user\" : \"ann@example.com\" ,\n \"uuid\" : "
                                                "\"3f0c1d2e-aaaa-4bbb-8ccc-0123456789ab\" }\n",
                                   KXSyncPath::kValid},
                      ValidateCase{"OtherJournal", R"({"user":"ann@example.com","uuid":"other"})", KXSyncPath::kOtherUuid},
                      ValidateCase{"EmptyUuid", R"({"user":"ann@example.com","uuid":""})", KXSyncPath::kNoUuid},
                      ValidateCase{"NoUuid", R"({"user":"ann@example.com"})", KXSyncPath::kNoUuid},
                      ValidateCase{"OtherUser", R"({"user":"bob@example.com","uuid":"3f0c1d2e-aaaa-4bbb-8ccc-0123456789ab"})",
                                   KXSyncPath::kOtherUser},
                      ValidateCase{"UserDiffersInCase", R"({"user":"Ann@example.com","uuid":"x"})", KXSyncPath::kOtherUser},
                      ValidateCase{"EmptyUser", R"({"user":"","uuid":"3f0c1d2e-aaaa-4bbb-8ccc-0123456789ab"})",
                                   KXSyncPath::kMissing},
                      ValidateCase{"NoUser", R"({"uuid":"3f0c1d2e-aaaa-4bbb-8ccc-0123456789ab"})", KXSyncPath::kMissing},
                      ValidateCase{"NullUser", R"({"user":null})", KXSyncPath::kMissing},
                      ValidateCase{"DirectoryInItsPlace", "<dir>", KXSyncPath::kMissing},
                      ValidateCase{"FifoInItsPlace", "<fifo>", KXSyncPath::kMissing}),
    [](const ::testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

TEST_F(SyncPathTest, TextThatIsNoJsonObjectThrowsOurOwnException) {
    // The contents are std::string because some are put together here. The "too large" text is the
    // limit plus 11 bytes of JSON around the name, so it is well-formed and refused for its size.
    // In the uuid case the user matches, so that validate() gets as far as the uuid.
    const struct {
        const char* name;
        std::string content;
        bool atLoad;  // else the load passes and validate refuses the value's type
    } cases[] = {
        {"not json", "kestrix", true},
        {"empty", "", true},
        {"byte-order mark alone", kBom, true},
        {"array", R"([{"user":"ann@example.com"}])", true},
        {"string", R"("ann@example.com")", true},
        {"null", "null", true},
        {"truncated", R"({"user":"ann@exa)", true},
        {"two objects", R"({"user":"a"}{"user":"b"})", true},
        {"too large", "{\"user\":\"" + std::string(KXSyncPath::kMaxMarkerBytes, 'a') + "\"}", true},
        {"user is a number", R"({"user":5,"uuid":"x"})", false},
        {"uuid is an object", R"({"user":"ann@example.com","uuid":{}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(markerPath(), c.content);
        KXSyncPath marker = makeMarker();
        if (c.atLoad) {
            EXPECT_THROW(marker.loadMetadata(), rv::RVSyntaxException);
            // initialize() must fail in the same way as the load, and not take an unparsable
            // marker for a missing one and write a new one over it.
            EXPECT_THROW(static_cast<void>(marker.initialize(kUser, kJournal)), rv::RVSyntaxException);
            EXPECT_EQ(readAll(markerPath()), c.content) << "a marker that is not ours is never rewritten";
        } else {
            marker.loadMetadata();
            EXPECT_THROW(marker.validate(kUser, kJournal), rv::RVSyntaxException);
        }
        // The same contents that make the object throw give a plain false here, so a caller of
        // bindsTo() needs no handler for a broken marker.
        EXPECT_FALSE(KXSyncPath::bindsTo(RVPath(dir.str()), kUser, kJournal));
    }
}

// A marker of ours nested `depth` levels deep, counting its own object: `levels` of open and close
// around a 1 in its "x".
std::string nestedMarker(int depth, const std::string& open, const std::string& close) {
    std::string text = std::string(R"({"user":")") + kUser + R"(","uuid":")" + kJournal + R"(","x":)";
    // Starts at 1 because the outer object is the first level. Depth 1 gives "x":1, and depth 3
    // with brackets gives "x":[[1]].
    for (int level = 1; level < depth; ++level)
        text += open;
    text += "1";
    for (int level = 1; level < depth; ++level)
        text += close;
    return text + "}";
}

// Writing back a deeply nested value recurses once per level: such a marker is refused while it is
// parsed, before the value exists.
TEST_F(SyncPathTest, NestingBeyondTheLimitIsRefusedWhileParsing) {
    // The last two cases go far beyond the limit yet must stay within the size limit. An empty key
    // costs 5 bytes a level, so 12,000 objects need about 60,000 bytes; 20,000 arrays at 2 bytes a
    // level need about 40,000.
    const struct {
        const char* name;
        int depth;
        const char* open;
        const char* close;
        bool loads;
    } cases[] = {
        {"flat", 1, "[", "]", true},
        {"arrays to the limit", KXSyncPath::kMaxMarkerDepth, "[", "]", true},
        {"objects to the limit", KXSyncPath::kMaxMarkerDepth, R"({"a":)", "}", true},
        {"arrays one level beyond", KXSyncPath::kMaxMarkerDepth + 1, "[", "]", false},
        {"objects one level beyond", KXSyncPath::kMaxMarkerDepth + 1, R"({"a":)", "}", false},
        {"20,000 arrays", 20000, "[", "]", false},
        {"12,000 objects", 12000, R"({"":)", "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = nestedMarker(c.depth, c.open, c.close);
        ASSERT_LE(content.size(), KXSyncPath::kMaxMarkerBytes) << "refused for its depth, not its size";
        writeText(markerPath(), content);
        nlohmann::json read;
        std::string error;
        const KXSyncPath::MarkerRead result = KXSyncPath::readMarker(RVPath(dir.str()), read, &error);
        KXSyncPath marker = makeMarker();
        if (c.loads) {
            EXPECT_EQ(result, KXSyncPath::MarkerRead::Ok) << error;
            marker.loadMetadata();
            EXPECT_EQ(marker.validate(kUser, kJournal), KXSyncPath::kValid);
            // A marker at the limit must also survive being written back, as that is the step that
            // recurses. bindsTo() then confirms the new journal from disk.
            marker.updateMetadata("uuid", "new-journal");
            ASSERT_TRUE(marker.commit());
            EXPECT_TRUE(KXSyncPath::bindsTo(RVPath(dir.str()), kUser, "new-journal"));
            continue;
        }
        EXPECT_EQ(result, KXSyncPath::MarkerRead::Invalid);
        // Invalid alone would also fit a plain syntax error; the message proves that the depth was
        // the reason.
        EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;
        EXPECT_THROW(marker.loadMetadata(), rv::RVSyntaxException);
        EXPECT_THROW(static_cast<void>(marker.initialize(kUser, kJournal)), rv::RVSyntaxException);
        EXPECT_EQ(readAll(markerPath()), content) << "a marker that is not ours is never rewritten";
        EXPECT_FALSE(KXSyncPath::bindsTo(RVPath(dir.str()), kUser, kJournal));
    }
}

TEST_F(SyncPathTest, CommitRewritesTheWholeObject) {
    KXSyncPath marker = makeMarker();
    ASSERT_TRUE(marker.initialize(kUser, kJournal));
    const std::string before = readAll(markerPath());
    marker.updateMetadata("uuid", "new-journal");
    ASSERT_TRUE(marker.commit());
    const std::string after = readAll(markerPath());
    // The expected text is the old one with only the journal exchanged, so a refreshed stamp or
    // reordered keys would fail the comparison.
    std::string expected = before;
    expected.replace(expected.find(kJournal), std::string(kJournal).size(), "new-journal");
    EXPECT_EQ(after, expected) << "stamp, tag and user are kept";

    KXSyncPath reread = makeMarker();
    reread.loadMetadata();
    EXPECT_EQ(reread.validate(kUser, "new-journal"), KXSyncPath::kValid);
}

TEST_F(SyncPathTest, FailedCommitKeepsTheOldMarker) {
    KXSyncPath marker = makeMarker();
    ASSERT_TRUE(marker.initialize(kUser, kJournal));
    const std::string before = readAll(markerPath());
    // Changed once, before the loop: both rounds try to commit the same pending change, and
    // neither may let it reach the disk.
    marker.updateMetadata("uuid", "new-journal");
    for (auto which : {brindle::test::FailingSystemCalls::Fail::Fsync, brindle::test::FailingSystemCalls::Fail::Rename}) {
        SCOPED_TRACE(which == brindle::test::FailingSystemCalls::Fail::Fsync ? "fsync" : "rename");
        {
            // The inner block destroys this object before the checks below use the file system
            // again.
            brindle::test::FailingSystemCalls failing(which);
            EXPECT_FALSE(marker.commit());
        }
        EXPECT_EQ(readAll(markerPath()), before);
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        // The two are the marker and the cache folder, both made by initialize().
        EXPECT_EQ(entries, 2u) << "no temporary left beside the marker";
    }
}

TEST_F(SyncPathTest, UnreadableMarkerIsNotReplacedAndCountsAsMissing) {
    std::filesystem::create_directory(markerPath());
    KXSyncPath marker = makeMarker();
    brindle::test::StdoutCapture capture;
    // Success although nothing was written: something occupies the marker's place, and it is
    // logged and left alone. The caller learns from validate() that the folder is not bound.
    EXPECT_TRUE(marker.initialize(kUser, kJournal));
    EXPECT_NE(capture.finish().find("Cannot read the sync folder marker"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(markerPath()));
    EXPECT_EQ(marker.validate(kUser, kJournal), KXSyncPath::kMissing);
}

TEST_F(SyncPathTest, CacheFolderThatCannotBeMadeIsReported) {
    writeText(dir.path() / ".kestrix.cache", "a file where the folder belongs");
    KXSyncPath marker = makeMarker();
    brindle::test::StdoutCapture capture;
    // False covers either half of the work. Here the marker was written and is valid, so a caller
    // must not conclude from false that the folder is untouched.
    EXPECT_FALSE(marker.initialize(kUser, kJournal));
    EXPECT_NE(capture.finish().find("Cannot create hidden cache folder at " + dir.str() + ".kestrix.cache/\n"),
              std::string::npos);
    EXPECT_EQ(marker.validate(kUser, kJournal), KXSyncPath::kValid) << "the marker itself was made";
}

TEST_F(SyncPathTest, MarkerThatCannotBeCreatedIsReported) {
    // This folder is never created, so the marker has no parent to be made in.
    const std::filesystem::path gone = dir.path() / "gone";
    KXSyncPath marker(RVPath(gone.string() + "/"), RVPath(kCache));
    brindle::test::StdoutCapture capture;
    EXPECT_FALSE(marker.initialize(kUser, kJournal));
    EXPECT_NE(capture.finish().find("Cannot create hidden lockfile at " + gone.string() + "/.kestrix\n"),
              std::string::npos);
    // The user and journal passed to the failed initialize() must not make the object look valid
    // from memory alone.
    EXPECT_EQ(marker.validate(kUser, kJournal), KXSyncPath::kMissing);
}

TEST_F(SyncPathTest, FreshMarkersCarryTheirOwnIdentity) {
    const KXSyncPath first = makeMarker();
    const KXSyncPath second = makeMarker();
    const std::string a = first.metadata().at("uuid").get<std::string>();
    // The shape of a random UUID: the third group starts with the version digit 4, the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a;
    EXPECT_NE(a, second.metadata().at("uuid").get<std::string>());
    EXPECT_EQ(first.metadata().at("tag"), "kestrix");
    EXPECT_TRUE(first.metadata().at("stamp").is_number_integer());
    EXPECT_FALSE(std::filesystem::exists(markerPath())) << "building touches no disk";
}

TEST_F(SyncPathTest, BindsToNamesWhyItRefuses) {
    const struct {
        const char* name;
        const char* content;
        const char* logged;
    } cases[] = {
        {"gone", nullptr, "is missing or unreadable"},
        {"other user", R"({"user":"bob@example.com","uuid":"3f0c1d2e-aaaa-4bbb-8ccc-0123456789ab"})", "names another user"},
        {"other journal", R"({"user":"ann@example.com","uuid":"x"})", "names another journal"},
        {"no journal", R"({"user":"ann@example.com"})", "names another journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous round left. Removing a file that is not there is no error, so
        // the first round passes too.
        std::filesystem::remove(markerPath());
        if (c.content != nullptr)
            writeText(markerPath(), c.content);
        // A new capture for each round, so that a message from an earlier case cannot satisfy a
        // later one. A marker without a uuid is logged as naming another journal, although
        // validate() tells the two apart.
        brindle::test::StdoutCapture capture;
        EXPECT_FALSE(KXSyncPath::bindsTo(RVPath(dir.str()), kUser, kJournal));
        EXPECT_NE(capture.finish().find(c.logged), std::string::npos);
    }
    EXPECT_FALSE(KXSyncPath::bindsTo(RVPath(dir.str()), "", "")) << "an empty user binds nothing";
}

}  // namespace
}  // namespace kx::test
