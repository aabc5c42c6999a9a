// The settings file over a temporary application folder: the state bits and the reading rules for
// the files users have, the exact text serialize writes, the atomic replacement with a failing disk,
// a file that cannot be read left whole, and the values that would not read back as written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>

#include "core/src/KXSettings.h"
#include "corelib/RVException.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/support/FailingSystemCalls.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

namespace kx::test {
namespace {

using brindle::test::readAll;
using brindle::test::writeText;
using rv::fs::RVPath;

// Every value up to this many bytes reads back as written.
constexpr size_t kLongestValue = 4096;

// An account with nothing in it sets the general bit as well as one bit for each missing part.
constexpr uint32_t kAccountMissing = KXSettings::kStateAccountIncomplete | KXSettings::kStateNoUserName |
                                     KXSettings::kStateNoServer | KXSettings::kStateNoPassword;

// No session bus answers: a password is never stored in the real user's keyring.
class SettingsTest : public ::testing::Test {
public:
    // Runs before a test builds any settings, so home folder, runtime folder and session bus all
    // point into the temporary folder. The sync folder is made here, while "app" is not: a test
    // without a file starts without its folder too.
    void SetUp() override {
        env.set("HOME", dir.str());
        env.set("XDG_RUNTIME_DIR", dir.str());
        // No socket exists at this address, so a connection fails at once.
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.str() + "no-bus");
        // A session bus can also be looked for through the X display, so that way is closed too.
        env.unset("DISPLAY");
        std::filesystem::create_directories(dir.path() / "sync");
    }

    std::filesystem::path file() const { return dir.path() / "app" / "settings.ini"; }
    RVPath filePath() const { return RVPath(file().string()); }
    // Ends with a separator, the form in which the settings keep the path.
    std::string syncFolder() const { return dir.str() + "sync/"; }
    // Uses the passphrase the settings decipher with, so userPass() gives `plain` back.
    static std::string storedPassword(const std::string& plain) {
        return rv::crypto::encryptStringAES(plain, rv::crypto::RVPassPhrase::get());
    }
    // A complete file of the current version, with `extra` lines appended to its sections.
    std::string completeFile(const std::string& common = "", const std::string& product = "") const {
        return "[General]\nsyncPath=" + syncFolder() + "\nlanguage=de\n\n[Common]\nappVersion=13.0.1\n" + common +
               "\n[Kestrix]\nserver=https://kestrix.example.com\nuserName=ann@example.com\nuserPass=" +
               storedPassword("secret") + "\nuuid=0123456789abcdef0123456789abcdef\n" + product;
    }
    void writeFile(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        writeText(file(), text);
    }

    // Declared before `env`, so it is destroyed after it: the environment is restored first and
    // the folder it pointed to goes last.
    brindle::test::TempDir dir;
    brindle::test::ScopedEnv env;
};

// One file as a user might have it and what reading it must give. The state is compared as a
// whole, so an additional bit fails a case just as a missing one does.
struct EdgeCase {
    const char* name;
    // A function and not a text, because the content depends on the fixture's temporary folder,
    // which does not exist yet when the table is built.
    std::function<std::string(const SettingsTest&)> file;  // nullptr: no file
    const char* marker;                                   // the sync folder's ".kestrix", or nullptr
    uint32_t state;
    // Gets the settings as first read and the file's text after both reads, empty when there is no
    // file; nullptr checks nothing more.
    std::function<void(const KXSettings&, const std::string& fileAfter)> check;
    // Part of what the first read logs; with nullptr the log is not looked at.
    const char* logged;
};
// googletest finds this by its argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

class SettingsEdgeCaseTest : public SettingsTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(SettingsEdgeCaseTest, ReadsAsUsersExpect) {
    const EdgeCase& c = GetParam();
    if (c.file)
        writeFile(c.file(*this));
    // Written before the settings are read, because the user in the marker is part of what decides
    // the state.
    if (c.marker != nullptr)
        writeText(dir.path() / "sync" / ".kestrix", c.marker);
    // Covers the first read alone. An upgrade may rewrite the file there, and the second read
    // would then no longer log it.
    brindle::test::StdoutCapture capture;
    KXSettings settings(filePath());
    const std::string log = capture.finish();
    EXPECT_EQ(settings.getSettingsState(), c.state);
    // A second object reads what the first one left behind, so a file rewritten during the upgrade
    // must give the same state again.
    EXPECT_EQ(KXSettings(filePath()).deserialize(), c.state) << "deserialize answers the state";
    if (c.check)
        c.check(settings, std::filesystem::exists(file()) ? readAll(file()) : std::string());
    if (c.logged != nullptr) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// Matches whole lines: "appVersion=13.0.1" is not found in "appVersion=13.0.10". The line feed in
// front means that the very first line of a text does not count.
bool hasLine(const std::string& text, const std::string& line) { return text.find("\n" + line + "\n") != std::string::npos; }

// `where` has to occur in the text. The line goes in right after its first occurrence and brings
// its own line end.
std::string insertAfter(std::string text, const std::string& where, const std::string& line) {
    return text.insert(text.find(where) + where.size(), line);
}

// The account as the file holds it, and the same after the next write.
void keepsTheAccount(const KXSettings& s, const std::string&) {
    EXPECT_EQ(s.userName(), "ann@example.com");
    EXPECT_EQ(s.server(), "https://kestrix.example.com");
    EXPECT_EQ(s.userPass(), "secret");
    // Works on a copy because the settings come in as const. The copy keeps the file path, so
    // serialize replaces the same file.
    KXSettings copy(s);
    ASSERT_TRUE(copy.serialize());
    const KXSettings reread(copy.filePath());
    EXPECT_EQ(reread.userName(), "ann@example.com");
    EXPECT_EQ(reread.server(), "https://kestrix.example.com");
    EXPECT_EQ(reread.userPass(), "secret");
    // Lines that were skipped on reading are not written again, so the rewritten file reads
    // without any complaint in its state.
    EXPECT_EQ(reread.getSettingsState(), 0u);
}

// Most rows take the complete file and alter one thing, so a state other than 0 comes from that
// one change. Rows that expect state 0 with an odd line show that a damaged line costs only itself
// and not the account around it.
const EdgeCase kEdgeCases[] = {
    {"NoFile", nullptr, nullptr, 0x17E,
     [](const KXSettings& s, const std::string& after) {
         EXPECT_TRUE(after.empty()) << "reading writes nothing";
         // These are the defaults: with no file the runtime counts as paused and the language is
         // "en".
         EXPECT_TRUE(s.isRuntimePaused());
         EXPECT_EQ(s.language(), "en");
     },
     "KXSettings: Parser error "},
    {"Complete", [](const SettingsTest& t) { return t.completeFile(); }, nullptr, 0,
     [](const KXSettings& s, const std::string&) {
         EXPECT_EQ(s.userPass(), "secret");
         EXPECT_EQ(s.language(), "de");
         // The default passed here is empty, so a key that was not read would show.
         EXPECT_EQ(s.getValue(KXSettings::kProduct, "uuid", ""), "0123456789abcdef0123456789abcdef");
     },
     nullptr},
    {"WithoutAppVersionIsUpgradedAndWritten",
     [](const SettingsTest& t) { return std::regex_replace(t.completeFile(), std::regex("appVersion=13.0.1\n|uuid=.*\n"), ""); },
     nullptr, 0,
     [](const KXSettings& s, const std::string& after) {
         // The row took out the uuid line together with the version. The upgrade must add both,
         // the uuid as 32 lower-case hexadecimal digits.
         EXPECT_TRUE(hasLine(after, "appVersion=13.0.1")) << after;
         EXPECT_TRUE(std::regex_search(after, std::regex("\nuuid=[0-9a-f]{32}\n"))) << after;
         // The object that did the upgrade has the new version in memory too, without reading the
         // file again.
         EXPECT_EQ(s.getValue(KXSettings::kCommon, "appVersion", ""), "13.0.1");
     },
     "KXSettings: Upgraded from version 0.0.0 to 13.0.1\n"},
    {"NewerVersionIsNotDowngraded",
     [](const SettingsTest& t) { return std::regex_replace(t.completeFile(), std::regex("13\\.0\\.1"), "13.0.2"); },
     nullptr, KXSettings::kStateNewerVersion,
     [](const KXSettings&, const std::string& after) { EXPECT_TRUE(hasLine(after, "appVersion=13.0.2")); },
     "version conflict detected - current: 13.0.1, settings: 13.0.2\n"},
    {"VersionThatIsNoVersionReadsAsZero",
     [](const SettingsTest& t) { return std::regex_replace(t.completeFile(), std::regex("13\\.0\\.1"), "abc"); },
     nullptr, 0, [](const KXSettings&, const std::string& after) { EXPECT_TRUE(hasLine(after, "appVersion=13.0.1")); },
     "KXSettings: Upgraded from version 0.0.0 to 13.0.1\n"},
    {"PausedMissingMeansPaused", [](const SettingsTest& t) { return t.completeFile(); }, nullptr, 0,
     [](const KXSettings& s, const std::string&) { EXPECT_TRUE(s.isRuntimePaused()); }, nullptr},
    {"PausedOff", [](const SettingsTest& t) { return t.completeFile("paused=off\n"); }, nullptr, 0,
     [](const KXSettings& s, const std::string&) { EXPECT_FALSE(s.isRuntimePaused()); }, nullptr},
    {"FlagThatIsNoFlagGivesTheDefault",
     [](const SettingsTest& t) { return t.completeFile("notifications=maybe\nlicense=maybe\n"); }, nullptr, 0,
     [](const KXSettings& s, const std::string&) {
         // Each call passes the opposite of what is expected. An unreadable flag thus falls back
         // to the settings' own default, true for notifications and false for license, and not to
         // the caller's argument.
         EXPECT_TRUE(s.getValue(KXSettings::kCommon, "notifications", false));
         EXPECT_FALSE(s.getValue(KXSettings::kCommon, "license", true));
     },
     nullptr},
    {"SyncPathWithoutSeparator",
     [](const SettingsTest& t) {
         // "/sync/" has six characters; putting "/sync" in its place drops only the last
         // separator, which reading must add again.
         std::string text = t.completeFile();
         return text.replace(text.find("/sync/"), 6, "/sync");
     },
     nullptr, 0, [](const KXSettings& s, const std::string&) { EXPECT_EQ(s.syncPath().back(), '/'); }, nullptr},
    {"MarkerOfTheSameUser", [](const SettingsTest& t) { return t.completeFile(); },
     R"({"user":"ann@example.com","uuid":"x"})", 0, nullptr, nullptr},
    {"MarkerWithEmptyUser", [](const SettingsTest& t) { return t.completeFile(); }, R"({"user":"","uuid":"x"})", 0,
     nullptr, nullptr},
    {"MarkerOfAnotherUser", [](const SettingsTest& t) { return t.completeFile(); },
     R"({"user":"bob@example.com","uuid":"x"})", 0x408, nullptr, nullptr},
    {"MarkerThatIsNoJson", [](const SettingsTest& t) { return t.completeFile(); }, "kestrix", 0x408, nullptr,
     "Parse lock exception "},
    {"MarkerThatIsNoObject", [](const SettingsTest& t) { return t.completeFile(); }, "[1]", 0x408, nullptr,
     "Parse lock exception "},
    {"MarkerWithABadUser", [](const SettingsTest& t) { return t.completeFile(); }, R"({"user":7})", 0x408, nullptr,
     "Parse lock exception "},
    {"MarkerAfterAByteOrderMark", [](const SettingsTest& t) { return t.completeFile(); },
     "\xEF\xBB\xBF{\"user\":\"bob@example.com\"}", 0x408, nullptr, nullptr},
    {"SyncFolderGone",
     [](const SettingsTest& t) {
         // SetUp makes no folder named "elsewhere", so the path is well formed but leads nowhere.
         std::string text = t.completeFile();
         return text.replace(text.find("/sync/"), 6, "/elsewhere/");
     },
     nullptr, 0x208, nullptr, nullptr},
    {"UndecipherablePassword",
     [](const SettingsTest& t) { return std::regex_replace(t.completeFile(), std::regex("userPass=.*"), "userPass=garbage"); },
     nullptr, 0x804, [](const KXSettings& s, const std::string&) { EXPECT_EQ(s.userPass(), ""); },
     "KXSettings: The stored password cannot be deciphered\n"},
    {"AccountMissing", [](const SettingsTest&) { return std::string("[General]\nsyncPath=\n"); }, nullptr,
     kAccountMissing | 0x108, nullptr, nullptr},
    {"LineWithoutEqualsIsSkipped",
     [](const SettingsTest& t) { return insertAfter(t.completeFile(), "[Kestrix]\n", "hand edited\n"); }, nullptr, 0,
     keepsTheAccount, "KXSettings: Line 9 of "},
    {"SectionWithoutBracketIsSkipped",
     [](const SettingsTest& t) { return insertAfter(t.completeFile(), "[Kestrix]\n", "[Kestrix\n"); }, nullptr, 0,
     keepsTheAccount, "is skipped, it holds a section without \"]\""},
    {"ValueWithoutKeyIsSkipped",
     [](const SettingsTest& t) { return insertAfter(t.completeFile(), "[Kestrix]\n", "=ann@example.com\n"); },
     nullptr, 0, keepsTheAccount, "is skipped, it holds a value without a key"},
    {"ContinuedLineIsSkipped",
     [](const SettingsTest& t) { return insertAfter(t.completeFile(), "server=https://kestrix.example.com\n", "  more\n"); },
     nullptr, 0, keepsTheAccount, "is skipped, it holds no \"=\""},
    {"RepeatedKeyTheLaterCounts",
     [](const SettingsTest& t) { return t.completeFile("", "userName=ann@example.org\n"); }, nullptr, 0,
     [](const KXSettings& s, const std::string&) {
         EXPECT_EQ(s.userName(), "ann@example.org");
         // Writing must settle on the later value too, and not bring the first one back at the
         // next read.
         KXSettings copy(s);
         ASSERT_TRUE(copy.serialize());
         EXPECT_EQ(KXSettings(copy.filePath()).userName(), "ann@example.org");
     },
     "repeats the key userName"},
    {"RepeatedSectionIsJoined",
     [](const SettingsTest& t) { return t.completeFile("", "[Common]\npaused=0\n[kestrix]\nsyncMode=2\n"); }, nullptr,
     0,
     [](const KXSettings& s, const std::string& after) {
         // Common and Kestrix each occur twice, the second Kestrix in small letters. The version
         // comes from the first Common part and the flag from the second, so joining must neither
         // replace nor ignore either part.
         keepsTheAccount(s, after);
         EXPECT_FALSE(s.isRuntimePaused());
         EXPECT_EQ(s.getValue(KXSettings::kCommon, "appVersion", ""), "13.0.1");
         EXPECT_EQ(s.getValue(KXSettings::kProduct, "syncMode", int64_t{0}), 2);
     },
     nullptr},
    {"NamesMatchWithoutCase",
     [](const SettingsTest& t) {
         // The inner call changes the section name and the outer one the key, with blanks around
         // key and equals sign. The names must match without case and the blanks must not become
         // part of the value.
         return std::regex_replace(std::regex_replace(t.completeFile(), std::regex("\\[Kestrix\\]"), "[KESTRIX]"),
                                   std::regex("userName="), " USERNAME = ");
     },
     nullptr, 0, keepsTheAccount, nullptr},
    {"ByteOrderMarkAndCarriageReturns",
     [](const SettingsTest& t) { return "\xEF\xBB\xBF" + std::regex_replace(t.completeFile(), std::regex("\n"), "\r\n"); },
     nullptr, 0, keepsTheAccount, nullptr},
    {"SemicolonAfterABlankIsPartOfTheValue",
     [](const SettingsTest& t) { return std::regex_replace(t.completeFile(), std::regex("language=de"), "language=de ;x"); },
     nullptr, 0, [](const KXSettings& s, const std::string&) { EXPECT_EQ(s.language(), "de ;x"); }, nullptr},
    {"LongLineReadsWhole",
     [](const SettingsTest& t) { return t.completeFile("", "serverCertificate=" + std::string(kLongestValue, 'C') + "\n"); },
     nullptr, 0,
     [](const KXSettings& s, const std::string&) {
         // Besides the long value, the account around it has to survive reading and rewriting.
         keepsTheAccount(s, "");
         EXPECT_EQ(s.serverCertificate(), std::string(kLongestValue, 'C'));
     },
     nullptr},
    {"UnknownKeysAreDroppedAtTheNextWrite",
     [](const SettingsTest& t) {
         // The version line is removed so that the upgrade rewrites the file during the read; in a
         // file of the current version the unknown names would still be there.
         return std::regex_replace(t.completeFile("color=blue\n"), std::regex("appVersion=13.0.1\n"), "") + "[Extra]\nx=1\n";
     },
     nullptr, 0,
     [](const KXSettings&, const std::string& after) {
         EXPECT_EQ(after.find("color"), std::string::npos);
         EXPECT_EQ(after.find("[Extra]"), std::string::npos);
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Files, SettingsEdgeCaseTest, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// Pins the whole text: General comes first with an order of its own, then the other sections
// sorted by name with their keys sorted. Flags are written as 1 or 0, and a blank line ends each
// section, the last one too.
TEST_F(SettingsTest, SerializeWritesExactlyThisText) {
    KXSettings settings(filePath());
    // Given without a final separator; the expected text has one.
    settings.setSyncPath("/home/ann/Kestrix");
    settings.setMountPoint("K:");
    settings.setShouldMountDir(true);
    settings.setLanguage("de");
    settings.setServer("https://kestrix.example.com");
    settings.setUserName("ann@example.com");
    // setValue stores the text untouched where setUserPass would encipher it, so the exact output
    // can be written down here.
    settings.setValue(KXSettings::kProduct, "userPass", "c3RvcmVk");
    settings.setValue(KXSettings::kProduct, "syncMode", int64_t{2});
    settings.setValue(KXSettings::kProduct, "uuid", "0123456789abcdef0123456789abcdef");
    settings.removeServerCertificate();
    settings.isRuntimePaused(false);
    settings.setValue(KXSettings::kCommon, "license", true);
    settings.setValue(KXSettings::kCommon, "notifications", true);
    settings.setValue(KXSettings::kCommon, "startup", false);
    settings.setValue(KXSettings::kCommon, "widgetPinned", false);
    settings.setValue(KXSettings::kCommon, "appVersion", "13.0.1");
    // On settings that are not const this call creates the section, which must come out as a bare
    // heading.
    settings.getSection("Empty");
    ASSERT_TRUE(settings.serialize());
    EXPECT_EQ(readAll(file()),
              "[General]\n"
              "syncPath=/home/ann/Kestrix/\n"
              "mountPoint=K:\n"
              "mountDirectory=1\n"
              "language=de\n"
              "\n"
              "[Common]\n"
              "appVersion=13.0.1\n"
              "license=1\n"
              "notifications=1\n"
              "paused=0\n"
              "startup=0\n"
              "widgetPinned=0\n"
              "\n"
              "[Empty]\n"
              "\n"
              "[Kestrix]\n"
              "server=https://kestrix.example.com\n"
              "serverCertificate=\n"
              "syncMode=2\n"
              "userName=ann@example.com\n"
              "userPass=c3RvcmVk\n"
              "uuid=0123456789abcdef0123456789abcdef\n"
              "\n");
    // The mask drops the file type bits and leaves the permissions, which must be read and write
    // for the owner alone.
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the stored password";

    const KXSettings reread(filePath());
    EXPECT_EQ(reread.syncPath(), "/home/ann/Kestrix/");
    EXPECT_TRUE(reread.shouldMountDir());
    EXPECT_EQ(reread.getValue(KXSettings::kProduct, "syncMode", int64_t{0}), 2);
    EXPECT_FALSE(reread.isRuntimePaused());
    // The default is true, so false can only have come from the file.
    EXPECT_FALSE(reread.getValue(KXSettings::kCommon, "startup", true));
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFileWhole) {
    writeFile(completeFile());
    const std::string before = readAll(file());
    KXSettings settings(filePath());
    settings.setServer("https://other.example.com");
    // The new text has to reach the disk and then take the old file's name. Failing at either step
    // must look the same from outside: false, a log line and the old file.
    for (auto which : {brindle::test::FailingSystemCalls::Fail::Fsync, brindle::test::FailingSystemCalls::Fail::Rename}) {
        SCOPED_TRACE(which == brindle::test::FailingSystemCalls::Fail::Fsync ? "fsync" : "rename");
        {
            // The inner block ends the fault and the capture before the file and its folder are
            // looked at.
            brindle::test::FailingSystemCalls failing(which);
            brindle::test::StdoutCapture capture;
            EXPECT_FALSE(settings.serialize());
            EXPECT_NE(capture.finish().find("KXSettings: Cannot write "), std::string::npos);
        }
        EXPECT_EQ(readAll(file()), before);
        size_t entries = 0;
        // One entry is the settings file itself; a second would be the unfinished new one.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
            ++entries;
        EXPECT_EQ(entries, 1u) << "no temporary left behind";
    }
    // The same object writes successfully once the disk works again, and the change it held
    // through both failures is stored.
    EXPECT_TRUE(settings.serialize());
    EXPECT_EQ(KXSettings(filePath()).server(), "https://other.example.com");
}

// What is at a path, for telling whether anything changed it: a file's bytes, or the kind of entry.
std::string entryAt(const std::filesystem::path& path) {
    // Asks for the kind without opening the entry or following a link. Opening a pipe to read it
    // would block until a writer came.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path);
    switch (status.type()) {
        case std::filesystem::file_type::regular:
            // The prefix keeps a file that happens to contain "fifo" or "nothing" from being equal
            // to one of the other answers.
            return "file " + readAll(path);
        case std::filesystem::file_type::fifo:
            return "fifo";
        case std::filesystem::file_type::directory:
            return "directory";
        case std::filesystem::file_type::not_found:
            return "nothing";
        default:
            return "other";
    }
}

using Fail = brindle::test::FailingSystemCalls::Fail;

// Two ways to be unreadable: the entry at the path is no regular file, or it is a whole file whose
// reading fails. In the second way the fault ends after the read, so the file is intact and
// readable later in the test.
struct UnreadableCase {
    const char* name;
    // Puts what is found at the settings path.
    std::function<void(SettingsTest&)> place;
    // Planted while the settings are read; the file itself is whole.
    std::optional<Fail> fault;
};
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class SettingsUnreadableTest : public SettingsTest, public ::testing::WithParamInterface<UnreadableCase> {};

// Such a file was read as empty, and the next write replaced it with an empty account.
TEST_P(SettingsUnreadableTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    const UnreadableCase& c = GetParam();
    // Made before `place` is called, because mkfifo does not create missing folders.
    std::filesystem::create_directories(file().parent_path());
    c.place(*this);
    const std::string before = entryAt(file());
    // An optional lets the object be built inside the block below, where the fault is active, and
    // be used after it.
    std::optional<KXSettings> settings;
    brindle::test::StdoutCapture readLog;
    {
        // Filled only for rows with a fault; leaving the block lifts it, so later reads and writes
        // meet a working system.
        std::optional<brindle::test::FailingSystemCalls> failing;
        if (c.fault)
            failing.emplace(*c.fault);
        settings.emplace(filePath());
    }
    const std::string log = readLog.finish();
    EXPECT_NE(log.find("KXSettings: Parser error " + file().string()), std::string::npos) << log;
    const uint32_t state = settings->getSettingsState();
    // Unreadable and missing must be told apart: a missing file may be created, an unreadable one
    // may not be replaced.
    EXPECT_EQ(state & KXSettings::kStateUnreadableFile, KXSettings::kStateUnreadableFile) << std::hex << state;
    EXPECT_EQ(state & KXSettings::kStateNoFile, 0u) << "the file is there";
    EXPECT_NE(state & KXSettings::kStateNoUserName, 0u) << "nothing was read";

    // Both values are writable, as the last branch shows, so the refusal that follows is due to
    // the unread file alone.
    settings->setUserName("bob@example.com");
    settings->setServer("https://other.example.com");
    brindle::test::StdoutCapture writeLog;
    EXPECT_FALSE(settings->serialize());
    EXPECT_NE(writeLog.finish().find("KXSettings: Cannot write "), std::string::npos);
    // The mark travels with a copy; otherwise copying the settings would be a way to overwrite the
    // file.
    EXPECT_FALSE(KXSettings(*settings).serialize()) << "a copy knows it too";
    EXPECT_EQ(entryAt(file()), before);
    if (c.fault) {
        // What counts is whether this object has read the content, not whether the file could be
        // read now.
        EXPECT_FALSE(settings->serialize()) << "the file is readable again, but what it holds was never read";
        // A successful read lifts the block. It also replaces the unsaved changes, so the name is
        // ann's again and not bob's.
        EXPECT_EQ(settings->deserialize(), 0u);
        EXPECT_EQ(settings->userName(), "ann@example.com");
    } else {
        // remove_all and not remove, because the directory case holds a file. With the path empty
        // the same object may write, and the changes made before are stored.
        std::filesystem::remove_all(file());
        EXPECT_TRUE(settings->serialize()) << "nothing is left to lose";
        EXPECT_EQ(KXSettings(filePath()).userName(), "bob@example.com");
    }
}

const UnreadableCase kUnreadableCases[] = {
    {"ReadError", [](SettingsTest& t) { t.writeFile(t.completeFile()); }, Fail::Read},
    {"CutShortWhileRead", [](SettingsTest& t) { t.writeFile(t.completeFile()); }, Fail::ShortRead},
    {"Fifo", [](SettingsTest& t) { ASSERT_EQ(::mkfifo(t.file().c_str(), 0600), 0); }, std::nullopt},
    {"Directory",
     [](SettingsTest& t) {
         std::filesystem::create_directories(t.file());
         // With content inside, the directory cannot be cleared away as an empty one.
         writeText(t.file() / "kept", "x");
     },
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Files, SettingsUnreadableTest, ::testing::ValuesIn(kUnreadableCases),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                             return std::string(info.param.name);
                         });

// Tests run as root, whom permissions do not bind: the file is read as another user, from a folder
// that user may write in, so an empty account could take its place.
TEST_F(SettingsTest, AFileWithoutReadPermissionIsNeverWrittenOver) {
    writeFile(completeFile());
    // Only the owner may read or write the file itself.
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Others may pass through this folder to the one below but not list it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    // Anyone may create and rename entries here, so the folder's permissions would not stop a
    // replacement: the refusal has to come from the settings.
    std::filesystem::permissions(file().parent_path(), std::filesystem::perms::all);
    const std::string before = readAll(file());
    // The callback reports by number, and the test compares it outside, where the expectation
    // counts.
    constexpr int kRefused = 0;
    constexpr int kWritten = 1;
    constexpr int kNotToldUnreadable = 2;
    const int status = brindle::test::asUnprivileged([&] {
        KXSettings settings(filePath());
        settings.setUserName("bob@example.com");
        if (settings.serialize())
            return kWritten;
        // A refusal alone is not enough; the state must also call the file unreadable and not
        // missing.
        const uint32_t state = settings.getSettingsState();
        if ((state & KXSettings::kStateUnreadableFile) == 0 || (state & KXSettings::kStateNoFile) != 0)
            return kNotToldUnreadable;
        return kRefused;
    });
    EXPECT_EQ(status, kRefused);
    EXPECT_EQ(readAll(file()), before);
    // Back in the test's own process the file can be read, and the account in it is unchanged.
    EXPECT_EQ(KXSettings(filePath()).userName(), "ann@example.com");
}

TEST_F(SettingsTest, ValuesReadBackExactlyOrAreRefused) {
    const struct {
        const char* name;
        std::string value;
        bool written;
    } cases[] = {
        {"line feed writes a key of its own", "https://x\nuserPass=", false},
        {"trailing carriage return", "https://x\r", false},
        {"leading blank", " https://x", false},
        {"trailing tab", "https://x\t", false},
        {"trailing vertical tab", "https://x\v", false},
        {"carriage return inside", "https://x\ry", true},
        {"zero byte", std::string("https://x\0y", 11), true},
        {"comment mark after a blank", "https://x ;y", true},
        {"comment mark first", ";https://x", true},
        {"line longer than the older reader took", "https://" + std::string(200, 'x'), true},
        {"longest value promised", "https://" + std::string(kLongestValue - 8, 'x'), true},
        {"semicolon without blank", "https://x;y", true},
        {"hash and equals", "https://x#y=z", true},
        {"brackets", "[https://x]", true},
        {"blanks inside", "https://x y", true},
    };
    writeFile(completeFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew in each pass, because an accepted value has changed the file for the cases
        // after it.
        const std::string before = readAll(file());
        KXSettings settings(filePath());
        settings.setServer(c.value);
        brindle::test::StdoutCapture capture;
        EXPECT_EQ(settings.serialize(), c.written);
        const std::string log = capture.finish();
        if (c.written) {
            EXPECT_EQ(KXSettings(filePath()).server(), c.value);
        } else {
            EXPECT_EQ(readAll(file()), before);
            EXPECT_NE(log.find("KXSettings: Cannot write "), std::string::npos);
            // In the first case a written line feed would have put an empty "userPass=" on a line
            // of its own and wiped the password.
            EXPECT_EQ(KXSettings(filePath()).userPass(), "secret");
        }
    }
}

// Long sync paths exist, and without a keyring a long password is stored as a longer cipher text:
// neither may keep any other setting from being saved.
TEST_F(SettingsTest, LongValuesReadBackAndTheRestStaysSavable) {
    writeFile(completeFile());
    // "/home/ann/" has 10 characters and the final separator one more, hence 11 less than the
    // limit: the whole path is 4096 bytes.
    const std::string folder = "/home/ann/" + std::string(kLongestValue - 11, 'd') + "/";
    // Chosen so that its cipher text comes close to the limit from below; the two checks further
    // down confirm it.
    const std::string password(2900, 'p');
    KXSettings settings(filePath());
    settings.setSyncPath(folder);
    settings.setMountPoint(std::string(kLongestValue, 'm'));
    settings.setServer("https://" + std::string(kLongestValue - 8, 's'));
    // "@example.com" has 12 characters, so the name is exactly 4096 bytes long.
    settings.setUserName(std::string(kLongestValue - 12, 'a') + "@example.com");
    settings.setUserPass(password);
    // Checks the test's own assumption: with a much shorter cipher text the upper end would no
    // longer be covered, and with a longer one the limit would not apply.
    ASSERT_GE(settings.userPassEnc().size(), kLongestValue - 200) << "the cipher text is as long as promised";
    ASSERT_LE(settings.userPassEnc().size(), kLongestValue);
    ASSERT_TRUE(settings.serialize());
    // A later change of one flag writes all the long values again, so none of them may block it.
    settings.isRuntimePaused(false);
    ASSERT_TRUE(settings.serialize()) << "another setting is saved beside the long ones";

    const KXSettings reread(filePath());
    EXPECT_EQ(reread.syncPath(), folder);
    EXPECT_EQ(reread.mountPoint(), settings.mountPoint());
    EXPECT_EQ(reread.server(), settings.server());
    EXPECT_EQ(reread.userName(), settings.userName());
    EXPECT_EQ(reread.userPassEnc(), settings.userPassEnc());
    EXPECT_EQ(reread.userPass(), password);
    EXPECT_FALSE(reread.isRuntimePaused());
    // Compares everything else in one step: writing and reading lose nothing that would be written
    // again.
    EXPECT_EQ(reread.serializedText(), settings.serializedText());
}

// The reader matches names without letter case: two names that differ only in case would read back
// as one, and the account with them.
TEST_F(SettingsTest, NamesThatDifferOnlyInCaseAreRefused) {
    // The clash is looked for in section names as well as in keys. General is refused as a section
    // here under its exact name too. The last two rows differ by a real character and must be
    // accepted, so the check is not merely a match on the beginning.
    const struct {
        const char* name;
        const char* section;
        const char* key;
        bool written;
    } cases[] = {
        {"key beside userName", KXSettings::kProduct, "username", false},
        {"key beside paused", KXSettings::kCommon, "PAUSED", false},
        {"section beside Kestrix", "KESTRIX", "server", false},
        {"section beside Common", "common", "x", false},
        {"section General in other letters", "general", "syncPath", false},
        {"section General itself", KXSettings::kGeneral, "x", false},
        {"a name of its own", KXSettings::kProduct, "userNames", true},
        {"a section of its own", "Kestrix2", "server", true},
    };
    writeFile(completeFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = readAll(file());
        // A new object in each pass, so a refused name is not carried into the next case and does
        // not make it fail.
        KXSettings settings(filePath());
        // The value is a user name that is not ann's, so a clash that was written would show up in
        // the account.
        settings.setValue(c.section, c.key, "bob@example.com");
        brindle::test::StdoutCapture capture;
        EXPECT_EQ(settings.serialize(), c.written);
        const std::string log = capture.finish();
        if (!c.written) {
            EXPECT_EQ(readAll(file()), before);
            EXPECT_NE(log.find("KXSettings: Cannot write "), std::string::npos) << log;
        }
        // Checked after accepted cases too: a new name beside the account must not disturb it.
        const KXSettings reread(filePath());
        EXPECT_EQ(reread.userName(), "ann@example.com");
        EXPECT_EQ(reread.server(), "https://kestrix.example.com");
        EXPECT_EQ(reread.getSettingsState(), 0u);
    }
}

TEST_F(SettingsTest, ClearAllDataRemovesTheAccount) {
    writeFile(completeFile("paused=0\n"));
    KXSettings settings(filePath());
    {
        // With rename failing, the emptied settings cannot replace the file. The call must still
        // succeed, and removing the file is the way left to get rid of the account.
        brindle::test::FailingSystemCalls failing(brindle::test::FailingSystemCalls::Fail::Rename);
        EXPECT_TRUE(settings.clearAllData());
    }
    EXPECT_FALSE(std::filesystem::exists(file())) << "a file that cannot be rewritten goes";

    // The first part left no file, so the second part starts from a complete one again and lets
    // the rewrite succeed.
    writeFile(completeFile("paused=0\n"));
    KXSettings again(filePath());
    EXPECT_TRUE(again.clearAllData());
    KXSettings reread(filePath());
    EXPECT_EQ(reread.getSettingsState(), kAccountMissing | 0x108);
    // The file said paused=0 while the default is paused, so false shows that the section was
    // kept.
    EXPECT_FALSE(reread.isRuntimePaused()) << "Common is kept";
    // The file said "de", so "en" shows that General went back to its defaults.
    EXPECT_EQ(reread.language(), "en");
}

TEST_F(SettingsTest, PasswordIsStoredEnciphered) {
    KXSettings settings(filePath());
    settings.setUserPass("secret");
    // The stored form must differ from the password and not be empty, while the getter below still
    // gives the plain text.
    EXPECT_NE(settings.userPassEnc(), "secret");
    EXPECT_FALSE(settings.userPassEnc().empty());
    EXPECT_EQ(settings.userPass(), "secret");
    ASSERT_TRUE(settings.serialize());
    // Searches the whole file, not just the password's line.
    EXPECT_EQ(readAll(file()).find("secret"), std::string::npos);
    EXPECT_EQ(KXSettings(filePath()).userPass(), "secret");
}

TEST_F(SettingsTest, DomainOfTheUserName) {
    const struct {
        const char* user;
        const char* domain;
    } cases[] = {
        {"ann@example.com", "example.com"}, {"ann", ""}, {"ann@b@example.com", ""}, {"ann@", ""}, {"", ""},
    };
    KXSettings settings;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        settings.setUserName(c.user);
        EXPECT_EQ(settings.domain(), c.domain);
    }
}

TEST_F(SettingsTest, SectionsAndTypedValues) {
    // Being const, it selects the variant of getSection that cannot create a section and so
    // throws.
    const KXSettings empty;
    EXPECT_THROW(empty.getSection("Missing"), rv::RVInvalidArgumentException);
    KXSettings settings;
    EXPECT_TRUE(settings.getSection("Missing").empty()) << "the writable variant creates it";
    // setValue returns the settings, so the calls can be chained.
    settings.setValue("S", "text", "t").setValue("S", "number", int64_t{7}).setValue("S", "flag", true);
    EXPECT_EQ(settings.getValue("S", "text", "d"), "t");
    EXPECT_EQ(settings.getValue("S", "number", int64_t{0}), 7);
    EXPECT_TRUE(settings.getValue("S", "flag", false));
    // Nothing is converted between types: the number 7 asked for as a text gives "d", not "7".
    EXPECT_EQ(settings.getValue("S", "number", "d"), "d") << "another type gives the default";
    EXPECT_EQ(settings.getValue("S", "text", int64_t{3}), 3);
    EXPECT_EQ(settings.getValue("None", "text", "d"), "d");
    // A text under a flag's key is ignored, so the default, paused, applies.
    settings.setValue(KXSettings::kCommon, "paused", "yes");
    EXPECT_TRUE(settings.isRuntimePaused()) << "a text is no flag";
    settings.setShouldMountDir(true);
    // The flag alone is not enough; it counts only together with a mount point.
    EXPECT_FALSE(settings.shouldMountDir()) << "no mount point";
    // With no sync path set, the cache folder is just its relative name.
    EXPECT_EQ(settings.cacheDir().toString(), ".kestrix.cache/");
}

TEST_F(SettingsTest, SettingsWithoutAFileWriteNothing) {
    KXSettings settings;
    settings.setUserName("ann@example.com");
    // Settings built without a path have no file to write to, and the state says so from the
    // start.
    EXPECT_EQ(settings.getSettingsState() & KXSettings::kStateNoFile, KXSettings::kStateNoFile);
    EXPECT_FALSE(settings.serialize());
    // With nothing on disk to clean up this succeeds, though serialize fails, and it still empties
    // the account in memory.
    EXPECT_TRUE(settings.clearAllData());
    EXPECT_EQ(settings.userName(), "");
}

TEST_F(SettingsTest, FolderOfTheFileIsMadeWhenMissing) {
    const std::filesystem::path deep = dir.path() / "a" / "b" / "settings.ini";
    KXSettings settings(RVPath(deep.string()));
    // Checked before anything is written: building the settings is enough to create both missing
    // levels.
    EXPECT_TRUE(std::filesystem::is_directory(deep.parent_path()));
    EXPECT_EQ(settings.getAppWritablePath().toString(), (dir.path() / "a" / "b").string() + "/");
    EXPECT_TRUE(settings.serialize());
    EXPECT_TRUE(std::filesystem::exists(deep));
}

}  // namespace
}  // namespace kx::test
