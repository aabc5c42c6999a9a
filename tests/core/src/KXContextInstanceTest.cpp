#include "core/src/KXContextInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/src/KXQueueCounter.h"
#include "corelib/RVException.h"
#include "tests/corelib/db/DbTestSupport.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ScriptedExecutor.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

namespace kx {
namespace {

using rv::fs::RVPath;
using brindle::test::waitFor;
using OutputCommand = rv::RVAutoPtr<cmd::KXICommand>;
using InputCommand = rv::RVAutoPtr<cmd::KXILocalCommand>;
using Token = cmd::KXCancellationToken;

using ServerScripted = brindle::test::ServerScriptedExecutor;
using LocalScripted = brindle::test::ScriptedExecutor<cmd::KXILocalCommandVisitor>;

template <class C>
C fileCommand(const std::string& path, size_t bytes) {
    return C(new cmd::KXCCreateFile(KXFile(RVPath(path)),
                                    new brindle::test::MemoryInputStream(std::string(bytes, 'x'))));
}
template <class C>
C dirCommand(const std::string& path) {
    return C(new cmd::KXCCreateDir(KXFile(RVPath(path))));
}

class KXContextInstanceTest : public rv::db::test::DbTest {};

TEST_F(KXContextInstanceTest, OwnsJournalAndIgnoreListOfItsFolder) {
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "filecache.db"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kxmetadata.db"));
    EXPECT_EQ(context->getWritablePath(), RVPath(dir.str()));
    ASSERT_NE(context->files(), nullptr);
    EXPECT_EQ(context->files(), context->files());
    EXPECT_EQ(context->files()->useCount(), 1);
    EXPECT_EQ(context->getBlacklist(), context->getBlacklist());
}

TEST_F(KXContextInstanceTest, FixedPatternsAreIgnored) {
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    const auto blacklist = context->getBlacklist();
    for (const char* blocked : {".kestrix.cache/part", "x/desktop.ini", "x/Icon\r", ".kestrix", "y/.DS_Store"})
        EXPECT_TRUE(blacklist->isBlocked(RVPath(blocked), "__self__")) << blocked;
    for (const char* kept : {"Icon", "x/.kestrix.cache/part", "notes.txt"})
        EXPECT_FALSE(blacklist->isBlocked(RVPath(kept), "__self__")) << kept;
    EXPECT_TRUE(blacklist->patterns().empty()) << "fixed patterns are not stored";
}

TEST_F(KXContextInstanceTest, UnopenableFolderThrows) {
    EXPECT_THROW(KXContextInstance{RVPath(dir.str() + "missing/")}, rv::RVException);
}

// A context with both counters installed and an executor on each queue, as the runtime sets it up.
class RunningContextTest : public rv::db::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        context = new KXContextInstance(RVPath(dir.str()));
        context->outputQueue().listener = outputCounter;
        context->inputQueue().listener = inputCounter;
        context->outputQueue().registerVisitor("", server);
        context->inputQueue().registerVisitor("", local);
        context->setNotificationListener(listener);
    }
    void TearDown() override {
        if (context)
            context->forceStopAndClear();
        context = nullptr;
    }

    rv::RVAutoPtr<KXContextInstance> context;
    rv::RVAutoPtr<KXQueueCounter<KXOutputQueue>> outputCounter{new KXQueueCounter<KXOutputQueue>};
    rv::RVAutoPtr<KXQueueCounter<KXInputQueue>> inputCounter{new KXQueueCounter<KXInputQueue>};
    rv::RVAutoPtr<ServerScripted> server{new ServerScripted};
    rv::RVAutoPtr<LocalScripted> local{new LocalScripted};
    rv::RVAutoPtr<brindle::test::RecordingListener> listener{new brindle::test::RecordingListener};
};

TEST_F(KXContextInstanceTest, CacheFileNames) {
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    EXPECT_EQ(context->getCacheDir(), RVPath::temp()) << "the temporary folder until the sync folder is known";
    context->setCacheDir(RVPath(dir.str() + "sync/.kestrix.cache"));
    EXPECT_EQ(context->getCacheDir().toString(), dir.str() + "sync/.kestrix.cache/");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sync")) << "nothing is created";

    const std::regex upperHex("[0-9A-F]{64}");
    for (const char* name : {"Docs/a.txt", "", "../../etc/passwd", "a/b/c/", "\xff\xfe"}) {
        SCOPED_TRACE(name);
        const RVPath file = context->getCacheDir(name);
        EXPECT_TRUE(std::regex_match(file.getFileName(), upperHex)) << file.getFileName();
        RVPath folder = file;
        folder.setFileName("");
        EXPECT_EQ(folder, context->getCacheDir()) << "directly inside the cache folder";
        EXPECT_EQ(context->getCacheDir(name), file);
    }
    EXPECT_EQ(context->getCacheDir("abc").getFileName(),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_NE(context->getCacheDir("a"), context->getCacheDir("A"));
}

struct ProgressCase {
    const char* name;
    // Bytes of the output and input batches, bytes done of each, commands left queued on each.
    uint64_t outTotal, outDone, inTotal, inDone;
    size_t outQueued, inQueued;
    double uploadSpeed, downloadSpeed;
    double progress;
    uint64_t remaining;
};

class ContextProgressTest : public RunningContextTest, public testing::WithParamInterface<ProgressCase> {};

// Drives a counter to a batch of `total` bytes with `done` of them ended, in 1 KiB commands.
template <class Counter, class C>
void drive(Counter& counter, uint64_t total, uint64_t done) {
    for (uint64_t bytes = 0; bytes < total; bytes += 1024) {
        C command = fileCommand<C>("x", 1024);
        counter.onScheduled(command);
        if (bytes < done) {
            counter.onStartProcessing(command);
            counter.onEndProcessing(command);
        }
    }
}

TEST_P(ContextProgressTest, ProgressAndRemainingTime) {
    const ProgressCase& c = GetParam();
    drive<KXQueueCounter<KXOutputQueue>, OutputCommand>(*outputCounter, c.outTotal, c.outDone);
    drive<KXQueueCounter<KXInputQueue>, InputCommand>(*inputCounter, c.inTotal, c.inDone);
    // Queued while no worker runs; the queue's own offers are not counted again here.
    for (size_t i = 0; i < c.outQueued; ++i)
        context->outputQueue().queue.items.push_back(dirCommand<OutputCommand>("q/"));
    for (size_t i = 0; i < c.inQueued; ++i)
        context->inputQueue().queue.items.push_back(dirCommand<InputCommand>("q/"));
    EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), c.progress);
    EXPECT_EQ(context->getQueueProcessingRemainTime(c.uploadSpeed, c.downloadSpeed), c.remaining);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContextProgressTest,
    testing::Values(ProgressCase{"NothingScheduled", 0, 0, 0, 0, 0, 0, 10, 10, 1.0, 0},
                    ProgressCase{"OnlyDownloads", 0, 0, 4096, 1024, 0, 0, 0, 1, 0.25, 3},
                    ProgressCase{"OnlyUploads", 8192, 2048, 0, 0, 0, 0, 2, 0, 0.25, 3},
                    ProgressCase{"BothHalved", 4096, 4096, 4096, 0, 0, 0, 0, 0, 0.5, 0},
                    ProgressCase{"NoUploadSpeedCountsCommands", 4096, 0, 0, 0, 3, 0, 0, 100, 0.0, 3},
                    ProgressCase{"LargerPartWins", 10240, 0, 2048, 0, 1, 4, 1, 1, 0.0, 11},
                    ProgressCase{"QueuedCommandsAddASecondEach", 0, 0, 2048, 0, 0, 2, 0, 1, 0.0, 4}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

TEST_F(RunningContextTest, PauseWithWorkQueuedThenIdleIsComplete) {
    std::atomic<bool> running{false};
    server->script("big.bin", [&](const KXFile&, Token token) {
        running = true;
        ASSERT_TRUE(waitFor([&] { return token->isCancellationRequested(); }));
        token->throwIfCancellationRequested();
    });
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(fileCommand<OutputCommand>("big.bin", 8192)));
    ASSERT_TRUE(context->outputQueue().queueCommand(fileCommand<OutputCommand>("next.bin", 4096)));
    ASSERT_TRUE(context->inputQueue().queueCommand(dirCommand<InputCommand>("d/")));
    ASSERT_TRUE(waitFor([&] { return running.load(); }));
    ASSERT_TRUE(waitFor([&] { return local->doneCount() == 1; }));
    context->forceStopAndClear();  // the pause

    context->start();  // the resume, with nothing left to do
    EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), 1.0);
    EXPECT_EQ(context->getQueueProcessingRemainTime(100, 100), 0u);
    EXPECT_EQ(outputCounter->getScheduled(), 0);
    context->resetQueueProcessingProgress();
    EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), 1.0);
}

// The tray reads the progress on its own thread while the diff thread offers commands and the
// workers run them: every read is a fraction of one batch, never below 0 or above 1.
TEST_F(RunningContextTest, ProgressReadWhileCommandsAreOfferedStaysAFraction) {
    constexpr int kOffers = 2000;
    constexpr int kMinimumReads = 20000;
    context->start();
    std::atomic<bool> offering{true};
    std::atomic<int> reads{0};
    std::thread offerer([&] {
        for (int i = 0; i < kOffers || reads < kMinimumReads; ++i) {
            const std::string path = "f" + std::to_string(i % 50);
            if (!context->outputQueue().queueCommand(fileCommand<OutputCommand>(path, 1024 + i % 7 * 512)) ||
                !context->inputQueue().queueCommand(fileCommand<InputCommand>(path, 2048)))
                break;
            if (i % 100 == 0)
                context->resetQueueProcessingProgress();
        }
        offering = false;
    });
    double lowest = 1.0;
    double highest = 0.0;
    while (offering) {
        const double progress = context->getQueueProcessingProgress();
        lowest = std::min(lowest, progress);
        highest = std::max(highest, progress);
        ++reads;
    }
    offerer.join();
    context->wait();
    EXPECT_GE(lowest, 0.0) << "over " << reads << " reads";
    EXPECT_LE(highest, 1.0) << "over " << reads << " reads";
}

TEST_F(RunningContextTest, AuthenticationFailureReachesTheLinkedHandler) {
    rv::RVThreadException runtimeRelay;
    std::vector<std::string> handled;
    std::mutex handledMutex;
    runtimeRelay.handler = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const KXAuthenticationException& auth) {
            std::lock_guard<std::mutex> lock(handledMutex);
            handled.push_back(auth.message());
        } catch (...) {
            std::lock_guard<std::mutex> lock(handledMutex);
            handled.push_back("other");
        }
    };
    runtimeRelay.link(context->exceptionRelay);
    server->script("a.txt", [](const KXFile&, Token) { throw KXAuthenticationException("refused", 3); });
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(fileCommand<OutputCommand>("a.txt", 10)));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(handledMutex);
        return !handled.empty();
    }));
    std::lock_guard<std::mutex> lock(handledMutex);
    EXPECT_EQ(handled, std::vector<std::string>{"KXAuthenticationException[3]: refused"});
}

TEST_F(RunningContextTest, StopsFromAWorkerThreadThrow) {
    std::vector<std::string> failures;
    local->script("d/", [&](const KXFile&, Token) {
        for (const auto& call : std::vector<std::function<void()>>{[&] { context->forceStopAndClear(); },
                                                                   [&] { context->wait(); },
                                                                   [&] { context->destroy(); }}) {
            try {
                call();
                failures.push_back("returned");
            } catch (const rv::RVException& e) {
                failures.push_back(e.what());
            }
        }
    });
    context->start();
    ASSERT_TRUE(context->inputQueue().queueCommand(dirCommand<InputCommand>("d/")));
    context->wait();
    EXPECT_EQ(failures, (std::vector<std::string>{"forceStopAndClear called on a queue's worker thread",
                                                  "wait called on a queue's worker thread",
                                                  "destroy called on a queue's worker thread"}));
    EXPECT_EQ(local->doneCount(), 1u);
}

TEST_F(RunningContextTest, ForcedStopTwiceAndRestart) {
    context->start();
    context->forceStopAndClear();
    context->forceStopAndClear();
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(dirCommand<OutputCommand>("d/")));
    context->wait();
    EXPECT_EQ(server->doneCount(), 1u);
}

TEST_F(RunningContextTest, DestroyWithAnExtraQueueReferenceLogsAndGoesOn) {
    KXOutputQueue* queue = &context->outputQueue();
    queue->addRef();
    rv::RVAutoPtr<KXOutputQueue> extra(queue);
    context->start();
    ASSERT_TRUE(context->outputQueue().queueCommand(dirCommand<OutputCommand>("d/")));
    brindle::test::StdoutCapture out;
    context->destroy();
    const std::string log = out.finish();
    EXPECT_NE(log.find("Not last instance of outputComandsQueue _outputComandsQueue->getReferenceCount() != 1 -> 2"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Not last instance of inputComandsQueue"), std::string::npos);
    EXPECT_EQ(server->doneCount(), 1u) << "queued work ran before the queue went";
    EXPECT_TRUE(extra->terminated);
    context = nullptr;
}

}  // namespace
}  // namespace kx
