// The program itself on a virtual X server that the test starts (Xvfb picks a free display and
// tells it), with a temporary home and runtime folder: a second start hands over and ends at once
// whatever the length of the configuration folder, no start runs beside an instance it cannot
// reach, and the program that `make run` installs runs from its prefix without the "not installed"
// question. The tests run the installed program: from the build tree it would wait in that
// question's dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "main/qt/SingleApplication.h"
#include "main/qt/internal/KXInstanceLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/VirtualScreen.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kProgramDeadline = std::chrono::seconds(90);
// The start task's line: the program is up, its guard listens and its runtime exists.
constexpr char kStartedLine[] = "Settings state ";

class KestrixbrProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(dir.path() / "home");
        stdfs::create_directory(dir.path() / "runtime");
        stdfs::permissions(dir.path() / "runtime", stdfs::perms::owner_all);
        variables.set("XDG_RUNTIME_DIR", (dir.path() / "runtime").string());
        xvfb = std::make_unique<brindle::test::VirtualScreen>(800, 600);
        ASSERT_EQ(xvfb->failure(), "");
        variables.set("DISPLAY", xvfb->display());
        variables.set("HOME", dir.str() + "home");
        variables.unset("XDG_CONFIG_HOME");
        variables.unset("QT_QPA_PLATFORM");
        // libxkbcommon-x11, under Qt's X11 platform, reads keymap names with strndup from buffers that
        // end without a NUL: bounded and correct, but strict string checks report it.
        variables.set("ASAN_OPTIONS", "detect_leaks=1");
        // The tray icon makes Qt's X11 platform open the D-Bus connection libdbus keeps for good.
        variables.set("LSAN_OPTIONS", "suppressions=" BRINDLE_XCB_LEAKS);
    }

    // Installs the program as `make run` does and gives its path; skips the test for a build whose
    // prefix lies outside its tree, which a test must not install into.
    void installProgram(std::string& path) {
        const std::string prefix = BRINDLE_INSTALL_PREFIX;
        const std::string build = BRINDLE_BUILD_DIR;
        if (prefix.compare(0, build.size() + 1, build + "/") != 0)
            GTEST_SKIP() << "this build installs into " << prefix << ", outside its tree; `make` configures a "
                         << "prefix below build/";
        brindle::test::ChildProcess install({BRINDLE_CMAKE, "--install", build, "--component", "program"});
        std::string installLog;
        readUntil(install, "never printed", installLog);
        ASSERT_EQ(install.wait(), 0) << installLog;
        path = (stdfs::path(prefix) / "bin" / "kestrixbr").string();
        ASSERT_TRUE(stdfs::exists(path));
    }

    // The program's log lines until one holds `part` (true) or the program ends or the time is up.
    static bool readUntil(brindle::test::ChildProcess& program, const std::string& part, std::string& log) {
        const auto deadline = Clock::now() + kProgramDeadline;
        while (Clock::now() < deadline) {
            const std::string line = program.readLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (line.empty())
                return false;
            log += line + "\n";
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    // The lock file of a start with the default configuration folder.
    std::string lockPath() const { return dir.str() + "home/.config/Kestrix/Brindle/tarq.ravik.kestrix.lock"; }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv variables;
    std::unique_ptr<brindle::test::VirtualScreen> xvfb;
};

TEST_F(KestrixbrProgramTest, SecondStartHandsOverAndEndsAtOnce) {
    std::string program;
    ASSERT_NO_FATAL_FAILURE(installProgram(program));
    if (IsSkipped())
        return;
    brindle::test::ChildProcess first({program});
    std::string firstLog;
    ASSERT_TRUE(readUntil(first, kStartedLine, firstLog)) << firstLog;

    brindle::test::ChildProcess second({program});
    std::string secondLog;
    EXPECT_FALSE(readUntil(second, kStartedLine, secondLog)) << secondLog;
    EXPECT_EQ(second.wait(), 0) << secondLog;
    // It built no runtime of its own.
    EXPECT_EQ(secondLog.find("KXSettings"), std::string::npos) << secondLog;

    EXPECT_TRUE(readUntil(first, "-show", firstLog)) << firstLog;
}

TEST_F(KestrixbrProgramTest, QuitEndsTheFirstAndWaitsForIt) {
    std::string program;
    ASSERT_NO_FATAL_FAILURE(installProgram(program));
    if (IsSkipped())
        return;
    // A start without an account would open the login wizard; what is checked here is the hand-over
    // of "-quit" and a clean end, so the first starts as autostart does, with no window.
    brindle::test::ChildProcess first({program, "-silent"});
    std::string firstLog;
    ASSERT_TRUE(readUntil(first, kStartedLine, firstLog)) << firstLog;

    brindle::test::ChildProcess quitter({program, "-quit"});
    std::string quitterLog;
    EXPECT_TRUE(readUntil(quitter, "waiting done", quitterLog)) << quitterLog;
    // The first instance ended itself on the forwarded "-quit".
    EXPECT_TRUE(readUntil(first, "application exit, code 0", firstLog)) << firstLog;
    EXPECT_EQ(first.wait(), 0) << firstLog;
    EXPECT_EQ(quitter.wait(), 0) << quitterLog;
    EXPECT_EQ(quitterLog.find("Settings state"), std::string::npos) << quitterLog;
}

TEST_F(KestrixbrProgramTest, InstalledProgramRunsFromItsPrefixWithoutTheQuestion) {
    std::string installedPath;
    ASSERT_NO_FATAL_FAILURE(installProgram(installedPath));
    if (IsSkipped())
        return;
    const std::string prefix = BRINDLE_INSTALL_PREFIX;
    const stdfs::path program(installedPath);
    const std::string entry = brindle::test::readAll(stdfs::path(prefix) / "share" / "applications" / "kestrixbr.desktop");
    EXPECT_NE(entry.find("Exec=" + program.string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=kestrixbr\n"), std::string::npos) << entry;
    EXPECT_TRUE(stdfs::exists(stdfs::path(prefix) / "share" / "icons" / "hicolor" / "64x64" / "apps" / "kestrixbr.png"));

    brindle::test::ChildProcess installed({program.string()});
    std::string log;
    ASSERT_TRUE(readUntil(installed, kStartedLine, log)) << log;
    EXPECT_NE(log.find("Running application 13.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("nonstandard location"), std::string::npos) << log;
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    const QString socket = SingleApplication::socketNameFor(QString::fromStdString(lockPath()));
    EXPECT_TRUE(socket.startsWith(QString::fromStdString(dir.str() + "runtime/"))) << socket.toStdString();
    EXPECT_TRUE(stdfs::exists(socket.toStdString()));
}

// A configuration folder whose lock file's path is longer than a Unix socket's path may be: the
// second start still finds the first, and "-quit" ends it.
struct ConfigCase {
    const char* name;
    size_t length;  // of XDG_CONFIG_HOME
};

const ConfigCase kConfigCases[] = {
    {"Config70Bytes", 70},
    {"Config200Bytes", 200},
};

class KestrixbrLongConfig : public KestrixbrProgramTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(KestrixbrLongConfig, SecondStartAndQuitReachTheFirst) {
    std::string program;
    ASSERT_NO_FATAL_FAILURE(installProgram(program));
    if (IsSkipped())
        return;
    const std::string base = dir.str();
    ASSERT_LT(base.size() + 1, GetParam().length);
    const std::string config = base + std::string(GetParam().length - base.size(), 'c');
    ASSERT_EQ(config.size(), GetParam().length);
    stdfs::create_directories(config);
    variables.set("XDG_CONFIG_HOME", config);

    brindle::test::ChildProcess first({program, "-silent"});
    std::string firstLog;
    ASSERT_TRUE(readUntil(first, kStartedLine, firstLog)) << firstLog;
    EXPECT_EQ(firstLog.find("Cannot listen"), std::string::npos) << firstLog;

    // A list that opens no window: the first's end is checked for leaks, and a window would load
    // Mesa's driver, whose leftovers at the end cannot be told from ours.
    brindle::test::ChildProcess second({program, "-silent"});
    std::string secondLog;
    EXPECT_FALSE(readUntil(second, kStartedLine, secondLog)) << secondLog;
    EXPECT_EQ(second.wait(), 0) << secondLog;
    EXPECT_TRUE(readUntil(first, "startNow: false, params: " + program + " -silent", firstLog)) << firstLog;

    brindle::test::ChildProcess quitter({program, "-quit"});
    std::string quitterLog;
    EXPECT_TRUE(readUntil(quitter, "waiting done", quitterLog)) << quitterLog;
    // Asserted: a first that never heard "-quit" would keep the wait below from ending.
    ASSERT_TRUE(readUntil(first, "application exit, code 0", firstLog)) << firstLog;
    EXPECT_EQ(first.wait(), 0) << firstLog;
    EXPECT_EQ(quitter.wait(), 0) << quitterLog;
}

INSTANTIATE_TEST_SUITE_P(Table, KestrixbrLongConfig, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock file is held by an instance that cannot be reached (the test holds it, no socket): no
// start builds a runtime beside it, and none reports success, "-quit" included.
TEST_F(KestrixbrProgramTest, HeldLockWithoutAnAnswerEndsEveryStartWithAFailure) {
    std::string program;
    ASSERT_NO_FATAL_FAILURE(installProgram(program));
    if (IsSkipped())
        return;
    stdfs::create_directories(stdfs::path(lockPath()).parent_path());
    kx::ui::internal::KXInstanceLock held(QString::fromStdString(lockPath()));
    ASSERT_EQ(held.tryLock(), kx::ui::internal::KXInstanceLock::Result::Taken) << held.errorString().toStdString();

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{program}, std::vector<std::string>{program, "-quit"}}) {
        brindle::test::ChildProcess start(arguments);
        std::string log;
        ASSERT_TRUE(readUntil(start, "does not answer", log)) << log;
        EXPECT_EQ(start.wait(), 1) << log;
        EXPECT_EQ(log.find("Settings state"), std::string::npos) << log;
        EXPECT_EQ(log.find("waiting done"), std::string::npos) << log;
    }
}

}  // namespace
