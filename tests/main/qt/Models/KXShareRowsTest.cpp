// Share rows and the address suggestions: a user's access level read into a row and sent back,
// the row's change signals, and the suggestion filter of a file row over the server's users.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMetaProperty>
#include <QSignalSpy>

#include <ostream>
#include <string>
#include <vector>

#include "main/qt/Models/KXDataModelItem.h"
#include "main/qt/Models/KXListFilter.h"
#include "main/qt/Models/KXShareModelItem.h"

namespace {

using Permission = KXShareModelItem::KXSharePermission;

// One access level of the server, the row's permission, and the level the row asks for again.
struct LevelCase {
    // Becomes the test's name through the generator at the end of the table, so it must be unique
    // there and hold only letters, digits and underscores.
    std::string name;
    // A plain int, so that the table can also hold numbers that are no level of their own, such as
    // 3.
    int level;
    Permission permission;
    // Equal to `level` for 1, 2, 4 and 8; the other levels in the table come back as 1, so the
    // round trip does not keep them.
    int levelBack;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const LevelCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class ShareRowLevels : public ::testing::TestWithParam<LevelCase> {};

// Builds a row from a server user, then turns the row's permission back into a level. Level 8
// gives Full and then 8 again; level 3 gives Read and then 1.
TEST_P(ShareRowLevels, LevelToPermissionAndBack) {
    kx::KXACLUser user;
    // The two letters outside ASCII take two bytes each in UTF-8, so a row that decoded the name
    // byte by byte would fail the name check below.
    user.name = "Zoë Ünal";
    user.email = "zoe@x.org";
    user.avatar = "data:image/png;base64,AAAA";
    user.permission = static_cast<KXACLPermission>(GetParam().level);
    const KXShareModelItem row(user);
    EXPECT_EQ(row.permission(), GetParam().permission);
    EXPECT_EQ(KXShareModelItem::levelOfPermission(row.permission()), GetParam().levelBack);
    EXPECT_EQ(row.name(), QString::fromUtf8("Zoë Ünal"));
    EXPECT_EQ(row.email(), "zoe@x.org");
    EXPECT_EQ(row.avatar(), "data:image/png;base64,AAAA");
}

// Levels are matched as whole numbers, not as bits: 3 contains the bit of 2 and still reads as
// Read, not as Write.
INSTANTIATE_TEST_SUITE_P(
    Levels, ShareRowLevels,
    ::testing::Values(LevelCase{"Read", 1, KXShareModelItem::KXSharePermissionRead, 1},
                      LevelCase{"Write", 2, KXShareModelItem::KXSharePermissionWrite, 2},
                      LevelCase{"All", 4, KXShareModelItem::KXSharePermissionAll, 4},
                      LevelCase{"Full", 8, KXShareModelItem::KXSharePermissionFull, 8},
                      LevelCase{"NoneReadsAsRead", 0, KXShareModelItem::KXSharePermissionRead, 1},
                      LevelCase{"BetweenLevelsReadsAsRead", 3, KXShareModelItem::KXSharePermissionRead, 1},
                      LevelCase{"AboveFullReadsAsRead", 16, KXShareModelItem::KXSharePermissionRead, 1}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

// Owner and Remove come from no level; asked of the server they read as the lowest level.
TEST(ShareRowPermissions, WithoutALevelAskForRead) {
    // The loop goes on after a failed check, so the streamed number tells which permission failed.
    for (const int permission : {int(KXShareModelItem::KXSharePermissionOwner),
                                 int(KXShareModelItem::KXSharePermissionRemove), 6, -1})
        EXPECT_EQ(KXShareModelItem::levelOfPermission(permission), 1) << permission;
}

// The property cases below build on these starting values: a write signals only if it differs from
// them.
TEST(ShareRow, StartsEmptyWithRead) {
    const KXShareModelItem row;
    EXPECT_TRUE(row.name().isEmpty());
    EXPECT_TRUE(row.email().isEmpty());
    EXPECT_TRUE(row.avatar().isEmpty());
    EXPECT_EQ(row.permission(), KXShareModelItem::KXSharePermissionRead);
}

// Each property, written twice with one value, signals once and carries the value.
struct PropertyCase {
    std::string name;
    // Looked up by name in the row's meta-object, so it must match a declared property exactly.
    const char* property;
    // Must differ from what a new row holds, or the first write would emit nothing. Permission
    // starts as Read, hence the case with Full.
    QVariant value;
};

void PrintTo(const PropertyCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class ShareRowProperties : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(ShareRowProperties, SignalOnlyOnAChange) {
    KXShareModelItem row;
    const QMetaProperty property =
        row.metaObject()->property(row.metaObject()->indexOfProperty(GetParam().property));
    // An unknown name gives index -1 and an invalid property, which has no notify signal, so the
    // test stops here before the spy is built on it.
    ASSERT_TRUE(property.hasNotifySignal());
    QSignalSpy changes(&row, property.notifySignal());
    // setProperty() returns false for an undeclared property or a value that cannot be converted,
    // so a mistyped case ends here.
    ASSERT_TRUE(row.setProperty(GetParam().property, GetParam().value));
    ASSERT_TRUE(row.setProperty(GetParam().property, GetParam().value));
    // Stops the test when nothing was recorded, since the next line reads the first signal's first
    // argument.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0], GetParam().value);
    EXPECT_EQ(row.property(GetParam().property), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Properties, ShareRowProperties,
    ::testing::Values(PropertyCase{"Name", "name", QVariant(QStringLiteral("Bob"))},
                      PropertyCase{"Email", "email", QVariant(QStringLiteral("bob@x.org"))},
                      PropertyCase{"Avatar", "avatar", QVariant(QStringLiteral("data:image/png;base64,AA"))},
                      PropertyCase{"Permission", "permission",
                                   QVariant::fromValue(KXShareModelItem::KXSharePermissionFull)}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return info.param.name; });

// The suggestions of a file row over the server's users.
const QList<QPair<QString, QString>> kUsers = {
    {"Alice.Smith@x.org", "Alice Smith"},
    {"bob@x.org", "Bob Jones"},
    {"carol@y.org", ""},
};

// Without a list, contains() says yes to everything, even the empty text. Once setUsers() has run,
// unknown and empty addresses get false, as the lookup cases below show.
TEST(SuggestionFilter, BeforeAnyUserListEveryAddressIsKnownAndNamesAreEmpty) {
    const KXDataModelItem item;
    const KXListFilter* filter = item.users();
    EXPECT_EQ(filter->firstRole(), -1);
    EXPECT_EQ(filter->secondRole(), -1);
    for (const QString& text : {QString("bob@x.org"), QString(), QString("anything")}) {
        EXPECT_TRUE(filter->contains(text)) << text.toStdString();
        EXPECT_TRUE(filter->value(text).isEmpty()) << text.toStdString();
    }
}

// Over all users and exactly: an address in another case is not the user's.
struct LookupCase {
    std::string name;
    QString email;
    bool contained;
    std::string userName;
};

void PrintTo(const LookupCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class SuggestionLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(SuggestionLookup, ExactMatchOverAllUsers) {
    KXDataModelItem item;
    item.setUsers(kUsers);
    KXListFilter* filter = item.users();
    // The filter shows only Alice; the answers still cover everyone.
    filter->setFilterString("alice");
    EXPECT_EQ(filter->contains(GetParam().email), GetParam().contained);
    EXPECT_EQ(filter->value(GetParam().email).toStdString(), GetParam().userName);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SuggestionLookup,
    ::testing::Values(LookupCase{"Exact", "Alice.Smith@x.org", true, "Alice Smith"},
                      LookupCase{"HiddenByTheFilter", "bob@x.org", true, "Bob Jones"},
                      LookupCase{"WithoutAName", "carol@y.org", true, ""},
                      LookupCase{"OtherCase", "alice.smith@x.org", false, ""},
                      LookupCase{"PartOfAnAddress", "bob@x", false, ""},
                      LookupCase{"Unknown", "dave@x.org", false, ""},
                      LookupCase{"Empty", "", false, ""}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// What the typed text shows: part of an address or of a name, in any case.
struct FilterCase {
    std::string name;
    QString text;
    // Addresses in the order of kUsers; the comparison checks the order as well as the content.
    std::vector<std::string> shown;
};

void PrintTo(const FilterCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class SuggestionFiltering : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SuggestionFiltering, ShowsRowsContainingTheTextInAnyCase) {
    KXDataModelItem item;
    item.setUsers(kUsers);
    KXListFilter* filter = item.users();
    // Attached before the filter text is set, so that it watches the rows go; in Fatal mode an
    // inconsistent model signal ends the test program.
    QAbstractItemModelTester tester(filter, QAbstractItemModelTester::FailureReportingMode::Fatal);
    filter->setFilterString(GetParam().text);
    std::vector<std::string> shown;
    // Walks the filter's own rows, so hidden users do not appear. firstRole() yields the address,
    // and is valid only because setUsers() ran before.
    for (int row = 0; row < filter->rowCount(); ++row)
        shown.push_back(filter->data(filter->index(row, 0), filter->firstRole()).toString().toStdString());
    EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SuggestionFiltering,
    ::testing::Values(FilterCase{"Nothing", "", {"Alice.Smith@x.org", "bob@x.org", "carol@y.org"}},
                      FilterCase{"AddressInAnotherCase", "ALICE.SMITH@", {"Alice.Smith@x.org"}},
                      FilterCase{"PartOfAName", "jON", {"bob@x.org"}},
                      FilterCase{"Domain", "@x.org", {"Alice.Smith@x.org", "bob@x.org"}},
                      // The address and name are searched as one text with a blank between them.
                      FilterCase{"AcrossAddressAndName", "x.org bob", {"bob@x.org"}},
                      FilterCase{"NoOne", "zed", {}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

}  // namespace
