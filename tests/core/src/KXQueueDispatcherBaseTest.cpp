#include "core/src/KXQueueDispatcherBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/src/KXQueueCounter.h"
#include "core/src/common/KXCommandVisitor.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/ScriptedExecutor.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

namespace kx {
namespace {

using Command = rv::RVAutoPtr<cmd::KXICommand>;
using Queue = KXQueueDispatcherBase<Command, cmd::KXICommandVisitor>;
using Token = cmd::KXCancellationToken;
using brindle::test::waitFor;

// Also reports half of a created file's progress, which the queue hands to its listener.
class ScriptedVisitor : public brindle::test::ServerScriptedExecutor {
public:
    using brindle::test::ServerScriptedExecutor::process;
    void process(const cmd::KXCCreateFile& c, Token t) override {
        emitProgress(c, 0.5);
        run(c.file, t);
    }
};

// Records the listener calls as "call:path".
class RecordingStateListener : public KXQueueDispatcherStateListener<Command> {
public:
    void onScheduled(Command& c) override { add("scheduled", c); }
    void onStartProcessing(Command& c) override { add("start", c); }
    void onUpdateProcessing(Command& c, double) override { add("update", c); }
    void onEndProcessing(Command& c) override { add("end", c); }
    void onException(Command& c) override { add("exception", c); }
    void onReleased(Command& c, bool started) override {
        add("released", c);
        if (started)
            add("releasedAfterStart", c);
    }
    uint64_t getRemainTime() const override { return 0; }
    int32_t getScheduled() const override { return 0; }
    double getSize() const override { return 0; }
    double getTotalSize() const override { return 0; }
    void resetTotalSize() override {}

    size_t count(const std::string& call) const {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const std::string& c : calls)
            n += c.rfind(call + ":", 0) == 0 ? 1 : 0;
        return n;
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    void add(const char* call, Command& c) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::string(call) + ":" + c->getRecord()->path);
    }
    mutable std::mutex mutex;
    std::vector<std::string> calls;
};

Command dirCommand(const std::string& path) { return Command(new cmd::KXCCreateDir(KXFile(rv::fs::RVPath(path)))); }

Command fileCommand(const std::string& path, size_t bytes) {
    return Command(new cmd::KXCCreateFile(KXFile(rv::fs::RVPath(path)),
                                          new brindle::test::MemoryInputStream(std::string(bytes, 'x'))));
}

class QueueTest : public testing::Test {
protected:
    QueueTest() {
        queue->registerVisitor("", visitor);
        queue->listener = listener;
        queue->exceptionRelay.handler = [this](std::exception_ptr e) {
            std::lock_guard<std::mutex> lock(relayMutex);
            relayed.push_back(e);
        };
        queue->outcomeHandler = [this](Command& c, bool failed) {
            std::lock_guard<std::mutex> lock(relayMutex);
            outcomes.push_back((failed ? "failed:" : "ok:") + c->getRecord()->path);
        };
    }
    ~QueueTest() override { queue->forceStop(); }

    size_t relayCount() {
        std::lock_guard<std::mutex> lock(relayMutex);
        return relayed.size();
    }

    rv::RVAutoPtr<Queue> queue{new Queue};
    rv::RVAutoPtr<ScriptedVisitor> visitor{new ScriptedVisitor};
    rv::RVAutoPtr<RecordingStateListener> listener{new RecordingStateListener};
    std::mutex relayMutex;
    std::vector<std::exception_ptr> relayed;
    std::vector<std::string> outcomes;
};

// ---- The failure table ----

enum class Failure { Cancel, Auth, Acl, Server, Storage, Timeout, Network, Standard, NoExecutor };

struct FailureCase {
    const char* name;
    Failure failure;
    std::vector<std::string> executed;  // commands run to their end, in order
    size_t refused;
    size_t relayedCount;
    size_t exceptions;  // onException calls
    size_t released;    // onReleased calls
    bool workerEndedItself;
};

void throwFailure(Failure failure) {
    switch (failure) {
        case Failure::Cancel:
            throw rv::RVOperationCanceledException("Operation canceled", 0);
        case Failure::Auth:
            throw KXAuthenticationException("refused", 3);
        case Failure::Acl:
            throw KXACLException(0);
        case Failure::Server:
            throw KXException("server", 1);
        case Failure::Storage:
            throw rv::RVOutOfStorageException("full", 2);
        case Failure::Timeout:
            throw KXTimeoutException("timeout", 6);
        case Failure::Network:
            throw KXNetworkException("network", 2);
        case Failure::Standard:
            throw std::runtime_error("standard");
        case Failure::NoExecutor:
            break;
    }
}

class FailureTableTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTableTest, ClassDecidesWhatHappens) {
    const FailureCase& c = GetParam();
    rv::RVAutoPtr<Queue> queue(new Queue);
    rv::RVAutoPtr<ScriptedVisitor> visitor(new ScriptedVisitor);
    rv::RVAutoPtr<RecordingStateListener> listener(new RecordingStateListener);
    std::atomic<int> relayed{0};
    std::atomic<int> failedOutcomes{0};
    if (c.failure != Failure::NoExecutor)
        queue->registerVisitor("", visitor);
    queue->listener = listener;
    queue->exceptionRelay.handler = [&relayed](std::exception_ptr) { ++relayed; };
    queue->outcomeHandler = [&failedOutcomes](Command&, bool failed) { failedOutcomes += failed ? 1 : 0; };

    std::atomic<bool> thrown{false};
    visitor->script("A/", [&](const KXFile&, Token) {
        if (!thrown.exchange(true))
            throwFailure(c.failure);
    });
    for (const char* path : {"A/", "B/", "C/"})
        ASSERT_TRUE(queue->queueCommand(dirCommand(path)));

    brindle::test::StdoutCapture out;
    queue->run();
    queue->emptyAndStop();
    const std::string log = out.finish();

    EXPECT_EQ(visitor->done(), c.executed);
    EXPECT_EQ(queue->takeRefusedCommands().size(), c.refused);
    EXPECT_EQ(static_cast<size_t>(relayed), c.relayedCount);
    EXPECT_EQ(listener->count("exception"), c.exceptions);
    EXPECT_EQ(listener->count("released"), c.released);
    EXPECT_EQ(static_cast<size_t>(failedOutcomes), c.exceptions) << "every dropped failure is retried";
    EXPECT_EQ(queue->size(), 0u);
    // Every offered command is settled exactly once.
    EXPECT_EQ(listener->count("scheduled"),
              listener->count("end") + listener->count("exception") + listener->count("released"));
    const bool takenOff = c.failure == Failure::Auth || c.failure == Failure::Storage || c.failure == Failure::Acl;
    EXPECT_EQ(listener->count("releasedAfterStart"), takenOff ? 1u : 0u);
    if (c.workerEndedItself) {
        EXPECT_EQ(listener->count("start"), 1u) << "nothing runs behind a fatal failure";
    }
    if (c.failure == Failure::NoExecutor) {
        EXPECT_NE(log.find("Unknown exception: map::at!"), std::string::npos) << log;
    }
    if (c.failure == Failure::Cancel) {
        EXPECT_NE(log.find("Processing canceled"), std::string::npos);
    }
}

const std::vector<std::string> kAll = {"A/", "B/", "C/"};
const std::vector<std::string> kRest = {"B/", "C/"};

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureTableTest,
    testing::Values(
        // A cancelled command stays first and runs again; it is not a failure.
        FailureCase{"Cancel", Failure::Cancel, kAll, 0, 0, 0, 0, false},
        FailureCase{"Authentication", Failure::Auth, {}, 0, 1, 0, 3, true},
        FailureCase{"AccessList", Failure::Acl, kRest, 1, 0, 0, 1, false},
        FailureCase{"OtherServerFailure", Failure::Server, kRest, 0, 0, 1, 0, false},
        FailureCase{"OutOfStorage", Failure::Storage, {}, 0, 1, 0, 3, true},
        FailureCase{"ServerTimeout", Failure::Timeout, kRest, 0, 0, 1, 0, false},
        FailureCase{"ServerNetwork", Failure::Network, kRest, 0, 0, 1, 0, false},
        FailureCase{"StandardException", Failure::Standard, kRest, 0, 0, 1, 0, false},
        FailureCase{"NoExecutor", Failure::NoExecutor, {}, 0, 0, 3, 0, false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(QueueTest, CancelledCommandStaysFirstAndRunsAgain) {
    std::atomic<int> attempts{0};
    visitor->script("A/", [&](const KXFile&, Token) {
        if (++attempts == 1)
            throw rv::RVOperationCanceledException("Operation canceled", 0);
    });
    ASSERT_TRUE(queue->queueCommand(dirCommand("A/")));
    ASSERT_TRUE(queue->queueCommand(dirCommand("B/")));
    queue->run();
    queue->emptyAndStop();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(visitor->done(), (std::vector<std::string>{"A/", "B/"}));
    // The first attempt is reported as ended, the second run is offered again before it starts.
    EXPECT_EQ(listener->all(), (std::vector<std::string>{"scheduled:A/", "scheduled:B/", "start:A/", "end:A/",
                                                         "scheduled:A/", "start:A/", "end:A/", "start:B/",
                                                         "end:B/"}));
    EXPECT_EQ(listener->count("exception"), 0u);
}

TEST_F(QueueTest, OfferingRules) {
    // Closed but not stopping: counted and dropped.
    queue->queue.close();
    EXPECT_TRUE(queue->queueCommand(dirCommand("dropped/")));
    EXPECT_EQ(queue->size(), 0u);
    EXPECT_EQ(listener->all(), (std::vector<std::string>{"scheduled:dropped/", "released:dropped/"}));
    // Stopping: refused without a call.
    queue->stopping = true;
    EXPECT_FALSE(queue->queueCommand(dirCommand("refused/")));
    EXPECT_EQ(listener->all().size(), 2u);
    // pop on an empty queue and a second clear do nothing.
    queue->queue.pop();
    EXPECT_TRUE(queue->queue.stop(true).empty());
    EXPECT_TRUE(queue->queue.stop(true).empty());
}

// ---- Visitors ----

TEST_F(QueueTest, UnregisteringDropsOnlyItsOwnVisitor) {
    rv::RVAutoPtr<ScriptedVisitor> other(new ScriptedVisitor);
    const int32_t registered = visitor->useCount();
    // A second registration under the same name keeps the first.
    queue->registerVisitor("", other);
    EXPECT_EQ(other->useCount(), 1);
    EXPECT_FALSE(queue->unregisterVisitor("", other.get())) << "another module's executor stays";
    EXPECT_FALSE(queue->unregisterVisitor("elsewhere", visitor.get()));
    EXPECT_EQ(visitor->useCount(), registered);

    ASSERT_TRUE(queue->queueCommand(dirCommand("A/")));
    queue->run();
    ASSERT_TRUE(waitFor([&] { return visitor->done().size() == 1; }));

    EXPECT_TRUE(queue->unregisterVisitor("", visitor.get()));
    EXPECT_EQ(visitor->useCount(), registered - 1) << "the queue's reference is released";
    EXPECT_FALSE(queue->unregisterVisitor("", visitor.get()));

    // Nothing runs through the removed visitor any more.
    ASSERT_TRUE(queue->queueCommand(dirCommand("B/")));
    queue->emptyAndStop();
    EXPECT_EQ(visitor->done(), (std::vector<std::string>{"A/"}));
    EXPECT_EQ(listener->count("exception"), 1u);
}

// ---- Stops ----

TEST_F(QueueTest, GracefulStopRunsWhatIsQueuedAndRefusesNewWork) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    visitor->script("A/", [&](const KXFile&, Token) {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [&] { return open; });
    });
    for (const char* path : {"A/", "B/", "C/"})
        ASSERT_TRUE(queue->queueCommand(dirCommand(path)));
    queue->run();
    ASSERT_TRUE(waitFor([&] { return listener->count("start") == 1; }));

    std::thread stopper([&] { queue->emptyAndStop(); });
    ASSERT_TRUE(waitFor([&] { return queue->stopping.load(); }));
    EXPECT_FALSE(queue->queueCommand(dirCommand("late/")));
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    stopper.join();
    EXPECT_EQ(visitor->done(), kAll);
    EXPECT_TRUE(queue->terminated);
    EXPECT_EQ(listener->count("scheduled"), 3u);
}

TEST_F(QueueTest, ForcedStopWhileWaiting) {
    brindle::test::StdoutCapture out;
    queue->run();
    ASSERT_TRUE(waitFor([&] { return queue->queue.waiters.load() == 1; }));
    queue->forceStop();
    const std::string log = out.finish();
    EXPECT_NE(log.find("ProcessThread: Process thread total"), std::string::npos);
    EXPECT_NE(log.find("-> force"), std::string::npos) << log;
    EXPECT_EQ(log.find("Start after"), std::string::npos);
    EXPECT_TRUE(visitor->done().empty());
    // Forced again without a new start: nothing happens.
    queue->forceStop();
}

TEST_F(QueueTest, ForcedStopMidCommandCancelsItsToken) {
    rv::RVAutoPtr<KXQueueCounter<Queue>> counter(new KXQueueCounter<Queue>);
    queue->listener = counter;
    Token seen;
    std::atomic<bool> running{false};
    visitor->script("big.bin", [&](const KXFile&, Token token) {
        seen = token;
        running = true;
        if (!waitFor([&] { return token->isCancellationRequested(); }))
            return;
        token->throwIfCancellationRequested();
    });
    ASSERT_TRUE(queue->queueCommand(fileCommand("big.bin", 4096)));
    ASSERT_TRUE(queue->queueCommand(dirCommand("behind/")));
    queue->run();
    ASSERT_TRUE(waitFor([&] { return running.load(); }));
    queue->forceStop();

    EXPECT_TRUE(visitor->done().empty());
    EXPECT_EQ(queue->size(), 0u);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->isCancellationRequested());
    EXPECT_EQ(counter->getActions("ud").processed, 1) << "a cancelled command ended, it did not fail";
    EXPECT_EQ(counter->getActions("ud").failed, 0);
    EXPECT_EQ(counter->getSize(), 0.0) << "nothing is left to do after the clear";

    // A new run re-arms the queue; the old token stays cancelled.
    Token fresh;
    visitor->script("again.bin", [&](const KXFile&, Token token) { fresh = token; });
    queue->run();
    ASSERT_TRUE(queue->queueCommand(fileCommand("again.bin", 10)));
    queue->emptyAndStop();
    EXPECT_TRUE(seen->isCancellationRequested());
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->isCancellationRequested());
}

TEST_F(QueueTest, SelfStopThenNewStart) {
    std::atomic<int> attempts{0};
    visitor->script("A/", [&](const KXFile&, Token) {
        if (++attempts == 1)
            throw rv::RVOutOfStorageException("full", 2);
    });
    ASSERT_TRUE(queue->queueCommand(dirCommand("A/")));
    queue->run();
    ASSERT_TRUE(waitFor([&] { return relayCount() == 1; }));
    ASSERT_TRUE(waitFor([&] { return queue->terminated.load(); }));
    // What a handler that pauses and a user who resumes do: the forced stop leaves the ended queue
    // alone, and the next start must collect its finished worker instead of ending the process.
    queue->forceStop();
    queue->run();
    ASSERT_TRUE(queue->queueCommand(dirCommand("A/")));
    queue->emptyAndStop();
    EXPECT_EQ(visitor->done(), std::vector<std::string>{"A/"});

    // The same without the forced stop in between.
    attempts = 0;
    queue->run();
    ASSERT_TRUE(queue->queueCommand(dirCommand("A/")));
    ASSERT_TRUE(waitFor([&] { return relayCount() == 2; }));
    ASSERT_TRUE(waitFor([&] { return queue->terminated.load(); }));
    queue->run();
    ASSERT_TRUE(queue->queueCommand(dirCommand("A/")));
    queue->emptyAndStop();
    EXPECT_EQ(visitor->done(), (std::vector<std::string>{"A/", "A/"}));
}

TEST_F(QueueTest, StopsFromTheWorkerThreadFailLoudly) {
    std::vector<std::string> failures;
    visitor->script("A/", [&](const KXFile&, Token) {
        for (const auto& call : std::vector<std::function<void()>>{[&] { queue->forceStop(); },
                                                                   [&] { queue->emptyAndStop(); },
                                                                   [&] { queue->run(); }}) {
            try {
                call();
                failures.push_back("returned");
            } catch (const rv::RVException& e) {
                failures.push_back(e.what());
            }
        }
    });
    ASSERT_TRUE(queue->queueCommand(dirCommand("A/")));
    queue->run();
    queue->emptyAndStop();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "forceStopAndClear called on the queue's own worker thread");
    EXPECT_EQ(failures[1], "emptyAndStop called on the queue's own worker thread");
    EXPECT_EQ(failures[2], "run called on the queue's own worker thread");
    EXPECT_EQ(visitor->done(), std::vector<std::string>{"A/"});
}

TEST_F(QueueTest, ProgressReachesTheListenerThroughTheSlot) {
    ASSERT_TRUE(queue->queueCommand(fileCommand("f.bin", 100)));
    queue->run();
    queue->emptyAndStop();
    EXPECT_EQ(listener->all(),
              (std::vector<std::string>{"scheduled:f.bin", "start:f.bin", "update:f.bin", "end:f.bin"}));
    EXPECT_EQ(outcomes, std::vector<std::string>{"ok:f.bin"});
}

}  // namespace
}  // namespace kx
