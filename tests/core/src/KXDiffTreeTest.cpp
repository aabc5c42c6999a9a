// The diff tree's three visitors over trees built from journal-like rows: the case check (rename
// ordering and the siblings a case-folding server would merge), the deleting check (system and
// default folders, the whole-folder question) and the walk (parents first, order, early end).
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/src/KXDiffTree.h"
#include "tests/core/src/DiffPoolFixture.h"
#include "tests/support/StdoutCapture.h"

namespace kx::test {
namespace {

using rv::fs::RVPath;
using S = KXFile::State;

// One journal-like entry as a case writes it. Cases fill it by position and leave off trailing
// fields, so the field order matters: a case that sets resourceType has to spell out the modified
// time too, as SystemFolderOnlyLocally does. A state left out stays ON_UNKNOWN, so {"a.txt",
// S::ON_LOCAL} is an entry that is new locally and unknown on the server.
struct Row {
    std::string path;  // a trailing "/" makes a folder
    S local = S::ON_UNKNOWN;
    S remote = S::ON_UNKNOWN;
    // Rows that give no time all tie, so their place in an ordered walk comes from the tie-break
    // on deletions and then from the name, not from the clock.
    std::string modified = "2020-01-01 00:00:00";
    std::string resourceType = "";
};

// Turns a row into the record the tree stores. The folder flag comes from the trailing slash
// alone, so "x" and "x/" give a file and a folder of one name.
KXFile recordOf(const Row& row) {
    KXFile record{RVPath(row.path)};
    // The test for an empty path comes first because back() on an empty string is undefined.
    record.isDirectory = !row.path.empty() && row.path.back() == '/';
    record.localState = row.local;
    record.remoteState = row.remote;
    record.modified = row.modified;
    record.resourceType = row.resourceType;
    return record;
}

// Builds a tree from the rows alone. A parent folder without a row of its own still gets a node on
// the way to its child, but the walk does not hand that node over (see
// IntermediateFoldersNotHandedOver).
KXDiffTree treeOf(const std::vector<Row>& rows) {
    KXDiffTree tree;
    for (const Row& row : rows)
        tree.insert(RVPath(row.path), recordOf(row));
    return tree;
}

// The paths the walk hands over, in order.
std::vector<std::string> walk(KXDiffTree& tree, KXWalkVisitor::Order order = siblingOrder) {
    // Reads the tree as it stands at the call, so a check that rewrites times or drops subtrees
    // has to run before this for its effect to show in the result.
    std::vector<std::string> seen;
    KXWalkVisitor visitor(
        [&](KXFile& record) {
            seen.push_back(record.path);
            // Answering true keeps the walk going; a false here would cut the list short.
            return true;
        },
        order);
    tree.getRoot()->accept(&visitor);
    return seen;
}

// Goes down from the root to the record of one path and returns a reference into the tree, so the
// tree has to outlive the result. Callers pass paths whose rows they inserted themselves and which
// the visitor under test leaves in place.
KXFile& nodeRecord(KXDiffTree& tree, const std::string& path) {
    KXDiffTreeNode* node = tree.getRoot().get();
    const RVPath parsed(path);
    // Folders are looked up by folderKey and files by their bare name. That keeps the two apart:
    // "x" takes no step here and is found as a file below, while "x/" takes one step here and ends
    // at the folder.
    for (const std::string& name : parsed.getDirectories())
        node = node->child(KXDiffTreeNode::folderKey(name)).get();
    // A path ending in a slash has no file name, so the node reached by the loop is already the
    // one wanted.
    if (!parsed.getFileName().empty())
        node = node->child(parsed.getFileName()).get();
    return node->record;
}

// ---- case renames ----

struct CaseRenameCase {
    // Also becomes the last part of the test's name through the generator at the end of the suite,
    // so it must be unique in the suite and hold just letters, digits and underscores.
    const char* name;
    std::vector<Row> rows;
    std::map<std::string, std::string> modifiedAfter;  // path -> modified text after the check
    // Order expected from a walk sorted by siblingOrder after the check has run, with each folder
    // ahead of its entries.
    std::vector<std::string> walkOrder;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// messages; without it the parameter would show up as a dump of raw bytes.
void PrintTo(const CaseRenameCase& c, std::ostream* os) { *os << c.name; }

// This check runs without a journal here, so the suite needs no pool fixture.
class CaseRenameTest : public ::testing::TestWithParam<CaseRenameCase> {};

// Runs the check first and the walk second, because the walk sorts by the modified times that the
// check may have rewritten in the records. The times are compared before the order, so a failure
// shows whether the times or the sorting went wrong.
TEST_P(CaseRenameTest, DeletedEntryComesFirst) {
    const CaseRenameCase& c = GetParam();
    KXDiffTree tree = treeOf(c.rows);
    KXCheckCaseRenameVisitor visitor;
    tree.getRoot()->accept(&visitor);
    for (const auto& [path, modified] : c.modifiedAfter)
        EXPECT_EQ(nodeRecord(tree, path).modified, modified) << path;
    EXPECT_EQ(walk(tree), c.walkOrder);
}

// Two times a day apart, in a fixed-width text form whose byte order is also time order. A swap
// shows up as the two constants trading places between rows and modifiedAfter.
constexpr char kJan1[] = "2020-01-01 09:00:00";
constexpr char kJan2[] = "2020-01-02 10:00:00";

// In LaterDeletionSwapsTimes the deletion has Jan 2 and the new name Jan 1; the check trades the
// times, so the deletion sorts first. With "x" against "x/" it is no trade: the deleted entry
// takes Jan 1, the new one keeps Jan 1, and the tie-break puts the deletion first.
// BothNewLocallyRemoteStatesDecide has two local entries, where the server's deletion of "A" makes
// the pair. BothNewNoPair has no deletion, so both times stay and "B" leads by being older. A
// folder with entries does not pair with a leaf whose name differs in case.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaseRenameTest,
    ::testing::Values(
        CaseRenameCase{"LaterDeletionSwapsTimes",
                       {{"Report.txt", S::ON_DELETED, S::ON_REMOTE, kJan2}, {"report.txt", S::ON_LOCAL, S::ON_UNKNOWN, kJan1}},
                       {{"Report.txt", kJan1}, {"report.txt", kJan2}},
                       {"Report.txt", "report.txt"}},
        CaseRenameCase{"OlderDeletionStays",
                       {{"Report.txt", S::ON_DELETED, S::ON_REMOTE, kJan1}, {"report.txt", S::ON_LOCAL, S::ON_UNKNOWN, kJan2}},
                       {{"Report.txt", kJan1}, {"report.txt", kJan2}},
                       {"Report.txt", "report.txt"}},
        CaseRenameCase{"EqualTimesDeletionFirstByTie",
                       {{"a.txt", S::ON_LOCAL, S::ON_UNKNOWN, kJan1}, {"A.txt", S::ON_DELETED, S::ON_REMOTE, kJan1}},
                       {{"a.txt", kJan1}, {"A.txt", kJan1}},
                       {"A.txt", "a.txt"}},
        // The new name sorts first in bytes: only the tie-break takes the deletion first.
        CaseRenameCase{"EqualTimesDeletionFirstAgainstByteOrder",
                       {{"A.txt", S::ON_LOCAL, S::ON_UNKNOWN, kJan1}, {"a.txt", S::ON_DELETED, S::ON_REMOTE, kJan1}},
                       {{"A.txt", kJan1}, {"a.txt", kJan1}},
                       {"a.txt", "A.txt"}},
        CaseRenameCase{"EqualTimesServerDeletionFirstAgainstByteOrder",
                       {{"B.txt", S::ON_UNKNOWN, S::ON_REMOTE, kJan1}, {"b.txt", S::ON_LOCAL, S::ON_DELETED, kJan1}},
                       {{"B.txt", kJan1}, {"b.txt", kJan1}},
                       {"b.txt", "B.txt"}},
        // A file and a folder of one name are two entries; the one that goes is walked first.
        CaseRenameCase{"ServerFileBecomesFolder",
                       {{"x", S::ON_LOCAL, S::ON_DELETED, kJan2},
                        {"x/", S::ON_UNKNOWN, S::ON_REMOTE, kJan1},
                        {"x/in.txt", S::ON_UNKNOWN, S::ON_REMOTE, kJan1}},
                       {{"x", kJan1}, {"x/", kJan1}},
                       {"x", "x/", "x/in.txt"}},
        CaseRenameCase{"LocalFolderBecomesFile",
                       {{"y/", S::ON_DELETED, S::ON_REMOTE, kJan2},
                        {"y/in.txt", S::ON_DELETED, S::ON_REMOTE, kJan2},
                        {"y", S::ON_LOCAL, S::ON_UNKNOWN, kJan1}},
                       {{"y/", kJan1}, {"y", kJan1}},
                       {"y/", "y/in.txt", "y"}},
        CaseRenameCase{"BothNewLocallyRemoteStatesDecide",
                       {{"A", S::ON_LOCAL, S::ON_DELETED, kJan2}, {"a", S::ON_LOCAL, S::ON_REMOTE, kJan1}},
                       {{"A", kJan1}, {"a", kJan2}},
                       {"A", "a"}},
        CaseRenameCase{"BothNewNoPair",
                       {{"b", S::ON_LOCAL, S::ON_UNKNOWN, kJan2}, {"B", S::ON_LOCAL, S::ON_UNKNOWN, kJan1}},
                       {{"b", kJan2}, {"B", kJan1}},
                       {"B", "b"}},
        CaseRenameCase{"ServerRename",
                       {{"Notes.md", S::ON_LOCAL, S::ON_DELETED, kJan2}, {"NOTES.md", S::ON_UNKNOWN, S::ON_REMOTE, kJan1}},
                       {{"Notes.md", kJan1}, {"NOTES.md", kJan2}},
                       {"Notes.md", "NOTES.md"}},
        CaseRenameCase{"FolderWithEntriesNeverPairsWithLeaf",
                       {{"Docs/", S::ON_LOCAL, S::ON_UNKNOWN, kJan1},
                        {"Docs/x.txt", S::ON_LOCAL, S::ON_UNKNOWN, kJan1},
                        {"docs", S::ON_DELETED, S::ON_REMOTE, kJan2}},
                       {{"Docs/", kJan1}, {"docs", kJan2}},
                       {"Docs/", "Docs/x.txt", "docs"}},
        CaseRenameCase{"InsideSubfolders",
                       {{"P/Q/Ü.txt", S::ON_DELETED, S::ON_REMOTE, kJan2}, {"P/Q/ü.txt", S::ON_LOCAL, S::ON_UNKNOWN, kJan1}},
                       {{"P/Q/Ü.txt", kJan1}, {"P/Q/ü.txt", kJan2}},
                       {"P/Q/Ü.txt", "P/Q/ü.txt"}},
        CaseRenameCase{"KelvinSignRename",
                       {{"kelvin-k.txt", S::ON_DELETED, S::ON_REMOTE, kJan2},
                        {"kelvin-\xE2\x84\xAA.txt", S::ON_LOCAL, S::ON_UNKNOWN, kJan1}},
                       {{"kelvin-k.txt", kJan1}, {"kelvin-\xE2\x84\xAA.txt", kJan2}},
                       {"kelvin-k.txt", "kelvin-\xE2\x84\xAA.txt"}},
        CaseRenameCase{"UnrelatedNamesUntouched",
                       {{"x", S::ON_DELETED, S::ON_REMOTE, kJan2}, {"y", S::ON_LOCAL, S::ON_UNKNOWN, kJan1}},
                       {{"x", kJan2}, {"y", kJan1}},
                       {"y", "x"}}),
    [](const ::testing::TestParamInfo<CaseRenameCase>& info) { return std::string(info.param.name); });

// ---- case collisions ----

struct CollisionCase {
    const char* name;
    std::vector<Row> rows;
    std::vector<Row> journalOnly;  // rows stored in the journal but not read by this pass
    // Paths the visitor reports as held back from the server. They are compared as a vector, so
    // the order counts too: a losing folder stands before its entries.
    std::vector<std::string> losers;
};

void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

// Combines the pool fixture, which supplies the journal, with a parameter. WithParamInterface is
// used because TestWithParam would bring in a second ::testing::Test base.
class CaseCollisionTest : public DiffPoolTest, public ::testing::WithParamInterface<CollisionCase> {};

// Stores the rows in the journal, then lets the visitor judge a tree that holds just the rows of
// this pass. Rows in journalOnly can therefore influence the result through the journal alone, as
// in OnServerOnlyInTheJournal, where the stored "a.txt" makes "A.txt" lose.
TEST_P(CaseCollisionTest, OnlyOneOfCaseEqualSiblingsGoesToTheServer) {
    const CollisionCase& c = GetParam();
    for (const Row& row : c.journalOnly)
        putRow(row.path, row.local, row.remote);
    // The rows of the pass go into the journal as well, so the visitor meets the same entries from
    // both sides and must not count an entry as its own rival.
    for (const Row& row : c.rows)
        putRow(row.path, row.local, row.remote);
    {
        KXDiffTree tree = treeOf(c.rows);
        KXCheckCaseRenameVisitor visitor(&journal());
        tree.getRoot()->accept(&visitor);
        EXPECT_EQ(visitor.caseCollisions(), c.losers);
    }
    // Without journal-only rows the tree holds all there is to know, so a visitor without a
    // journal has to name the same losers. Cases with such rows are left out, since their answer
    // depends on the journal.
    if (c.journalOnly.empty()) {
        // A new tree, because the first visit may have changed the times in the records of the
        // other one.
        KXDiffTree tree = treeOf(c.rows);
        KXCheckCaseRenameVisitor withoutJournal;
        tree.getRoot()->accept(&withoutJournal);
        EXPECT_EQ(withoutJournal.caseCollisions(), c.losers) << "the tree alone decides";
    }
}

// Among entries new to the server the first in byte order wins: "A.txt" starts with 0x41, "a.txt"
// with 0x61, so "a.txt" loses whatever the row order. An entry already on the server beats that
// rule. A deleted entry is no rival, so a rename pair has no loser; beside a second variant,
// "A.TXT" wins over "A.txt" because 'T' is 0x54 and 't' is 0x74. The literal "Stra\xE1\xBA\x9E"
// "e.txt" is split because a hex escape swallows all hex digits after it, and the 'e' would join
// \x9E.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaseCollisionTest,
    ::testing::Values(
        CollisionCase{"BothNewFirstInByteOrderWins",
                      {{"a.txt", S::ON_LOCAL}, {"A.txt", S::ON_LOCAL}},
                      {},
                      {"a.txt"}},
        CollisionCase{"ModifiedNewEntryLosesToo",
                      {{"b", S::ON_LOCAL}, {"B", S::ON_MODIFIED}},
                      {},
                      {"b"}},
        CollisionCase{"EntryOnServerWins",
                      {{"a.txt", S::ON_LOCAL, S::ON_REMOTE}, {"A.txt", S::ON_LOCAL}},
                      {},
                      {"A.txt"}},
        CollisionCase{"ChangedOnServerWins",
                      {{"a.txt", S::ON_UNKNOWN, S::ON_MODIFIED}, {"A.txt", S::ON_MODIFIED}},
                      {},
                      {"A.txt"}},
        CollisionCase{"OnServerOnlyInTheJournal",
                      {{"A.txt", S::ON_LOCAL}},
                      {{"a.txt", S::ON_LOCAL, S::ON_REMOTE}},
                      {"A.txt"}},
        CollisionCase{"JournalRowDeletedLocallyDoesNotWin",
                      {{"A.txt", S::ON_LOCAL}},
                      {{"a.txt", S::ON_DELETED, S::ON_REMOTE}},
                      {}},
        CollisionCase{"LocalRenamePair",
                      {{"a.txt", S::ON_DELETED, S::ON_REMOTE}, {"A.txt", S::ON_LOCAL}},
                      {},
                      {}},
        CollisionCase{"ServerRenamePair",
                      {{"a.txt", S::ON_LOCAL, S::ON_DELETED}, {"A.txt", S::ON_UNKNOWN, S::ON_REMOTE}},
                      {},
                      {}},
        CollisionCase{"RenameBesideASecondNewVariant",
                      {{"a.txt", S::ON_DELETED, S::ON_REMOTE}, {"A.txt", S::ON_LOCAL}, {"A.TXT", S::ON_LOCAL}},
                      {},
                      {"A.txt"}},
        CollisionCase{"LosingFolderHoldsBackItsSubtree",
                      {{"Docs/", S::ON_LOCAL},
                       {"Docs/x.txt", S::ON_LOCAL},
                       {"docs/", S::ON_LOCAL},
                       {"docs/y.txt", S::ON_LOCAL},
                       {"docs/z/", S::ON_LOCAL},
                       {"docs/z/w.txt", S::ON_LOCAL}},
                      {},
                      {"docs/", "docs/y.txt", "docs/z/", "docs/z/w.txt"}},
        CollisionCase{"FolderAgainstFile",
                      {{"n/", S::ON_LOCAL}, {"N", S::ON_LOCAL}},
                      {},
                      {"n/"}},
        CollisionCase{"InsideAFolderNotInThePass",
                      {{"P/Q/é.md", S::ON_LOCAL}, {"P/Q/É.md", S::ON_LOCAL}},
                      {},
                      {"P/Q/é.md"}},
        CollisionCase{"DifferentNames",
                      {{"a.txt", S::ON_LOCAL}, {"b.txt", S::ON_LOCAL}},
                      {},
                      {}},
        // Twins that only full case folding, as the server does it, tells alike.
        CollisionCase{"KelvinSignAndK",
                      {{"kelvin-\xE2\x84\xAA.txt", S::ON_LOCAL}, {"kelvin-k.txt", S::ON_LOCAL}},
                      {},
                      {"kelvin-\xE2\x84\xAA.txt"}},
        CollisionCase{"CapitalIWithDotAndIWithCombiningDot",
                      {{"\xC4\xB0stanbul.txt", S::ON_LOCAL}, {"i\xCC\x87stanbul.txt", S::ON_LOCAL}},
                      {},
                      {"\xC4\xB0stanbul.txt"}},
        CollisionCase{"CapitalSharpSAgainstTheServersSs",
                      {{"Stra\xE1\xBA\x9E" "e.txt", S::ON_LOCAL}},
                      {{"strasse.txt", S::ON_LOCAL, S::ON_REMOTE}},
                      {"Stra\xE1\xBA\x9E" "e.txt"}},
        // The server keeps the dotless i apart from "i", though both upper-case to "I".
        CollisionCase{"DotlessIIsAnotherName",
                      {{"\xC4\xB1x.txt", S::ON_LOCAL}, {"ix.txt", S::ON_LOCAL}},
                      {},
                      {}}),
    [](const ::testing::TestParamInfo<CollisionCase>& info) { return std::string(info.param.name); });

// ---- deleting check ----

struct DeletingCase {
    const char* name;
    std::vector<Row> rows;
    // An empty text names no default folder. The cases give the same folder as "Mine" and as
    // "Mine/", and both must have the same effect.
    std::string defaultDirectory;
    bool wholeFolder;                      // what the whole-folder question answers
    std::vector<std::string> asked;        // folders the question was asked for
    std::vector<std::string> walked;       // what the walk hands over afterwards
    std::vector<std::string> ignored;      // system entries added to the ignore list
    std::map<std::string, S> remoteAfter;  // remote states in the tree afterwards
};

void PrintTo(const DeletingCase& c, std::ostream* os) { *os << c.name; }

// Needs the pool fixture for its context, whose ignore list the visitor writes to and the test
// reads back.
class DeletingVisitorTest : public DiffPoolTest, public ::testing::WithParamInterface<DeletingCase> {};

// Runs the visitor over the tree and then checks its effects one by one: the questions asked, the
// entries left for a walk, the ignore list, the printed messages and the remote states.
TEST_P(DeletingVisitorTest, Decides) {
    const DeletingCase& c = GetParam();
    KXDiffTree tree = treeOf(c.rows);
    std::vector<std::string> asked;
    // Has to start before the visitor runs, because the message about a system folder goes to
    // standard output and is checked further down.
    brindle::test::StdoutCapture capture;
    {
        // Stands in for the engine's question whether a deleted folder goes as a whole. True lets
        // the visitor drop the entries below the folder; false makes it go on to them, so a
        // deleted subfolder is asked about in its turn.
        KXCheckDeletingVisitor visitor(c.defaultDirectory, context, [&](KXFile& folder) {
            asked.push_back(folder.path);
            if (!c.wholeFolder)
                folder.localState = S::ON_UNKNOWN;  // re-created locally, as the engine does
            return c.wholeFolder;
        });
        tree.getRoot()->accept(&visitor);
    }
    // Taken after the inner block has ended, so the visitor is already destroyed and whatever it
    // printed is in the text.
    const std::string out = capture.finish();
    EXPECT_EQ(asked, c.asked);
    // Dropped subtrees are gone from the tree itself, so a plain walk shows the outcome: with
    // "Docs/" going whole, "Docs/" is handed over and "Docs/a.txt" is not.
    EXPECT_EQ(walk(tree), c.walked);
    std::vector<std::string> ignored;
    // Reads just the entries of the system kind. A default folder must not turn up here, which its
    // cases state with an empty ignored list.
    for (const RVPath& entry : context->getBlacklist()->patterns(KXBlacklist::IgnoreRecordType::IGNORE_BY_SYSTEM))
        ignored.push_back(entry.toString());
    EXPECT_EQ(ignored, c.ignored);
    // The message is matched byte for byte, line end included, so a change to the printed wording
    // has to be made here as well.
    for (const std::string& path : c.ignored)
        EXPECT_NE(out.find("Deleting system dir '" + path + "' localy only\n"), std::string::npos) << out;
    // Lists just the states a case cares about; each path must still be in the tree, so entries of
    // a dropped subtree cannot be named.
    for (const auto& [path, state] : c.remoteAfter)
        EXPECT_EQ(nodeRecord(tree, path).remoteState, state) << path;
}

// Shared by the first two cases to show both outcomes: when "Docs/" goes whole, no question is
// asked for this subfolder; when "Docs/" is kept, it gets its own.
const Row kSub{"Docs/Sub/", S::ON_DELETED, S::ON_REMOTE};
// One of two resource types the cases expect to be handled as a system folder; the other,
// "account-root-ancestor", is written out in its case.
constexpr char kRootType[] = "account-root";

// A question is asked for a folder that is ON_DELETED locally and ON_REMOTE on the server, even an
// empty one. System and default folders skip it: their remote state becomes ON_UNKNOWN and their
// entries are dropped, and a system folder also joins the ignore list. In OtherStatesUntouched
// neither folder fits, as "A/" is ON_MODIFIED remotely and "B/" is ON_LOCAL, so nothing is asked
// and the entries below stay. Its walk gives "A/", "c.txt", "B/" as siblings: all times tie, so
// the two deletions come before the local folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeletingVisitorTest,
    ::testing::Values(
        DeletingCase{"WholeFolderDropsSubtree",
                     {{"Docs/", S::ON_DELETED, S::ON_REMOTE}, {"Docs/a.txt", S::ON_DELETED, S::ON_REMOTE}, kSub},
                     "",
                     true,
                     {"Docs/"},
                     {"Docs/"},
                     {},
                     {{"Docs/", S::ON_REMOTE}}},
        DeletingCase{"KeptFolderWalksChildrenOneByOne",
                     {{"Docs/", S::ON_DELETED, S::ON_REMOTE},
                      {"Docs/a.txt", S::ON_DELETED, S::ON_REMOTE},
                      kSub,
                      {"Docs/Sub/b.txt", S::ON_DELETED, S::ON_REMOTE}},
                     "",
                     false,
                     {"Docs/", "Docs/Sub/"},
                     {"Docs/", "Docs/a.txt", "Docs/Sub/", "Docs/Sub/b.txt"},
                     {},
                     {}},
        DeletingCase{"EmptyDeletedFolderIsAskedToo",
                     {{"Empty/", S::ON_DELETED, S::ON_REMOTE}},
                     "",
                     true,
                     {"Empty/"},
                     {"Empty/"},
                     {},
                     {}},
        DeletingCase{"SystemFolderOnlyLocally",
                     {{"Shared/", S::ON_DELETED, S::ON_REMOTE, "2020-01-01 00:00:00", kRootType},
                      {"Shared/x.txt", S::ON_DELETED, S::ON_REMOTE}},
                     "",
                     true,
                     {},
                     {"Shared/"},
                     {"Shared/"},
                     {{"Shared/", S::ON_UNKNOWN}}},
        DeletingCase{"SystemLeafFolderOnlyLocally",
                     {{"Root/", S::ON_DELETED, S::ON_REMOTE, "2020-01-01 00:00:00", "account-root-ancestor"}},
                     "",
                     true,
                     {},
                     {"Root/"},
                     {"Root/"},
                     {{"Root/", S::ON_UNKNOWN}}},
        DeletingCase{"DefaultFolderWithoutTrailingSlash",
                     {{"Mine/", S::ON_DELETED, S::ON_REMOTE}, {"Mine/y.txt", S::ON_DELETED, S::ON_REMOTE}},
                     "Mine",
                     true,
                     {},
                     {"Mine/"},
                     {},
                     {{"Mine/", S::ON_UNKNOWN}}},
        DeletingCase{"DefaultFolderAsDirectoryText",
                     {{"Mine/", S::ON_DELETED, S::ON_REMOTE}, {"Mine/y.txt", S::ON_DELETED, S::ON_REMOTE}},
                     "Mine/",
                     true,
                     {},
                     {"Mine/"},
                     {},
                     {{"Mine/", S::ON_UNKNOWN}}},
        DeletingCase{"OtherStatesUntouched",
                     {{"A/", S::ON_DELETED, S::ON_MODIFIED},
                      {"A/a.txt", S::ON_DELETED, S::ON_REMOTE},
                      {"B/", S::ON_LOCAL, S::ON_REMOTE},
                      {"B/b.txt", S::ON_DELETED, S::ON_REMOTE},
                      {"c.txt", S::ON_DELETED, S::ON_REMOTE}},
                     "",
                     true,
                     {},
                     {"A/", "A/a.txt", "c.txt", "B/", "B/b.txt"},
                     {},
                     {{"A/", S::ON_MODIFIED}}},
        DeletingCase{"DeletedFolderInsideAFolderNotInThePass",
                     {{"P/Q/", S::ON_DELETED, S::ON_REMOTE}, {"P/Q/x.txt", S::ON_DELETED, S::ON_REMOTE}},
                     "",
                     true,
                     {"P/Q/"},
                     {"P/Q/"},
                     {},
                     {}}),
    [](const ::testing::TestParamInfo<DeletingCase>& info) { return std::string(info.param.name); });

class DeletingWithoutQuestionTest : public DiffPoolTest {};

// Leaving out the question has the same effect as answering true: the folder stays in the tree and
// its entries are dropped.
TEST_F(DeletingWithoutQuestionTest, FolderGoesWhole) {
    KXDiffTree tree = treeOf({{"Docs/", S::ON_DELETED, S::ON_REMOTE}, {"Docs/a.txt", S::ON_DELETED, S::ON_REMOTE}});
    KXCheckDeletingVisitor visitor("", context);
    tree.getRoot()->accept(&visitor);
    EXPECT_EQ(walk(tree), std::vector<std::string>{"Docs/"});
}

// ---- walk ----

struct WalkCase {
    const char* name;
    std::vector<Row> rows;
    // False passes an empty Order, and siblings then come in the byte order of their keys; true
    // sorts them with siblingOrder.
    bool ordered;
    std::string stopAt;  // the function answers false for this path
    // Includes the path at which the walk was stopped, since the function is called for it before
    // it can answer false.
    std::vector<std::string> handed;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class WalkVisitorTest : public ::testing::TestWithParam<WalkCase> {};

// Checks both the order of the calls and the early end: a false answer must stop the whole walk,
// not just the siblings or the subtree being visited.
TEST_P(WalkVisitorTest, HandsOverParentsFirst) {
    const WalkCase& c = GetParam();
    KXDiffTree tree = treeOf(c.rows);
    std::vector<std::string> handed;
    KXWalkVisitor visitor(
        [&](KXFile& record) {
            // Recorded before the answer is given, so the last element is the path that ended the
            // walk, if one did.
            handed.push_back(record.path);
            return record.path != c.stopAt;
        },
        c.ordered ? KXWalkVisitor::Order(siblingOrder) : KXWalkVisitor::Order());
    tree.getRoot()->accept(&visitor);
    EXPECT_EQ(handed, c.handed);
    // The visitor reports whether it may still go on, which is false once the function has refused
    // a path. Testing stopAt for emptiness first also keeps back() from being called on the empty
    // list of EmptyTree.
    EXPECT_EQ(visitor.proceeds(), c.stopAt.empty() || handed.back() != c.stopAt);
}

// In OrderSortsSiblings "b" leads with second 01; "c" and "a" tie at 02, and "c" goes ahead
// because it is deleted, against byte order. Without an order, "A/" (0x41) precedes "a" (0x61) and
// "b.txt" (0x62). "P/" and "P/Q/" have no rows and are passed through silently. A row with both
// states unknown does have a record and is still handed over. In FalseInsideASubtreeEndsEverything
// the refusal at "A/x" keeps back its sibling "A/y" and also "B", one level up.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalkVisitorTest,
    ::testing::Values(
        WalkCase{"ByteOrderWithoutOrder",
                 {{"b.txt", S::ON_LOCAL}, {"A/", S::ON_LOCAL}, {"A/z", S::ON_LOCAL}, {"a", S::ON_LOCAL}},
                 false,
                 "",
                 {"A/", "A/z", "a", "b.txt"}},
        WalkCase{"OrderSortsSiblings",
                 {{"b", S::ON_LOCAL, S::ON_UNKNOWN, "2020-01-01 00:00:01"},
                  {"a", S::ON_LOCAL, S::ON_UNKNOWN, "2020-01-01 00:00:02"},
                  {"c", S::ON_DELETED, S::ON_REMOTE, "2020-01-01 00:00:02"}},
                 true,
                 "",
                 {"b", "c", "a"}},
        WalkCase{"IntermediateFoldersNotHandedOver",
                 {{"P/Q/x", S::ON_LOCAL}, {"P/y", S::ON_LOCAL}},
                 false,
                 "",
                 {"P/Q/x", "P/y"}},
        WalkCase{"RowKnowingNothingStillHandedOver",
                 {{"gone.txt", S::ON_UNKNOWN, S::ON_UNKNOWN}},
                 false,
                 "",
                 {"gone.txt"}},
        WalkCase{"FalseOnFirstEndsTheWalk",
                 {{"a", S::ON_LOCAL}, {"b", S::ON_LOCAL}},
                 false,
                 "a",
                 {"a"}},
        WalkCase{"FalseInsideASubtreeEndsEverything",
                 {{"A/", S::ON_LOCAL}, {"A/x", S::ON_LOCAL}, {"A/y", S::ON_LOCAL}, {"B", S::ON_LOCAL}},
                 false,
                 "A/x",
                 {"A/", "A/x"}},
        WalkCase{"EmptyTree", {}, false, "", {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Puts an empty pointer straight into the root's children, bypassing insert. Both visitors must
// let the exception out through accept instead of skipping the child, so a broken tree does not
// pass for a finished visit. The same tree serves twice, as the empty child is still there after
// the first throw.
TEST(DiffTreeTest, NullChildLeavesTheVisitors) {
    KXDiffTree tree = treeOf({{"a", S::ON_LOCAL}});
    tree.getRoot()->children.emplace("b", KXDiffTreeNode::Pointer());
    KXWalkVisitor walker([](KXFile&) { return true; });
    EXPECT_THROW(tree.getRoot()->accept(&walker), rv::RVNullPointerException);
    KXCheckCaseRenameVisitor cases;
    EXPECT_THROW(tree.getRoot()->accept(&cases), rv::RVNullPointerException);
}

}  // namespace
}  // namespace kx::test
