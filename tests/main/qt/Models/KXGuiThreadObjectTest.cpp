// File rows built on runtime threads and sent to the GUI thread through queued signals, as the
// notification bridge sends them: every row, with its child models, lives in the GUI thread when
// it arrives and is deleted there, whichever holder lets go last. Many rows from several threads,
// so that AddressSanitizer sees any row used after its end or deleted twice.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/src/common/KXFile.h"
#include "main/qt/Models/KXDataModelItem.h"
#include "main/qt/Models/KXGuiThreadObject.h"
#include "tests/main/qt/Models/GuiApplication.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRowsPerThread = 250;
constexpr int kRows = kThreads * kRowsPerThread;
constexpr auto kDeadline = std::chrono::seconds(120);
constexpr int kDeadlineMs = std::chrono::milliseconds(kDeadline).count();

}  // namespace

// Lives in the GUI thread; its signal, emitted on a runtime thread, is queued to the receiver.
class RowEmitter : public QObject {
    Q_OBJECT
signals:
    void rowReady(KXDataModelItemPtr row);
};

class RowReceiver : public QObject {
    Q_OBJECT
public:
    std::function<void(const KXDataModelItemPtr&)> onRow;
public slots:
    void take(KXDataModelItemPtr row) { onRow(row); }
};

namespace {

// Who lets go of a row last.
enum class LastHolder {
    Receiver,          // the runtime thread drops its reference right after emitting
    RuntimeThread,     // the runtime thread keeps its reference until the GUI thread is done
    ReceiversList,     // the GUI thread keeps the rows in a list and clears it later
};

struct HandOverCase {
    std::string name;
    LastHolder last;
};

void PrintTo(const HandOverCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class RowHandOver : public ::testing::TestWithParam<HandOverCase> {
protected:
    void SetUp() override { qRegisterMetaType<KXDataModelItemPtr>("KXDataModelItemPtr"); }

    kx::KXFile record(int thread, int row) const {
        kx::KXFile file{rv::fs::RVPath("Docs/" + std::to_string(thread) + "/" + std::to_string(row) + ".txt")};
        file.size = static_cast<uint64_t>(row);
        file.modified = "2024-01-02 12:00:00";
        return file;
    }

    // What a runtime thread does for each event: build the row, hand it over, emit, and let go
    // when the case says.
    void runtimeThread(int thread) {
        std::vector<KXDataModelItemPtr> kept;
        for (int row = 0; row < kRowsPerThread; ++row) {
            auto* item = new KXDataModelItem(record(thread, row), 1.0, KXDataModelItem::KXSyncStateSynced);
            QObject::connect(item, &QObject::destroyed, [this] {
                if (QThread::currentThread() != gui)
                    ++deletedElsewhere;
                ++deleted;
            });
            if (!kx::ui::moveToGuiThread(*item))
                ++notMoved;
            KXDataModelItemPtr shared(item);
            emit emitter.rowReady(shared);
            if (GetParam().last == LastHolder::RuntimeThread)
                kept.push_back(shared);
        }
        if (GetParam().last != LastHolder::RuntimeThread)
            return;
        // The GUI thread is done with a row when only this thread's reference is left.
        const bool alone = brindle::test::waitFor(
            [&] {
                for (const KXDataModelItemPtr& row : kept) {
                    if (row.useCount() != 1)
                        return false;
                }
                return true;
            },
            kDeadline);
        if (!alone)
            ++timedOut;
        kept.clear();
    }

    brindle::test::GuiApplication application;
    QThread* const gui = QThread::currentThread();
    RowEmitter emitter;
    RowReceiver receiver;
    std::vector<KXDataModelItemPtr> list;
    std::atomic<int> received{0};
    std::atomic<int> receivedElsewhere{0};
    std::atomic<int> deleted{0};
    std::atomic<int> deletedElsewhere{0};
    std::atomic<int> notMoved{0};
    std::atomic<int> timedOut{0};
};

TEST_P(RowHandOver, RowsLiveAndDieInTheGuiThread) {
    receiver.onRow = [this](const KXDataModelItemPtr& row) {
        const QThread* here = QThread::currentThread();
        if (row->thread() != here || row->sharedWith()->thread() != here || row->users()->thread() != here)
            ++receivedElsewhere;
        // What the share dialog does with a row: child models made in the GUI thread.
        row->setUsers({{"bob@x.org", "Bob"}});
        row->setSharedWith({new KXShareModelItem});
        if (row->sizeTxt().isEmpty() || !row->users()->contains("bob@x.org"))
            ++receivedElsewhere;
        if (GetParam().last == LastHolder::ReceiversList)
            list.push_back(row);
        ++received;
    };
    QObject::connect(&emitter, &RowEmitter::rowReady, &receiver, &RowReceiver::take);

    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back([this, thread] { runtimeThread(thread); });
    const bool allReceived = QTest::qWaitFor([&] { return received == kRows; }, kDeadlineMs);
    list.clear();
    const bool allDeleted = QTest::qWaitFor([&] { return deleted == kRows; }, kDeadlineMs);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_TRUE(allReceived) << received;
    EXPECT_TRUE(allDeleted) << deleted;
    EXPECT_EQ(notMoved, 0);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(receivedElsewhere, 0);
    EXPECT_EQ(deletedElsewhere, 0);
}

INSTANTIATE_TEST_SUITE_P(
    LastHolders, RowHandOver,
    ::testing::Values(HandOverCase{"ReceiverAfterAnEarlyDropOnTheRuntimeThread", LastHolder::Receiver},
                      HandOverCase{"RuntimeThread", LastHolder::RuntimeThread},
                      HandOverCase{"ListInTheGuiThread", LastHolder::ReceiversList}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

// Objects that cannot move are left where they are, and say so.
struct RefusedMoveCase {
    std::string name;
    bool withApplication;
    // Makes the object, keeping it or its parent in `owner`, and tries the move.
    std::function<bool(std::unique_ptr<QObject>&)> tryMove;
};

void PrintTo(const RefusedMoveCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class RefusedMove : public ::testing::TestWithParam<RefusedMoveCase> {};

TEST_P(RefusedMove, LeavesTheObjectWhereItIs) {
    std::unique_ptr<brindle::test::GuiApplication> application;
    if (GetParam().withApplication)
        application = std::make_unique<brindle::test::GuiApplication>();
    std::unique_ptr<QObject> owner;
    bool moved = true;
    std::thread runtime([&] {
        moved = GetParam().tryMove(owner);
        // The thread gives the object up, so that the test may delete it after the thread is gone.
        if (owner && owner->thread() == QThread::currentThread())
            owner->moveToThread(nullptr);
    });
    runtime.join();
    EXPECT_FALSE(moved);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->thread(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, RefusedMove,
    ::testing::Values(RefusedMoveCase{"WithoutAnApplication", false,
                                      [](std::unique_ptr<QObject>& owner) {
                                          owner = std::make_unique<KXDataModelItem>();
                                          return kx::ui::moveToGuiThread(*owner);
                                      }},
                      RefusedMoveCase{"WithAParent", true,
                                      [](std::unique_ptr<QObject>& owner) {
                                          owner = std::make_unique<QObject>();
                                          auto* child = new KXDataModelItem;
                                          child->setParent(owner.get());
                                          return kx::ui::moveToGuiThread(*child);
                                      }}),
    [](const ::testing::TestParamInfo<RefusedMoveCase>& info) { return info.param.name; });

TEST(RefusedMoveElsewhere, AnObjectOfAnotherThreadStaysThere) {
    brindle::test::GuiApplication application;
    std::unique_ptr<KXDataModelItem> item;
    std::thread runtime([&] {
        item = std::make_unique<KXDataModelItem>();
        // Its own thread gives it up, so that the test thread may delete it at the end.
        item->moveToThread(nullptr);
    });
    runtime.join();
    std::thread other([&] { EXPECT_FALSE(kx::ui::moveToGuiThread(*item)); });
    other.join();
    EXPECT_EQ(item->thread(), nullptr);
}

TEST(ReleaseWithoutApplication, DeletesAtOnce) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    QPointer<KXDataModelItem> watched;
    {
        const KXDataModelItemPtr row(new KXDataModelItem);
        watched = row.get();
    }
    EXPECT_TRUE(watched.isNull());
}

}  // namespace

#include "KXGuiThreadObjectTest.moc"
