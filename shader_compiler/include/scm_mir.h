// Shader compiler: the machine-level instruction form (MIR). One MIR_INST_KRV
// per scalar EU operation, 992-byte elements of the shader's MIR pool.
// Other names of the fields and flag bits are listed in shader_compiler/NAMES.md.
#pragma once

#include "scm_base.h"

struct INSTR_DESCRIPTOR;
struct MIR_INST_KRV;

// Four 32-bit channels holding float bits or integers (constant evaluation).
struct V4_tag {
    u32 v[4];
};

// One source of a MIR instruction.
struct MIR_SRC_REG {
    u32 regNum;        // register number; the 32-bit immediate for kind 3
    u16 indexReg;      // x# array number of an indexed source; 0xFFFF none
    u16 indexOffset;   // constant part of a relative source: channel + 4 x register
    u32 kind;          // SCM_MIR_KIND
    u32 modifier;      // SCM_MIRMOD_*
    u8 chanBits;       // SCM_CHAN_*
    u8 srcFlags;       // SCM_SRCF_*
    u16 allocReg;      // the register allocation gave it
    MIR_INST_KRV* indexDef;  // the index-base addition the source uses as index
    V4_tag constValue; // folded constant per channel
    u32 origReg;       // register a spill replaced
    u32 indexKind;     // kind of the register indexing a kind-1/20 source (34: loop counter)
    u32 savedKind;     // kind before combining turned it into a forwarding kind
    u8 swizzle[4];     // per-channel selectors of the data-flow passes
    u64 indexAux;      // cleared when the operand's index register is replaced
    u16 ssaVersion[4]; // per-channel SSA versions
    u32 ssaFlags;
    u8 reserved[12];
};
static_assert(sizeof(MIR_SRC_REG) == 96, "MIR source layout");

// MIR source and destination modifiers (MIR_SRC_REG modifier).
#define SCM_MIRMOD_NONE    0u
#define SCM_MIRMOD_NEG     1u
#define SCM_MIRMOD_ABS     2u
#define SCM_MIRMOD_NEGABS  3u

// chanBits of a source.
#define SCM_CHAN_MEMREAD        0x01u   // reads a memory result (cleared at initialisation)
#define SCM_CHAN_LOADS_SHIFT    1u      // bits 1-4: channels read from loads
#define SCM_CHAN_LOADS_MASK     0x1Eu
#define SCM_CHAN_BROADCAST      0x20u   // same register in every repetition / emitter mark
#define SCM_CHAN_SEL_SHIFT      6u      // bits 6-7: source channel for this write channel
#define SCM_CHAN_SEL_MASK       0xC0u

// srcFlags of a source.
#define SCM_SRCF_HS_OUT_REL     0x01u   // relative read of a hull-shader output / element-indexed
#define SCM_SRCF_HS_FORK        0x02u   // that read happens in a fork phase (selects the first mask)

// One predicate slot (slot t holds a predicate of type t; slot 3 is the final guard).
struct MIR_PRED_SLOT {
    u32 reg;
    u32 valid;
    u32 negate;
};
typedef MIR_PRED_SLOT MIR_PREDICATE;
#define SCM_PRED_SLOTS   4u
#define SCM_PRED_GUARD   3u

// destination dstFlags.
#define SCM_DSTF_BROADCAST_CMP  0x01u   // compared with a reader's broadcast flag
#define SCM_DSTF_CHAN_SHIFT     1u      // bits 1-2: destination channel
#define SCM_DSTF_CHAN_MASK      0x06u
#define SCM_DSTF_HS_REL         0x08u   // relative hull-shader output write in a fork/join phase
#define SCM_DSTF_HS_FORK        0x10u   // the same in a fork phase (selects the first mask)
#define SCM_DSTF_PRED_IN_GPR    0x20u   // predicate result redirected to a general register

// One scalar machine-level instruction.
struct MIR_INST_KRV {
    u32 opcode;            // 32-bit EU opcode word (scm_opcodes.gen.h)
    u32 dstReg;
    u16 dstIndexReg;       // x# array of an indexed destination; 0xFFFF none
    u16 dstIndexOffset;
    u32 dstKind;           // SCM_MIR_KIND
    u32 dstResultMod;      // bit 0 saturate, bit 1 partial precision
    u32 dstShift;          // result scale code
    u32 dstWriteMask;      // HIR write mask (sample opcodes); 1 on branches the emitters make
    u8 dstFlags;           // SCM_DSTF_*
    u8 reservedPad0;
    u16 dstAllocReg;       // the register allocation gave it
    u32 dstLiveMask;       // channels of the destination found to be read
    u32 dstOrigReg;        // kind-16 destination made by spilling: the register it replaced
    u32 dstIndexKind;      // kind of the register indexing a kind-1/20 destination
    u32 dstFromLoad;       // ITMS stores a value read from a load
    u32 savedDstKind;      // kind before combining rewrote it
    u64 dstIndexAux;
    MIR_INST_KRV* dstIndexDef;   // the index-base addition the destination uses
    MIR_INST_KRV* dstIndexInit;  // MOVIMM initialising a loop counter index
    MIR_SRC_REG src[3];
    MIR_PRED_SLOT pred[SCM_PRED_SLOTS];
    u32 poolIndex;         // element index in mirPool
    u32 hirIndex;          // HIR pool element it was made from
    u64 mirFlags;          // SCM_MIRF_*
    u32 mirFlags2;         // SCM_MIRF2_*
    i32 srcSwapped;        // integer form: source-0 shift / source exchange (EU bits 22-27)
    u32 compareMode;       // SCM_COMPARE
    u32 compareExt;        // LPCMP extension / loop-counter action (2 bits)
    u32 compareAux;        // LPCMP 6-bit field / loop-counter increment
    u32 branchAux;         // 3-bit field of branch words (1: counts the loop counter)
    u32 texWord;           // sample: channel mask, T#, S#, gather channel, operand count
    u32 texImm;            // sample: immediate form and texel offsets
    MIR_INST_KRV* groupBack;        // the sample instruction a companion belongs to
    i32 branchTargetBlock;          // -1 none
    u32 reservedPad1;
    MIR_INST_KRV* branchTarget;
    MIR_INST_KRV* delayBranch;      // branch in whose delay slots the instruction stands
    MIR_INST_KRV* fwdProducer;      // producer whose result a forwarding branch reads
    u32 targetInterface;
    u32 callSite;
    MIR_INST_KRV* loopBackBranch;   // BREAK: the loop's closing back-branch / exit anchor
    u32 instClass;         // SCM_FLOW
    u32 emitSlot;          // EMITCLR colour; ILD input slot (-2..-4 register forms); -1 reset
    u32 auxValue;          // repeat count minus one (last channel covered)
    u32 delaySlotCount;
    MIR_INST_KRV* groupLeader;      // following member of a combination / forwarding consumer
    u64 euWord;
    u32 euIndex;
    u32 reservedPad2;
    MIR_INST_KRV* next;
    MIR_INST_KRV* prev;
    u32 inputSlot;         // input-mapping slot the instruction reads, -1 none
    u32 inputChanOffset;   // its channel, -1 none
    MIR_INST_KRV* loopFirstChild;
    MIR_INST_KRV* loopParent;
    MIR_INST_KRV* loopNextSibling;
    MIR_INST_KRV* loopPrevSibling;
    MIR_INST_KRV* returnNext;       // returnList / break, continue, case and pending-branch chains
    u32 routineIndex;
    u32 blockIndex;
    i32 sourceId;          // sourceId of the HIR instruction (copy / unroll index), -1 none
    u32 repeat;            // 1 after reset
    MIR_INST_KRV* servedInst;       // IADD_INDEX: its user; DX10 loop head: its ENDLOOP branch
    MIR_INST_KRV* nextSpillInst;    // link of the compile state's spill list
    u32 auxFlag;           // shared-memory reads of the thread-group id
    u32 loadStartChan;     // channel a position move writes
    u32 matchKey;          // two instructions computing the same expression share it
    u32 stableRead;        // shared-memory read that may be a common expression
    u32 fwdSkip;           // instructions between a forwarding branch and its producer
    u32 predBit;           // predicate-spill fields
    u32 spillPredNo;       // predicate a reload of a spilled predicate targets
    u32 liveCrfCount;      // live general registers at the instruction
    u32 seqNo;
    u32 constSrcIndex;     // constant propagation
    MIR_INST_KRV* lattice[4];
    u32 addrGroup;         // address-register group of a SETA and its users
    u32 checkState;        // check bookkeeping of the older DAG
    u32 src1Offset;
    u32 drPass;
    u32 savedDrPass;
    u32 combineIndex;
    u32 comboIndex;
    u32 staticType;        // static combine stage
    // Scheduler fields of the IPS DAG.
    u32 schedSnapshot[5];  // the last element is the issue cycle
    i32 liveGain;
    i32 liveGainAll;
    u32 dagNode;
    u32 nodePosition;
    u32 prevDagNode;
    u32 prevPosition;
    u32 checkListCount;
    u32* checkList;
    u32 waitCount;
    u8 lastUseMask[4];
    u8 defMask;
    u8 reservedPad3[3];
    i32 liveDefCount;
    i32 usedCount;
    u32 liveObject;
    MIR_INST_KRV* nextOutstanding;
    MIR_INST_KRV* savedOutstanding;
    MIR_INST_KRV* nextPendingCheck;
    MIR_INST_KRV* checkedLoad;
    u8 reserved[120];      // room for members of later subsystems
};
static_assert(sizeof(MIR_INST_KRV) == SCM_MIR_INST_SIZE, "MIR instruction is 992 bytes");

// ---------------------------------------------------------------------------
// mirFlags (u64). Byte k of the word is the flag byte other units name
// (see NAMES.md); the bits are the one representation.
// ---------------------------------------------------------------------------
#define SCM_MIRF(n) (1ull << (n))
#define SCM_MIRF_ROUTINE_END         SCM_MIRF(0)   // routine-end JUMP, call/return sequences
#define SCM_MIRF_DX10_LOOP           SCM_MIRF(1)   // DX10-loop mark (removed after allocation)
#define SCM_MIRF_BRANCH_TARGET       SCM_MIRF(2)   // a block starts here
#define SCM_MIRF_SIGNED              SCM_MIRF(3)   // signed integer operation or compare
#define SCM_MIRF_CHECK               SCM_MIRF(4)   // waits for outstanding memory results
#define SCM_MIRF_CHECK_SAVED         SCM_MIRF(5)
#define SCM_MIRF_LATENCY_WINDOW      SCM_MIRF(6)
#define SCM_MIRF_CHAIN_MEMBER        SCM_MIRF(12)  // pending-branch chain member
#define SCM_MIRF_CHAN_SHIFT          13u           // bits 13-16: channel run mask
#define SCM_MIRF_CHAN_MASK           (0xFull << 13)
#define SCM_MIRF_NO_COPY             SCM_MIRF(17)  // touches the address register / partial write
#define SCM_MIRF_INDEXED_ADDR        SCM_MIRF(17)
#define SCM_MIRF_OUTPUT_RANGE        SCM_MIRF(19)  // addresses the output registers through its index
#define SCM_MIRF_GROUPED_DR          SCM_MIRF(20)
#define SCM_MIRF_TREE_NODE           SCM_MIRF(20)
#define SCM_MIRF_TREE_CHECK          SCM_MIRF(21)
#define SCM_MIRF_PEELED_LOOP         SCM_MIRF(22)
#define SCM_MIRF_PIN_SHIFT           23u           // bits 23-25: pin class
#define SCM_MIRF_PIN_MASK            (0x7ull << 23)
#define SCM_MIRF_SPILL_STORE         SCM_MIRF(26)  // NOP after a spill store (EU bit 34)
#define SCM_MIRF_HELD                SCM_MIRF(27)
#define SCM_MIRF_CHECK_TARGET        SCM_MIRF(29)  // set at initialisation
#define SCM_MIRF_IV_UPDATE           SCM_MIRF(31)  // updates a basic induction variable
#define SCM_MIRF_OLD_DAG_RI          SCM_MIRF(32)
#define SCM_MIRF_JUMP_TO_TARGET      SCM_MIRF(33)  // branch target given by branchTarget (JUMP EU bit 32)
#define SCM_MIRF_FUSED_LOOP_BRANCH   SCM_MIRF(34)
#define SCM_MIRF_TAIL_CALL           SCM_MIRF(35)
#define SCM_MIRF_ONE_SRC_EMIT        SCM_MIRF(36)
#define SCM_MIRF_ALPHA               SCM_MIRF(37)  // contributes to the alpha output
#define SCM_MIRF_SCRATCH_KEEP        SCM_MIRF(40)  // ITML/ITMS EU bit 29; listed mark
#define SCM_MIRF_GROUP_NEXT          SCM_MIRF(41)  // another member of the combination follows
#define SCM_MIRF_GROUP_JOINED        SCM_MIRF(42)  // next member joined in the same EU word (EU bit 62)
#define SCM_MIRF_GROUP_END           SCM_MIRF(43)  // a combo ends after this instruction
#define SCM_MIRF_SET_CC              SCM_MIRF(44)  // sets the flag predicates (EU bit 29)
#define SCM_MIRF_INTP_FLAG           SCM_MIRF(45)  // interpolation EU bit 28
#define SCM_MIRF_REL_INTERP          SCM_MIRF(46)  // relative interpolation / index port
#define SCM_MIRF_DRPASS_RAISED       SCM_MIRF(47)
#define SCM_MIRF_FIRST_VS_ILD        SCM_MIRF(48)
#define SCM_MIRF_REPEAT_ENCODED      SCM_MIRF(49)  // wide multiply: the repeat count is encoded
#define SCM_MIRF_NO_REPLICATE        SCM_MIRF(51)
#define SCM_MIRF_REDU_SHIFT          52u           // bits 52-55: memory reduction operation
#define SCM_MIRF_REDU_MASK           (0xFull << 52)
#define SCM_MIRF_IO_LIST_B           SCM_MIRF(56)  // I/O access goes to listB
#define SCM_MIRF_SAME_BLOCK_MEM      SCM_MIRF(57)  // set at initialisation; check still pending
#define SCM_MIRF_MAY_SPLIT           SCM_MIRF(58)  // set at initialisation: may start a block
#define SCM_MIRF_UNFOLDED_LOOP       SCM_MIRF(60)  // a LOOP handled by HIR loop unfolding

// ---------------------------------------------------------------------------
// mirFlags2 (u32).
// ---------------------------------------------------------------------------
#define SCM_MIRF2(n) (1u << (n))
#define SCM_MIRF2_CHAN_MASK          0x0000000Fu   // sample resource / UAV channel mask (15 = all)
#define SCM_MIRF2_UAV_MASK           0x00000007u   // memory opcodes: UAV number
#define SCM_MIRF2_MEMWRITE_SHIFT     4u            // bits 4-7: channels a memory opcode writes
#define SCM_MIRF2_MEMWRITE_MASK      0x000000F0u
#define SCM_MIRF2_HSPHASE_SHIFT      8u            // bits 8-9: hull-shader phase tag
#define SCM_MIRF2_HSPHASE_MASK       0x00000300u
#define SCM_MIRF2_GROUPREPEAT_SHIFT  10u           // bits 10-11: extra 4-register groups of an ILD
#define SCM_MIRF2_GROUPREPEAT_MASK   0x00000C00u
#define SCM_MIRF2_SPLIT_MARK         SCM_MIRF2(12)
#define SCM_MIRF2_IDX_CALC           SCM_MIRF2(13) // computes an input index
#define SCM_MIRF2_MASK_EMIT          SCM_MIRF2(14)
#define SCM_MIRF2_LIVE_SHIFT         15u           // bits 15-18: live channels
#define SCM_MIRF2_LIVE_MASK          0x00078000u
#define SCM_MIRF2_ILD_END            SCM_MIRF2(19) // input-load end mark (EU bit 25 of an ILD)
#define SCM_MIRF2_PINNED_CONST       SCM_MIRF2(23) // constant operands held as written
#define SCM_MIRF2_CMPCND_SETP        SCM_MIRF2(24)
#define SCM_MIRF2_LAST_OUTPUT        SCM_MIRF2(25) // last-output flag (variants other than 17)
#define SCM_MIRF2_REL_RESOURCE       SCM_MIRF2(26) // resource relatively indexed
#define SCM_MIRF2_REL_SAMPLER        SCM_MIRF2(27) // sampler relatively indexed
#define SCM_MIRF2_INTP_CHAN_SHIFT    28u           // bits 28-29: start channel of an interpolation
#define SCM_MIRF2_INTP_CHAN_MASK     0x30000000u
#define SCM_MIRF2_OPCODE_CHANGED     SCM_MIRF2(30)

// Flag bits scmCopyMirInst_krv copies.
#define SCM_MIRF_COPIED  (SCM_MIRF(0) | SCM_MIRF(3) | SCM_MIRF(4) | SCM_MIRF_CHAN_MASK | \
                          SCM_MIRF(41) | SCM_MIRF(42) | SCM_MIRF(43) | SCM_MIRF(46) | SCM_MIRF(49))
#define SCM_MIRF2_COPIED (0x3FFu | SCM_MIRF2(12) | SCM_MIRF2(14) | SCM_MIRF2(23) | \
                          SCM_MIRF2(28) | SCM_MIRF2(29))

// Reset values of scmInitMirInst_krv.
#define SCM_MIRF_INIT_SET    (SCM_MIRF(29) | SCM_MIRF(57) | SCM_MIRF(58))
#define SCM_MIRF_INIT_CLEAR  (SCM_MIRF(2) | SCM_MIRF(3) | SCM_MIRF(4) | (0x3Full << 7) | \
                              SCM_MIRF(17) | SCM_MIRF(20) | (0x7Full << 22) | SCM_MIRF(30) | \
                              SCM_MIRF(31) | SCM_MIRF(33) | SCM_MIRF(34) | SCM_MIRF(36) | \
                              SCM_MIRF(37) | (0xFull << 40) | SCM_MIRF(48) | SCM_MIRF(49) | \
                              SCM_MIRF(51))

// EU opcode word attribute bits (bits 16-31 of an opcode word).
#define SCM_EUA_DST        (1u << 16)
#define SCM_EUA_SRC0       (1u << 17)
#define SCM_EUA_SRC1       (1u << 18)
#define SCM_EUA_INTEGER    (1u << 19)
#define SCM_EUA_MEMORY     (1u << 20)
#define SCM_EUA_SAMPLE     (1u << 21)
#define SCM_EUA_RAW        (1u << 22)
#define SCM_EUA_SHORTIMM   (1u << 23)
#define SCM_EUA_BRANCH     (1u << 25)
#define SCM_EUA_INT_CLASS  (1u << 26)   // integer opcodes (no denormal flush)
#define SCM_EUA_VALID      (1u << 31)

inline u32 scmEuOp16(u32 word) { return word & 0xFFFFu; }
