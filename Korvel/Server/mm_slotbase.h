// Allocation-reference classes (MM_DRIVERID_KRV) and the first hardware patch
// slot of each (SlotBase). A command writer that references an allocation
// names its class and the slot SlotBase[class] plus an index below the
// class's size. Class 0 starts at slot 0 and each class starts where the
// previous one ends; SlotBase[95] is the total number of slots of the
// classes before it, which is the number of patch slots an engine needs.
#pragma once

#include <cstdint>

typedef uint32_t MM_DRIVERID_KRV;

#define MM_DRIVERID_COUNT 96u

// Classes this layer names.
#define MM_DRIVERID_RANGE_INVALIDATE0 66u
#define MM_DRIVERID_RANGE_INVALIDATE1 67u
#define MM_DRIVERID_HW_CONTEXT        68u
#define MM_DRIVERID_TIMESTAMP_POOL    69u
#define MM_DRIVERID_EXTERNAL_FENCE    77u
#define MM_DRIVERID_LAST              95u

extern "C" {

// Process-wide; valid from load, refilled at every server creation.
extern uint32_t SlotBase[MM_DRIVERID_COUNT];

// Number of slots of one class (0 outside 0-95).
uint32_t mmSlotClassSize_krv(MM_DRIVERID_KRV id);

// Fills SlotBase from the class sizes; always gives the same table.
void mmInitSlotID_krv(void);

}  // extern "C"
