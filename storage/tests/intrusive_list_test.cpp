// The one list of the disk model: order after each kind of insert, unlink of
// an element of another list, and deleting everything.
#include <gtest/gtest.h>

#include <vector>

#include "storage/intrusive_list.h"

namespace {

// An element that carries its own links, so a test can keep nodes on the stack as long as it does
// not call delete_all on their list.
struct Node {
    explicit Node(int v, int* deleted = nullptr) : value(v), deleted(deleted) {}
    ~Node() {
        if (deleted) ++*deleted;
    }
    int value;
    // May be null; otherwise the destructor raises it, so the counter must outlive the node.
    int* deleted;
    Node* next = nullptr;
    Node* prev = nullptr;
};
using NodeList = intrusive_list<Node, next_prev_links<Node>>;

// The values first to last, checked against the walk last to first.
std::vector<int> Values(const NodeList& l) {
    std::vector<int> forward, backward;
    for (Node* n = l.first; n; n = n->next) forward.push_back(n->value);
    // Inserting at the front turns the backward walk into forward order, so a wrong prev link
    // shows up as a mismatch.
    for (Node* n = l.last; n; n = n->prev) backward.insert(backward.begin(), n->value);
    EXPECT_EQ(forward, backward);
    return forward;
}

TEST(IntrusiveList, InsertsKeepBothDirectionsInOrder) {
    Node a(1), b(2), c(3), d(4), e(5);
    NodeList l;
    EXPECT_TRUE(l.empty());
    l.push_back(&b);
    l.push_front(&a);
    // The list holds 1, 2 here: d after b gives 1, 2, 4, and c before d then gives 1, 2, 3, 4.
    l.insert_after(&d, &b);
    l.insert_before(&c, &d);
    l.insert_after(&e, &d);
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(l.size(), 5u);
    EXPECT_TRUE(l.contains(&c));
    // The first, the last and a middle element go in turn, which leaves 2, 4.
    l.unlink(&a);
    l.unlink(&e);
    l.unlink(&c);
    EXPECT_EQ(Values(l), (std::vector<int>{2, 4}));
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(c.prev, nullptr);
    l.unlink_all();
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(b.next, nullptr);
}

TEST(IntrusiveList, UnlinkOfAnElementOfAnotherListChangesNothing) {
    Node a(1), b(2), x(9), y(10);
    NodeList l, other;
    l.push_back(&a);
    l.push_back(&b);
    other.push_back(&x);
    other.push_back(&y);
    l.unlink(&x);
    l.unlink(nullptr);
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2}));
    EXPECT_EQ(Values(other), (std::vector<int>{9, 10}));
    EXPECT_EQ(x.next, &y);
}

TEST(IntrusiveList, DeleteAllDeletesEachElementOnce) {
    int deleted = 0;
    NodeList l;
    // Heap nodes, because delete_all deletes what the list holds.
    for (int i = 0; i < 4; ++i) l.push_back(new Node(i, &deleted));
    l.delete_all();
    EXPECT_EQ(deleted, 4);
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(l.last, nullptr);
}

}  // namespace
