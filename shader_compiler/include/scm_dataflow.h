// Shader compiler: the definition, usage and web tables of one register class.
// Records are reached by 32-bit indices into their pools (SCM_NONE = none).
// Other names of the fields: shader_compiler/NAMES.md.
#pragma once

#include "scm_pools.h"

struct MIR_INST_KRV;

// Register classes and the MIR kind each covers.
#define SCM_CLASS_CRF   0u   // general registers (kind 0; also kinds 1 and 20)
#define SCM_CLASS_PRED  1u   // predicates (kind 2)
#define SCM_CLASS_LR    2u   // link register (kind 10)
#define SCM_CLASS_ADR   3u   // address register (kind 4)

// Node of a definition's list of predicated redefinitions.
struct SCM_PRED_REDEF_KRV {
    u32 defIndex;
    u32 active;
    MIR_INST_KRV* inst;
    SCM_PRED_REDEF_KRV* next;
};

// One definition: one register number written by one instruction.
struct DEFINITION_KRV {
    u32 reg;
    u32 channel;
    u32 flags;            // SCM_DEF_*
    u16 group;            // vector group id; range id or x# index of an indexed range
    u8 flags2;            // SCM_DEF2_*
    u8 reservedPad0;
    u32 groupAux;
    u32 regKind;
    u32 reservedPad1;
    MIR_INST_KRV* inst;   // SCM_PSEUDO_ENTRY_INST: live on entry
    u32 web;
    u32 nextInChain;      // next definition of the same hash chain
    u32 nextInWeb;
    u32 firstUse;
    u32 memoryResult;
    u32 reservedPad2;
    SCM_PRED_REDEF_KRV* predRedefs;
    u8 reserved[8];
};
static_assert(sizeof(DEFINITION_KRV) == SCM_DEFINITION_SIZE, "definition record is 80 bytes");

#define SCM_DEF_VECTOR_MEMBER    0x1u
#define SCM_DEF_IO_REG           0x2u
#define SCM_DEF_INDEXED_RANGE    0x4u   // one definition covers several registers
#define SCM_DEF_LOAD_WRITER      0x8u
#define SCM_DEF_CHANPOS_SHIFT    4u     // bits 4-12
#define SCM_DEF_CHANPOS_MASK     (0x1FFu << 4)
#define SCM_DEF_WIDTH_SHIFT      13u    // bits 13-18
#define SCM_DEF_WIDTH_MASK       (0x3Fu << 13)

#define SCM_DEF2_MULTI_CHANNEL   0x01u
#define SCM_DEF2_SOLE            0x02u
#define SCM_DEF2_WHOLE_GROUP_USE 0x04u
#define SCM_DEF2_RENUMBERED      0x08u
#define SCM_DEF2_MEMORY_USER     0x10u
#define SCM_DEF2_MEMORY_WRITER   0x20u

// One reading of one definition.
struct USAGE_KRV {
    MIR_INST_KRV* inst;   // SCM_PSEUDO_EXIT_INST: a read at the shader's exit
    u32 nextOfDef;
    u32 nextInWeb;
    u32 source;           // SCM_USE_*
    u8 channel;
    u8 reservedPad0[3];
};
static_assert(sizeof(USAGE_KRV) == SCM_USAGE_SIZE, "usage record is 24 bytes");

#define SCM_USE_SRC0         0u
#define SCM_USE_SRC1         1u
#define SCM_USE_SRC2         2u
#define SCM_USE_ITMS_VALUE   3u
#define SCM_USE_DST_INDEX    4u
#define SCM_USE_PREDICATE    5u
#define SCM_USE_IMPLICIT     255u

// One web: definitions that share a physical register, and their readers.
struct WEB_KRV {
    u32 firstDef;
    u32 origDef;
    u32 defCount;
    u32 firstUse;
    u32 node;             // interference-graph node
    u32 color;            // physical register / predicate given by colouring
    u32 memoryResult;
    u32 liveObjectId;     // live object of the web (IPS scheduler)
};
static_assert(sizeof(WEB_KRV) == SCM_WEB_SIZE, "web record size");

struct DEFINITIONS_LIST_KRV {
    u32 hashHead[SCM_HASH_CHAINS];   // register mod 256; indexed ranges on chain 0
    DEFINITION_KRV* defs;
    u32 count;
    u32 reservedPad0;
    SCM_LINKED_MEMORY_KRV pool;
};

struct USES_LIST_KRV {
    USAGE_KRV* uses;
    u32 count;
    u32 reservedPad0;
    SCM_LINKED_MEMORY_KRV pool;
};

struct WEBS_LIST_KRV {
    WEB_KRV* webs;
    u32 count;
    u32 vectorWebCount;
    u32 ioWebCount;
    u32 rangeWebCount;
    SCM_LINKED_MEMORY_KRV pool;
};

// The three tables of one register class; class 3 also owns a pool of
// 40-byte records.
struct SCM_CLASS_TABLES_KRV {
    DEFINITIONS_LIST_KRV defs;
    USES_LIST_KRV uses;
    WEBS_LIST_KRV webs;
    SCM_LINKED_MEMORY_KRV auxPool;
};
