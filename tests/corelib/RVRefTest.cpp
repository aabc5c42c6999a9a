/*
 * Checks that two kinds of counting pointer delete their object once, at the last drop and not
 * before. RVAutoPtr works on objects that carry their own count by deriving from RVRef, while
 * RVSharedPtr also takes types without one, such as int. Counters bumped in constructors and
 * destructors make deletions visible to the tests. The delicate cases are self-assignment,
 * assigning a child of the object being released, and copies dropped on several threads at once.
 */
#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace rv {
namespace {

// Atomic because a counting error could delete a node on one of the test threads. It has to return
// to zero after each test that uses the fixture below.
std::atomic<int> liveNodes{0};

struct Node : RVRef {
    Node() { ++liveNodes; }
    ~Node() override { --liveNodes; }
    // An owning link: deleting a node drops its reference to the next one, so a whole chain can go
    // with its head.
    RVAutoPtr<Node> next;
    int value = 0;
};

struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {
    explicit Derived(std::atomic<int>& deletions) : deletions(deletions) {}
    ~Derived() override { ++deletions; }
    // A reference to a counter in the test, which must be declared before the pointers so that it
    // outlives the objects they delete.
    std::atomic<int>& deletions;
};

class RVAutoPtrTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its local pointers are gone. A positive count
    // means a leak, a negative one a second deletion.
    void TearDown() override { EXPECT_EQ(liveNodes.load(), 0) << "a node leaked or was freed twice"; }
};

TEST_F(RVAutoPtrTest, CopiesShareOneCountAndTheLastDropDeletes) {
    {
        RVAutoPtr<Node> first(new Node);
        EXPECT_EQ(first->useCount(), 1);
        {
            RVAutoPtr<Node> second(first);
            EXPECT_EQ(first->useCount(), 2);
        }
        EXPECT_EQ(first->useCount(), 1);
        EXPECT_EQ(liveNodes.load(), 1);
    }
    EXPECT_EQ(liveNodes.load(), 0);
}

// With a single holder, releasing the old object before taking the new one would bring the count
// to 0 and delete the very object being assigned. Both the raw pointer and the pointer object are
// tried, and the count must stay 1. Assigning raw works because the count lives inside the node.
TEST_F(RVAutoPtrTest, SelfAssignmentKeepsTheObject) {
    RVAutoPtr<Node> p(new Node);
    Node* raw = p.get();
    p = raw;
    EXPECT_EQ(p->useCount(), 1);
    RVAutoPtr<Node>& alias = p;
    p = alias;
    EXPECT_EQ(p->useCount(), 1);
    EXPECT_EQ(p.get(), raw);
}

TEST_F(RVAutoPtrTest, AssigningAChildOfTheOnlyHeldObjectIsSafe) {
    RVAutoPtr<Node> head(new Node);
    head->value = 1;
    head->next = new Node;
    head->next->value = 2;
    head->next->next = new Node;
    head->next->next->value = 3;
    ASSERT_EQ(liveNodes.load(), 3);

    // Each step drops the last reference to the node that holds `next`.
    std::vector<int> seen;
    // Clearing head in the first round leaves p as the sole owner of node 1. The step p = p->next
    // then reads its source from inside the node it is about to release, so node 2 must gain its
    // reference before node 1 is dropped. The same happens for node 3, and the null after it ends
    // the loop.
    for (RVAutoPtr<Node> p = head; p; p = p->next) {
        seen.push_back(p->value);
        head = nullptr;
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    RVAutoPtr<Node> only(new Node);
    only->next = new Node;
    // The same hazard in one statement: the child briefly has two references, one from only and
    // one from the old node's next. The old node's deletion takes its own away and leaves 1.
    only = only->next;
    EXPECT_EQ(liveNodes.load(), 1);
    EXPECT_EQ(only->useCount(), 1);
}

// After the inner scope asBase is the last holder, so clearing it deletes a Node through a pointer
// to RVRef. That relies on the virtual destructor of RVRef, without which liveNodes would not fall
// back to 0.
TEST_F(RVAutoPtrTest, InterfacePointerKeepsTheDerivedObjectAlive) {
    RVAutoPtr<RVRef> asBase;
    {
        RVAutoPtr<Node> node(new Node);
        asBase = RVAutoPtr<RVRef>(node);
        EXPECT_EQ(node->useCount(), 2);
    }
    EXPECT_EQ(liveNodes.load(), 1);
    asBase = nullptr;
}

// The threads copy from shared but never assign to it, so the contention is on the count alone.
// Each of the 160000 rounds adds two references and drops them again; a lost update would leave
// the count off 1 or delete the node early.
TEST_F(RVAutoPtrTest, CopiesDroppedOnManyThreadsDeleteOnce) {
    RVAutoPtr<Node> shared(new Node);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                RVAutoPtr<Node> copy(shared);
                RVAutoPtr<Node> other;
                other = copy;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared->useCount(), 1);
}

// Both pointer types have to throw before the null address is touched. The checks look at code,
// text and composed line, so the exception must be the plain one built with code 0.
TEST(RVNullDereferenceTest, EmptyPointersThrowNullPointerException) {
    auto expectNullPointer = [](auto&& dereference) {
        try {
            dereference();
            ADD_FAILURE() << "no exception";
        } catch (const RVNullPointerException& e) {
            EXPECT_EQ(e.getCode(), 0);
            EXPECT_STREQ(e.what(), "RVNullPointerException");
            EXPECT_EQ(e.message(), "RVNullPointerException[0]: RVNullPointerException");
        }
    };
    RVAutoPtr<Node> emptyAuto;
    RVSharedPtr<Node> emptyShared;
    EXPECT_FALSE(emptyAuto);
    EXPECT_TRUE(emptyShared.isNull());
    expectNullPointer([&] { (void)emptyAuto->value; });
    expectNullPointer([&] { (void)emptyShared->value; });
    expectNullPointer([&] { (void)*emptyShared; });
}

// Even a pointer to nothing has a counter: the copy joins the group of empty and makes its count
// 2, while a separately built empty pointer forms its own group.
TEST(RVSharedPtrTest, EmptyCopiesShareOneCounterBlock) {
    RVSharedPtr<int> empty;
    RVSharedPtr<int> copy(empty);
    RVSharedPtr<int> other;
    EXPECT_TRUE(copy.sharesGroupWith(empty));
    EXPECT_FALSE(other.sharesGroupWith(empty));
    EXPECT_EQ(empty.useCount(), 2);
}

// Source and target already share a counter, so the count must stay at 2 and nothing may be
// deleted, whether the source is the pointer itself or another member of the group.
TEST(RVSharedPtrTest, AssignmentWithinAGroupChangesNothing) {
    std::atomic<int> deletions{0};
    RVSharedPtr<Base> a(new Derived(deletions));
    RVSharedPtr<Base> b(a);
    a.assign(a);
    a = b;
    EXPECT_EQ(a.useCount(), 2);
    EXPECT_EQ(deletions.load(), 0);
}

// The object first held by a had no other owner, so it is deleted during the assignment; the one
// held by b then has two holders.
TEST(RVSharedPtrTest, AssignmentReleasesThePreviousValue) {
    std::atomic<int> deletions{0};
    RVSharedPtr<Base> a(new Derived(deletions));
    RVSharedPtr<Base> b(new Derived(deletions));
    a = b;
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(b.useCount(), 2);
}

// Pointers of different static types join one group, so the count is 2 and leaving the scope
// deletes the object once, not once per type.
TEST(RVSharedPtrTest, DerivedValueIsDeletedOnceByTheLastHolder) {
    std::atomic<int> deletions{0};
    {
        RVSharedPtr<Derived> derived(new Derived(deletions));
        RVSharedPtr<Base> base(derived);
        EXPECT_EQ(base.useCount(), 2);
    }
    EXPECT_EQ(deletions.load(), 1);
}

TEST(RVSharedPtrTest, CopiesDroppedOnManyThreadsDeleteOnce) {
    std::atomic<int> deletions{0};
    {
        RVSharedPtr<Base> shared(new Derived(deletions));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Each thread gets its own copy; copies of the group are made and dropped concurrently.
            threads.emplace_back([copy = shared] {
                for (int i = 0; i < 20000; ++i) {
                    RVSharedPtr<Base> local(copy);
                    RVSharedPtr<Base> another;
                    another = local;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // With the threads joined, the copies they captured are gone too, which leaves shared as
        // the one holder. The deletion must therefore wait for the end of this scope.
        EXPECT_EQ(shared.useCount(), 1);
        EXPECT_EQ(deletions.load(), 0);
    }
    EXPECT_EQ(deletions.load(), 1);
}

}  // namespace
}  // namespace rv
