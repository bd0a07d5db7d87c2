// The table of first patch slots per allocation-reference class.
#include "mm_slotbase.h"

namespace {

// Classes larger than one slot; every other class has one.
struct ClassSize {
    // Eight bits suffice for both members: ids stay below 96 and the largest size is 128.
    uint8_t id;
    uint8_t size;
};
constexpr ClassSize kLargeClasses[] = {
    {3, 32},   {8, 128},  {10, 16},  {11, 20},  {14, 128}, {16, 16},  {17, 20},
    {20, 128}, {22, 16},  {23, 20},  {26, 128}, {28, 16},  {29, 20},  {32, 4},
    {34, 4},   {35, 4},   {38, 128}, {40, 16},  {41, 20},  {42, 8},   {43, 8},
    {48, 32},  {49, 32},  {50, 32},  {53, 128}, {55, 16},  {56, 20},  {57, 8},
    {75, 16},  {76, 8},   {78, 8},   {80, 20},  {83, 16},  {93, 8},   {94, 8},
};

// Returns the first match, so an id may appear only once in the list. Ids from 96 up give 0 slots,
// unlisted ones 1.
constexpr uint32_t ClassSizeOf(uint32_t id)
{
    if (id >= MM_DRIVERID_COUNT)
        return 0;
    for (const ClassSize& c : kLargeClasses)
        if (c.id == id)
            return c.size;
    return 1;
}

struct Table {
    uint32_t base[MM_DRIVERID_COUNT];
};

// A running sum of the class sizes. Classes 0 to 2 take one slot each, so class 3 starts at 3; its
// 32 slots put class 4 at 35.
constexpr Table BuildTable()
{
    Table t{};
    uint32_t next = 0;
    for (uint32_t id = 0; id < MM_DRIVERID_COUNT; ++id) {
        t.base[id] = next;
        next += ClassSizeOf(id);
    }
    return t;
}

constexpr Table kTable = BuildTable();
// Fails the build when a size edit shifts the total or the named classes. Change a class size only
// together with these numbers.
static_assert(kTable.base[95] == 1292, "patch slots of all classes");
static_assert(kTable.base[66] == 1186 && kTable.base[68] == 1188 && kTable.base[69] == 1189 &&
                  kTable.base[77] == 1219,
              "first slots of the server's classes");

}  // namespace

extern "C" {

// Initialized from constants, so it already holds its values before any dynamic initializer runs.
uint32_t SlotBase[MM_DRIVERID_COUNT] = {
#define B(i) kTable.base[i]
    B(0),  B(1),  B(2),  B(3),  B(4),  B(5),  B(6),  B(7),  B(8),  B(9),  B(10), B(11),
    B(12), B(13), B(14), B(15), B(16), B(17), B(18), B(19), B(20), B(21), B(22), B(23),
    B(24), B(25), B(26), B(27), B(28), B(29), B(30), B(31), B(32), B(33), B(34), B(35),
    B(36), B(37), B(38), B(39), B(40), B(41), B(42), B(43), B(44), B(45), B(46), B(47),
    B(48), B(49), B(50), B(51), B(52), B(53), B(54), B(55), B(56), B(57), B(58), B(59),
    B(60), B(61), B(62), B(63), B(64), B(65), B(66), B(67), B(68), B(69), B(70), B(71),
    B(72), B(73), B(74), B(75), B(76), B(77), B(78), B(79), B(80), B(81), B(82), B(83),
    B(84), B(85), B(86), B(87), B(88), B(89), B(90), B(91), B(92), B(93), B(94), B(95),
#undef B
};

uint32_t mmSlotClassSize_krv(MM_DRIVERID_KRV id)
{
    return ClassSizeOf(id);
}

// Repeats the sum of BuildTable at run time. Both loops must stay the same, since the assertions
// check only the compile-time table.
void mmInitSlotID_krv(void)
{
    uint32_t next = 0;
    for (uint32_t id = 0; id < MM_DRIVERID_COUNT; ++id) {
        SlotBase[id] = next;
        next += ClassSizeOf(id);
    }
}

}  // extern "C"
