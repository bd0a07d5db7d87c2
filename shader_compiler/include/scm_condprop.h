// Shader compiler: HIR condition propagation of DX10/11 shaders. Walking the
// HIR list once, it keeps for every open IF and SWITCH what the tested source
// is known to hold on the current path, deletes branches that cannot run and
// tests whose outcome is known, and finally removes loops whose body runs at
// most once. It only unlinks instructions.
#pragma once

#include "scm_internal.h"

#define SCM_CONDPROP_LEVELS 192u   // open IF/SWITCH (and LOOP/SWITCH) levels followed

// What is known about the tested source of one open IF or SWITCH level.
struct SCM_CONDITION_KRV {
    u32 valid;          // 1 while inner levels may use the fact
    u32 sense;          // 1: the source equals caseValue on this path; 0: it does not
    u32 result;         // this level's path: 0 cannot run, 1 runs, 2 undecided
    VSSOURCE_tag source;
    u32 caseValue;      // 0 for an IF; the literal of the last CASE for a SWITCH
    u32 decidable;      // SWITCH: the structure allows CASE decisions
    u32 anyMatch;       // SWITCH: a CASE was found known to match
    u32 anyOpen;        // SWITCH: a CASE may match (always for an undecidable switch)
    u32 openValid[(SCM_CONDPROP_LEVELS + 31) / 32];   // SWITCH: the outer levels' valid bits at the SWITCH
};
typedef SCM_CONDITION_KRV Condition;

// 0; 0x80000002 out of memory; 0x80000003 when the nesting exceeds the
// levels followed or does not balance. Shader models below 4 are left alone.
u32 scmHIRConditionPropagation_krv(SCM_SHADER_INFO_KRV* info);
// Deletes LOOP ... BREAK ENDLOOP around bodies that run once; 0, 0x80000002, 0x80000003.
u32 scmHIRRemoveRunOnceLoop_krv(SCM_SHADER_INFO_KRV* info);
void scmUpdateCondition_krv(Condition* conditions, u32 level);
void scmKillCondition_krv(VSDESTINATION_tag* dst, Condition* conditions, u32 count);
// Same register (file, first index, number), same channels read, same tested
// channel and modifier; immediates match only with equal values; relatively
// addressed sources never match.
u32 scmHirSrcMatch_krv(VSSOURCE_tag* a, VSSOURCE_tag* b);
// The destination writes a channel that the source reads (a relative
// destination may write any register of its file).
u32 scmHirSrcKilledByDst_krv(VSDESTINATION_tag* dst, VSSOURCE_tag* src);
