// The path tree: the shape inserts make in any order, byte order of children, the visitor round
// trip, and the order in which a node's parts are released.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/RVTree.h"

namespace rv {
namespace {

using Tree = RVTree<std::string>;
using Node = RVTreeNode<std::string>;

// Writes every node below the root as "path=value", parents first, children in map order; a
// folder's path ends in "/".
class DumpVisitor : public RVTreeVisitor<std::string> {
public:
    // The loop writes a line for each child and then descends through accept, which brings control
    // back here with the child as node. A node's own record is written by its parent's loop, so
    // the root's record never appears in the lines.
    void visit(Node* node) override {
        for (const auto& [key, child] : node->children) {
            // The prefix is shared by all levels of the recursion. Without restoring it, the
            // sibling after "a/" would be written below "a/". Folder keys already end in a slash,
            // so joining the keys gives the path.
            const std::string saved = prefix;
            lines.push_back(prefix + key + "=" + child->record);
            prefix += key;
            child->accept(this);
            prefix = saved;
        }
    }
    std::vector<std::string> lines;

private:
    std::string prefix;
};

// The root's record is missing from the result, which is why the insert test checks it separately.
std::vector<std::string> dump(const Tree& tree) {
    DumpVisitor visitor;
    tree.getRoot()->accept(&visitor);
    return visitor.lines;
}

struct InsertCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> inserts;  // path, value
    std::vector<std::string> expected;
    std::string rootValue;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// InsertCase. It makes failures show the row's name.
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class TreeInsertTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(TreeInsertTest, ShapeDependsOnPathsOnly) {
    const InsertCase& c = GetParam();
    Tree tree;
    for (const auto& [path, value] : c.inserts)
        tree.insert(fs::RVPath(path), value);
    EXPECT_EQ(dump(tree), c.expected);
    EXPECT_EQ(tree.getRoot()->record, c.rootValue);
}

// Inserting "a/b/c.txt" creates "a/" and "a/b/" with empty records, and a later insert of "a/b/"
// fills the record without losing the child. "n" and "n/" are different keys, and the shorter one
// sorts first. std::string compares chars as unsigned bytes, so "B" (0x42) comes before "a" (0x61)
// and the 0xC3 of the accented letter comes last.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeInsertTest,
    ::testing::Values(
        InsertCase{"DeepFileMakesEmptyFolders", {{"a/b/c.txt", "C"}}, {"a/=", "a/b/=", "a/b/c.txt=C"}, ""},
        InsertCase{"FolderRecordArrivesLater",
                   {{"a/b/c.txt", "C"}, {"a/b/", "B"}},
                   {"a/=", "a/b/=B", "a/b/c.txt=C"},
                   ""},
        InsertCase{"FolderRecordArrivesFirst",
                   {{"a/b/", "B"}, {"a/", "A"}, {"a/b/c.txt", "C"}},
                   {"a/=A", "a/b/=B", "a/b/c.txt=C"},
                   ""},
        InsertCase{"SamePathTwiceKeepsTheSecond", {{"x.txt", "1"}, {"x.txt", "2"}}, {"x.txt=2"}, ""},
        InsertCase{"FileAndFolderOfOneNameAreTwoEntries",
                   {{"n", "file"}, {"n/", "dir"}, {"n/k", "K"}},
                   {"n=file", "n/=dir", "n/k=K"},
                   ""},
        InsertCase{"FolderThenFileOfOneName", {{"n/", "dir"}, {"n", "file"}}, {"n=file", "n/=dir"}, ""},
        InsertCase{"ChildrenInByteOrder",
                   {{"ab", "3"}, {"a", "2"}, {"B", "1"}, {"\xc3\xa9", "4"}},
                   {"B=1", "a=2", "ab=3", "\xc3\xa9=4"},
                   ""},
        InsertCase{"EmptyPathIsTheRoot", {{"", "top"}, {"f", "F"}}, {"f=F"}, "top"}),
    [](const ::testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

TEST(TreeTest, AcceptWithoutVisitorThrows) {
    Tree tree;
    EXPECT_THROW(tree.getRoot()->accept(nullptr), RVNullPointerException);
}

TEST(TreeTest, NullChildMetWhileInsertingThrows) {
    Tree tree;
    // Plants an empty pointer under the folder key that the next insert has to walk through. It
    // must end in an exception, not in a dereferenced null.
    tree.getRoot()->children.emplace("a/", Node::Pointer());
    EXPECT_THROW(tree.insert(fs::RVPath("a/b.txt"), "x"), RVNullPointerException);
}

// A value that writes its name into a shared log when it goes.
struct Traced {
    Traced() = default;
    Traced(std::string name, std::shared_ptr<std::vector<std::string>> log) : name(std::move(name)), log(std::move(log)) {}
    Traced(const Traced&) = default;
    Traced& operator=(const Traced&) = default;
    // The declared copy operations suppress the implicit moves, so moving a Traced copies it and
    // the source keeps its name. Every named temporary therefore leaves an entry when it dies.
    ~Traced() {
        if (log && !name.empty())
            log->push_back(name);
    }
    std::string name;
    std::shared_ptr<std::vector<std::string>> log;
};

TEST(TreeTest, ChildrenGoBeforeTheirParentsValue) {
    auto log = std::make_shared<std::vector<std::string>>();
    {
        RVTree<Traced> tree;
        tree.insert(fs::RVPath("a/"), Traced("a", log));
        tree.insert(fs::RVPath("a/b.txt"), Traced("b", log));
        // From here on only the teardown of the tree at the end of the block can add entries.
        log->clear();  // the temporaries of the inserts
    }
    // The child "b" goes while the value of its folder "a" still exists.
    EXPECT_EQ(*log, (std::vector<std::string>{"b", "a"}));
}

TEST(TreeTest, ChildHeldByAVisitorOutlivesClearedParent) {
    Tree tree;
    tree.insert(fs::RVPath("a/b.txt"), "B");
    Node::Pointer folder = tree.getRoot()->child("a/");
    Node::Pointer held = folder->child("b.txt");
    ASSERT_FALSE(held.isNull());
    // One owner is the folder's map, the other is this local pointer. Clearing the map leaves the
    // local one as sole owner, so the node stays readable.
    EXPECT_EQ(held.useCount(), 2);
    folder->children.clear();
    EXPECT_EQ(held.useCount(), 1);
    EXPECT_EQ(held->record, "B");
    // Looking up a missing name gives a null pointer and does not throw.
    EXPECT_TRUE(folder->child("b.txt").isNull());
}

}  // namespace
}  // namespace rv
