#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "Index/IndexStorage.h"

using bx::indexstorage::PostingList;
using bx::indexstorage::Slot;

namespace {

PostingList listOf(const std::vector<Slot>& slots) {
    PostingList list;
    for (Slot s : slots) list.append(s);
    return list;
}

std::vector<Slot> upTo(Slot n, Slot step) {
    std::vector<Slot> out;
    for (Slot s = 0; s < n; s += step) out.push_back(s);
    return out;
}

}  // namespace

// A list keeps its own bytes and grows, shrinks, is copied and moved
// without losing or sharing any: every way it changes hands reads the same
// slots, and a copy changed afterwards leaves its original alone.
TEST(PostingListTest, KeepsItsSlotsThroughGrowthShrinkCopyAndMove) {
    const std::vector<std::vector<Slot>> cases = {
        {},
        {0},
        {7},
        // Deltas of one to five bytes, up to the largest slot.
        {0, 0x7F, 0x80, 0x3FFF + 0x80, 0x1FFFFF + 0x4000, 0x0FFFFFFF, 0xFFFFFFFF},
        // Many growths of the block, with one-byte and two-byte deltas.
        upTo(5000, 1),
        upTo(200000, 131),
    };
    for (const auto& slots : cases) {
        SCOPED_TRACE(testing::Message() << slots.size() << " slots");
        PostingList list = listOf(slots);
        EXPECT_EQ(list.slots(), slots);
        EXPECT_EQ(list.size(), slots.size());

        list.shrink();
        EXPECT_EQ(list.slots(), slots);

        PostingList copy(list);
        EXPECT_EQ(copy.slots(), slots);
        if (slots.empty() || slots.back() < 0xFFFFFFFF) {
            copy.append(slots.empty() ? 0 : slots.back() + 1);
            EXPECT_EQ(copy.size(), slots.size() + 1);
            EXPECT_EQ(list.slots(), slots);
        }

        PostingList assigned = listOf(upTo(3000, 1));
        assigned = list;
        EXPECT_EQ(assigned.slots(), slots);
        assigned = listOf({});
        EXPECT_TRUE(assigned.slots().empty());

        PostingList moved(std::move(list));
        EXPECT_EQ(moved.slots(), slots);
        PostingList moveAssigned = listOf({1, 2, 3});
        moveAssigned = std::move(moved);
        EXPECT_EQ(moveAssigned.slots(), slots);
        EXPECT_EQ(moveAssigned.last(), slots.empty() ? 0 : slots.back());

        // A scratch list is cleared and filled again, as the decoder reuses one.
        moveAssigned.clear();
        EXPECT_TRUE(moveAssigned.empty());
        for (Slot s : {3u, 9u}) moveAssigned.append(s);
        EXPECT_EQ(moveAssigned.slots(), (std::vector<Slot>{3, 9}));
    }
}
