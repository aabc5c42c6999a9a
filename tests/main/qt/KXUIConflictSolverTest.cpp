// The conflict question: a runtime thread asks through the bridge and waits while the GUI thread
// shows a modal box, which a timer answers as a person would; and the end of the program while a
// question is open, or about to open, which must not wait for an answer that never comes.
#include "main/qt/KXUIConflictSolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>


#include "tests/main/src/BridgeFixture.h"

namespace {

using brindle::test::BoxAnswerer;

constexpr char kQuit[] = "Quit Kestrix Brindle";
constexpr char kDownload[] = "No - Download from server.";
constexpr char kDelete[] = "Yes - Delete from server.";
// A solution the runtime sent, which only an answer replaces.
constexpr int32_t kSent = 7;

// What the runtime raised: two root folders, not in key order.
kx::KXConflictTable raised() {
    kx::KXConflictTable table;
    table["beta/"] = {kSent, "kept"};
    table["Alpha/"] = {kSent, ""};
    return table;
}

class KXUIConflictSolverTest : public brindle::test::BridgeFixture {
protected:
    // Asks on a runtime thread and serves the GUI thread until the answer is back (or the deadline
    // passed: the question is then closed, so the thread can end). -1: no answer in time.
    int ask(kx::KXConflictTable& table) {
        std::atomic<int> answer{-1};
        std::thread runtimeThread([&] {
            answer = bridge->solveConflict(table) ? 1 : 0;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                      Qt::QueuedConnection);
        });
        QTimer::singleShot(std::chrono::milliseconds(brindle::test::kBridgeDeadline), QCoreApplication::instance(),
                           [] { QCoreApplication::exit(1); });
        const int code = QCoreApplication::exec();
        if (code != 0)
            bridge->closeConflictQuestion();
        runtimeThread.join();
        return code == 0 ? answer.load() : -1;
    }

    void countSignals() {
        QObject::connect(bridge->conflictSolver(), &kx::ui::KXUIConflictSolver::solved, [this] { ++solved; });
        QObject::connect(bridge->conflictSolver(), &kx::ui::KXUIConflictSolver::cancel, [this] { ++cancelled; });
    }

    int solved = 0;
    int cancelled = 0;
};

struct AnswerCase {
    const char* name;
    const char* button;   // "" presses Return
    int32_t solution;     // every entry's afterwards
    int answer;           // what the bridge returns: 1 true, 0 false
    int solved;
    int cancelled;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

const AnswerCase kAnswerCases[] = {
    {"DefaultButtonDownloadsAgain", "", 3, 1, 1, 0},
    {"DownloadButton", kDownload, 3, 1, 1, 0},
    {"DeleteButtonDeletesOnTheServer", kDelete, 2, 1, 1, 0},
    {"QuitLeavesTheSolutions", kQuit, kSent, 0, 0, 1},
};

class KXUIConflictSolverAnswers : public KXUIConflictSolverTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(KXUIConflictSolverAnswers, AnswerReachesTheWaitingThread) {
    const AnswerCase& c = GetParam();
    countSignals();
    BoxAnswerer answerer(c.button);
    kx::KXConflictTable table = raised();
    EXPECT_EQ(ask(table), c.answer);

    ASSERT_EQ(answerer.seen.size(), 1u);
    const BoxAnswerer::Seen& box = answerer.seen.front();
    EXPECT_EQ(box.title, "Synchronize directory error");
    EXPECT_EQ(box.text, "You are going to delete root directories (2) from server.\n\nAlpha/\nbeta/\n\nAre you sure?");
    EXPECT_EQ(box.buttons, (std::vector<std::string>{kQuit, kDownload, kDelete}));
    EXPECT_EQ(box.defaultButton, kDownload);
    ASSERT_EQ(table.size(), 2u);
    for (const auto& entry : table)
        EXPECT_EQ(entry.second.solution, c.solution) << entry.first;
    EXPECT_EQ(table["beta/"].newName, "kept");
    EXPECT_EQ(solved, c.solved);
    EXPECT_EQ(cancelled, c.cancelled);
}

INSTANTIATE_TEST_SUITE_P(Buttons, KXUIConflictSolverAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Each question starts afresh: the answer of the last one is not taken for the next.
TEST_F(KXUIConflictSolverTest, EveryQuestionIsAskedAgain) {
    {
        BoxAnswerer answerer(kDelete);
        kx::KXConflictTable table = raised();
        EXPECT_EQ(ask(table), 1);
    }
    BoxAnswerer answerer(kQuit);
    kx::KXConflictTable table = raised();
    EXPECT_EQ(ask(table), 0);
    EXPECT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(table["Alpha/"].solution, kSent);
}

// The end of the run, as the runtime asks for it while its own question is open: the question
// closes as "Quit" would, the waiting thread resumes, and a question raised afterwards is answered
// false without a box, so the stop that follows never waits for a person.
struct EndCase {
    const char* name;
    std::function<void(KXQtNotification&)> end;  // on another runtime thread
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

const EndCase kEndCases[] = {
    {"Exit", [](KXQtNotification& b) { b.exit(); }},
    {"Reboot", [](KXQtNotification& b) { b.reboot(); }},
    {"Quit", [](KXQtNotification& b) { b.quit("Version conflict", "Please run the current application version"); }},
};

class KXUIConflictSolverEnd : public KXUIConflictSolverTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(KXUIConflictSolverEnd, OpenQuestionClosesAndLaterOnesAreNotAsked) {
    countSignals();
    std::atomic<int> answer{-1};
    kx::KXConflictTable table = raised();
    std::thread asking([&] { answer = bridge->solveConflict(table) ? 1 : 0; });
    std::thread ending;
    // Nobody answers; once the box is open the runtime ends the run.
    BoxAnswerer watcher("no such button");
    QTimer open;
    QObject::connect(&open, &QTimer::timeout, [&] {
        if (watcher.seen.empty() || ending.joinable())
            return;
        ending = std::thread([&] { GetParam().end(*bridge); });
    });
    open.start(20);
    QTimer::singleShot(std::chrono::milliseconds(brindle::test::kBridgeDeadline), QCoreApplication::instance(),
                       [] { QCoreApplication::exit(1); });
    const int code = QCoreApplication::exec();
    EXPECT_NE(code, 1) << "the run did not end by the deadline";
    open.stop();
    if (ending.joinable())
        ending.join();
    // A question raised after the end, while the GUI thread still serves events.
    std::atomic<int> later{-1};
    kx::KXConflictTable laterTable = raised();
    std::thread askingLater([&] { later = bridge->solveConflict(laterTable) ? 1 : 0; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer >= 0 && later >= 0; },
                                static_cast<int>(std::chrono::milliseconds(brindle::test::kBridgeDeadline).count())))
        << "a runtime thread still waits for an answer";
    const size_t boxes = watcher.seen.size();
    // Whatever happened, the threads must end before the test does.
    bridge->closeConflictQuestion();
    while (answer < 0 || later < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    asking.join();
    askingLater.join();

    EXPECT_EQ(answer, 0);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(boxes, 1u) << "a question was shown after the end";
    for (const auto& entry : table)
        EXPECT_EQ(entry.second.solution, kSent) << entry.first;
    EXPECT_FALSE(bridge->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Ends, KXUIConflictSolverEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
