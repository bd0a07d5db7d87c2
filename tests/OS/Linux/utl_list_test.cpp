// Array list and intrusive linked list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "utl_arraylist.h"
#include "utl_linklist.h"

namespace {

// Checks two containers: a list whose elements live in one growing array and link to each other by
// index, and a linked list whose nodes belong to the caller. In the array list an element is taken
// from the free chain with New, filled, and put on the used chain with Add; Delete sends it back.
// The fixture gives each of its tests a fresh list of four Item elements, with the link header
// first and two payload words after it. UsedChain reads the used order back for comparison.
struct Item {
    UTIL_ARRAY_LINK link;
    uint32_t key;
    uint32_t value;
};

// Indices of the used chain from its head, following next for count steps.
std::vector<uint32_t> UsedChain(void* list) {
    std::vector<uint32_t> out;
    // The chain is circular, so the walk stops by count rather than at an end mark; with a count
    // of 0 it never follows the head, which is UTL_INDEX_NONE then.
    uint32_t i = utlArrayListGetHead(list);
    for (uint32_t n = utlArrayListGetCount(list); n > 0; --n) {
        out.push_back(i);
        i = utlArrayListGetNext(list, i);
    }
    return out;
}

class UtlArrayList : public ::testing::Test {
protected:
    void SetUp() override {
        list_ = utlArrayListCreate(sizeof(Item), 4);
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override { utlArrayListDestroy(list_); }
    Item* At(uint32_t i) { return static_cast<Item*>(utlArrayListGetAt(list_, i)); }
    // The element comes back with its key set but not yet linked; the caller still has to add it.
    // A failed New passes its UTL_INDEX_NONE through without touching memory.
    uint32_t NewWithKey(uint32_t key) {
        uint32_t i = utlArrayListNew(list_);
        if (i != UTL_INDEX_NONE) At(i)->key = key;
        return i;
    }
    void* list_ = nullptr;
};

TEST_F(UtlArrayList, HandsOutLastNewElementFirstAndGrowsByDoubling) {
    // Capacity 4: 3, 0, 1, 2; then growth to 8: 7, 4, 5, 6.
    const uint32_t expected[] = {3, 0, 1, 2, 7, 4, 5, 6};
    for (uint32_t want : expected) {
        uint32_t got = utlArrayListNew(list_);
        EXPECT_EQ(got, want);
        utlArrayListAdd(list_, got, 1);
    }
    EXPECT_EQ(static_cast<UTIL_ARRAY_LIST*>(list_)->capacity, 8u);
    EXPECT_EQ(UsedChain(list_), (std::vector<uint32_t>{3, 0, 1, 2, 7, 4, 5, 6}));
}

TEST_F(UtlArrayList, GrowthKeepsPayloads) {
    std::vector<uint32_t> idx;
    // Nine elements take the capacity from 4 through 8 to 16, so the first ones live through two
    // growths.
    for (uint32_t k = 0; k < 9; ++k) {
        idx.push_back(NewWithKey(100 + k));
        utlArrayListAdd(list_, idx.back(), 1);
    }
    for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(At(idx[k])->key, 100 + k);
}

TEST_F(UtlArrayList, DeletedElementIsReusedFirstAndZeroed) {
    for (int k = 0; k < 4; ++k) utlArrayListAdd(list_, NewWithKey(7), 1);
    utlArrayListDelete(list_, 2);
    EXPECT_EQ(utlArrayListGetCount(list_), 3u);
    utlArrayListDelete(list_, 0);
    // Last in, first out.
    uint32_t again = utlArrayListNew(list_);
    EXPECT_EQ(again, 0u);
    // The element held 7 before its deletion, so 0 shows that the old payload was cleared. Its
    // links point to itself, a ring of one, until it is added.
    EXPECT_EQ(At(again)->key, 0u);
    EXPECT_EQ(At(again)->link.prev, again);
    EXPECT_EQ(At(again)->link.next, again);
    EXPECT_EQ(utlArrayListNew(list_), 2u);
    EXPECT_EQ(static_cast<UTIL_ARRAY_LIST*>(list_)->capacity, 4u);
}

TEST_F(UtlArrayList, AddAtHeadOrTail) {
    uint32_t a = utlArrayListNew(list_);
    utlArrayListAdd(list_, a, 0);  // empty list: head whatever the flag
    uint32_t b = utlArrayListNew(list_);
    utlArrayListAdd(list_, b, 1);  // tail: head stays
    EXPECT_EQ(utlArrayListGetHead(list_), a);
    EXPECT_EQ(utlArrayListGetNext(list_, a), b);
    EXPECT_EQ(utlArrayListGetNext(list_, b), a);  // circular
    uint32_t c = utlArrayListNew(list_);
    // In a ring, adding at the head and at the tail link at the same place, between the last
    // element and the head; the flag decides whether the head moves.
    utlArrayListAdd(list_, c, 0);  // new head
    EXPECT_EQ(UsedChain(list_), (std::vector<uint32_t>{c, a, b}));
    uint32_t d = utlArrayListNew(list_);
    utlArrayListInsert(list_, d, a);  // after a, head unchanged
    EXPECT_EQ(UsedChain(list_), (std::vector<uint32_t>{c, a, d, b}));
}

TEST_F(UtlArrayList, DeleteHeadOnlyAndAll) {
    uint32_t a = utlArrayListNew(list_);
    utlArrayListAdd(list_, a, 1);
    uint32_t b = utlArrayListNew(list_);
    utlArrayListAdd(list_, b, 1);
    EXPECT_EQ(utlArrayListDelete(list_, a), b);  // head moves on
    EXPECT_EQ(utlArrayListDelete(list_, b), UTL_INDEX_NONE);  // the only one
    EXPECT_EQ(utlArrayListGetHead(list_), UTL_INDEX_NONE);
    EXPECT_EQ(utlArrayListGetCount(list_), 0u);

    for (int k = 0; k < 6; ++k) utlArrayListAdd(list_, utlArrayListNew(list_), 1);
    utlArrayListDeleteAll(list_);
    EXPECT_EQ(utlArrayListGetCount(list_), 0u);
    EXPECT_EQ(utlArrayListGetHead(list_), UTL_INDEX_NONE);
    EXPECT_EQ(static_cast<UTIL_ARRAY_LIST*>(list_)->capacity, 8u);
    // Every element is free again: eight hand-outs without growth.
    for (int k = 0; k < 8; ++k) EXPECT_NE(utlArrayListNew(list_), UTL_INDEX_NONE);
    EXPECT_EQ(static_cast<UTIL_ARRAY_LIST*>(list_)->capacity, 8u);
}

TEST_F(UtlArrayList, LookForComparesWholePayload) {
    uint32_t a = NewWithKey(1);
    At(a)->value = 10;
    utlArrayListAdd(list_, a, 1);
    uint32_t b = NewWithKey(2);
    At(b)->value = 20;
    utlArrayListAdd(list_, b, 1);
    // These hold the payload only, without the link header. miss differs from b just in the second
    // word, so a search that compared the key alone would return b.
    struct { uint32_t key, value; } hit = {2, 20}, miss = {2, 21};
    EXPECT_EQ(utlArrayListLookFor(list_, &hit), b);
    EXPECT_EQ(utlArrayListLookFor(list_, &miss), UTL_INDEX_NONE);
    utlArrayListDeleteAll(list_);
    EXPECT_EQ(utlArrayListLookFor(list_, &hit), UTL_INDEX_NONE);
}

TEST_F(UtlArrayList, ReserveTakesAParticularFreeElement) {
    EXPECT_EQ(utlArrayListReserve(list_, 4), UTL_INDEX_NONE);  // == capacity
    EXPECT_EQ(utlArrayListGetCount(list_), 0u);
    // Unlike New, Reserve puts the element on the used chain at once, so head and count change
    // without an Add.
    EXPECT_EQ(utlArrayListReserve(list_, 0), 0u);
    EXPECT_EQ(utlArrayListGetHead(list_), 0u);
    EXPECT_EQ(utlArrayListGetCount(list_), 1u);
    // Index 0 is out of circulation: the others come out, then growth.
    EXPECT_EQ(utlArrayListNew(list_), 3u);
    EXPECT_EQ(utlArrayListNew(list_), 1u);
    EXPECT_EQ(utlArrayListNew(list_), 2u);
    EXPECT_EQ(utlArrayListNew(list_), 7u);
    // Reserving the free head moves the free head on.
    void* other = utlArrayListCreate(sizeof(Item), 2);
    ASSERT_NE(other, nullptr);
    // With two elements the free head is 1, the last one. Once it is taken only 0 is left, and the
    // New after that doubles the list to four and returns 3.
    EXPECT_EQ(utlArrayListReserve(other, 1), 1u);
    EXPECT_EQ(utlArrayListNew(other), 0u);
    EXPECT_EQ(utlArrayListNew(other), 3u);  // grew
    utlArrayListDestroy(other);
}

TEST(UtlArrayListCreate, RefusesBadShapes) {
    EXPECT_EQ(utlArrayListCreate(sizeof(Item), 0), nullptr);
    EXPECT_EQ(utlArrayListCreate(4, 8), nullptr);  // below the link header
    // 0x10000 times 0x10000 is 2^32, which would wrap to 0 in 32 bits, so the size has to be
    // checked before allocating.
    EXPECT_EQ(utlArrayListCreate(0x10000, 0x10000), nullptr);  // 4 GiB of storage
    utlArrayListDestroy(nullptr);
    EXPECT_EQ(utlArrayListNew(nullptr), UTL_INDEX_NONE);
}

TEST(UtlLinkList, RingOperations) {
    // A head that points to itself is the empty ring. The other nodes can start with null links,
    // since inserting sets both.
    TIV2_LINKLIST_NODE head{&head, &head};
    TIV2_LINKLIST_NODE a{}, b{}, c{};
    utlLinkListInsert(&head, &a);  // ring of two
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(head.prev, &a);
    EXPECT_EQ(a.next, &head);
    EXPECT_EQ(a.prev, &head);
    // Inserting before the head of a ring means appending at its tail.
    utlLinkListInsert(&head, &b);  // appended: head, a, b
    utlLinkListInsertAfter(&head, &c);  // head, c, a, b
    std::vector<TIV2_LINKLIST_NODE*> order;
    for (TIV2_LINKLIST_NODE* n = head.next; n != &head; n = n->next) order.push_back(n);
    EXPECT_EQ(order, (std::vector<TIV2_LINKLIST_NODE*>{&c, &a, &b}));
    EXPECT_EQ(head.prev, &b);

    utlLinkListDelete(&a);
    EXPECT_EQ(a.next, &a);
    EXPECT_EQ(a.prev, &a);
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(b.prev, &c);
    // The first deletion left a pointing to itself, so a second one touches only a's own links and
    // c and b stay joined.
    utlLinkListDelete(&a);  // a detached node stays detached
    EXPECT_EQ(a.next, &a);
    EXPECT_EQ(c.next, &b);
}

TEST(UtlLinkList, LinearListWithNullEnds) {
    // The ends are null here instead of closing a ring, so insertion and deletion must test a
    // neighbour before writing to it.
    TIV2_LINKLIST_NODE a{nullptr, nullptr}, b{}, c{};
    utlLinkListInsertAfter(&a, &b);  // a, b
    utlLinkListInsert(&a, &c);       // c, a, b
    EXPECT_EQ(c.prev, nullptr);
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(b.next, nullptr);
    utlLinkListDelete(&c);
    EXPECT_EQ(a.prev, nullptr);
    utlLinkListDelete(&b);
    EXPECT_EQ(a.next, nullptr);
}

}  // namespace
