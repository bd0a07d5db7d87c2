// GPU reporting of the server: queries (a begin and an end packet make the
// GPU write counter values into a small slot of the query pool, which the CPU
// reads and combines), events (an 8-byte GPU-visible word a packet sets to a
// 64-bit value) and performance counters (the GPU dumps one group of
// hardware counters into a slot of the counter pool), with the two counter
// maps that name every counter.
#pragma once

#include <cstdint>

#include "hwm_cmd_emit.h"
#include "mm_allocation.h"
#include "tiv2_server.h"

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

// Query flags.
#define HWM_QUERY_STATE_MASK   0x0Cu
#define HWM_QUERY_CREATED      0x00u
#define HWM_QUERY_BEGUN        0x04u
#define HWM_QUERY_ENDED        0x08u
#define HWM_QUERY_DONE         0x0Cu
#define HWM_QUERY_NO_PREDICATE_WAIT 0x02u  // the predicate skips its fence-wait pair
#define HWM_QUERY_WAIT_SEQUENCE 0x10u  // the end packet also writes the sequence word
#define HWM_QUERY_SHORT_FORM   0x20u   // short command form of types 0, 2 and 3

typedef struct HWM_QUERY_KRV {
    uint32_t Block, Item;           // slot in the query pool
    uint32_t Type;                  // 0-30
    uint64_t Sequence;              // written by the end packet (type 0, waiting queries)
    uint32_t Extra;                 // fourth dword of the type-0 end packet
    uint32_t Flags;                 // HWM_QUERY_*
    uint32_t Command;               // begin and end command dword
    volatile uint64_t* pData;       // CPU address of the slot while mapped
    uint64_t Result1, Result2;
} HWM_QUERY_KRV;

// Query table rows: unit code, register, size in bytes, global (1: one value
// for the chip; 0: one per slice).
enum { HWM_QI_UNIT = 0, HWM_QI_REGISTER, HWM_QI_SIZE, HWM_QI_GLOBAL, HWM_QI_WORDS };

#define HWM_QUERY_SEQ_BYTES   32u
#define HWM_QUERY_MIN_ITEM    64u
#define HWM_QUERY_BEGIN_RESERVE 12u
#define HWM_QUERY_END_RESERVE 27u
#define HWM_QUERY_PRED_RESERVE 27u
#define HWM_QUERY_SEQ_COMMAND 0x6C041C01u

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

struct HWM_EVENT_KRV {
    MM_ALLOCATION_KRV Allocation;   // 8 bytes
    volatile uint64_t* pCpu;        // the locked event word
    uint32_t Type;                  // 0-4
};

#define HWM_EVENT_BYTES        8u
#define HWM_EVENT_REQ_FLAGS    14u
#define HWM_EVENT_POOL         4u
#define HWM_EVENT_RESERVE      7u
#define HWM_EVENT_COMMAND      0x6C040001u

// ---------------------------------------------------------------------------
// Performance counters
// ---------------------------------------------------------------------------

typedef struct HWM_COUNTER_KRV {
    uint32_t Block, Item;           // slot in the counter pool (block 0xFFFFFFFF: none yet)
    uint32_t Group;                 // counter group 0-7 (HWM_ILAMODE_KRV)
    uint32_t Ready;                 // the destination holds the last dump
    uint32_t* pDestination;         // HWM_COUNTER_DUMP_DWORDS dwords
} HWM_COUNTER_KRV;

// A dump: 32 registers at the slot and the 20 counter registers 128 bytes on.
#define HWM_COUNTER_DUMP_DWORDS 52u
#define HWM_COUNTER_DUMP_RESERVE 160u
#define HWM_COUNTER_GROUPS      8u

// One row of a counter map; a row of zeros ends the map.
typedef struct HWM_COUNTER_MAP_ROW_KRV {
    uint32_t Width;                 // 1: 32-bit counter, 2: 64-bit counter
    uint32_t Group;                 // 0-7
    uint32_t Index;                 // dword index in the group's dump
    uint32_t Zero;
    const char* Name;
    const char* Description;
} HWM_COUNTER_MAP_ROW_KRV;

#define HWM_ECLK_COUNTER_ROWS   157u
#define HWM_SLICE_COUNTER_ROWS  125u

extern "C" {

// A written reference to a byte offset of a class-69 pool block (the query,
// counter, time-stamp and signature pools).
HWM_CMD_ADDRREF_KRV hwmiTimeStampPoolRef_krv(const MM_ALLOCATION_KRV* a, uint64_t offset);

extern const uint32_t HWM_QUERY_INFO_TABLE_TRB001[HWM_QUERY_TYPE_COUNT][HWM_QI_WORDS];
extern const uint32_t HWM_QUERY_INFO_TABLE_W2UMA[HWM_QUERY_TYPE_COUNT][HWM_QI_WORDS];
extern const uint8_t g_QueryStateDepTabl[HWM_QUERY_TYPE_COUNT][HWM_QUERY_STATE_COUNTERS];
extern const HWM_COUNTER_MAP_ROW_KRV ECLK_COUNTER_MAP[HWM_ECLK_COUNTER_ROWS + 1];
extern const HWM_COUNTER_MAP_ROW_KRV SLICE_COUNTER_MAP[HWM_SLICE_COUNTER_ROWS + 1];

// The query pool (Algorithms of the hardware manager's creation): table by
// chip, sequence counter 1, one slot kept as the zeroed sequence word.
QVRESULT hwmInitQueryPool_krv(TIV2Server_krv* server, uint32_t poolSize);
QVRESULT hwmDestroyQueryPool_krv(TIV2Server_krv* server);

// Takes a slot and builds the command dword; 0, the pool's failure, or
// 0x80000008 for a bad type or no pool.
QVRESULT hwmCreateQuery_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query, uint32_t type,
                            uint32_t flags);
// Returns the slot; 0 or 0x80000008.
QVRESULT hwmDestroyQuery_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query);
QVRESULT hwmBeginQuery_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query);
QVRESULT hwmEndQuery_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query);
// 0 ready (results filled), 1 not yet, 0x80000008 for a bad query.
QVRESULT hwmQueryGetData_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query);
// 1, or 0x80000008.
QVRESULT hwmSetPredicate_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query,
                             uint32_t predicateFlag);

QVRESULT hwmCreateEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV** event, uint32_t type);
QVRESULT hwmDestroyEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event);
QVRESULT hwmQueryEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event, uint64_t* value);
QVRESULT hwmSendEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event, uint64_t value,
                          uint32_t flag, uint32_t alternateRoute, uint32_t** cursor);

QVRESULT hwmCreateCounter_krv(TIV2Server_krv* server, HWM_COUNTER_KRV* counter, uint32_t group);
QVRESULT hwmDestoryCounter_krv(TIV2Server_krv* server, HWM_COUNTER_KRV* counter);
// The group selection and a cache flush (flush mask 31); a cursor is required.
QVRESULT hwmiCounterConfig_krv(TIV2Server_krv* server, uint32_t group, uint32_t** cursor);
QVRESULT hwmCounterDump_krv(TIV2Server_krv* server, HWM_COUNTER_KRV* counter, uint32_t** cursor);
QVRESULT hwmCounterGetData_krv(TIV2Server_krv* server, HWM_COUNTER_KRV* counter);

}  // extern "C"
