// The runtime instance: its state machine driven by an injected reachability probe, the routing of
// start failures, the operations racing from several threads, login over a marker that is or is not
// the journal's, the account operations, and a restart over the same folders.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/core/src/RuntimeFixture.h"
#include "tests/support/Sha256Hex.h"
#include "tests/support/StdoutCapture.h"

namespace kx::test {
namespace {

using State = KXRuntimeInstance::KXRuntimeState;

// Flat copy of what a relayed exception says, so that it can be compared with a table row after
// the exception itself is gone. An empty nestedClassName means that nothing was nested inside it.
struct Relayed {
    std::string className;
    std::string message;
    std::string nestedClassName;
};

// Rethrowing is the only way to look inside an exception_ptr, so the pointer must not be null. The
// RVException handler stands first because only it can give the class name and the nested
// exception. Anything else derived from std::exception gets the fixed name "std::exception", and a
// thrown object of another type would leave this function.
Relayed describe(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const rv::RVException& e) {
        return Relayed{e.getClassName(), e.what(), e.nested() ? e.nested()->getClassName() : std::string()};
    } catch (const std::exception& e) {
        return Relayed{"std::exception", e.what(), std::string()};
    }
}

// ---- start outcomes ---------------------------------------------------------------------------

struct StartCase {
    const char* name;
    // Runs before the settings are written and the runtime is built, so whatever it changes is in
    // place for the first start. The online flag goes out by reference and becomes the answer of
    // the probe.
    std::function<void(SettingsText&, ScriptedServerModule&, ScriptedLocalModule&, bool& online)> arrange;
    State state;
    std::vector<std::string> events;  // after login's runtimeSuspended
    Relayed relayed;                  // empty class name: nothing relayed
};

// Each row bends one thing away from a start that works. A refused login is relayed as it is and
// leaves the state at Starting with no suspending events. The other failures arrive wrapped in a
// KXRuntimeException, after the runtime has suspended itself again. The nested name is empty when
// the cause was no RVException, as in the last row.
const StartCase kStartCases[] = {
    {"Online", [](auto&, auto&, auto&, bool&) {}, State::KXRuntimeStateRunning,
     {"runtimeStarting", "runtimeStarted"}, {}},
    {"PausedByUser", [](auto& settings, auto&, auto&, bool&) { settings.paused = true; },
     State::KXRuntimeStateSuspended, {"runtimeSuspended"}, {}},
    {"Offline", [](auto&, auto&, auto&, bool& online) { online = false; }, State::KXRuntimeStateOffline, {}, {}},
    {"LoginRefused", [](auto&, auto& server, auto&, bool&) { server.server().refuseLogin = true; },
     State::KXRuntimeStateStarting, {"runtimeStarting"}, {"KXAuthenticationException", "", ""}},
    {"NetworkDown", [](auto&, auto& server, auto&, bool&) { server.server().networkDown = true; },
     State::KXRuntimeStateSuspended, {"runtimeStarting", "runtimeSuspending", "runtimeSuspended"},
     {"KXRuntimeException", "Cannot start module Kestrix", "KXNetworkException"}},
    {"LocalModuleFails", [](auto&, auto&, auto& local, bool&) { local.failStart = true; },
     State::KXRuntimeStateSuspended, {"runtimeStarting", "runtimeSuspending", "runtimeSuspended"},
     {"KXRuntimeException", "Cannot start local module!", "RVException"}},
    {"ModuleFailsWithoutCoreException", [](auto&, auto& server, auto&, bool&) { server.failWithRuntimeError = true; },
     State::KXRuntimeStateSuspended, {"runtimeStarting", "runtimeSuspending", "runtimeSuspended"},
     {"KXRuntimeException", "Cannot start module Kestrix", ""}},
};

class RuntimeStartOutcome : public RuntimeTest, public ::testing::WithParamInterface<StartCase> {};

// The test never calls start(): login only suspends, and the start comes from the first
// reachability report, on another thread. The order of preparation matters, since the settings
// file and the probe's answer must be ready before makeRuntime.
TEST_P(RuntimeStartOutcome, FirstReachabilityReportAfterLogin) {
    const StartCase& row = GetParam();
    SettingsText settings;
    bool online = true;
    row.arrange(settings, *serverModule, *localModule, online);
    writeSettings(settings);
    reachable = online;
    makeRuntime();

    runtime->login(true);
    // Login's own event goes in front of those of the row. Offline thus expects only
    // runtimeSuspended, while NetworkDown expects runtimeSuspended, runtimeStarting,
    // runtimeSuspending, runtimeSuspended.
    std::vector<std::string> expected{"runtimeSuspended"};
    expected.insert(expected.end(), row.events.begin(), row.events.end());
    // Events and state are waited for together because the change happens on another thread and
    // either may show first. The comparisons below repeat the check so that a timeout prints what
    // was really there.
    EXPECT_TRUE(brindle::test::waitFor([&] { return stateEvents() == expected && runtime->getState() == row.state; }))
        << "state " << runtime->getState();
    EXPECT_EQ(stateEvents(), expected);
    EXPECT_EQ(runtime->getState(), row.state);
    // Holds for the failing rows too: a start that fails, even by a refused login, does not undo
    // the login.
    EXPECT_TRUE(runtime->isLoggedIn());
    EXPECT_EQ(listener->count("network"), 1u);

    if (row.relayed.className.empty()) {
        EXPECT_TRUE(relayed().empty());
        return;
    }
    // An assertion and not an expectation, because front() below has no defined result on an empty
    // list.
    ASSERT_TRUE(waitRelayed(1));
    const Relayed got = describe(relayed().front());
    EXPECT_EQ(got.className, row.relayed.className);
    // An empty message in the row means that the text is not compared, as for LoginRefused.
    if (!row.relayed.message.empty()) {
        EXPECT_EQ(got.message, row.relayed.message);
    }
    EXPECT_EQ(got.nestedClassName, row.relayed.nestedClassName);
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeStartOutcome, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- transitions ------------------------------------------------------------------------------

TEST_F(RuntimeTest, NewRuntimeIsStoppedAndItsStartIsASilentPause) {
    makeRuntime();
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateStopped);
    EXPECT_FALSE(runtime->isLoggedIn());
    EXPECT_FALSE(runtime->isOnline());
    EXPECT_TRUE(runtime->isNotRunning());

    // From Stopped the unguarded start is a no-op. Only start() below moves the runtime out of
    // this state.
    runtime->startUnguarded();
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateStopped);

    // No reachability report has come yet, so start() ends in Offline and still returns true: a
    // pause for want of a network does not count as a failure. It sends no state event and starts
    // no module.
    EXPECT_TRUE(runtime->start());
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateOffline);
    EXPECT_TRUE(stateEvents().empty());
    // isRunning and isNotRunning are not opposites. Both are false in Offline, while isNotRunning
    // is true in Stopped and, as PauseStartAndStop shows, in Suspended.
    EXPECT_FALSE(runtime->isRunning());
    EXPECT_FALSE(runtime->isNotRunning());
    EXPECT_EQ(serverModule->starts, 0);
}

TEST_F(RuntimeTest, OfflineWhileRunningPausesSilently) {
    makeRuntime();
    loginAndRun();
    // Drops the events of the login and the first start, so that the lists below hold only what
    // the lost connection causes.
    listener->clear();

    runtime->onConnectionStateChanged(false);
    ASSERT_TRUE(waitState(State::KXRuntimeStateOffline));
    std::vector<std::string> names;
    // The rfind call with position 0 tests for a prefix, so this keeps both "network" and
    // "networkChanged" in the order they came. The loss is announced through these alone, not
    // through a state event.
    for (const std::string& name : listener->names())
        if (name.rfind("network", 0) == 0)
            names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"network", "networkChanged"}));
    EXPECT_TRUE(stateEvents().empty());
    EXPECT_FALSE(serverModule->running);

    runtime->onConnectionStateChanged(true);
    EXPECT_TRUE(waitState(State::KXRuntimeStateRunning));
    EXPECT_TRUE(serverModule->running);
}

TEST_F(RuntimeTest, PausedSettingAnswersEachChangeWithSuspended) {
    SettingsText settings;
    settings.paused = true;
    writeSettings(settings);
    makeRuntime();
    runtime->login(true);
    // The first runtimeSuspended is login's, the second answers the first reachability report. The
    // way through Offline adds none, and coming back online gives the third.
    ASSERT_TRUE(listener->waitForCount("runtimeSuspended", 2));
    runtime->onConnectionStateChanged(false);
    ASSERT_TRUE(waitState(State::KXRuntimeStateOffline));
    runtime->onConnectionStateChanged(true);
    ASSERT_TRUE(listener->waitForCount("runtimeSuspended", 3));
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateSuspended);
    // The paused setting wins over a good connection: the runtime never gets as far as announcing
    // a start, let alone starting the module.
    EXPECT_EQ(listener->count("runtimeStarting"), 0u);
    EXPECT_EQ(serverModule->starts, 0);
}

TEST_F(RuntimeTest, PauseStartAndStop) {
    makeRuntime();
    loginAndRun();
    listener->clear();

    // The state and the events are read straight after the call without waiting, so this relies on
    // pause having finished its work when it returns. The same goes for start() and stop() further
    // down.
    runtime->pause(true, true);
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateSuspended);
    EXPECT_EQ(stateEvents(), (std::vector<std::string>{"runtimeSuspending", "runtimeSuspended"}));
    EXPECT_TRUE(runtime->isNotRunning());
    EXPECT_FALSE(serverModule->running);

    // The tray's resume sets the state itself before it starts.
    runtime->setState(State::KXRuntimeStateStarting);
    EXPECT_TRUE(runtime->start());
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateRunning);
    EXPECT_TRUE(serverModule->running);

    // A second start of a running engine does nothing.
    const int starts = serverModule->starts;
    EXPECT_TRUE(runtime->start());
    EXPECT_EQ(serverModule->starts, starts);
    // The count runs from the clear above, so the one event belongs to the first start. Neither
    // the setState before it nor the repeated start may add another.
    EXPECT_EQ(listener->count("runtimeStarting"), 1u);

    listener->clear();
    runtime->stop();
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateStopped);
    // Unlike a pause, a stop sends no state event, even from Running.
    EXPECT_TRUE(stateEvents().empty());
    EXPECT_FALSE(runtime->taskManager().isRunning());

    // Stopped: a late reachability report brings nothing back.
    runtime->onConnectionStateChanged(true);
    // A wait that is meant to time out: it returns false only if the state stayed Stopped for the
    // whole 300 ms. A passing run therefore always spends that time.
    EXPECT_FALSE(brindle::test::waitFor([&] { return runtime->getState() != State::KXRuntimeStateStopped; },
                                        std::chrono::milliseconds(300)));
}

TEST_F(RuntimeTest, StartLeftHalfwayIsNotStartedAgain) {
    serverModule->server().refuseLogin = true;
    makeRuntime();
    runtime->login(true);
    ASSERT_TRUE(waitRelayed(1));
    ASSERT_EQ(runtime->getState(), State::KXRuntimeStateStarting);
    const int starts = serverModule->starts;
    // First shows that the runtime does not retry by itself after the refusal, then that an
    // explicit start() does not reach the module either.
    EXPECT_FALSE(brindle::test::waitFor([&] { return serverModule->starts != starts; }, std::chrono::milliseconds(100)));
    // The Starting state alone does not block a start, since PauseStartAndStop starts from that
    // very state after a pause. Here the earlier start was refused and has not been paused since,
    // and that is what must keep the module from being started twice.
    runtime->start();
    EXPECT_EQ(serverModule->starts, starts);
    EXPECT_EQ(listener->count("runtimeStarting"), 1u);
}

TEST_F(RuntimeTest, HandlerRunsOnAThreadOfItsOwn) {
    makeRuntime();
    loginAndRun();
    // Pausing first lets the test thread make the failing start itself, so that its own id is the
    // one the handler's must differ from.
    runtime->pause(true, true);
    // A default id belongs to no running thread and so stands for "the handler has not run".
    std::atomic<std::thread::id> handlerThread{};
    onRelay = [&](std::exception_ptr) { handlerThread = std::this_thread::get_id(); };
    serverModule->server().refuseLogin = true;
    EXPECT_FALSE(runtime->start());
    ASSERT_TRUE(waitRelayed(1));
    // Without this wait the default id could be compared below, and the test would pass without
    // the handler having stored anything.
    ASSERT_TRUE(brindle::test::waitFor([&] { return handlerThread.load() != std::thread::id(); }));
    EXPECT_NE(handlerThread.load(), std::this_thread::get_id());
}

struct AddressForm {
    const char* name;
    const char* before;  // the stored address is before + port + after
    const char* after;
};

class RuntimeProbeTarget : public RuntimeTest, public ::testing::WithParamInterface<AddressForm> {};

// The probe asks the host and port the server module connects to, in each form an address is stored.
TEST_P(RuntimeProbeTarget, ProbesTheAccountsOwnServer) {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    // The zeroed structure leaves the port at 0, which asks the kernel for a free one. The
    // getsockname call below reads back which port it chose, so parallel runs do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever accepts. The kernel completes connections into the backlog by itself, which is
    // enough for a probe that only wants to connect.
    ASSERT_EQ(::listen(listening, 8), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    SettingsText settings;
    settings.server = GetParam().before + std::to_string(ntohs(address.sin_port)) + GetParam().after;
    writeSettings(settings);
    // Built here directly, with no probe handed in, so that the runtime uses its own and really
    // connects to the socket above. The fixture's reachable flag has no part in this test.
    runtime = new KXRuntimeInstance(rv::fs::RVPath(settingsPath), listener, [this](KXRuntimeInstance& r) {
        r.setLocalModule(localModule);
        r.addModule(serverModule);
    });

    runtime->login(true);
    EXPECT_TRUE(waitState(State::KXRuntimeStateRunning));
    ::close(listening);
    // Closing the socket makes further connections fail. That the state follows shows the probe
    // was asking this port and not some other address that happened to answer.
    EXPECT_TRUE(waitState(State::KXRuntimeStateOffline));
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeProbeTarget,
                         ::testing::Values(AddressForm{"Https", "https://127.0.0.1:", "/"},
                                           AddressForm{"HttpWithPath", "http://127.0.0.1:", "/remote.php/webdav/"},
                                           AddressForm{"HostAndPortAlone", "127.0.0.1:", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, DestructionDropsPendingRelaysAndLetsNothingEscape) {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> handled{0};
    // Counts before it blocks, so the test can tell that the handler is inside. The gate and the
    // flags live in the test body, and the runtime is destroyed before they go out of scope.
    onRelay = [&](std::exception_ptr) {
        ++handled;
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open; });
    };
    makeRuntime();
    localModule->failStop = true;  // the destructor's stop fails
    runtime->context()->exceptionRelay(std::make_exception_ptr(rv::RVException("first", 0)));
    runtime->context()->exceptionRelay(std::make_exception_ptr(rv::RVException("second", 0)));
    // The first relay must already be in the handler when destruction begins. Otherwise both could
    // still be queued, and the count at the end would say nothing about the second one.
    ASSERT_TRUE(brindle::test::waitFor([&] { return handled == 1; }));

    withDeadline([&] {
        std::atomic<bool> destroyed{false};
        // Destruction gets a thread of its own because it blocks on the handler, while this thread
        // has to stay free to open the gate. An exception leaving the destructor would end the
        // whole process, so reaching the join also shows that the failed stop was kept inside.
        std::thread destroying([&] {
            runtime = nullptr;
            destroyed = true;
        });
        // The destructor waits for the handler that runs, and drops the second meanwhile.
        EXPECT_FALSE(brindle::test::waitFor([&] { return destroyed.load(); }, std::chrono::milliseconds(200)));
        {
            // The flag changes under the mutex so that the handler cannot test it, find it false
            // and then miss the notification before it sleeps.
            std::lock_guard<std::mutex> lock(gate);
            open = true;
        }
        opened.notify_all();
        destroying.join();
    });
    // Still one: the second exception was dropped and never handed to the handler, even after the
    // gate opened.
    EXPECT_EQ(handled, 1);
}

// ---- races ------------------------------------------------------------------------------------

constexpr int kRaceRounds = 20;
// Rounds that stop the runtime: each stop waits up to a second for the task manager's thread.
constexpr int kStopRounds = 10;

// Its own suite, so that its long loops run beside the others.
class RuntimeRaceTest : public RuntimeTest {};

// At rest the state and the modules agree: running exactly in state 3.
bool atRest(KXRuntimeInstance& runtime, ScriptedServerModule& server) {
    const State state = runtime.getState();
    if (state == State::KXRuntimeStateRunning)
        return server.running;
    // Starting and Stopped are no resting states here and give false, so a caller that waits on
    // this function keeps waiting while a start is under way.
    return (state == State::KXRuntimeStateSuspended || state == State::KXRuntimeStateOffline) && !server.running;
}

TEST_F(RuntimeRaceTest, TwoStartsAtOnceStartOnce) {
    makeRuntime();
    loginAndRun();
    for (int round = 0; round < kRaceRounds; ++round) {
        SCOPED_TRACE(round);
        runtime->pause(true, true);
        // The counters grow over the rounds and are not reset, so each round compares with its own
        // starting value.
        const int starts = serverModule->starts;
        const size_t starting = listener->count("runtimeStarting");
        withDeadline([&] {
            // Both threads spin on this flag until they are released together. Without it the
            // first could finish its start before the second had even been created, and nothing
            // would race.
            std::atomic<bool> go{false};
            std::thread first([&] {
                while (!go) {
                }
                runtime->start();
            });
            std::thread second([&] {
                while (!go) {
                }
                runtime->start();
            });
            go = true;
            first.join();
            second.join();
        });
        EXPECT_EQ(runtime->getState(), State::KXRuntimeStateRunning);
        EXPECT_EQ(serverModule->starts, starts + 1);
        EXPECT_EQ(listener->count("runtimeStarting"), starting + 1);
    }
}

TEST_F(RuntimeRaceTest, ReachabilityChangeDuringPause) {
    makeRuntime();
    loginAndRun();
    for (int round = 0; round < kRaceRounds; ++round) {
        SCOPED_TRACE(round);
        // Even rounds report a connection, odd rounds report its loss, so the pause meets both
        // kinds of change.
        const bool connected = round % 2 == 0;
        withDeadline([&] {
            std::thread pausing([&] { runtime->pause(true, true); });
            std::thread reporting([&] { runtime->onConnectionStateChanged(connected); });
            pausing.join();
            reporting.join();
        });
        // Which thread wins is left open, so no particular state is expected, only that the state
        // and the module agree in the end. After the joins the change may still be at work, hence
        // the wait.
        EXPECT_TRUE(brindle::test::waitFor([&] { return atRest(*runtime, *serverModule); }))
            << "state " << runtime->getState() << ", module running " << serverModule->running;
        // Brings the next round back to Running. The report comes first because start() on a
        // runtime that believes itself offline ends in Offline, and the start is still needed
        // because a pause may have left it Suspended.
        withDeadline([&] {
            runtime->onConnectionStateChanged(true);
            runtime->start();
        });
        EXPECT_TRUE(waitState(State::KXRuntimeStateRunning));
    }
}

TEST_F(RuntimeRaceTest, ReachabilityChangeDuringStop) {
    makeRuntime();
    for (int round = 0; round < kStopRounds; ++round) {
        SCOPED_TRACE(round);
        withDeadline([&] { loginAndRun(); });
        withDeadline([&] {
            std::thread stopping([&] { runtime->stop(); });
            std::thread reporting([&] { runtime->onConnectionStateChanged(round % 2 == 0); });
            stopping.join();
            reporting.join();
        });
        // The stop must win in either order: a report before it is undone, and one after it is
        // ignored.
        EXPECT_EQ(runtime->getState(), State::KXRuntimeStateStopped);
        // Watches briefly for a report that takes effect late. The wait runs to its end in each
        // good round, so it is kept at 50 ms, about half a second over ten rounds.
        EXPECT_FALSE(brindle::test::waitFor([&] { return runtime->getState() != State::KXRuntimeStateStopped; },
                                            std::chrono::milliseconds(50)));
        EXPECT_FALSE(serverModule->running);
    }
}

TEST_F(RuntimeRaceTest, AuthenticationFailureHandlerResetsWhileAnotherThreadStops) {
    // Runs on the relay's own thread, so the account reset meets the stop of another thread. This
    // is the crossing that could deadlock, and the reason for the deadlines below.
    onRelay = [this](std::exception_ptr exception) {
        if (describe(exception).className == "KXAuthenticationException")
            runtime->resetAccountAndReload(true);
    };
    makeRuntime();
    for (int round = 0; round < kStopRounds; ++round) {
        SCOPED_TRACE(round);
        withDeadline([&] { loginAndRun(); });
        // The full diff has listed the server: the refused start below is the round's only failure.
        ASSERT_TRUE(brindle::test::waitFor(
            [&] { return listener->count("progressEnd") >= listener->count("progressStart"); }));
        const size_t reboots = listener->count("reboot");
        serverModule->server().refuseLogin = true;
        withDeadline([&] {
            std::thread failing([&] {
                runtime->pause(true, true);
                runtime->start();  // refused: relayed to the handler
            });
            std::thread stopping([&] { runtime->stop(); });
            failing.join();
            stopping.join();
            // The stop of the other thread may have come before the pause and start, which could
            // then leave a state other than Stopped. This last one ends the round the same way in
            // either order.
            runtime->stop();
        });
        ASSERT_TRUE(listener->waitForCount("reboot", reboots + 1));
        // A dirty pass that met the refused login before the stop relays one more failure, which
        // may still wait in the relay thread's queue: its reset would clear the password written
        // for the next round. Nothing is relayed once the stop and the wait have ended.
        withDeadline([&] { runtime->wait(); });
        ASSERT_TRUE(drainRelays());
        // Every relayed failure ends in exactly one reset.
        EXPECT_TRUE(brindle::test::waitFor([&] { return relayed().size() == listener->count("reboot"); }))
            << relayed().size() << " relayed, " << listener->count("reboot") << " resets";
        // The handler resets only for this class. Had anything else been relayed, the two counts
        // above would not be equal.
        for (const std::exception_ptr& exception : relayed())
            EXPECT_EQ(describe(exception).className, "KXAuthenticationException");
        EXPECT_EQ(runtime->getSettings().userPassEnc(), "");
        EXPECT_FALSE(serverModule->running);
        // The next round logs in again with a password.
        serverModule->server().refuseLogin = false;
        // The reset cleared the password, so the settings are written anew and read back into the
        // runtime. The reload passes false, since no module needs to hear of it between rounds.
        writeSettings();
        EXPECT_EQ(runtime->reloadSettings(false), 0);
    }
}

TEST_F(RuntimeTest, DiffThreadAuthenticationFailureReachesTheHandlerWhichResets) {
    std::atomic<bool> reset{false};
    onRelay = [&](std::exception_ptr exception) {
        if (describe(exception).className != "KXAuthenticationException")
            return;
        runtime->resetAccountAndReload(true);
        // Set only after the reset has returned, so that the count of reboots can be read without
        // a further wait.
        reset = true;
    };
    makeRuntime();
    loginAndRun();
    // The first full diff must be over before the server begins to refuse. The failure then comes
    // from the pass asked for below, on the diff thread, and not from a start.
    ASSERT_TRUE(listener->waitForCount("progressEnd", 1));
    serverModule->server().refuseLogin = true;
    // The request comes before the wake, so that the woken thread finds it.
    diffPool.load()->requestFullDiff();
    diffPool.load()->wake();
    ASSERT_TRUE(brindle::test::waitFor([&] { return reset.load(); }));
    EXPECT_EQ(listener->count("reboot"), 1u);
    withDeadline([&] { runtime->stop(); });
}

TEST_F(RuntimeRaceTest, TwoLoginsLeaveOneConnectivityTask) {
    makeRuntime();
    loginAndRun();
    runtime->login(true);
    // Each login brings a first report of its own, so the second "network" event shows that the
    // new login's task is at work.
    ASSERT_TRUE(listener->waitForCount("network", 2));
    ASSERT_TRUE(waitState(State::KXRuntimeStateRunning));

    reachable = false;
    ASSERT_TRUE(waitState(State::KXRuntimeStateOffline));
    // Every task that exists has probed since the change at least twice.
    const int seen = probes;
    ASSERT_TRUE(brindle::test::waitFor([&] { return probes >= seen + 4; }));
    size_t offline = 0;
    for (const auto& event : listener->events())
        if (event.name == "network" && event.value == 0)
            ++offline;
    // A leftover task from the first login would send an offline event of its own and make this
    // two.
    EXPECT_EQ(offline, 1u);
}

// ---- login over the marker --------------------------------------------------------------------

enum class Marker { Missing, EmptyUser, OtherUuid, NoUuid, Same, OtherUser, NoJson };

struct MismatchCase {
    const char* name;
    Marker marker;
    bool journalFull;
    const char* outcome;  // "ok", class name of the exception
};

// The user is compared whatever the journal holds, so another user's folder is refused even with
// an empty one. A missing or foreign uuid matters only when the journal has rows, since those may
// describe some other folder. An empty user counts as no match even beside the right uuid:
// EmptyUserFullJournal is refused although its marker carries the journal's own.
const MismatchCase kMismatchCases[] = {
    {"MissingEmptyJournal", Marker::Missing, false, "ok"},
    {"MissingFullJournal", Marker::Missing, true, "KXMismatchUUIDException"},
    {"EmptyUserEmptyJournal", Marker::EmptyUser, false, "ok"},
    {"EmptyUserFullJournal", Marker::EmptyUser, true, "KXMismatchUUIDException"},
    {"OtherUuidEmptyJournal", Marker::OtherUuid, false, "ok"},
    {"OtherUuidFullJournal", Marker::OtherUuid, true, "KXMismatchUUIDException"},
    {"NoUuidEmptyJournal", Marker::NoUuid, false, "ok"},
    {"NoUuidFullJournal", Marker::NoUuid, true, "KXMismatchUUIDException"},
    {"SameEmptyJournal", Marker::Same, false, "ok"},
    {"SameFullJournal", Marker::Same, true, "ok"},
    {"OtherUserEmptyJournal", Marker::OtherUser, false, "KXMismatchUserException"},
    {"OtherUserFullJournal", Marker::OtherUser, true, "KXMismatchUserException"},
    // No user to compare with: the settings are not ready, and the shell offers the reset itself.
    {"NoJsonEmptyJournal", Marker::NoJson, false, "RVInvalidArgumentException"},
};

class RuntimeMarkerMismatch : public RuntimeTest, public ::testing::WithParamInterface<MismatchCase> {
protected:
    // Needs the runtime to exist already, because the uuid is read from its journal. The raw
    // strings close around that value: the pieces join to "uuid":"<journal uuid>"} in the written
    // text.
    void writeMarkerOf(Marker kind) {
        const std::string uuid = journalUuid();
        switch (kind) {
        case Marker::Missing:
            break;
        case Marker::EmptyUser:
            writeMarker(R"({"stamp":1,"tag":"kestrix","user":"","uuid":")" + uuid + R"("})");
            break;
        case Marker::OtherUuid:
            writeMarker(R"({"stamp":1,"tag":"kestrix","user":"alice@x.org","uuid":"another"})");
            break;
        case Marker::NoUuid:
            writeMarker(R"({"stamp":1,"tag":"kestrix","user":"alice@x.org"})");
            break;
        case Marker::Same:
            writeMarker(R"({"stamp":1,"tag":"kestrix","user":"alice@x.org","uuid":")" + uuid + R"("})");
            break;
        case Marker::OtherUser:
            writeMarker(R"({"stamp":1,"tag":"kestrix","user":"bob@x.org","uuid":")" + uuid + R"("})");
            break;
        case Marker::NoJson:
            writeMarker("kestrix");
            break;
        }
    }
};

TEST_P(RuntimeMarkerMismatch, LoginOutcome) {
    const MismatchCase& row = GetParam();
    reachable = false;  // nothing runs: the outcome is the login's alone
    makeRuntime();
    if (row.journalFull)
        putRow("a.txt");
    writeMarkerOf(row.marker);
    // Kept to show further down that a refused login does not touch the marker.
    const std::string before = readMarker(syncRoot);

    std::string outcome = "ok";
    brindle::test::StdoutCapture capture;
    try {
        runtime->login(true);
    } catch (const rv::RVException& e) {
        outcome = e.getClassName();
    }
    // The capture ends before the first expectation, because GoogleTest prints failures to stdout
    // and they would be swallowed with the log.
    const std::string log = capture.finish();
    EXPECT_EQ(outcome, row.outcome);
    // Works in both directions: the message must appear for a user mismatch and must be absent for
    // any other outcome.
    EXPECT_EQ(log.find("Sync dir does not belong to the current user.\n") != std::string::npos,
              outcome == "KXMismatchUserException")
        << log;
    if (outcome != "ok") {
        EXPECT_FALSE(runtime->isLoggedIn());
        EXPECT_EQ(readMarker(syncRoot), before) << "a refused login leaves the marker";
        // A refusal leaves the journal alone too: a row put there before is still present, and an
        // empty journal stays empty.
        EXPECT_EQ(runtime->context()->files()->isEmpty(), !row.journalFull);
        return;
    }
    EXPECT_TRUE(runtime->isLoggedIn());
    // A login that succeeds leaves a marker with the current user and the journal's uuid, also
    // where there was none before or where it named another uuid.
    const std::string marker = readMarker(syncRoot);
    EXPECT_NE(marker.find(R"("user":"alice@x.org")"), std::string::npos) << marker;
    EXPECT_NE(marker.find(R"("uuid":")" + journalUuid() + "\""), std::string::npos) << marker;
    EXPECT_TRUE(stdfs::is_directory(syncRoot + ".kestrix.cache"));
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeMarkerMismatch, ::testing::ValuesIn(kMismatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, MergeAfterMismatchDeletesNothing) {
    makeRuntime();
    brindle::test::writeText(dir.path() / "sync" / "local.txt", "mine");
    serverModule->server().put("remote.txt", "theirs", "", true);
    // This row is the danger: a file on record but absent from the server can look as if it had
    // been deleted there. The row for gone.txt matches nothing on either side.
    putRow("local.txt");
    putRow("gone.txt");
    writeMarker(R"({"stamp":1,"tag":"kestrix","user":"alice@x.org","uuid":"another"})");
    EXPECT_THROW(runtime->login(true), KXMismatchUUIDException);

    // The shell's merge: a fresh journal, then login again.
    const std::string oldUuid = journalUuid();
    runtime->resetSyncState();
    EXPECT_TRUE(runtime->context()->files()->isEmpty());
    EXPECT_NE(journalUuid(), oldUuid);
    loginAndRun();
    // Only a finished full diff has had its chance to delete something, so the checks below wait
    // for its end.
    ASSERT_TRUE(listener->waitForCount("progressEnd", 1));
    EXPECT_TRUE(serverModule->server().exists("remote.txt"));
    EXPECT_TRUE(stdfs::exists(dir.path() / "sync" / "local.txt"));
    EXPECT_EQ(listener->count("itemDeleted"), 0u);
    EXPECT_NE(readMarker(syncRoot).find(journalUuid()), std::string::npos);
}

TEST_F(RuntimeTest, MarkerRemovedWhileRunningStopsTheNextPass) {
    makeRuntime();
    brindle::test::writeText(dir.path() / "sync" / "local.txt", "mine");
    serverModule->server().put("remote.txt", "theirs", "", true);
    loginAndRun();
    // The first pass has to end while the marker is still there, so that the stop can be put down
    // to its removal.
    ASSERT_TRUE(listener->waitForCount("progressEnd", 1));
    stdfs::remove(syncRoot + ".kestrix");
    // Touches a known file to give the next pass something to do.
    runtime->context()->files()->updateMemdb(rv::fs::RVPath(""), "local.txt");
    ASSERT_TRUE(listener->waitForCount("quit", 1));
    EXPECT_TRUE(diffPool.load()->isStopping());
    // Both sides keep their files: the pass has to give up before it acts on what it finds in an
    // unmarked folder.
    EXPECT_TRUE(serverModule->server().exists("remote.txt"));
    EXPECT_TRUE(stdfs::exists(dir.path() / "sync" / "local.txt"));
    withDeadline([&] { runtime->stop(); });
}

// ---- account operations -----------------------------------------------------------------------

TEST_F(RuntimeTest, ResetSyncStateMakesAFolderOfAnotherUserOurs) {
    makeRuntime();
    writeMarker(R"({"stamp":1,"tag":"kestrix","user":"bob@x.org","uuid":"x"})");
    EXPECT_THROW(runtime->login(true), KXMismatchUserException);
    // Works without a login: the reset alone rewrites the marker with the configured user and the
    // journal's uuid, which is why the login below goes through.
    runtime->resetSyncState();
    const std::string marker = readMarker(syncRoot);
    EXPECT_NE(marker.find(R"("user":"alice@x.org")"), std::string::npos) << marker;
    EXPECT_NE(marker.find(journalUuid()), std::string::npos) << marker;
    EXPECT_NO_THROW(runtime->login(true));
}

TEST_F(RuntimeTest, ResetSyncStateWhileRunningPausesFirst) {
    makeRuntime();
    loginAndRun();
    putRow("a.txt");
    withDeadline([&] { runtime->resetSyncState(); });
    // The reset does not start the runtime again. Whoever calls it on a running one has to do that
    // afterwards.
    EXPECT_EQ(runtime->getState(), State::KXRuntimeStateSuspended);
    EXPECT_TRUE(runtime->context()->files()->isEmpty());
    EXPECT_FALSE(serverModule->running);
}

TEST_F(RuntimeTest, LogoutForgetsTheAccount) {
    makeRuntime();
    loginAndRun();
    putRow("a.txt");
    // Under a deadline because a logout of a running engine has to bring its threads to rest
    // first.
    withDeadline([&] { runtime->logout(); });
    EXPECT_EQ(listener->count("reboot"), 1u);
    EXPECT_TRUE(runtime->context()->files()->isEmpty());
    EXPECT_EQ(settingsText().find(kUser), std::string::npos);
    EXPECT_TRUE(stdfs::exists(syncRoot + ".kestrix")) << "the marker stays with the folder";
}

TEST_F(RuntimeTest, ResetAccountForgetsOnlyThePassword) {
    makeRuntime();
    loginAndRun();
    // The argument decides about the reboot event alone: with false the password goes quietly,
    // with true the listener is told.
    withDeadline([&] { runtime->resetAccountAndReload(false); });
    EXPECT_EQ(listener->count("reboot"), 0u);
    const std::string text = settingsText();
    // The key stays in the file with an empty value, and the user name is kept, so only the
    // password has to be entered again.
    EXPECT_NE(text.find("userPass=\n"), std::string::npos) << "[" << text << "]";
    EXPECT_NE(text.find(kUser), std::string::npos);
    runtime->resetAccountAndReload(true);
    EXPECT_EQ(listener->count("reboot"), 1u);
}

TEST_F(RuntimeTest, ClearStateSwallowsAMissingTable) {
    makeRuntime();
    runtime->login(true);
    putRow("a.txt");
    EXPECT_NO_THROW(runtime->clearState());
    EXPECT_TRUE(runtime->context()->files()->isEmpty());
}

// The ignore list and the account cache of the previous account go even where the folder-id
// table was never made (the server module never got that far).
TEST_F(RuntimeTest, ClearStateEmptiesEveryTableThatExists) {
    makeRuntime();
    const std::string database = appRoot + "kxmetadata.db";
    {
        // This session lives in a block of its own so that its connection is closed before
        // clearState writes to the same file.
        rv::db::RVDBSession raw(rv::db::RVDBSQLiteConnector::NAME, database, 0);
        raw << "CREATE TABLE IF NOT EXISTS path_ignore (path VARCHAR NOT NULL, PRIMARY KEY (path))" << rv::db::now;
        raw << "INSERT INTO path_ignore (path) VALUES ('Old/')" << rv::db::now;
        raw << "CREATE TABLE IF NOT EXISTS kx_cache (id VARCHAR, key VARCHAR, value VARCHAR, modified VARCHAR)" << rv::db::now;
        raw << "INSERT INTO kx_cache VALUES ('old@x.org', 'quota', '1;2', '')" << rv::db::now;
    }
    runtime->clearState();
    rv::db::RVDBSession raw(rv::db::RVDBSQLiteConnector::NAME, database, 0);
    // Starting at -1 keeps a query that stored nothing from passing for an empty table.
    int ignored = -1;
    raw << "SELECT COUNT(*) FROM path_ignore" << rv::db::test::into(ignored) << rv::db::now;
    EXPECT_EQ(ignored, 0);
    int cached = -1;
    raw << "SELECT COUNT(*) FROM kx_cache" << rv::db::test::into(cached) << rv::db::now;
    EXPECT_EQ(cached, 0);
}

TEST_F(RuntimeTest, ReloadSettingsTellsModulesOnlyWhenAskedAndReady) {
    makeRuntime();
    EXPECT_EQ(runtime->reloadSettings(false), 0);
    EXPECT_EQ(serverModule->settingsChanges, 0);
    EXPECT_EQ(runtime->reloadSettings(true), 0);
    EXPECT_EQ(serverModule->settingsChanges, 1);
    SettingsText incomplete;
    // Without a user the settings are not ready: the reload returns a code other than 0 and the
    // module is not told, although it was asked for. The count of changes goes 0, 1 and stays at
    // 1.
    incomplete.user = "";
    writeSettings(incomplete);
    EXPECT_NE(runtime->reloadSettings(true), 0);
    EXPECT_EQ(serverModule->settingsChanges, 1);
}

// ---- restart ----------------------------------------------------------------------------------

TEST_F(RuntimeTest, DestroyedMidSyncAndBuiltAgainLosesNothing) {
    constexpr int kFiles = 150;
    stdfs::create_directories(dir.path() / "sync" / "docs");
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "docs/f" + std::to_string(i) + ".txt";
        // The two sets of names do not overlap, so 150 files have to go up and 150 have to come
        // down, and no conflict can arise between them.
        brindle::test::writeText(dir.path() / "sync" / name, "local " + std::to_string(i));
        serverModule->server().put("s" + std::to_string(i) + ".txt", "server " + std::to_string(i), "", true);
    }
    makeRuntime();
    runtime->login(true);
    ASSERT_TRUE(listener->waitForCount("runtimeStarted", 1));
    // Destroys the runtime as soon as it has started, while transfers may be in any stage.
    runtime = nullptr;  // mid full diff

    // Removes any progressEnd of the first runtime, which would otherwise end the wait below too
    // early.
    listener->clear();
    makeRuntime();
    loginAndRun();
    // Some 300 transfers: their time grows with the machine's load, so wait while they go on.
    ASSERT_TRUE(listener->waitForCountWhileBusy("progressEnd", 1));
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const std::string name = "docs/f" + std::to_string(i) + ".txt";
        EXPECT_EQ(brindle::test::readAll(dir.path() / "sync" / name), "local " + std::to_string(i));
        EXPECT_EQ(serverModule->server().content("s" + std::to_string(i) + ".txt"), "server " + std::to_string(i));
        KXFile stored;
        // The journal must know each local file, no matter which of the two runs recorded it. The
        // content checks above show that neither side was cut short or overwritten by the
        // interruption.
        EXPECT_TRUE(runtime->context()->files()->tryGetRecord(KXFile{rv::fs::RVPath(name)}, stored));
    }
}

}  // namespace
}  // namespace kx::test
