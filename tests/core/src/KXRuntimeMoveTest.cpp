// Moving the sync folder: a rename on one file system, a copy across two (a tmpfs), and failures
// injected at the copy, the settings write and the deletion of the old folder. Whatever fails, the
// settings never name a folder that is not whole, the server loses nothing, and reachability reports
// go on afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>

#include "tests/core/src/RuntimeFixture.h"

namespace kx::test {
namespace {

using State = KXRuntimeInstance::KXRuntimeState;
using namespace std::chrono_literals;

// A folder on another file system than `near`, removed at the end; empty when there is none.
class OtherFileSystemDir {
public:
    // Tries the candidates in order and keeps the first one that is writable, lets a folder be
    // made in it and lies on another device than `near`. `near` has to exist, because a failing
    // stat counts as no match. When no candidate fits, path_ stays empty, which the tests check
    // before they build a destination from it.
    explicit OtherFileSystemDir(const stdfs::path& near) {
        const char* candidates[] = {"/dev/shm", "/run/user"};
        for (const char* base : candidates) {
            // mkdtemp puts the real name in place of the six X inside this buffer, so `pattern`
            // names the new folder afterwards.
            std::string pattern = std::string(base) + "/brindle-move-XXXXXX";
            if (::access(base, W_OK) != 0 || ::mkdtemp(pattern.data()) == nullptr)
                continue;
            struct stat there {};
            struct stat here {};
            // A rename cannot cross devices, so a different st_dev is what forces a move to copy.
            if (::stat(pattern.c_str(), &there) == 0 && ::stat(near.c_str(), &here) == 0 && there.st_dev != here.st_dev) {
                path_ = pattern;
                return;
            }
            // The folder was made only to learn its device. The error_code overload keeps a failed
            // removal from throwing out of the constructor.
            std::error_code ignored;
            stdfs::remove_all(pattern, ignored);
        }
    }
    // Removes whatever a test left there, also after a failed expectation. An exception leaving a
    // destructor would end the process, hence the error_code overload.
    ~OtherFileSystemDir() {
        std::error_code ignored;
        if (!path_.empty())
            stdfs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Calls `hook` once when the runtime starts, before the runtime goes on.
class HookListener : public brindle::test::RecordingListener {
public:
    std::function<void()> hook;  // set before the runtime runs
    // The hook is cleared after its call, so later starts in the same test only record. SetUp runs
    // its first start with no hook set; one set in a test body therefore fires at the start that
    // belongs to the move.
    void runtimeStarting() override {
        if (hook) {
            hook();
            hook = nullptr;
        }
        RecordingListener::runtimeStarting();
    }
};

class RuntimeMoveTest : public RuntimeTest {
protected:
    // Files, listener and server content are in place before makeRuntime and loginAndRun, so the
    // first run already finds them.
    void SetUp() override {
        RuntimeTest::SetUp();
        // Both members refer to one object: `listener` is the base fixture's handle, while
        // `hookListener` keeps the concrete type through which a test sets `hook`.
        hookListener = new HookListener;
        listener = hookListener;
        stdfs::create_directories(dir.path() / "sync" / "sub");
        brindle::test::writeText(dir.path() / "sync" / "a.txt", "alpha");
        brindle::test::writeText(dir.path() / "sync" / "sub" / "b.txt", "beta");
        // Two days back, so a copy that stamps its files with the current time is told from one
        // that carries the old time over.
        stdfs::last_write_time(dir.path() / "sync" / "a.txt", stdfs::file_time_type::clock::now() - 48h);
        // Read back instead of reusing the computed value, because the file system may round it
        // and the tests compare exactly.
        aTime = stdfs::last_write_time(dir.path() / "sync" / "a.txt");
        // a.txt is on both sides and server.txt starts on the server alone. If a move were taken
        // for local deletions, one of them would vanish there.
        serverModule->server().put("a.txt", "alpha", "", true);
        serverModule->server().put("server.txt", "kept", "", true);
        makeRuntime();
        loginAndRun();
        brindle::test::writeText(dir.path() / "sync" / ".kestrix.cache" / "partial", "half");
    }

    // `root` must end with a separator, since the names are appended directly. Whole means the
    // user's files, the half-finished cache file and a marker naming both the account and the
    // current journal.
    void expectWholeAt(const std::string& root) {
        EXPECT_EQ(brindle::test::readAll(root + "a.txt"), "alpha");
        EXPECT_EQ(brindle::test::readAll(root + "sub/b.txt"), "beta");
        EXPECT_EQ(brindle::test::readAll(root + ".kestrix.cache/partial"), "half");
        const std::string marker = readMarker(root);
        EXPECT_NE(marker.find(R"("user":"alice@x.org")"), std::string::npos) << marker;
        EXPECT_NE(marker.find(journalUuid()), std::string::npos) << marker;
    }
    void expectServerWhole() {
        EXPECT_EQ(serverModule->server().content("a.txt"), "alpha");
        EXPECT_EQ(serverModule->server().content("server.txt"), "kept");
    }
    // Disk and memory must agree. The line end in the search keeps a longer path from matching:
    // ".../sync/" is not found in "syncPath=.../sync/inner/".
    bool settingsName(const std::string& root) {
        return settingsText().find("syncPath=" + root + "\n") != std::string::npos &&
               runtime->getSettings().syncPath() == root;
    }
    // Reachability reports still arrive: the connectivity task runs again.
    void expectReachabilityFollowed() {
        // Waiting for Offline first shows that the report was acted on; otherwise the wait for
        // Running could be met by the state from before.
        reachable = false;
        EXPECT_TRUE(waitState(State::KXRuntimeStateOffline));
        reachable = true;
        EXPECT_TRUE(waitState(State::KXRuntimeStateRunning));
    }

    rv::RVAutoPtr<HookListener> hookListener;
    stdfs::file_time_type aTime;
};

TEST_F(RuntimeMoveTest, RenameOnOneFileSystem) {
    const std::string dest = dir.str() + "moved/";
    withDeadline([&] { runtime->move(rv::fs::RVPath(dest)); });
    EXPECT_FALSE(stdfs::exists(syncRoot));
    expectWholeAt(dest);
    EXPECT_EQ(stdfs::last_write_time(dest + "a.txt"), aTime);
    EXPECT_TRUE(settingsName(dest));
    // The stored path is not enough: the running local module and the context's cache folder have
    // to follow it.
    EXPECT_EQ(runtime->localModule()->getRootDirectory().toString(), dest);
    EXPECT_EQ(runtime->context()->getCacheDir().toString(), dest + ".kestrix.cache/");
    EXPECT_TRUE(waitState(State::KXRuntimeStateRunning));
    expectServerWhole();
    expectReachabilityFollowed();
}

TEST_F(RuntimeMoveTest, CopyAcrossFileSystems) {
    const OtherFileSystemDir other(dir.path());
    // Without a second device the move would be a plain rename and show nothing about copying, so
    // the test is skipped.
    if (other.path().empty())
        GTEST_SKIP() << "no writable folder on another file system (/dev/shm) to copy to";
    const std::string dest = other.path() + "/moved/";
    withDeadline([&] { runtime->move(rv::fs::RVPath(dest)); });
    EXPECT_FALSE(stdfs::exists(syncRoot));
    expectWholeAt(dest);
    EXPECT_EQ(stdfs::last_write_time(dest + "a.txt"), aTime);
    EXPECT_TRUE(settingsName(dest));
    EXPECT_TRUE(waitState(State::KXRuntimeStateRunning));
    expectServerWhole();
    expectReachabilityFollowed();
}

TEST_F(RuntimeMoveTest, ExistingDestinationIsRefusedBeforeAnythingStops) {
    const std::string dest = dir.str() + "taken/";
    stdfs::create_directories(dest);
    // Caught by hand because the message, which includes the path, is compared as well as the
    // type.
    try {
        runtime->move(rv::fs::RVPath(dest));
        ADD_FAILURE() << "no exception";
    } catch (const rv::RVInvalidArgumentException& e) {
        EXPECT_EQ(std::string(e.what()), "Destination path '" + dest + "' exists");
    }
    // Read at once, without waiting: the refusal must come before the runtime leaves Running.
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateRunning);
    EXPECT_TRUE(serverModule->running);
    EXPECT_TRUE(settingsName(syncRoot));
}

TEST_F(RuntimeMoveTest, IntoItselfIsRefused) {
    // The inner folder does not exist, so the check for an existing destination cannot be what
    // refuses it.
    EXPECT_THROW(runtime->move(rv::fs::RVPath(syncRoot + "inner/")), rv::RVInvalidArgumentException);
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateRunning);
    expectWholeAt(syncRoot);
}

// The first two faults are laid on disk before the move begins; the third is planted by the
// listener's hook while the move is under way.
enum class Fault { CopyFails, SettingsUnwritable, ChangedAfterCopy };

struct MoveFailureCase {
    const char* name;
    bool acrossFileSystems;
    Fault fault;
    const char* message;
    bool settingsAtDest;  // else they still name the old folder
};

// A rename would carry the pipe along unread and leave no old folder to change, so those two
// faults need a second file system. The settings fault runs both ways, because undoing a rename
// and discarding a copy are different work.
const MoveFailureCase kMoveFailures[] = {
    {"CopyFails", true, Fault::CopyFails, "Move dir failed", false},
    {"SettingsWriteAfterCopy", true, Fault::SettingsUnwritable, "Cannot store settings.", false},
    {"SettingsWriteAfterRename", false, Fault::SettingsUnwritable, "Cannot store settings.", false},
    {"OldFileChangedAfterCopy", true, Fault::ChangedAfterCopy, "Delete old sync root failed.", true},
};

class RuntimeMoveFailure : public RuntimeMoveTest, public ::testing::WithParamInterface<MoveFailureCase> {};

TEST_P(RuntimeMoveFailure, SettingsNeverNameAHalfFolder) {
    const MoveFailureCase& row = GetParam();
    const OtherFileSystemDir other(dir.path());
    if (row.acrossFileSystems && other.path().empty())
        GTEST_SKIP() << "no writable folder on another file system (/dev/shm) to copy to";
    const std::string dest = (row.acrossFileSystems ? other.path() + "/" : dir.str()) + "moved/";

    switch (row.fault) {
    case Fault::CopyFails:
        // A pipe cannot be copied as a file.
        ASSERT_EQ(::mkfifo((syncRoot + "sub/pipe").c_str(), 0600), 0);
        break;
    case Fault::SettingsUnwritable:
        // The settings file cannot be replaced by a directory of its name, even for root.
        stdfs::remove(settingsPath);
        // The entry inside keeps the directory from being removed as an empty one to make room for
        // the file.
        stdfs::create_directories(settingsPath + "/blocked");
        break;
    case Fault::ChangedAfterCopy:
        // The new text is longer than "alpha", so the change shows in the size as well as in the
        // time.
        hookListener->hook = [this] { brindle::test::writeText(dir.path() / "sync" / "a.txt", "changed meanwhile"); };
        break;
    }

    // Stays empty when the move throws nothing, so the comparison below also catches a missing
    // exception.
    std::string message;
    withDeadline([&] {
        try {
            runtime->move(rv::fs::RVPath(dest));
        } catch (const rv::RVException& e) {
            message = e.what();
        }
    });
    EXPECT_EQ(message, row.message);
    expectServerWhole();

    if (row.settingsAtDest) {
        // The settings were stored before the deletion failed, so the new folder is in charge and
        // the old one is only a remainder.
        EXPECT_TRUE(settingsName(dest));
        expectWholeAt(dest);
        EXPECT_EQ(brindle::test::readAll(syncRoot + "a.txt"), "changed meanwhile") << "what changed is kept";
        EXPECT_FALSE(stdfs::exists(syncRoot + "sub/b.txt")) << "what was copied unchanged went";
        EXPECT_GE(listener->count("notify"), 1u);
    } else {
        EXPECT_EQ(runtime->getSettings().syncPath(), syncRoot);
        // settingsName also reads the file, which in the unwritable cases is a directory; there
        // only the settings in memory are checked.
        if (row.fault != Fault::SettingsUnwritable) {
            EXPECT_TRUE(settingsName(syncRoot));
        }
        expectWholeAt(syncRoot);
        EXPECT_FALSE(stdfs::exists(dest)) << "the partial copy went";
        EXPECT_EQ(runtime->localModule()->getRootDirectory().toString(), syncRoot);
    }
    EXPECT_TRUE(waitState(State::KXRuntimeStateRunning));
    expectReachabilityFollowed();
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeMoveFailure, ::testing::ValuesIn(kMoveFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::test
