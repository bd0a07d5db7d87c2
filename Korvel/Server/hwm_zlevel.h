// Z-level decision table (ZLDT) of the depth-stencil unit: which early level
// (ZL2, ZL3) or the end of the pipe resolves the depth, stencil and third
// tests of a depth-stencil state. A state key is reduced to a 14-bit table
// key, looked up through a two-way range tree into the decision bytes, and
// the decision byte becomes a status word of level bits adjusted by the
// options; the instance update turns status and key into the four masked
// register writes of the depth-stencil (ZLX) instance record.
//
// The decision bytes are data of the chip's depth-stencil rules. This build
// carries the structure (ranges, tree, offsets) and the known entries; every
// other entry holds STM_ZLDT_NEUTRAL_DECISION, which resolves all three tests
// at the end of the pipe (status 0: no early level). Keys outside every range
// read the same neutral decision.
#pragma once

#include <cstdint>

#include "osdef.h"

#define STM_ZLDT_NODE_COUNT       255u
#define STM_ZLDT_INNER_COUNT      127u   // nodes 0-126; leaves 127-254
#define STM_ZLDT_RANGE_COUNT      72u    // used leaves
#define STM_ZLDT_DECISION_COUNT   3168u
#define STM_ZLDT_UNUSED           0xFFFFu
#define STM_ZLDT_NEUTRAL_DECISION 0xA0u  // depth 0, stencil 0, third 1: no early level

// Depth-stencil state key: a 32-bit first word and bytes 4 to 7.
struct STM_ZLX_STATEKEY_KRV {
    // Bits 0-4 depth compare code, 5-6 flags, 7-9 stencil compare code,
    // 8-11 and 16-31 register-image bits, 12-15 flags.
    uint32_t Word;
    uint8_t DepthEnable;    // byte 4
    uint8_t Byte5;          // bits 0-1 depth mode, bits 2-5 flags
    uint8_t Byte6;          // flags
    uint8_t Byte7;
};
static_assert(sizeof(STM_ZLX_STATEKEY_KRV) == 8, "state key size");

typedef uint16_t STM_ZLDT_STATEKEY_KRV;  // bits 0-13 used
typedef uint8_t STM_ZLDT_ENTRY_KRV;      // bits 0-2 depth, 3-4 stencil, 5-6 third action
typedef uint16_t STM_ZLX_STATUS_KRV;

// Node of the range tree: inner nodes hold the split key in Third (First
// and End span the keys below them); leaves hold a key range [First, End)
// and the offset of its first decision byte. Unreached nodes are all
// STM_ZLDT_UNUSED.
struct STM_ZLDT_NODE_KRV {
    uint16_t First;
    uint16_t End;
    uint16_t Third;
};

extern const STM_ZLDT_NODE_KRV (&g_ZlxDtRanges)[STM_ZLDT_NODE_COUNT];
extern const STM_ZLDT_ENTRY_KRV (&g_ZlxDecisionTable)[STM_ZLDT_DECISION_COUNT];
extern const uint32_t g_ZlxDtBranchCnt;  // 7 levels
// The tables the lookup reads; they point at the constant tables.
extern const STM_ZLDT_NODE_KRV* g_pZlxDtRanges;
extern const STM_ZLDT_ENTRY_KRV* g_pZlxDecisionTable;

// Compare-code classes.
extern const uint8_t (&ZTestMode)[32];
extern const uint8_t (&STestMode)[8];

// The options the decision translation and the instance update read.
struct STM_ZLX_OPTIONS_KRV {
    uint32_t ZL1Enable;              // "VOGDW_ZL1Enable"
    uint32_t ZL2Enable;              // "VOGDW_ZL2Enable"
    uint32_t ForceZL2;               // "VOGDW_ForceZL2"
    uint32_t ZL2ZL3BothEnable;       // "VOGDW_ZL2ZL3BothEnable"
    uint32_t ZNonOverlapOptEnable;   // "VOGDW_ZNonOverlapOptEnable"
    uint32_t SNonOverlapOptEnable;   // "VOGDW_SNonOverlapOptEnable"
    uint32_t DbNonOverlapOptEnable;  // "VOGDW_DbNonOverlapOptEnable"
};

// Option defaults: ZL1 0x40000000, ZL2 1, force 0, both-enable 1, the
// three non-overlap options 1.
void stmInitZlxOptions_krv(STM_ZLX_OPTIONS_KRV* options);

// One masked register write: header, value, mask.
struct STM_MASKED_PACKET_KRV {
    uint32_t Header;
    uint32_t Value;
    uint32_t Mask;
};

#define STM_ZLX_PACKET_COUNT 4u
#define STM_ZLX_HEADER_4_2   0x31001008u
#define STM_ZLX_HEADER_4_1   0x31001004u
#define STM_ZLX_HEADER_3_2   0x31000C08u
#define STM_ZLX_HEADER_4_5   0x31001014u

// Depth-stencil instance record.
struct STM_ZLX_INSTANCE_KRV {
    uint32_t DwordCount;        // 12, or 9 without the fourth packet
    STM_MASKED_PACKET_KRV Packet[STM_ZLX_PACKET_COUNT];
    STM_ZLX_STATUS_KRV Status;
    STM_ZLX_STATEKEY_KRV Key;
};

// Builds the 14-bit table key of a state key. Null arguments do nothing.
void stmZldtTranslateStateKey_krv(const STM_ZLX_STATEKEY_KRV* zlxKey,
                                  STM_ZLDT_STATEKEY_KRV* zldtKey);

// Stores the decision byte of a table key: 0; QV_E_INVALIDARG (and the
// neutral decision) for a key outside every range or a null argument.
QVRESULT stmZldtGetDecision_krv(STM_ZLDT_STATEKEY_KRV zldtKey, STM_ZLDT_ENTRY_KRV* decision);

// Turns a decision byte into the status word under the options.
void stmZldtTranslateDecision_krv(const STM_ZLX_OPTIONS_KRV* options, STM_ZLDT_ENTRY_KRV decision,
                                  STM_ZLX_STATUS_KRV* status);

// Reduces a state key in place so that keys of equal behaviour are equal;
// returns the reduced key as a 64-bit value (bytes 0-7, little-endian), 0
// for a null key.
uint64_t stmProcessZlxStateKey_krv(STM_ZLX_STATEKEY_KRV* zlxKey);

// Fills the instance record (packets, count, status) from the key it holds;
// the key's first word is normalised and stored back. 0, or
// QV_E_INVALIDARG for null arguments.
QVRESULT stmUpdateZlxState_krv(const STM_ZLX_OPTIONS_KRV* options, STM_ZLX_INSTANCE_KRV* instance);
