// Shader compiler: the records of register allocation and of the analysis of
// long-latency results after it: the interference graph of one allocation
// run and its nodes, the DR definition table with its dependence checks, and
// the bookkeeping of the older CRF spill path. Other names of the fields:
// shader_compiler/NAMES.md. The operations are declared in scm_ra.h.
#pragma once

#include "scm_pools.h"

struct MIR_INST_KRV;

// ---------------------------------------------------------------------------
// Interference graph of one allocation run (one node per web of the class).
// ---------------------------------------------------------------------------
struct ADJACENCY_INFO_KRV {
    u32 degree;           // interfering nodes (set bits of the node's row); 0 after removal
    u8 state;             // SCM_NODE_*
    u8 defFlags2;         // the definition's second flag byte
    u16 group;            // vector-group id or range id of the definition
    u32 reg;              // register of the web's first definition
    u32 color;            // SCM_NONE = none; CRF: scalar register; predicates: colour index
    u32 web;
    u32 spillCost;        // SCM_NONE = never spill
    u32 defFlags;         // SCM_DEF_* of the web's widest (CRF) or first (predicates) definition
    u32 groupAux;
};

#define SCM_NODE_REMOVED   0x1u   // taken out of the graph / placed in the colouring order
#define SCM_NODE_SPILL     0x2u   // no colour found, or chosen for spilling
#define SCM_NODE_FLAGGED   0x4u   // (CRF) a definition's instruction carries SCM_MIRF_FIRST_VS_ILD

struct COLORING_INFO_KRV {
    ADJACENCY_INFO_KRV* nodes;
    u32* matrix;          // capacity rows of rowWords words; kept symmetric
    u32* coloredNodes;    // rowWords words: the node has a colour
    u32 capacity;         // node slots: 2 x nodeCount
    u32 nodeCount;
    u32 vectorNodeCount;
    u32 ioNodeCount;
    u32 rangeNodeCount;
    u32 spillCount;       // nodes marked by the last colouring; 0 = success
};

inline u32 scmGraphRowWords(const COLORING_INFO_KRV* g) { return (g->capacity + 31u) / 32u; }
inline u32* scmGraphRow(const COLORING_INFO_KRV* g, u32 n) { return g->matrix + static_cast<u64>(n) * scmGraphRowWords(g); }

// ---------------------------------------------------------------------------
// DR definitions: one record per physical channel register written by an
// instruction whose result arrives after issue (loads, samples, reads).
// ---------------------------------------------------------------------------
struct DRDEFINITION_KRV {
    u32 mirReg;           // MIR register of the channel
    u32 lirReg;           // physical register; the hash key
    u32 defIndex;         // DEFINITION_KRV index of the write (not filled by the table build)
    u32 reservedPad0;
    MIR_INST_KRV* inst;   // the producing instruction
    u32 nextInChain;      // next record of the same hash chain
    u32 nextOfInst;       // next record of the same instruction
    u32 prevOfInst;       // previous record of the same instruction
    u32 reservedPad1;
};

struct DRDEFINITIONS_LIST_KRV {
    u32 hashHead[SCM_HASH_CHAINS];   // lirReg mod 256
    DRDEFINITION_KRV* records;
    u32 count;
    u32 reservedPad0;
    SCM_LINKED_MEMORY_KRV pool;
};

// One dependence of a combined instruction on a pending DR definition.
struct DRDEPENDENCE_CHECK {
    u32 drDef;
    u32 reservedPad0;
    MIR_INST_KRV* inst;   // the member that reads or writes the register
    u32 isSource;
    u32 split;
    u32 multi;
    u32 source;
    u32 channel;
    u32 reservedPad1;
};

// ---------------------------------------------------------------------------
// The older CRF spill path: per instruction group, the spilled webs handled
// there with their borrowed registers and save slots.
// ---------------------------------------------------------------------------
struct SPILL_USED_INFO {
    u32 saveSlot;         // SCM_NONE = none
    u32 borrowedReg;
    u32 web;              // SCM_NONE = free entry
};

#define SCM_SPILL_USED_ENTRIES 20u

struct SPILL_DISP_INFO {
    u32 index;
    u32 reservedPad0;
    MIR_INST_KRV* groupHead;
    SPILL_USED_INFO entries[SCM_SPILL_USED_ENTRIES];
    SPILL_DISP_INFO* next;
};
