// The menu models: entries appended, separated, renamed and triggered by row, as QML and the tray
// icon's menu use them, each change watched by Qt's model tester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>

#include <ostream>
#include <string>
#include <vector>

#include "main/qt/Models/KXMenuItemModel.h"
#include "main/qt/Models/KXUIMenuDataModel.h"

namespace {

using kx::ui::KXMenuItemModel;
using kx::ui::KXUIMenuDataModel;

// Every test gets its own empty model with the roles already set up. Tests add entries through
// append() and read them back by role name through texts().
class MenuDataModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const KXMenuItemModel entryTemplate;
        // Must come before the first entry, since the tests look roles up by name. The template
        // dies when SetUp returns, so the roles have to stay usable without it.
        model.initializeRolesFrom(entryTemplate);
    }

    // The new entry is handed to the model and nobody here deletes it. The fixture keeps only a
    // QPointer, which does not own the entry but shows when it has been destroyed.
    KXMenuItemModel* append(const QString& text, bool enabled = true) {
        auto* entry = new KXMenuItemModel(text, enabled, 1);
        entries.emplace_back(entry);
        model.addItem(entry);
        return entry;
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> values;
        for (int row = 0; row < model.count(); ++row)
            values.push_back(model.get(row, "text").toString().toStdString());
        return values;
    }

    KXUIMenuDataModel model;
    // Listens to the model's signals and aborts the run if they contradict its rows, for example
    // when a row appears without an announced insert. It takes the model's address, so it is
    // declared after the model and destroyed before it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::vector<QPointer<KXMenuItemModel>> entries;
};

TEST_F(MenuDataModelTest, AppendingAnnouncesEachRowInTurnAndCounts) {
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy counts(&model, &KXUIMenuDataModel::countChanged);
    append("Pause syncing");
    append("Pin widget");
    append("Open folder");
    ASSERT_EQ(inserted.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // rowsInserted carries the parent, the first and the last row. First and last both equal
        // to i mean one row per append, always at the end.
        EXPECT_EQ(inserted.at(i).at(1).toInt(), i);
        EXPECT_EQ(inserted.at(i).at(2).toInt(), i);
        // The signal carries the new count, so the three appends report 1, 2 and 3.
        EXPECT_EQ(counts.at(i).at(0).toInt(), i + 1);
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{"Pause syncing", "Pin widget", "Open folder"}));
}

// QML reads "enabled" as a role: it must be the entry's flag, not the scene item's own, which is
// true for every item.
TEST_F(MenuDataModelTest, RolesReadTheEntrysTextAndFlag) {
    append("Help center", true);
    model.addSeparator();
    EXPECT_NE(model.getRoleByName("text"), 0);
    EXPECT_EQ(model.get(0, "enabled").toBool(), true);
    EXPECT_EQ(model.get(1, "text").toString(), "-");
    EXPECT_EQ(model.get(1, "enabled").toBool(), false);
    auto* separator = model.getAt<KXMenuItemModel>(1);
    ASSERT_NE(separator, nullptr);
    // A separator is an entry of its own in the list: text "-", disabled, and index -1, where
    // append() gives its entries index 1.
    EXPECT_EQ(separator->index(), -1);
    EXPECT_EQ(KXMenuItemModel().enabled(), false);
    EXPECT_EQ(KXMenuItemModel().index(), -1);
}

struct TextCase {
    std::string name;
    QString newText;
    // How many times the entry itself must send textChanged for this text.
    int textSignals;
};

void PrintTo(const TextCase& tableCase, std::ostream* out) { *out << tableCase.name; }

// MenuDataModelTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class MenuItemText : public MenuDataModelTest, public ::testing::WithParamInterface<TextCase> {};

// The tray icon's menu is rebuilt on every dataChanged, so the row always signals; the entry's own
// textChanged only on a change.
TEST_P(MenuItemText, RowAlwaysSignalsEntryOnlyOnChange) {
    // Puts the entry under test in row 1, so a signal that wrongly named row 0 would be noticed.
    append("Open folder");
    KXMenuItemModel* entry = append("Pause syncing");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy textChanged(entry, &KXMenuItemModel::textChanged);
    model.setItemText(1, GetParam().newText);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 1);
    // Only the text role is listed, so views need not read the other roles again.
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{model.getRoleByName("text")});
    EXPECT_EQ(textChanged.size(), GetParam().textSignals);
    EXPECT_EQ(model.get(1, "text").toString(), GetParam().newText);
}

// "Same" repeats the text that row 1 already has and expects 0 signals from the entry; "Other"
// differs and expects 1.
INSTANTIATE_TEST_SUITE_P(MenuTexts, MenuItemText,
                         ::testing::Values(TextCase{"Same", "Pause syncing", 0}, TextCase{"Other", "Resume syncing", 1}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

class MenuTriggerRow : public MenuDataModelTest, public ::testing::WithParamInterface<int> {};

// Rows 0 and 1 exist; every other row is outside the list.
TEST_P(MenuTriggerRow, OnlyARowOfTheListTriggersItsOwnEntry) {
    std::vector<int> triggered(2, 0);
    for (int i = 0; i < 2; ++i) {
        KXMenuItemModel* entry = append(QString("entry %1").arg(i));
        QObject::connect(entry, &KXMenuItemModel::triggered, [&triggered, i, entry](KXMenuItemModel* sender) {
            EXPECT_EQ(sender, entry);
            ++triggered[static_cast<size_t>(i)];
        });
    }
    // Row 2 is the first one past the end. For -1, 2 and 100 both counters must stay 0; for 0 or 1
    // only the counter of that row becomes 1.
    model.onTriggered(GetParam());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(triggered[static_cast<size_t>(i)], i == GetParam() ? 1 : 0) << i;
}

INSTANTIATE_TEST_SUITE_P(MenuRows, MenuTriggerRow, ::testing::Values(-1, 0, 1, 2, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so -1 cannot become "Row-1".
                             return info.param < 0 ? std::string("Negative") : "Row" + std::to_string(info.param);
                         });

TEST_F(MenuDataModelTest, EntrysOwnTriggerSendsNoSenderAndClearingReleasesEntries) {
    KXMenuItemModel* entry = append("Quit Kestrix Brindle");
    QSignalSpy triggered(entry, &KXMenuItemModel::triggered);
    entry->onTriggered();
    ASSERT_EQ(triggered.size(), 1);
    // Triggered directly, the entry passes null; triggered through the model's row, as in the test
    // above, it passes itself. A receiver has to cope with both.
    EXPECT_EQ(triggered.at(0).at(0).value<KXMenuItemModel*>(), nullptr);
    model.clear();
    EXPECT_EQ(model.count(), 0);
    // No event loop runs between clear() and this check, so the entry must be destroyed by the
    // time clear() returns.
    EXPECT_TRUE(entries[0].isNull());
}

}  // namespace
