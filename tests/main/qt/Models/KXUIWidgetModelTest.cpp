// The tray widget's models: the recent files (15 newest first, matched by path) and the widget
// model's properties, each list change watched by Qt's model tester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "corelib/RVException.h"
#include "main/qt/Models/KXUIWidgetDataModel.h"
#include "main/qt/Models/KXUIWidgetModel.h"
#include "tests/main/qt/Models/GuiApplication.h"

namespace {

using kx::ui::KXUIWidgetDataModel;
using kx::ui::KXUIWidgetModel;
using Item = KXUIWidgetDataModel::model_type_managed;

// The time stamp is the current moment, which is why the "modifiedBefore" role later reads "Now".
// The percentage is narrowed to float, so a value such as 0.4 is not kept exactly.
Item item(const QString& path, double percent = 1.0) {
    return Item(new KXDataModelItem(path, KXDataModelItem::KXFileTypeOther, KXDataModelItem::KXSyncStateSynced,
                                    static_cast<float>(percent), QDateTime::currentDateTimeUtc(), 10));
}

// Only the path and the modification time are filled in. State and percentage are left for
// initData to supply.
kx::KXFile record(const std::string& path) {
    kx::KXFile file{rv::fs::RVPath(path)};
    file.modified = "2024-01-02 12:00:00";
    return file;
}

class RecentFilesTest : public ::testing::Test {
protected:
    std::vector<std::string> paths() const {
        std::vector<std::string> values;
        for (int row = 0; row < model.count(); ++row)
            values.push_back(model.at(row)->filepath().toStdString());
        return values;
    }

    // Items are released through the GUI thread's event loop.
    brindle::test::GuiApplication qt;
    // The order of these members matters: the application object comes first, so it is still there
    // when the model is destroyed, and the tester and the spy follow the model because they take
    // its address.
    KXUIWidgetDataModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy counts{&model, &KXUIWidgetDataModel::countChanged};
};

TEST_F(RecentFilesTest, SixteenFilesKeepTheFifteenNewestFirst) {
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        const QString path = QString("f%1.txt").arg(i);
        model.pushFront(item(path));
        // Inserted at the front, as pushFront does, so the list runs from f15.txt down to f0.txt;
        // dropping the last one leaves f15.txt to f1.txt.
        expected.insert(expected.begin(), path.toStdString());
    }
    expected.pop_back();
    EXPECT_EQ(paths(), expected);
    EXPECT_EQ(model.count(), 15);
    // The sixteenth push leaves the count as it was.
    EXPECT_EQ(counts.size(), 15);
    ASSERT_EQ(removed.size(), 1);
    // Row 14 is the last of the 15 rows before the push, so the oldest file is removed before the
    // new one goes in. Inserting first would have made it row 15.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 14);
}

TEST_F(RecentFilesTest, AListedPathMovesToTheTopWithTheNewItem) {
    for (const char* path : {"a.txt", "b.txt", "c.txt"})
        model.pushFront(item(path));
    // The older items stand at 1.0, so 0.5 shows which item the row holds. It has an exact float
    // form and can be compared directly.
    const Item newer = item("a.txt", 0.5);
    counts.clear();
    model.pushFront(newer);
    // The three pushes gave c, b, a. Pushing a.txt again takes its old row out and puts it on top,
    // which leaves a, c, b.
    EXPECT_EQ(paths(), (std::vector<std::string>{"a.txt", "c.txt", "b.txt"}));
    // The row holds the very item that was pushed; the old one was not merely updated.
    EXPECT_TRUE(model.at(0).sharesGroupWith(newer));
    EXPECT_EQ(model.data(model.index(0, 0), KXUIWidgetDataModel::SyncPercentRole).toDouble(), 0.5);
    // One row leaves and one arrives, so the count stays 3 and no countChanged is sent.
    EXPECT_EQ(counts.size(), 0);
}

TEST_F(RecentFilesTest, ProgressReachesOnlyTheListedRowOfThePath) {
    const Item listed = item("docs/plan.odt", 0.0);
    model.pushFront(listed);
    // Pushes docs/plan.odt down to row 1, the row the signal has to name.
    model.pushFront(item("other.txt"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // A path that is not listed is ignored: no row is added and nothing is signalled.
    model.updateSyncPercent(item("missing.txt"), 0.3);
    EXPECT_EQ(changed.size(), 0);

    // Another item of the same path carries the progress; the listed one shows it.
    model.updateSyncPercent(item("docs/plan.odt", 0.0), 0.4);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{KXUIWidgetDataModel::SyncPercentRole});
    // 0.4 has no exact binary form, so the value is compared with a small tolerance.
    EXPECT_NEAR(listed->syncPercent(), 0.4, 1e-6);
}

TEST_F(RecentFilesTest, RemovalByPathAndClearing) {
    for (const char* path : {"a.txt", "b.txt", "c.txt"})
        model.pushFront(item(path));
    counts.clear();
    // Removing an unlisted path leaves the count alone and sends no signal.
    model.remove(item("missing.txt"));
    EXPECT_EQ(counts.size(), 0);
    model.remove(item("b.txt"));
    EXPECT_EQ(paths(), (std::vector<std::string>{"c.txt", "a.txt"}));
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts.at(0).at(0).toInt(), 2);
    model.clear();
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(counts.last().at(0).toInt(), 0);
}

TEST_F(RecentFilesTest, JournalRecordsReplaceTheRowsAndAnEmptyListKeepsThem) {
    model.pushFront(item("old.txt"));
    // An empty list returns without touching the rows, so old.txt is still there.
    model.initData({});
    EXPECT_EQ(paths(), std::vector<std::string>{"old.txt"});

    model.initData({record("new.txt"), record("docs/older.txt")});
    // The first record becomes row 0. The order of the records is kept, where pushing them one by
    // one to the front would turn it round.
    EXPECT_EQ(paths(), (std::vector<std::string>{"new.txt", "docs/older.txt"}));
    EXPECT_EQ(model.data(model.index(1, 0), KXUIWidgetDataModel::FilenameRole).toString(), "older.txt");
    // A record carries no percentage; its row counts as finished, with 1.0 and the synced state.
    EXPECT_EQ(model.data(model.index(1, 0), KXUIWidgetDataModel::SyncPercentRole).toDouble(), 1.0);
    EXPECT_EQ(model.at(0)->getSyncState(), KXDataModelItem::KXSyncStateSynced);
    EXPECT_EQ(counts.last().at(0).toInt(), 2);
}

TEST_F(RecentFilesTest, RolesAndWhatReadsNothing) {
    model.pushFront(item("photo.png"));
    const QHash<int, QByteArray> roles = model.roleNames();
    // Qt::UserRole is 256, and the model's four roles follow from there. Written as plain numbers,
    // they make a changed order of the roles fail here.
    EXPECT_EQ(roles.value(256), "filename");
    EXPECT_EQ(roles.value(257), "fileTypeUrl");
    EXPECT_EQ(roles.value(258), "modifiedBefore");
    EXPECT_EQ(roles.value(259), "syncPercent");
    const QModelIndex row = model.index(0, 0);
    EXPECT_EQ(model.data(row, 256).toString(), "photo.png");
    EXPECT_EQ(model.data(row, 258).toString(), "Now");
    EXPECT_FALSE(model.data(row, Qt::DisplayRole).isValid());
    // 260 is the first number after the last role.
    EXPECT_FALSE(model.data(row, 260).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), 256).isValid());
    // Only row 0 exists, so row 1 reads as an invalid value, just like an index that was never
    // set.
    EXPECT_FALSE(model.data(model.index(1, 0), 256).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The text depends on the clock, not on a change to the item, so views have to be told to read
    // it again. Only that role is announced.
    model.refreshModifiedBefore();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{KXUIWidgetDataModel::ModifiedBeforeRole});
}

// Item() holds no object. All three calls must throw on it instead of reading through a null
// pointer.
TEST_F(RecentFilesTest, AnEmptyItemThrows) {
    EXPECT_THROW(model.pushFront(Item()), rv::RVNullPointerException);
    EXPECT_THROW(model.updateSyncPercent(Item(), 1.0), rv::RVNullPointerException);
    EXPECT_THROW(model.remove(Item()), rv::RVNullPointerException);
}

// One setter called twice with the same value.
struct SetterCase {
    std::string name;
    std::function<void(KXUIWidgetModel&)> set;
    // The text made by the SIGNAL macro, so signals with different argument types fit in one
    // table. QSignalSpy looks it up at run time, so it must match the declared signature exactly,
    // namespace included.
    const char* signal;
    // Signals expected from both calls together: 1 for a new value, 0 for the value the model
    // starts with.
    int changes;
};

void PrintTo(const SetterCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class WidgetModelSetter : public ::testing::TestWithParam<SetterCase> {};

TEST_P(WidgetModelSetter, SignalsOnlyAChange) {
    QObject parent;
    KXUIWidgetModel model(&parent);
    QSignalSpy spy(&model, GetParam().signal);
    GetParam().set(model);
    GetParam().set(model);
    EXPECT_EQ(spy.size(), GetParam().changes);
}

// NaN is not equal even to itself, so a comparison with the stored value sees a change each time.
// That is why this case expects 2 signals.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    WidgetSetters, WidgetModelSetter,
    ::testing::Values(
        SetterCase{"ProgressText", [](KXUIWidgetModel& m) { m.setSyncProgressText("Synced"); },
                   SIGNAL(syncProgressTextChanged(QString)), 1},
        SetterCase{"Progress", [](KXUIWidgetModel& m) { m.setSyncProgress(0.4F); }, SIGNAL(syncProgressChanged(float)),
                   1},
        SetterCase{"ProgressNotANumber", [](KXUIWidgetModel& m) { m.setSyncProgress(kNaN); },
                   SIGNAL(syncProgressChanged(float)), 2},
        SetterCase{"TimeText", [](KXUIWidgetModel& m) { m.setSyncTimeText("1 minutes left"); },
                   SIGNAL(syncTimeTextChanged(QString)), 1},
        SetterCase{"State", [](KXUIWidgetModel& m) { m.setSyncState(KXUIWidgetModel::Paused); },
                   SIGNAL(syncStateChanged(kx::ui::KXUIWidgetModel::SyncState)), 1},
        SetterCase{"StartState", [](KXUIWidgetModel& m) { m.setSyncState(KXUIWidgetModel::Uninitialized); },
                   SIGNAL(syncStateChanged(kx::ui::KXUIWidgetModel::SyncState)), 0},
        SetterCase{"Pinned", [](KXUIWidgetModel& m) { m.setWidgetPinned(true); }, SIGNAL(widgetPinnedChanged(bool)),
                   1}),
    [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

TEST(WidgetModel, ListModelsBelongToTheParentAndTheMenuReadsEntries) {
    QObject parent;
    QPointer<KXUIWidgetDataModel> recent;
    {
        // The model is destroyed at the end of this block while parent lives on. The list models
        // are children of parent, so they stay until parent goes.
        KXUIWidgetModel model(&parent);
        recent = model.recentFilesModel();
        EXPECT_EQ(model.recentFilesModel()->parent(), &parent);
        EXPECT_EQ(model.settingsMenuModel()->parent(), &parent);
        EXPECT_NE(model.settingsMenuModel()->getRoleByName("text"), 0);
        EXPECT_EQ(model.syncState(), KXUIWidgetModel::Uninitialized);
        // Read by name through the meta-object, as QML does; the property has the type
        // KXGenericListModel*, not that of the concrete menu model.
        EXPECT_EQ(model.property("settingsMenuModel").value<kx::ui::KXGenericListModel*>(),
                  model.settingsMenuModel());
    }
    EXPECT_FALSE(recent.isNull());
}

}  // namespace
