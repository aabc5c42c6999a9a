// Whether a folder may become the sync folder of an account, over real folders and marker files: one
// table of what is on disk and what the answer is, with the log line a marker that does not parse
// leaves, and the folders the settings file can or cannot name.
#include "main/qt/Login/KXSyncPathValidity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "core/src/KXSettings.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

namespace {

constexpr char kUser[] = "alice@example.test";

struct ValidityCase {
    const char* name;
    // The folder below the temporary one; made unless `exists` is false.
    std::string folder;
    bool exists;
    std::optional<std::string> marker;  // the ".kestrix" text, none without
    bool valid;
    bool parseLine;   // "Parse lock exception" is logged
    bool unstorable;  // refused because the settings file could not name it
};

void PrintTo(const ValidityCase& c, std::ostream* out) { *out << c.name; }

std::string marker(const std::string& user, const std::string& stamp = "1700000000") {
    return R"({"tag":"kestrix","uuid":"5f0c","stamp":)" + stamp + R"(,"user":")" + user + "\"}";
}

// A relative folder path of exactly 500 bytes, in components the file system takes.
std::string longPath() {
    std::string path;
    for (int i = 0; i < 4; ++i) path += std::string(99, 'k') + "/";
    return path + std::string(100, 'k');
}

class KXSyncPathValidityTest : public ::testing::TestWithParam<ValidityCase> {
protected:
    brindle::test::TempDir dir;
};

TEST_P(KXSyncPathValidityTest, Verdict) {
    const ValidityCase& c = GetParam();
    const std::filesystem::path folder = dir.path() / c.folder;
    if (c.exists) {
        ASSERT_TRUE(std::filesystem::create_directories(folder));
    }
    if (c.marker)
        std::ofstream(folder / ".kestrix") << *c.marker;

    brindle::test::StdoutCapture log;
    QString unstorable = QStringLiteral("left over");
    const bool valid = kx::ui::isSyncPathValid(rv::fs::RVFile(folder.string() + "/"), kUser,
                                               kx::ui::kSyncPathMaxAgeSeconds, &unstorable);
    const std::string printed = log.finish();

    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(printed.find("Parse lock exception") != std::string::npos, c.parseLine) << printed;
    EXPECT_EQ(!unstorable.isEmpty(), c.unstorable) << unstorable.toStdString();
    if (c.unstorable) {
        EXPECT_NE(unstorable.toStdString().find("General/syncPath"), std::string::npos) << unstorable.toStdString();
    }
    if (c.exists) {
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << "the check changed the disk";
    } else {
        EXPECT_FALSE(std::filesystem::exists(folder)) << "the check made the folder";
    }
}

const ValidityCase kValidityCases[] = {
    {"MissingFolderWillBeMade", "Kestrix", false, std::nullopt, true, false, false},
    {"FolderWithoutMarkerIsSomeoneElses", "Kestrix", true, std::nullopt, false, false, false},
    {"MarkerOfThisUser", "Kestrix", true, marker(kUser), true, false, false},
    {"MarkerUserDiffersInCase", "Kestrix", true, marker("Alice@example.test"), false, false, false},
    {"MarkerOfAnotherUser", "Kestrix", true, marker("bob@example.test"), false, false, false},
    {"MarkerWithoutUser", "Kestrix", true, std::string(R"({"tag":"kestrix","stamp":1})"), false, false, false},
    {"StampAsText", "Kestrix", true, marker(kUser, "\"1700000000\""), false, true, false},
    {"NegativeStamp", "Kestrix", true, marker(kUser, "-1"), false, true, false},
    {"UserNoText", "Kestrix", true, std::string(R"({"stamp":1,"user":42})"), false, true, false},
    {"InvalidJson", "Kestrix", true, std::string("{\"user\": \"alice@example.test\""), false, true, false},
    {"NoObject", "Kestrix", true, std::string("[\"alice@example.test\"]"), false, true, false},
    {"PathOf500Bytes", longPath(), false, std::nullopt, true, false, false},
    {"NameWithALineBreak", "Kes\ntrix", false, std::nullopt, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Folders, KXSyncPathValidityTest, ::testing::ValuesIn(kValidityCases),
                         [](const ::testing::TestParamInfo<ValidityCase>& info) {
                             return std::string(info.param.name);
                         });

// The long path the check accepts is one the settings file stores and reads back whole.
TEST(KXSyncPathValidityStoreTest, LongPathReadsBackAsWritten) {
    brindle::test::TempDir dir;
    const std::string folder = dir.str() + longPath() + "/";
    ASSERT_TRUE(kx::ui::isSyncPathValid(rv::fs::RVFile(folder), kUser, kx::ui::kSyncPathMaxAgeSeconds));
    kx::KXSettings settings(rv::fs::RVPath(dir.str() + "settings.ini"));
    settings.setSyncPath(folder);
    ASSERT_TRUE(settings.serialize());
    EXPECT_EQ(kx::KXSettings(rv::fs::RVPath(dir.str() + "settings.ini")).syncPath(), folder);
}

}  // namespace
