// The QObject list model: roles from a template's meta-properties, reads by role and by name, and
// the rows' ownership through every change, each change watched by Qt's model tester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "main/qt/Models/KXDataModelItem.h"
#include "main/qt/Models/KXGenericListModel.h"
#include "main/qt/Models/KXShareModelItem.h"
#include "main/qt/Models/KXSuggestionItem.h"

namespace {

using kx::ui::KXGenericListModel;

// Drives the list model with small heap-allocated rows and checks what views would see and which
// rows are still alive. The fixture's fill() makes the rows with this helper, keeps a QPointer to
// each and hands them to the model, which owns them from then on and deletes them. Spies count
// resets and count changes, and Qt's model tester follows along. Since adding rows also sends
// count signals, tests that count later ones clear that spy after filling.
KXSuggestionItem* suggestion(const QString& first, const QString& second = QString()) {
    auto* item = new KXSuggestionItem;
    item->setFirst(first);
    item->setSecond(second);
    return item;
}

class GenericListModelTest : public ::testing::Test {
protected:
    // Roles must be known before get() can find a property by name. The template goes away when
    // this ends; the roles taken from it remain.
    void SetUp() override {
        const KXSuggestionItem rowTemplate;
        model.initializeRolesFrom(rowTemplate);
    }

    // Fills the model with rows named by `names` and keeps watch on each row's item.
    void fill(const std::vector<QString>& names) {
        // Entry i of `items` belongs to row i as filled. Later changes to the model do not move
        // the entries, so after a removal they still stand for the original rows.
        for (const QString& name : names) {
            KXSuggestionItem* item = suggestion(name);
            items.emplace_back(item);
            model.addItem(item);
        }
    }

    // Reads through the model by name, so a test compares order and content in one step.
    std::vector<std::string> firsts() const {
        std::vector<std::string> values;
        for (int row = 0; row < model.count(); ++row)
            values.push_back(model.get(row, "first").toString().toStdString());
        return values;
    }

    // Declared before the tester and the spies, which refer to it: members are destroyed in
    // reverse order, so the watchers go first.
    KXGenericListModel model;
    // Fatal: a broken model contract ends the test binary with the tester's message.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::vector<QPointer<QObject>> items;
    // Not cleared by the tests, so it also proves that taking the roles and adding rows cause no
    // reset.
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy counts{&model, &KXGenericListModel::countChanged};
};

// Roles come from every meta-property of the template, inherited ones first.
struct RolesCase {
    std::string name;
    // A factory, because a QObject cannot be copied into the table; each test makes its own
    // template.
    std::function<std::unique_ptr<QObject>()> makeTemplate;
    // The template's own properties, which follow the inherited ones.
    std::vector<QByteArray> own;
};

void PrintTo(const RolesCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class GenericListModelRoles : public ::testing::TestWithParam<RolesCase> {};

TEST_P(GenericListModelRoles, TakesEveryMetaPropertyFrom256) {
    const std::unique_ptr<QObject> rowTemplate = GetParam().makeTemplate();
    KXGenericListModel model;
    model.initializeRolesFrom(*rowTemplate);
    const QHash<int, QByteArray> roles = model.roleNames();
    // Counts inherited properties too, which makes the expected size independent of how many the
    // base class has.
    const int total = rowTemplate->metaObject()->propertyCount();
    ASSERT_EQ(roles.size(), total);
    EXPECT_EQ(roles.value(Qt::UserRole), "objectName");
    EXPECT_EQ(model.getRoleByName("objectName"), Qt::UserRole);
    const std::vector<QByteArray>& own = GetParam().own;
    for (size_t i = 0; i < own.size(); ++i) {
        // Counted back from the end. A suggestion row has objectName and three of its own, 4 in
        // all, so "first" is 256 + 4 - 3 + 0 = 257 and "filterString" is 259.
        const int role = Qt::UserRole + total - static_cast<int>(own.size()) + static_cast<int>(i);
        EXPECT_EQ(roles.value(role), own[i]) << role;
        EXPECT_EQ(model.getRoleByName(own[i]), role) << own[i].constData();
    }
}

// The names must stand in the order in which the class declares its properties, since that order
// gives the role numbers. The plain QObject has no names to list and checks only objectName at
// 256.
INSTANTIATE_TEST_SUITE_P(
    Templates, GenericListModelRoles,
    ::testing::Values(
        RolesCase{"PlainQObject", [] { return std::make_unique<QObject>(); }, {}},
        RolesCase{"SuggestionRow", [] { return std::make_unique<KXSuggestionItem>(); },
                  {"first", "second", "filterString"}},
        // A QQuickItem's own properties (x, y, width, ...) come before the row's.
        RolesCase{"ShareRowOnQuickItem", [] { return std::make_unique<KXShareModelItem>(); },
                  {"name", "email", "avatar", "permission"}},
        RolesCase{"FileRowOnQuickItem", [] { return std::make_unique<KXDataModelItem>(); },
                  {"filePath", "filename", "fileType", "fileTypeUrl", "isDirectory", "syncState", "syncPercent",
                   "lastSynced", "modifiedBefore", "fileSize", "sizeTxt", "sharedWith", "owner", "shareUrl",
                   "displayName", "users"}}),
    [](const ::testing::TestParamInfo<RolesCase>& info) { return info.param.name; });

TEST(GenericListModelRoleNames, ExactNamesOnlyAndLaterTemplatesOverwriteWithoutEmptying) {
    KXGenericListModel model;
    // Zero means not found. It is also the number of Qt::DisplayRole, which has no name in this
    // model and so reads as undefined.
    EXPECT_EQ(model.getRoleByName("objectName"), 0);
    const KXSuggestionItem suggestionTemplate;
    model.initializeRolesFrom(suggestionTemplate);
    for (const QByteArray& unknown : {QByteArray("firs"), QByteArray("First"), QByteArray("first "), QByteArray()})
        EXPECT_EQ(model.getRoleByName(unknown), 0) << unknown.constData();

    // A template with fewer properties replaces role 256 and leaves the rest.
    const QObject plain;
    model.initializeRolesFrom(plain);
    // The three roles at 257 to 259 remain from the first template, so roles are written over by
    // number and the table is not emptied first.
    EXPECT_EQ(model.roleNames().size(), 4);
    EXPECT_EQ(model.getRoleByName("objectName"), Qt::UserRole);
    EXPECT_EQ(model.getRoleByName("filterString"), Qt::UserRole + 3);
}

TEST_F(GenericListModelTest, ReadsPropertiesByRoleAndByName) {
    fill({"a@x.org", "b@x.org"});
    EXPECT_EQ(model.get(1, "first").toString(), "b@x.org");
    const QModelIndex first = model.index(0, 0);
    EXPECT_EQ(model.data(first, model.getRoleByName("first")).toString(), "a@x.org");

    // Undefined in QML: an unknown name (role 0), a role without a name, rows outside the list.
    EXPECT_FALSE(model.get(0, "size").isValid());
    EXPECT_FALSE(model.data(first, Qt::UserRole + 99).isValid());
    EXPECT_FALSE(model.data(first, Qt::DisplayRole).isValid());
    // Uses a name that exists, so the row alone makes the result invalid.
    EXPECT_FALSE(model.get(5, "objectName").isValid());
    EXPECT_FALSE(model.get(-1, "first").isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::UserRole).isValid());
}

TEST_F(GenericListModelTest, AddingAppendsAndCounts) {
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    fill({"a@x.org", "b@x.org"});
    EXPECT_EQ(firsts(), (std::vector<std::string>{"a@x.org", "b@x.org"}));
    ASSERT_EQ(inserted.size(), 2);
    // The signal carries the parent, the first and the last row. The second item went in alone at
    // row 1, so both numbers are 1.
    EXPECT_EQ(inserted[1][1].toInt(), 1);
    EXPECT_EQ(inserted[1][2].toInt(), 1);
    ASSERT_EQ(counts.size(), 2);
    // The signal carries the new count, already including the added row.
    EXPECT_EQ(counts[1][0].toInt(), 2);
    EXPECT_EQ(model.property("count").toInt(), 2);
}

TEST_F(GenericListModelTest, SetDataWithAnEmptyListChangesNothing) {
    fill({"a@x.org", "b@x.org", "c@x.org"});
    counts.clear();
    // An empty list is ignored, so it cannot be used to empty the model; clear() does that.
    model.setData(QList<QObject*>());
    EXPECT_EQ(model.count(), 3);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(counts.size(), 0);
    for (const QPointer<QObject>& item : items)
        EXPECT_FALSE(item.isNull());
}

TEST_F(GenericListModelTest, SetDataReplacesTheRowsInOrderAndDeletesTheOldOnes) {
    fill({"a@x.org", "b@x.org", "c@x.org"});
    counts.clear();
    model.setData({suggestion("y@x.org"), suggestion("z@x.org")});
    EXPECT_EQ(firsts(), (std::vector<std::string>{"y@x.org", "z@x.org"}));
    // The exchange is one reset and one count signal, not a removal and an insertion for each row.
    EXPECT_EQ(resets.size(), 1);
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 2);
    for (const QPointer<QObject>& item : items)
        EXPECT_TRUE(item.isNull());
}

// Emptying always resets and tells the count, also when nothing was there.
struct ClearCase {
    std::string name;
    std::vector<QString> rows;
};

void PrintTo(const ClearCase& tableCase, std::ostream* out) { *out << tableCase.name; }

// The fixture already derives from ::testing::Test. WithParamInterface adds only the parameter,
// where TestWithParam would bring in a second Test base.
class GenericListModelClear : public GenericListModelTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(GenericListModelClear, ResetsAndSignalsTheEmptyCount) {
    fill(GetParam().rows);
    counts.clear();
    model.clear();
    EXPECT_EQ(model.count(), 0);
    // One reset even for the empty model, so a view can rely on it after clear().
    EXPECT_EQ(resets.size(), 1);
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 0);
    for (const QPointer<QObject>& item : items)
        EXPECT_TRUE(item.isNull());
}

INSTANTIATE_TEST_SUITE_P(Rows, GenericListModelClear,
                         ::testing::Values(ClearCase{"Empty", {}}, ClearCase{"Filled", {"a@x.org", "b@x.org"}}),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return info.param.name; });

// Removing one row: rows outside the list change nothing and say nothing.
struct RemoveCase {
    std::string name;
    int row;
    std::vector<std::string> left;
};

void PrintTo(const RemoveCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class GenericListModelRemove : public GenericListModelTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(GenericListModelRemove, RemovesOnlyARowOfTheList) {
    fill({"a@x.org", "b@x.org", "c@x.org"});
    counts.clear();
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.removeItemAtIndex(GetParam().row);
    EXPECT_EQ(firsts(), GetParam().left);
    // The valid rows are 0 to 2, as three were filled in; -1 and 3 are the nearest values outside.
    const bool inside = GetParam().row >= 0 && GetParam().row < 3;
    ASSERT_EQ(removed.size(), inside ? 1 : 0);
    ASSERT_EQ(counts.size(), inside ? 1 : 0);
    if (!inside)
        return;
    EXPECT_EQ(removed[0][1].toInt(), GetParam().row);
    EXPECT_EQ(counts[0][0].toInt(), 2);
    // Only the removed row's item is deleted. The others must survive the shift of their rows.
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].isNull(), static_cast<int>(i) == GetParam().row) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GenericListModelRemove,
    ::testing::Values(RemoveCase{"BeforeTheFirst", -1, {"a@x.org", "b@x.org", "c@x.org"}},
                      RemoveCase{"First", 0, {"b@x.org", "c@x.org"}},
                      RemoveCase{"Middle", 1, {"a@x.org", "c@x.org"}},
                      RemoveCase{"Last", 2, {"a@x.org", "b@x.org"}},
                      RemoveCase{"AtCount", 3, {"a@x.org", "b@x.org", "c@x.org"}}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return info.param.name; });

TEST_F(GenericListModelTest, AReferenceTakenWithAtKeepsARemovedItemUntilItGoes) {
    fill({"a@x.org", "b@x.org"});
    {
        // Shares ownership with the model. The removal drops only the model's part, so the item
        // lives until this reference ends with the block.
        const rv::RVSharedPtr<QObject> kept = model.at(0);
        model.removeItemAtIndex(0);
        // Fatal on failure, because the next line reads the item and must not touch a deleted one.
        ASSERT_FALSE(items[0].isNull());
        EXPECT_EQ(kept->property("first").toString(), "a@x.org");
    }
    EXPECT_TRUE(items[0].isNull());
}

TEST_F(GenericListModelTest, GetAtCastsToTheRowsClassOrGivesNull) {
    fill({"a@x.org"});
    // The model takes rows of a class other than its template's, so a caller of getAt has to
    // reckon with mixed rows.
    auto* file = new KXDataModelItem(QStringLiteral("Docs/a.txt"), KXDataModelItem::KXFileTypeText,
                                     KXDataModelItem::KXSyncStateSynced, 1.0f, QDateTime(), 3);
    model.addItem(file);
    // Row 0 holds a suggestion, and asking for it as a file row gives null instead of a wrongly
    // typed pointer.
    EXPECT_EQ(model.getAt<KXDataModelItem>(0), nullptr);
    EXPECT_EQ(model.getAt<KXSuggestionItem>(0), items[0].data());
    EXPECT_EQ(model.getAt<KXDataModelItem>(1), file);
}

TEST(GenericListModelLifetime, TheModelsEndDeletesItsRows) {
    // Declared outside the block so that it outlives the model and can tell whether the row was
    // deleted with it.
    QPointer<QObject> item;
    {
        KXGenericListModel model;
        item = suggestion("a@x.org");
        model.addItem(item.data());
    }
    EXPECT_TRUE(item.isNull());
}

}  // namespace
