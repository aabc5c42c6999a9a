// The failure handler: what each failure leads to (one table), and the handler at work in a real
// runtime, where failures of a queue worker, the diff thread or a start reach it on the runtime's
// relay thread and it pauses the runtime or resets the account from there.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/src/KXRuntimeExceptions.h"
#include "main/src/KXRuntimeFailureHandler.h"
#include "tests/core/src/RuntimeFixture.h"
#include "webdav/KXServerExceptions.h"

namespace kx::ui::test {
namespace {

using Action = KXRuntimeFailure::Action;

std::exception_ptr storage(int32_t code, uint64_t required, uint64_t available) {
    rv::RVOutOfStorageException e("no space", code);
    e.required = required;
    e.available = available;
    return std::make_exception_ptr(e);
}

struct FailureCase {
    const char* name;
    std::exception_ptr exception;
    Action action;
    const char* message;
};

const FailureCase kFailureCases[] = {
    {"Authentication", std::make_exception_ptr(KXAuthenticationException("refused", 3)), Action::ResetAccount, ""},
    {"RuntimeFailure", std::make_exception_ptr(KXRuntimeException("Cannot start module Kestrix", 0)), Action::Pause,
     "Cannot login to server. Application paused."},
    {"DiffThreadSpace", storage(1, 104857600, 0), Action::Pause,
     "There is less then 100.000 MB left. Application paused to not harm your computer."},
    {"DownloadSpace", storage(2, 104857600, 52428800), Action::Pause,
     "There is 50.000 MB space left but file required 100.000 MB. Application paused to not harm your computer."},
    {"OtherSpace", storage(7, 3 * 1048576 + 524288, 1572864 + 1), Action::Pause,
     "There is 1.500 MB space left but application required 3.500 MB. Application paused to not harm your "
     "computer."},
    {"ServerFailure", std::make_exception_ptr(KXException("server broke", 5)), Action::Forward, ""},
    {"StandardFailure", std::make_exception_ptr(std::runtime_error("broke")), Action::Forward, ""},
    {"NotAnException", std::make_exception_ptr(42), Action::Forward, ""},
};

class RuntimeFailureTable : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RuntimeFailureTable, DecidedFromTheExceptionAlone) {
    const FailureCase& row = GetParam();
    const KXRuntimeFailure failure = classifyRuntimeFailure(row.exception);
    EXPECT_EQ(static_cast<int>(failure.action), static_cast<int>(row.action));
    EXPECT_EQ(failure.message.toStdString(), row.message);
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeFailureTable, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- in a real runtime ------------------------------------------------------------------------

using State = KXRuntimeInstance::KXRuntimeState;

enum class End { Paused, Reset };

struct RuntimeCase {
    const char* name;
    // Makes the running runtime fail; `test` is the fixture.
    std::function<void(kx::test::RuntimeTest& test, kx::test::ScriptedServerModule& server,
                       kx::test::ScriptedLocalModule& local, const std::string& syncRoot)>
        arrange;
    End end;
    const char* notice;  // the warning after a pause
};

class RuntimeFailureInRuntime : public kx::test::RuntimeTest, public ::testing::WithParamInterface<RuntimeCase> {
protected:
    // The application's handler, and the thread it ran on.
    void installHandler() {
        const KXRuntimeFailureHandler handler(runtime.get(), listener);
        runtime->exceptionRelay.handler = [this, handler](std::exception_ptr exception) {
            handlerThread = std::this_thread::get_id();
            handler(exception);
            ++handled;
        };
    }

    std::atomic<std::thread::id> handlerThread{};
    std::atomic<int> handled{0};
};

TEST_P(RuntimeFailureInRuntime, HandlerActsFromTheRelayThread) {
    const RuntimeCase& row = GetParam();
    makeRuntime();
    installHandler();
    loginAndRun();
    listener->clear();

    row.arrange(*this, *serverModule, *localModule, syncRoot);
    ASSERT_TRUE(brindle::test::waitFor([&] { return handled > 0; })) << "the handler never ran";
    EXPECT_NE(handlerThread.load(), std::this_thread::get_id());
    if (row.end == End::Reset) {
        // The password is gone from the file, and the application was asked to restart.
        EXPECT_TRUE(brindle::test::waitFor([&] { return listener->count("reboot") == 1; }));
        EXPECT_EQ(KXSettings(rv::fs::RVPath(settingsPath)).userPassEnc(), "");
        EXPECT_EQ(KXSettings(rv::fs::RVPath(settingsPath)).userName(), kUser);
        return;
    }
    EXPECT_TRUE(waitState(State::KXRuntimeStateSuspended));
    EXPECT_TRUE(brindle::test::waitFor([&] { return !listener->texts("notify").empty(); }));
    EXPECT_EQ(listener->texts("notify"), std::vector<std::string>{row.notice});
    EXPECT_EQ(listener->count("runtimeSuspended"), 1u);
    EXPECT_FALSE(serverModule->running);
}

const RuntimeCase kRuntimeCases[] = {
    // A refused login while syncing a new file in a new folder. In a folder: a file directly in the
    // sync folder is never uploaded, and the login would meet no request to refuse.
    {"LoginRefusedWhileRunning",
     [](auto&, auto& server, auto&, const std::string& root) {
         server.server().refuseLogin = true;
         const std::filesystem::path folder = std::filesystem::path(root) / "Docs";
         std::filesystem::create_directories(folder);
         brindle::test::writeText(folder / "new.txt", "new");
     },
     End::Reset, ""},
    // The input queue's worker: a download that does not fit on the disk.
    {"DownloadWithoutSpace",
     [](auto& test, auto& server, auto& local, const std::string&) {
         local.localExecutor().setFreeSpaceProbeForTesting([](const rv::fs::RVPath&) -> uint64_t { return 0; });
         server.server().putByOtherUser("big.bin", std::string(4096, 'b'));
         static_cast<void>(test);
     },
     End::Paused,
     "There is 0.000 MB space left but file required 0.004 MB. Application paused to not harm your computer."},
};

INSTANTIATE_TEST_SUITE_P(Table, RuntimeFailureInRuntime, ::testing::ValuesIn(kRuntimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RuntimeFailureAtStart : public RuntimeFailureInRuntime {};

// A module that cannot start: the start relays the failure after pausing, and the handler pauses
// again from the relay thread and tells why.
TEST_F(RuntimeFailureAtStart, ModuleThatCannotStartPausesWithItsNotice) {
    serverModule->failWithRuntimeError = true;
    makeRuntime();
    installHandler();
    runtime->login(true);
    ASSERT_TRUE(brindle::test::waitFor([&] { return handled > 0; }));
    EXPECT_NE(handlerThread.load(), std::this_thread::get_id());
    EXPECT_TRUE(waitState(State::KXRuntimeStateSuspended));
    EXPECT_EQ(listener->texts("notify"), std::vector<std::string>{"Cannot login to server. Application paused."});
}

}  // namespace
}  // namespace kx::ui::test
