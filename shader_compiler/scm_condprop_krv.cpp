// HIR condition propagation (DX10/11) and the removal of run-once loops.
//
// Beyond the plain walk, three things keep the facts sound: a LOOP kills the
// facts its body overwrites anywhere (a later write reaches an earlier test
// on the next iteration), a call kills every fact (the callee may write any
// register), and a SWITCH is decided CASE by CASE only when every CASE body
// ends in its own BREAK and holds no other BREAK of the switch, and the
// switch has no DEFAULT (otherwise fall-through and the default would be
// mistaken for dead code).

#include <cstring>

#include "scm_condprop.h"
#include "scm_hirprep.h"
#include "vog_format.h"

// ---------------------------------------------------------------------------
// Source and destination tests.
// ---------------------------------------------------------------------------
u32 scmHirSrcMatch_krv(VSSOURCE_tag* a, VSSOURCE_tag* b) {
    if (a->index2 != b->index2 || a->regNum != b->regNum || a->regKind != b->regKind)
        return 0;
    if ((a->relFlags & SCM_REL_RELATIVE) || (b->relFlags & SCM_REL_RELATIVE))
        return 0;   // the register an index selects may differ between the tests
    if (scmSwizzleToWriteMask_krv(a->swizzle) != scmSwizzleToWriteMask_krv(b->swizzle))
        return 0;
    if ((a->swizzle[0] & 3u) != (b->swizzle[0] & 3u) || a->modifier != b->modifier)
        return 0;   // the channel an IF or SWITCH tests, and how it reads it
    if (a->regKind == SCM_HK_IMMEDIATE && a->imm[a->swizzle[0] & 3u] != b->imm[b->swizzle[0] & 3u])
        return 0;
    return 1;
}

u32 scmHirSrcKilledByDst_krv(VSDESTINATION_tag* dst, VSSOURCE_tag* src) {
    if (dst->regKind != src->regKind)
        return 0;
    if (dst->relative)
        return 1;   // a relative write may hit any register of the file
    if (dst->arrayIndex != src->index2 || dst->regNum != src->regNum)
        return 0;
    return (dst->writeMask & scmSwizzleToWriteMask_krv(src->swizzle)) != 0 ? 1u : 0u;
}

void scmUpdateCondition_krv(Condition* c, u32 n) {
    if (n == 0)
        return;
    if (c[n - 1].result == 0) {
        c[n].result = 0;
        return;
    }
    for (u32 i = 0; i < n; ++i) {
        if (c[i].valid != 1 || !scmHirSrcMatch_krv(&c[i].source, &c[n].source))
            continue;
        if (c[i].caseValue == c[n].caseValue)
            c[n].result = c[i].sense == c[n].sense ? 1u : 0u;
        else if (c[i].sense == 1)
            c[n].result = c[n].sense == 0 ? 1u : 0u;
        else
            c[n].result = 2;
    }
}

void scmKillCondition_krv(VSDESTINATION_tag* dst, Condition* c, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (scmHirSrcKilledByDst_krv(dst, &c[i].source))
            c[i].valid = 0;
    }
}

// ---------------------------------------------------------------------------
// The pass.
// ---------------------------------------------------------------------------
namespace {

bool isCall(u32 op) { return op == SCM_HOP_CALL || op == SCM_HOP_CALLC || op == SCM_HOP_INTERFACE_CALL; }

// What an instruction overwrites, applied to the open levels.
void kill(INSTR_DESCRIPTOR* h, Condition* c, u32 depth) {
    if (isCall(h->opcode)) {
        for (u32 i = 0; i < depth; ++i)
            c[i].valid = 0;
        return;
    }
    const DECODE_INSTR_KRV_tag* row = nullptr;
    u32 dsts = 0;
    if (scmGetDX10DecoderEntry_krv(&row, h->opcode) == SCM_OK && row != nullptr)
        dsts = row->numDst;
    else if (h->operandMask & SCM_OPMASK_DST0)
        dsts = 1;
    if (dsts >= 1)
        scmKillCondition_krv(&h->dst[0], c, depth);
    if (dsts >= 2)
        scmKillCondition_krv(&h->dst[1], c, depth);
}

// At a LOOP: whatever the loop body writes is unknown at every test in it.
void killLoopBody(INSTR_DESCRIPTOR* loop, Condition* c, u32 depth) {
    u32 nest = 0;
    for (INSTR_DESCRIPTOR* h = loop->next; h != nullptr; h = h->next) {
        if (h->opcode == SCM_HOP_LOOP) {
            nest++;
        } else if (h->opcode == SCM_HOP_ENDLOOP) {
            if (nest == 0)
                return;
            nest--;
        }
        kill(h, c, depth);
    }
}

// Whether CASE decisions are sound for the SWITCH: no DEFAULT; each CASE and
// the ENDSWITCH directly after a BREAK of this switch (or the first CASE
// directly after the SWITCH); no other BREAK or BREAKC of this switch.
bool decidableSwitch(INSTR_DESCRIPTOR* sw) {
    u32 loops = 0, switches = 0;
    bool sawCase = false;
    for (INSTR_DESCRIPTOR* h = sw->next; h != nullptr; h = h->next) {
        const u32 op = h->opcode;
        if (op == SCM_HOP_LOOP) {
            loops++;
        } else if (op == SCM_HOP_ENDLOOP) {
            if (loops == 0)
                return false;
            loops--;
        } else if (op == SCM_HOP_SWITCH) {
            switches++;
        } else if (op == SCM_HOP_ENDSWITCH && switches > 0) {
            switches--;
        } else if (loops == 0 && switches == 0) {
            if (op == SCM_HOP_DEFAULT)
                return false;
            if (op == SCM_HOP_CASE || op == SCM_HOP_ENDSWITCH) {
                const INSTR_DESCRIPTOR* p = h->prev;
                bool first = op == SCM_HOP_CASE && !sawCase && p == sw;
                if (!first && (p == nullptr || p->opcode != SCM_HOP_BREAK || !sawCase))
                    return false;
                if (op == SCM_HOP_ENDSWITCH)
                    return true;
                sawCase = true;
            } else if ((op == SCM_HOP_BREAK || op == SCM_HOP_BREAKC) &&
                       !(op == SCM_HOP_BREAK && h->next != nullptr &&
                         (h->next->opcode == SCM_HOP_CASE || h->next->opcode == SCM_HOP_ENDSWITCH))) {
                return false;   // a break in the middle of a case body
            }
        }
    }
    return false;
}

struct Work {
    Condition* cond;
    INSTR_DESCRIPTOR** opener;
    u32* closer;
    u32* removedIf;
};

void freeWork(SCM_COMPILERINFO_KRV* ci, Work& w) {
    scmFreeCompilerMemory_krv(ci, w.cond);
    scmFreeCompilerMemory_krv(ci, w.opener);
    scmFreeCompilerMemory_krv(ci, w.closer);
    scmFreeCompilerMemory_krv(ci, w.removedIf);
}

u32 refuse(const char* what) {
    OS_PRINT(1, "scm: condition propagation: %s\n", what);
    return static_cast<u32>(SCM_E_NOTSUPPORTED);
}

}  // namespace

u32 scmHIRConditionPropagation_krv(SCM_SHADER_INFO_KRV* info) {
    if (((info->versionToken >> 8) & 0xFFu) <= 3u)
        return 0;
    SCM_COMPILERINFO_KRV* ci = info->compilerInfo;
    Work w = {nullptr, nullptr, nullptr, nullptr};
    void* p[4] = {nullptr, nullptr, nullptr, nullptr};
    const u32 sizes[4] = {SCM_CONDPROP_LEVELS * sizeof(Condition), SCM_CONDPROP_LEVELS * sizeof(INSTR_DESCRIPTOR*),
                          SCM_CONDPROP_LEVELS * sizeof(u32), SCM_CONDPROP_LEVELS * sizeof(u32)};
    for (u32 i = 0; i < 4; ++i) {
        if (scmAllocateCompilerMemory_krv(ci, sizes[i], &p[i]) != SCM_OK) {
            for (u32 k = 0; k < i; ++k)
                scmFreeCompilerMemory_krv(ci, p[k]);
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
        }
    }
    w.cond = static_cast<Condition*>(p[0]);
    w.opener = static_cast<INSTR_DESCRIPTOR**>(p[1]);
    w.closer = static_cast<u32*>(p[2]);
    w.removedIf = static_cast<u32*>(p[3]);
    Condition* c = w.cond;
    c[0].result = 2;
    u32 depth = 0;
    u32 status = 0;

    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(info); h != nullptr && status == 0; h = h->next) {
        const u32 op = h->opcode;
        if (op == SCM_HOP_IF) {
            if (depth >= SCM_CONDPROP_LEVELS) {
                status = refuse("IF nested too deep");
                break;
            }
            const u32 d = depth;
            w.removedIf[d] = 0;
            c[d].source = h->src[0];
            c[d].caseValue = 0;
            c[d].sense = (h->control & 0x380u) == 0 ? 1u : 0u;
            c[d].valid = 1;
            c[d].result = 2;
            c[d].decidable = 1;
            c[d].anyMatch = 0;
            c[d].anyOpen = 0;
            depth++;
            scmUpdateCondition_krv(c, d);
            w.closer[d] = SCM_HOP_ENDIF;
            w.opener[d] = h;
            if (c[d].result == 1) {
                w.removedIf[d] = 1;
                scmHirUnlink_krv(info, h);
                continue;
            }
        } else if (op == SCM_HOP_ELSE) {
            if (depth == 0)
                continue;
            const u32 L = depth - 1;
            if (w.closer[L] != SCM_HOP_ENDIF) {
                status = refuse("ELSE inside a SWITCH level");
                break;
            }
            c[L].sense ^= 1u;
            if (depth >= 2) {
                if (c[L - 1].result == 0)
                    c[L].result = 0;
                else if (c[L].result != 2)
                    c[L].result ^= 1u;
            }
        } else if (op == SCM_HOP_SWITCH) {
            if (depth >= SCM_CONDPROP_LEVELS) {
                status = refuse("SWITCH nested too deep");
                break;
            }
            const u32 d = depth++;
            c[d].source = h->src[0];
            c[d].result = 2;
            c[d].sense = 0;
            c[d].caseValue = 0;
            c[d].decidable = decidableSwitch(h) ? 1u : 0u;
            // Without the simple CASE structure nothing is known inside the switch.
            c[d].valid = c[d].decidable;
            c[d].anyMatch = 0;
            c[d].anyOpen = c[d].decidable ? 0u : 1u;
            w.closer[d] = SCM_HOP_ENDSWITCH;
            w.opener[d] = h;
            if (d > 0 && c[d - 1].result == 0)
                c[d].result = 0;
            // Every CASE compares the value the source had here.
            std::memset(c[d].openValid, 0, sizeof(c[d].openValid));
            for (u32 i = 0; i < d; ++i) {
                if (c[i].valid)
                    c[d].openValid[i / 32] |= 1u << (i % 32);
            }
        } else if (op == SCM_HOP_CASE) {
            if (depth == 0 || w.closer[depth - 1] != SCM_HOP_ENDSWITCH) {
                status = refuse("CASE outside a SWITCH");
                break;
            }
            const u32 L = depth - 1;
            c[L].sense = 1;
            c[L].caseValue = h->src[0].imm[0];
            if (c[L].decidable) {
                // The facts as they stood at the SWITCH decide; a case body starts
                // with the source's value at the SWITCH again.
                u32 now[(SCM_CONDPROP_LEVELS + 31) / 32] = {};
                for (u32 i = 0; i < L; ++i) {
                    if (c[i].valid)
                        now[i / 32] |= 1u << (i % 32);
                    c[i].valid = (c[L].openValid[i / 32] >> (i % 32)) & 1u;
                }
                c[L].result = 2;
                c[L].valid = 1;
                scmUpdateCondition_krv(c, L);
                for (u32 i = 0; i < L; ++i)
                    c[i].valid = (now[i / 32] >> (i % 32)) & 1u;
            } else {
                c[L].result = L > 0 && c[L - 1].result == 0 ? 0u : 2u;
            }
            if (c[L].result == 2)
                c[L].anyOpen = 1;
            if (c[L].result == 1) {
                c[L].anyMatch = 1;
                scmHirUnlink_krv(info, h);
                continue;
            }
        } else if (op == SCM_HOP_LOOP && depth > 0) {
            killLoopBody(h, c, depth);
        }
        if (depth == 0) {
            if (op == SCM_HOP_ENDIF || op == SCM_HOP_ENDSWITCH) {
                status = refuse("a closing instruction without its opener");
                break;
            }
            continue;
        }
        // Nested.
        const u32 L = depth - 1;
        if (w.closer[L] == op) {
            depth = L;
            if (op == SCM_HOP_ENDIF) {
                if (c[L].result != 2)
                    scmHirUnlink_krv(info, h);
                continue;
            }
            const bool parentDead = L > 0 && c[L - 1].result == 0;
            if (!parentDead && !c[L].anyMatch && c[L].anyOpen)
                continue;   // a CASE may still match: the switch stays
            // Resolved: one CASE body is left (closed by its BREAK), or none can run.
            if (!parentDead && c[L].anyMatch) {
                INSTR_DESCRIPTOR* before = h->prev;
                if (before != nullptr && before->opcode == SCM_HOP_BREAK)
                    scmHirUnlink_krv(info, before);
            }
            scmHirUnlink_krv(info, w.opener[L]);
            scmHirUnlink_krv(info, h);
            continue;
        }
        if ((op == SCM_HOP_ENDIF || op == SCM_HOP_ENDSWITCH) && w.closer[L] != op) {
            status = refuse("IF and SWITCH levels do not balance");
            break;
        }
        if (c[L].result == 1 || c[L].result == 2) {
            if (op == SCM_HOP_ELSE && w.removedIf[L]) {
                w.removedIf[L] = 0;
                scmHirUnlink_krv(info, h);
            } else {
                kill(h, c, depth);
            }
        } else {
            if (op == SCM_HOP_IF)
                w.removedIf[L] = 1;
            else if (op == SCM_HOP_ELSE)
                w.removedIf[L] = 0;
            scmHirUnlink_krv(info, h);
        }
    }
    freeWork(ci, w);
    if (status != 0)
        return status;
    return scmHIRRemoveRunOnceLoop_krv(info);
}

// ---------------------------------------------------------------------------
// Run-once loops.
// ---------------------------------------------------------------------------
u32 scmHIRRemoveRunOnceLoop_krv(SCM_SHADER_INFO_KRV* info) {
    SCM_COMPILERINFO_KRV* ci = info->compilerInfo;
    void* kindMem = nullptr;
    void* loopMem = nullptr;
    if (scmAllocateCompilerMemory_krv(ci, SCM_CONDPROP_LEVELS * sizeof(u32), &kindMem) != SCM_OK)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    // Each loop level: the LOOP and its own break count.
    struct LoopLevel {
        INSTR_DESCRIPTOR* loop;
        u32 breaks;
        u32 reservedPad0;
    };
    if (scmAllocateCompilerMemory_krv(ci, SCM_CONDPROP_LEVELS * sizeof(LoopLevel), &loopMem) != SCM_OK) {
        scmFreeCompilerMemory_krv(ci, kindMem);
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }
    u32* kind = static_cast<u32*>(kindMem);
    LoopLevel* loops = static_cast<LoopLevel*>(loopMem);
    u32 depth = 0, status = 0;
    bool sawContinue = false;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(info); h != nullptr; h = h->next) {
        const u32 op = h->opcode;
        if (op == SCM_HOP_LOOP || op == SCM_HOP_SWITCH) {
            if (depth >= SCM_CONDPROP_LEVELS) {
                status = refuse("LOOP or SWITCH nested too deep");
                break;
            }
            kind[depth] = op == SCM_HOP_LOOP ? 1u : 0u;
            loops[depth].loop = h;
            loops[depth].breaks = 0;
            depth++;
        } else if (op == SCM_HOP_BREAK || op == SCM_HOP_BREAKC) {
            if (depth > 0 && kind[depth - 1] == 1)
                loops[depth - 1].breaks++;
        } else if (op == SCM_HOP_CONTINUE || op == SCM_HOP_CONTINUEC) {
            sawContinue = true;
        } else if (op == SCM_HOP_ENDSWITCH || op == SCM_HOP_ENDLOOP) {
            if (depth == 0 || kind[depth - 1] != (op == SCM_HOP_ENDLOOP ? 1u : 0u)) {
                status = refuse("LOOP and SWITCH levels do not balance");
                break;
            }
            depth--;
            INSTR_DESCRIPTOR* before = h->prev;
            if (op == SCM_HOP_ENDLOOP && before != nullptr && before->opcode == SCM_HOP_BREAK && !sawContinue &&
                loops[depth].breaks == 1) {
                scmHirUnlink_krv(info, loops[depth].loop);
                scmHirUnlink_krv(info, before);
                scmHirUnlink_krv(info, h);
            }
        }
    }
    scmFreeCompilerMemory_krv(ci, kindMem);
    scmFreeCompilerMemory_krv(ci, loopMem);
    return status;
}
