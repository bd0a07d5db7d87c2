// First patch slots of the allocation-reference classes.
#include <gtest/gtest.h>

#include "Korvel/Server/mm_slotbase.h"

namespace {

TEST(SlotBase, ClassesFollowEachOtherByTheirSizes)
{
    mmInitSlotID_krv();
    EXPECT_EQ(0u, SlotBase[0]);
    for (uint32_t id = 1; id < MM_DRIVERID_COUNT; ++id)
        EXPECT_EQ(SlotBase[id - 1] + mmSlotClassSize_krv(id - 1), SlotBase[id]) << id;
    EXPECT_EQ(32u, mmSlotClassSize_krv(3));
    EXPECT_EQ(128u, mmSlotClassSize_krv(53));
    EXPECT_EQ(1u, mmSlotClassSize_krv(4));
    EXPECT_EQ(0u, mmSlotClassSize_krv(96));
}

TEST(SlotBase, KnownFirstSlots)
{
    struct Case {
        uint32_t id, base;
    } cases[] = {{0, 0}, {3, 3}, {4, 35}, {66, 1186}, {68, 1188}, {69, 1189}, {77, 1219},
                 {95, 1292}};
    for (const Case& c : cases)
        EXPECT_EQ(c.base, SlotBase[c.id]) << c.id;
}

TEST(SlotBase, RefillingGivesTheSameTable)
{
    uint32_t before[MM_DRIVERID_COUNT];
    for (uint32_t i = 0; i < MM_DRIVERID_COUNT; ++i) {
        before[i] = SlotBase[i];
        SlotBase[i] = 0xDEAD;
    }
    mmInitSlotID_krv();
    for (uint32_t i = 0; i < MM_DRIVERID_COUNT; ++i)
        EXPECT_EQ(before[i], SlotBase[i]) << i;
}

}  // namespace
