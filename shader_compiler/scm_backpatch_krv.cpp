// Back-patching after register allocation: the scratch and input offsets
// recorded by earlier stages, the sample reachability of pixel shaders, the
// index checks around indexed register arrays, the final predicates of
// instructions that must not run for dead pixels or threads, and the
// physical-register peepholes (no-op copies, a second reciprocal, branch
// forms, the end of the main program, the split of FMAD for combining).

#include <cstring>

#include "scm_dfa.h"
#include "scm_encode.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_stages.h"

namespace {

constexpr u32 kP7 = 6144;
// Peephole treats a B on this predicate as unconditional: it may delete it or turn it into a JUMP.
constexpr u32 kBranchPredicate = 6148;
constexpr u32 kRegisterBits = 256;
// Bit 40 needs the 64-bit literal, as shifting a 32-bit one that far is undefined.
constexpr u64 kOptSplitFmad = 1ull << 40;

// One bit for each general register, set while an indexed access may have touched it. Numbers past
// the file are dropped: marking 254 to 261 sets 254 and 255, and has() answers false for 256 and
// up.
struct Bitmap {
    u32 bits[kRegisterBits / 32] = {};
    void mark(u64 from, u64 to) {   // both ends included, clipped to the file
        for (u64 r = from; r <= to && r < kRegisterBits; ++r)
            bits[r / 32] |= 1u << (r % 32);
    }
    void all() { std::memset(bits, 0xFF, sizeof(bits)); }
    void clear() { std::memset(bits, 0, sizeof(bits)); }
    bool has(u32 r) const { return r < kRegisterBits && (bits[r / 32] >> (r % 32)) & 1u; }
};

bool in(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

bool finalPredicate(const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].valid != 0; }

// Overwrites whatever guard the instruction had, so callers that must keep an existing one test
// finalPredicate first.
void setFinalP7(MIR_INST_KRV* m) {
    m->pred[SCM_PRED_GUARD].reg = kP7;
    m->pred[SCM_PRED_GUARD].valid = 1;
    m->pred[SCM_PRED_GUARD].negate = 0;
}

// A link is stored on the earlier of two instructions, so the last member of a group is recognised
// only through its predecessor.
bool grouped(const MIR_INST_KRV* m) {
    return (m->mirFlags & SCM_MIRF_GROUP_NEXT) || (m->prev != nullptr && (m->prev->mirFlags & SCM_MIRF_GROUP_NEXT));
}

// The physical register (file, number) of a MIR operand.
bool mapped(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 kind, u32 reg, int isSource, RESOURCE_KRV* out) {
    RESOURCE_REQ_KRV req = {kind, 0, reg, 0, reg & 3u, 0};
    *out = RESOURCE_KRV{};
    // The preset number turns a mapping that reports success but fills in no register into a
    // failure.
    out->regNum = SCM_NONE;
    return scmResolveMirToLirMapping_krv(sh, &req, m, isSource, out) != 0 && out->regNum != SCM_NONE;
}

// Selects the opcodes whose writes to an SCM_MK_R destination scanBlock compares with the marked
// registers. Between 0x1120 and 0x113E only even values count, so 0x1122 matches and 0x1123 does
// not.
bool loadingOpcode(u32 op) {
    return (in(op, 0x0F00, 0x0FFF) && op != 0x0FF0) || op == 0x0E00 || op == 0x0E02 || in(op, 0x1100, 0x1107) ||
           (in(op, 0x1120, 0x113E) && !(op & 1u)) || op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 ||
           op == 0x1818 || op == 0x1819 || in(op, 0x1880, 0x18B0);
}

// Gives the register of the slot's first component. Slots out of range and unmapped slots both
// yield 0, which a caller can't tell from a real register 0.
u32 ioRegister(const INPUT_MAPPING_KRV& map, u32 slot) {
    if (slot >= SCM_IO_SLOTS)
        return 0;
    const i32 r = map.entry[slot][0].reg;
    return r < 0 ? 0u : static_cast<u32>(r);
}

// Bundles the state the steps share for one shader; the pointers are borrowed. The peepholes must
// come after the index checks, and relocations need neither.
struct BackPatch {
    SCM_COMPILERINFO_KRV* ci;
    SCM_SHADER_INFO_KRV* sh;
    SCM_COMPILE_STATE_KRV* s;
    u32 type;
    u32 major;

    void relocations();
    void sampleReachability();
    void indexChecks(ROUTINE_KRV* rt);
    void scanBlock(ROUTINE_KRV* rt, BASIC_BLOCK* blk, Bitmap& map, bool& predicatedSince);
    void mainProgramEnd(ROUTINE_KRV* rt);
    void peepholes(u32 r, ROUTINE_KRV* rt);
    void peephole(u32 r, ROUTINE_KRV* rt, BASIC_BLOCK* blk, MIR_INST_KRV* m);
    // The block is looked up from the instruction and handed to the deletion. The instruction must
    // not be used afterwards.
    void deleteInst(u32 r, MIR_INST_KRV* m) {
        BASIC_BLOCK* b = scmGetBlock_krv(sh, r, m->blockIndex);
        (void)scmDeleteMirInst_krv(sh, r, b, m);
    }
};

// Adds the final bases to offsets that were recorded before the layout was known. Call,
// interpolation and input lists are all chained through returnNext, so an instruction can be on
// only one of them. Running this twice would shift the offsets twice.
void BackPatch::relocations() {
    u32 reserve = 0;
    if (sh->infoFlags & SCM_INF_SW_CALL_STACK) {
        for (MIR_INST_KRV* m = s->callRelocList; m != nullptr; m = m->returnNext)
            m->src[1].regNum += 4u * sh->scratchArrayVec4;
        // Spills start behind the call stack's 32 vectors. With scratchArrayVec4 = 10, call
        // entries move by 40 and spills by 4 * (10 + 32) = 168; without the call stack spills move
        // by 40.
        reserve = 32;
    }
    if (sh->infoFlags & SCM_INF_INTP_RELOC) {
        for (MIR_INST_KRV* m = s->intpRelocList; m != nullptr; m = m->returnNext) {
            // The slot sits above the low four bits, which are dropped: 0x35 gives slot 3, and if
            // that slot lies in register 8 the operand becomes 32.
            const u32 slot = m->src[1].regNum >> 4;
            m->src[1].regNum = 4u * ioRegister(sh->inputMap, slot);
        }
    }
    if (type == SCM_TYPE_PIXEL)
        sampleReachability();
    if (s->raState != 20) {
        for (MIR_INST_KRV* m = s->spillInsts; m != nullptr; m = m->nextSpillInst)
            m->src[1].regNum += 4u * (sh->scratchArrayVec4 + reserve);
    }
    if (s->inputSlotCount != 0 && s->inputSlotTable != nullptr) {
        for (MIR_INST_KRV* m = s->inputRelocList; m != nullptr; m = m->returnNext) {
            const u32 v = m->src[1].regNum;
            // The last table entry not above the offset wins, so the table has to ascend for this
            // to be the nearest slot. With entries 0, 8, 20 and offset 10 the slot is 8; if it
            // lies in register 12, the result is 10 + 12 / 4 - 8 = 5.
            u32 slot = 0;
            for (u32 i = 0; i < s->inputSlotCount; ++i)
                if (s->inputSlotTable[i] <= v)
                    slot = s->inputSlotTable[i];
            m->src[1].regNum = v + ioRegister(sh->inputMap, slot) / 4u - slot;
        }
    } else {
        const u32 n = sh->inputMap.usedSlots;
        if (n != SCM_IO_SLOTS && n < SCM_IO_SLOTS) {
            // The difference may wrap below zero, and subtracting it then adds. Six used slots
            // with slot 6 in register 8 give 6 - 2 = 4, so offset 7 becomes 3; in register 32 the
            // delta is -2 and offset 7 becomes 9.
            const u32 delta = n - ioRegister(sh->inputMap, n) / 4u;
            for (MIR_INST_KRV* m = s->inputRelocList; m != nullptr; m = m->returnNext)
                m->src[1].regNum -= delta;
        }
    }
}

// Works in two stages: first samples in called routines are carried to their callers and calling
// blocks, then to the blocks that lead there. The second stage relies on the call blocks marked by
// the first.
void BackPatch::sampleReachability() {
    if (s->routines == nullptr)
        return;
    // Repeats until a full pass sets no flag. Flags are set and never cleared here, so this ends
    // even when routines call each other in a circle.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 r = 0; r < sh->routineCount; ++r) {
            ROUTINE_KRV* rt = &s->routines[r];
            for (i32 l = rt->callees; l >= 0 && static_cast<u32>(l) < s->callLinkCount;
                 l = static_cast<i32>(s->callLinkArray[l].next)) {
                const SCM_CALL_LINK_KRV& link = s->callLinkArray[l];
                if (link.routine >= sh->routineCount || !s->routines[link.routine].hasSample)
                    continue;
                if (!rt->hasSample) {
                    rt->hasSample = 1;
                    changed = true;
                }
                const u32 b = link.callId;
                if (rt->blocks != nullptr && b < rt->blockCapacity && !rt->blocks[b].reachesSample) {
                    rt->blocks[b].reachesSample = 1;
                    changed = true;
                }
            }
        }
    }
    // Within each routine: a block reaches a sample when a successor holds or reaches one.
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr)
            continue;
        // Blocks are visited in ascending order while the fact travels backwards. In a chain 2, 3,
        // 4 with the sample in 4, the first pass marks 3, the second marks 2, and the third finds
        // nothing new.
        for (bool changed = true; changed;) {
            changed = false;
            for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
                BASIC_BLOCK& blk = rt->blocks[b];
                if (blk.reachesSample)
                    continue;
                for (u32 k = 0; k < 2; ++k) {
                    const u32 t = blk.succ[k];
                    if (t < rt->blockCapacity && rt->blocks[t].used &&
                        (rt->blocks[t].hasSample || rt->blocks[t].reachesSample)) {
                        blk.reachesSample = 1;
                        changed = true;
                        break;
                    }
                }
            }
        }
    }
}

// Walks one block, collecting registers that indexed accesses may touch, and puts a CHK_IDX before
// a later direct write that hits one. The map and the flag belong to the caller, so a scan can
// continue into another block. An instruction's own accesses are entered before its destination is
// tested.
void BackPatch::scanBlock(ROUTINE_KRV* rt, BASIC_BLOCK* blk, Bitmap& map, bool& predicatedSince) {
    for (MIR_INST_KRV* m = blk->firstMir; m != nullptr;) {
        const bool last = m == blk->lastMir;
        MIR_INST_KRV* next = m->next;
        const bool guarded = finalPredicate(m);
        bool indexed = false;
        const u32 reads = scmMirReadSources_krv(m->opcode);
        auto markArray = [&](u32 array) {
            SCM_XSHARP_INFO_KRV* x = scmGetXSharpInfo_krv(sh, array);
            if (x == nullptr)
                return;
            // The allocated colour is the array's first register, and each element takes four:
            // colour 20 with three elements covers 20 to 31. The 64-bit base keeps the sum from
            // wrapping.
            const u64 base = x->color;
            map.mark(base, base + 4ull * x->regCount - 1u);
        };
        // ITMS is named beside the destination flag so that its indexed destination is entered
        // too.
        const bool writes = (m->opcode & SCM_EUA_DST) || m->opcode == EU_OP_ITMS;
        if (writes && m->dstKind == SCM_MK_R_XS) {
            indexed = true;
            markArray(m->dstIndexReg);
        }
        for (u32 n = 0; n < 3; ++n)
            if ((reads & (1u << n)) && m->src[n].kind == SCM_MK_R_XS) {
                indexed = true;
                markArray(m->src[n].indexReg);
            }
        if (writes && m->dstKind == SCM_MK_R_I) {
            indexed = true;
            // Under a guard the whole file is marked, so the next checked write to a general
            // register counts as a hit wherever it lands.
            if (guarded) {
                map.all();
            } else {
                const INPUT_MAPPING_KRV& io = (m->dstFlags & SCM_DSTF_HS_REL) ? sh->patchConstMap : sh->outputMap;
                const u32 lo = io.rangeMin, hi = io.rangeMax;
                // A range that was never filled, or whose end lies below its start, adds no marks.
                if (lo < SCM_IO_SLOTS && hi >= lo) {
                    const u64 base = ioRegister(io, lo);
                    map.mark(base, base + 4ull * (hi - lo));
                }
            }
        }
        for (u32 n = 0; n < 3; ++n) {
            const MIR_SRC_REG& src = m->src[n];
            // Among indexed sources of this kind, only those flagged as relative to hull-shader
            // outputs matter; others leave the map as it is.
            if (!(reads & (1u << n)) || src.kind != SCM_MK_R_I || !(src.srcFlags & SCM_SRCF_HS_OUT_REL))
                continue;
            indexed = true;
            if (guarded) {
                map.all();
            } else {
                const u64 base = ioRegister(sh->patchConstMap, 0);
                map.mark(base, base + 4ull * s->hsPcOutputMax);
            }
        }
        // After a guarded indexed access the next instruction with a destination gets a check
        // whatever register it writes.
        if (indexed && guarded)
            predicatedSince = true;
        const u32 op = scmEuOp16(m->opcode);
        if (m->opcode == EU_OP_CHK_IDX) {
            // An existing check settles the guarded access but leaves the marked registers in the
            // map.
            predicatedSince = false;
        } else if (m->opcode & SCM_EUA_DST) {
            const bool check = m->dstKind == SCM_MK_HW_R || (m->dstKind == SCM_MK_R && loadingOpcode(op));
            RESOURCE_KRV d{};
            // Only file 0 is tracked by the map, so a destination in another file with the same
            // number is no hit.
            const bool hit = check && mapped(sh, m, m->dstKind, m->dstReg, 0, &d) && d.kind == 0 && map.has(d.regNum);
            if (hit || predicatedSince) {
                // A check directly in front already serves this instruction. This also prevents
                // doubles when a block is scanned once as a branch target and once in its own
                // turn.
                if (m->prev == nullptr || m->prev->opcode != EU_OP_CHK_IDX) {
                    MIR_INST_KRV* chk = scmInsertMirBefore_krv(sh, m);
                    if (chk != nullptr) {
                        chk->opcode = EU_OP_CHK_IDX;
                        chk->dstKind = SCM_MK_VOID;
                    }
                }
                predicatedSince = false;
                // A check prompted by the flag alone keeps the marks, since later writes may still
                // hit them.
                if (hit)
                    map.clear();
            }
        }
        (void)rt;
        if (last || next == nullptr)
            break;
        m = next;
    }
}

void BackPatch::indexChecks(ROUTINE_KRV* rt) {
    if (rt->blocks == nullptr)
        return;
    for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
        BASIC_BLOCK* blk = &rt->blocks[b];
        if (blk->unreachable || blk->firstMir == nullptr)
            continue;
        // Each block starts with an empty map, so marks don't travel along ordinary edges.
        Bitmap map;
        bool predicatedSince = false;
        scanBlock(rt, blk, map, predicatedSince);
        // A block ending in IFANY carries its scan once into the target block.
        if (blk->lastMir != nullptr && blk->lastMir->opcode == EU_OP_IFANY) {
            // The second successor is the taken side of the branch. Its scan uses the same map and
            // flag, without following a further branch from there.
            const u32 t = blk->succ[1];
            if (t >= 2 && t < rt->blockCapacity && rt->blocks[t].used && rt->blocks[t].firstMir != nullptr)
                scanBlock(rt, &rt->blocks[t], map, predicatedSince);
        }
    }
}

// Every return of the main routine ends the program: it becomes the
// program-end JUMP, and the code after it that no branch reaches (up to the
// next branch target) is deleted. Code before a return, and the other path
// around an early return, are kept. The walk stops at the routine's last
// instruction: the list goes on into the other routines, whose returns stay.
void BackPatch::mainProgramEnd(ROUTINE_KRV* rt) {
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next) {
        if (m->opcode != EU_OP_BLR)
            continue;
        // The immediate 0 is what marks this JUMP as the program end; peephole looks for that form
        // when it guards the end of a pixel shader, so this step has to come first.
        m->opcode = EU_OP_JUMP;
        m->instClass = SCM_FLOW_ROUTINE_END;
        m->src[0].kind = SCM_MK_IMM;
        m->src[0].regNum = 0;
        m->src[0].modifier = 0;
        m->branchTarget = nullptr;
        m->branchTargetBlock = -1;
        while (m->next != nullptr && !(m->next->mirFlags & SCM_MIRF_BRANCH_TARGET) && m != rt->lastMir) {
            MIR_INST_KRV* dead = m->next;
            BASIC_BLOCK* b = scmGetBlock_krv(sh, 0, dead->blockIndex);
            // Has to be asked before the deletion, while the block's bounds still name the dead
            // instruction.
            const bool emptied = b != nullptr && b->firstMir == dead && b->lastMir == dead;
            // Moving the routine's end back to the JUMP stops both loops here; otherwise the walk
            // would run into the next routine.
            if (rt->lastMir == dead)
                rt->lastMir = m;
            (void)scmDeleteMirInst_krv(sh, 0, b, dead);
            // The block keeps its slot but is now passed over by the peephole walk.
            if (emptied && b != nullptr)
                b->unreachable = 1;
        }
    }
}

// Applies the rewrites to one instruction in a fixed order, so a later test sees the opcode an
// earlier one left. It may delete the instruction, in which case it returns at once, or insert
// neighbours.
void BackPatch::peephole(u32 r, ROUTINE_KRV* rt, BASIC_BLOCK* blk, MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    if (type == SCM_TYPE_PIXEL) {
        if (m == blk->lastMir && m->opcode == EU_OP_JUMP && m->src[0].regNum == 0)
            setFinalP7(m);
        if (major >= 4 && (m->opcode == EU_OP_EMITZ || m->opcode == EU_OP_EMITALPHA || m->opcode == EU_OP_EMITCLR))
            setFinalP7(m);
    } else if (!finalPredicate(m)) {
        if (m->opcode == EU_OP_ITML || m->opcode == EU_OP_ITMS)
            setFinalP7(m);
        // A following SAMP_EX gets the same guard, so that the pair runs or is skipped together.
        if ((m->opcode & SCM_EUA_SAMPLE) && m->opcode != EU_OP_SAMP_EX) {
            setFinalP7(m);
            if (m->next != nullptr && m->next->opcode == EU_OP_SAMP_EX)
                setFinalP7(m->next);
        }
    }
    if (m->opcode == EU_OP_FXTFL && ci->hwVariant != SCM_HW_VARIANT_PLAIN && (m->mirFlags & SCM_MIRF_SIGNED) &&
        m->src[0].kind == SCM_MK_SFWD)
        m->opcode = EU_OP_FX32TFL;
    if (in(op, 0x1000, 0x1007))
        m->src[0].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    if (m->opcode == EU_OP_FMOV && m->src[0].kind == SCM_MK_LR)
        m->opcode = EU_OP_MOV;
    if (type != SCM_TYPE_PIXEL)
        scmSetIndexingPredicate_krv(sh, m);
    if (m->opcode == EU_OP_B && m->src[0].kind == SCM_MK_P && m->src[0].regNum == kBranchPredicate) {
        // A branch to the very next instruction has no effect and can go.
        const bool toNext = m->branchTargetBlock >= 2 && static_cast<u32>(m->branchTargetBlock) < rt->blockCapacity &&
                            rt->blocks[m->branchTargetBlock].firstMir == m->next;
        if (toNext) {
            deleteInst(r, m);
            return;
        }
        // With mask emissions in the shader, or a guard on the branch, it stays a B.
        if (sh->emitMskCount == 0 && !finalPredicate(m)) {
            m->opcode = EU_OP_JUMP;
            m->mirFlags |= SCM_MIRF_JUMP_TO_TARGET;
        }
    }
    // Copies whose operands are one physical register.
    if ((m->opcode == EU_OP_MOV || m->opcode == EU_OP_FMOV) && !grouped(m)) {
        if (scmQualifyingCopy_krv(m)) {
            RESOURCE_KRV src{};
            RESOURCE_KRV dst{};
            if (scmCopyIsSameRegister_krv(sh, m, &src)) {
                // The last repeat of a broadcast copy may write the source onto itself and can be
                // dropped. For destination 4 and auxValue 2 the last register is 4 + ((4 + 2) & 3)
                // = 6; if the source is 6 too, auxValue becomes 1.
                scmMakeNop_krv(m);
            } else if (m->auxValue > 0 && (m->src[0].chanBits & SCM_CHAN_BROADCAST) &&
                       mapped(sh, m, m->dstKind, m->dstReg, 0, &dst)) {
                const u32 d = dst.regNum;
                if (src.kind == dst.kind && src.regNum == (d & ~3u) + ((d + m->auxValue) & 3u))
                    m->auxValue -= 1;
            }
        }
    } else if ((m->opcode == EU_OP_MOV || m->opcode == EU_OP_FMOV) && grouped(m)) {
        if (m->opcode == EU_OP_FMOV && m->src[0].modifier != 0 && m->src[0].kind == SCM_MK_CC &&
            m->dstKind == SCM_MK_IFWD && m->next != nullptr) {
            // Only forwards a group result: its modifier moves into the consumer's forwarded sources.
            MIR_INST_KRV* user = m->next;
            const u32 reads = scmMirReadSources_krv(user->opcode);
            for (u32 n = 0; n < 3; ++n) {
                if (!(reads & (1u << n)) || user->src[n].kind != SCM_MK_IFWD)
                    continue;
                if (m->src[0].modifier == SCM_MIRMOD_NEG)
                    (void)scmMergeNegateModifier(user, n);
                else if (m->src[0].modifier == SCM_MIRMOD_ABS)
                    (void)scmMergeAbsoluteModifier(user, n);
                else
                    (void)scmMergeNegAbsoluteModifier(user, n);
                // The consumer now reads the move's own source, with the modifier already merged
                // into it, so the move is no longer needed.
                user->src[n].kind = SCM_MK_CC;
                user->src[n].regNum = m->src[0].regNum;
            }
            // The leader pointer must leave the move before it is deleted, or it would dangle.
            if (m->prev != nullptr && (m->prev->mirFlags & SCM_MIRF_GROUP_NEXT) && m->prev->groupLeader == m)
                m->prev->groupLeader = user;
            deleteInst(r, m);
            return;
        }
        // Follows the links both ways to find the ends of the group, because the clean-up works on
        // its first and last members.
        MIR_INST_KRV* first = m;
        while (first->prev != nullptr && (first->prev->mirFlags & SCM_MIRF_GROUP_NEXT))
            first = first->prev;
        MIR_INST_KRV* last = first;
        while ((last->mirFlags & SCM_MIRF_GROUP_NEXT) && last->next != nullptr)
            last = last->next;
        scmRemoveCopyInstInCombine_krv(sh, first, last);
    }
    // An FMOV that feeds an integer result into a clamp or compare becomes an integer move.
    if (m->opcode == EU_OP_FMOV && m->src[0].modifier == 0 && m->src[0].kind != SCM_MK_LR &&
        m->dstKind == SCM_MK_R && m->dstShift == 0 &&
        (m->dstResultMod == 0 || m->dstResultMod == 2 || m->dstResultMod == 16) &&
        !(m->mirFlags & SCM_MIRF_NO_COPY) && (m->mirFlags & SCM_MIRF_GROUP_JOINED) && m->next != nullptr &&
        in(scmEuOp16(m->next->opcode), 0x803, 0x806) && s->defs != nullptr && s->webs != nullptr) {
        // Goes from the reaching definition to its web and on to the web's original definition. A
        // missing table entry at any step ends as SCM_NONE and keeps the FMOV.
        const u32 d = scmFindMirCrfRegNoDef_krv(sh, m->dstReg, m, 0);
        const u32 web = d != SCM_NONE && d < s->defs->count ? s->defs->defs[d].web : SCM_NONE;
        const u32 entry = web != SCM_NONE && web < s->webs->count ? s->webs->webs[web].origDef : SCM_NONE;
        const MIR_INST_KRV* def = entry != SCM_NONE && entry < s->defs->count ? s->defs->defs[entry].inst : nullptr;
        // The entry marker stands for a value with no defining instruction, so it must be ruled
        // out before the opcode is read.
        if (def != nullptr && def != SCM_PSEUDO_ENTRY_INST) {
            const u32 dop = scmEuOp16(def->opcode);
            if (in(dop, 0x880, 0x8A4) || in(dop, 0xC80, 0xCAE) || def->opcode == EU_OP_IMUL32) {
                // Adding the zero constant leaves the value unchanged: x + 0 = x.
                m->opcode = EU_OP_IADD;
                m->src[1] = MIR_SRC_REG{};
                m->src[1].kind = SCM_MK_PDC;
                m->src[1].regNum = 0;
                m->src[1].indexReg = 0xFFFF;
            }
        }
    }
    // A second reciprocal of the value the first one made is a no-op.
    if (m->opcode == EU_OP_RCP && m->prev != nullptr && m->prev->opcode == EU_OP_RCP && !grouped(m) &&
        !grouped(m->prev)) {
        MIR_INST_KRV* first = m->prev;
        RESOURCE_KRV fd{}, fs{}, sd{}, ss{};
        const bool same = first->auxValue == m->auxValue &&
                          (m->auxValue == 0 || !(first->src[0].chanBits & SCM_CHAN_BROADCAST)) &&
                          mapped(sh, first, first->dstKind, first->dstReg, 0, &fd) &&
                          mapped(sh, first, first->src[0].kind, first->src[0].regNum, 1, &fs) &&
                          mapped(sh, m, m->dstKind, m->dstReg, 0, &sd) &&
                          mapped(sh, m, m->src[0].kind, m->src[0].regNum, 1, &ss) && sd.kind == fs.kind &&
                          sd.regNum == fs.regNum && ss.kind == fd.kind && ss.regNum == fd.regNum &&
                          first->src[0].modifier == 0 && m->src[0].modifier == 0 && first->dstResultMod == 0 &&
                          m->dstResultMod == 0 && first->dstShift == 0 && m->dstShift == 0;
        if (same)
            scmMakeNop_krv(m);
    }
    if ((ci->hwFlags & 0xFFFu) != 0) {
        if ((m->opcode == EU_OP_BL || m->opcode == EU_OP_BLI || m->opcode == EU_OP_BR || m->opcode == EU_OP_BLR) &&
            !finalPredicate(m))
            setFinalP7(m);
        // Turns "branch if all" into "if any fails, skip the JUMP". A test of negated P7 becomes
        // IFANY on plain P7 around a JUMP: if no thread has P7 set, the JUMP goes to the former
        // target.
        if (m->opcode == EU_OP_IFALL && m->branchTarget != nullptr) {
            MIR_INST_KRV* former = m->branchTarget;
            MIR_INST_KRV* at = m;
            if (scmInsertMirInstAutoUpdate_krv(&at, sh, nullptr, 0) == SCM_OK) {
                m->opcode = EU_OP_IFANY;
                m->src[0].modifier ^= SCM_MIRMOD_NEG;
                at->opcode = EU_OP_JUMP;
                at->mirFlags |= SCM_MIRF_JUMP_TO_TARGET;
                at->instClass = m->instClass;
                at->branchTarget = former;
                MIR_INST_KRV* after = at->next;
                m->branchTarget = after;
                // The old successor is now reached by a branch, and the flag records that.
                if (after != nullptr)
                    after->mirFlags |= SCM_MIRF_BRANCH_TARGET;
            }
        }
    }
    // A source read from the link register or loop counter that the previous
    // instruction wrote. A loop-counter compare is left alone: it tests and
    // steps the counter itself, and the loop's later compares read the value
    // the write put there.
    const bool countsLoop = m->opcode == EU_OP_LPCMP || m->opcode == EU_OP_LPCMPI;
    // Takes the value from the source of the preceding write instead of the special register, then
    // turns that write into a NOP. A write linked to this instruction in a group is left alone.
    if (m->prev != nullptr && !(m->prev->mirFlags & SCM_MIRF_GROUP_NEXT)) {
        MIR_INST_KRV* p = m->prev;
        const u32 reads = scmMirReadSources_krv(m->opcode);
        for (u32 n = 0; n < 3; ++n) {
            MIR_SRC_REG& src = m->src[n];
            if (!(reads & (1u << n)) || (src.kind != SCM_MK_LR && src.kind != SCM_MK_LPC) || p->dstKind != src.kind ||
                !(p->opcode & SCM_EUA_DST) || (countsLoop && src.kind == SCM_MK_LPC))
                continue;
            RESOURCE_KRV ps{};
            if (!mapped(sh, p, p->src[0].kind, p->src[0].regNum, 1, &ps))
                continue;
            // File 0 is addressed as a hardware register; operands in other files keep the kind
            // the mapping returned.
            src.kind = ps.kind == 0 ? SCM_MK_HW_R : ps.kind;
            src.regNum = ps.regNum;
            scmMakeNop_krv(p);
            break;
        }
    }
    // Splits a * b + c into an FMUL that forwards its product and an FADD that takes it, linked as
    // a group. Sources outside the plain register kinds keep the FMAD whole.
    if ((sh->optionFlags & kOptSplitFmad) && m->opcode == EU_OP_FMAD && !grouped(m)) {
        auto plain = [](u32 k) { return k == SCM_MK_R || k == SCM_MK_R_I || k == SCM_MK_HW_R; };
        if (plain(m->src[0].kind) && plain(m->src[1].kind) && plain(m->src[2].kind)) {
            MIR_INST_KRV* mul = scmInsertMirBefore_krv(sh, m);
            if (mul != nullptr) {
                mul->opcode = EU_OP_FMUL;
                mul->src[0] = m->src[0];
                mul->src[1] = m->src[1];
                mul->dstKind = SCM_MK_IFWD;
                mul->dstReg = 0;
                // The result modifier stays on the FADD; on the product it would act before c is
                // added.
                mul->dstResultMod = 0;
                // Both halves need the same auxiliary value and predicates, so that the FADD finds
                // a forwarded product whenever it runs.
                mul->auxValue = m->auxValue;
                std::memcpy(mul->pred, m->pred, sizeof(mul->pred));
                mul->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END;
                mul->groupLeader = m;
                m->opcode = EU_OP_FADD;
                m->src[0] = MIR_SRC_REG{};
                m->src[0].kind = SCM_MK_IFWD;
                m->src[0].indexReg = 0xFFFF;
                // The addend moves from the third source to the second, where FADD reads it.
                m->src[1] = m->src[2];
            }
        }
    }
    if (m->opcode == EU_OP_SEL && m->src[2].kind == SCM_MK_PDC) {
        // Read before the number is overwritten. A constant 0 as the condition becomes predicate 0
        // negated, and any other constant becomes predicate 0 as it is.
        const bool wasZero = m->src[2].regNum == 0;
        m->src[2].kind = SCM_MK_HW_P;
        m->src[2].regNum = 0;
        m->src[2].modifier = wasZero ? SCM_MIRMOD_NEG : 0u;
    }
}

void BackPatch::peepholes(u32 r, ROUTINE_KRV* rt) {
    if (rt->blocks == nullptr)
        return;
    // Only the main routine ends the program; returns in called routines have to stay returns.
    if (r == 0 && major >= 4)
        mainProgramEnd(rt);
    for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
        BASIC_BLOCK* blk = &rt->blocks[b];
        if (blk->unreachable || blk->firstMir == nullptr)
            continue;
        // Walks backwards, so instructions inserted behind the current one are not visited again.
        // The predecessor and the first-instruction test are taken before the call, as peephole
        // may delete the instruction or put an FMUL in front of it.
        MIR_INST_KRV* m = blk->lastMir;
        MIR_INST_KRV* stop = blk->firstMir;
        while (m != nullptr) {
            MIR_INST_KRV* prev = m->prev;
            const bool isFirst = m == stop;
            peephole(r, rt, blk, m);
            if (isFirst || blk->firstMir == nullptr)
                break;
            m = prev;
        }
    }
}

}  // namespace

// Runs the steps in the order relocations, index checks, peepholes. A shader without compile state
// is left untouched and counts as success.
i32 scmPerformBackPatching_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr)
        return SCM_OK;
    if (shader->stackFrameSize > 32u)
        shader->stackFrameSize = 32u;
    // The major version is the second byte of the token: 0x0450 gives 4.
    BackPatch bp{ci, shader, s, scmShaderType_krv(shader), (shader->versionToken >> 8) & 0xFFu};
    bp.relocations();
    // Without routine records the offsets are still patched, but there are no blocks to scan.
    if (s->routines == nullptr)
        return SCM_OK;
    // All routines are checked before the first peephole runs, so the scan sees FMAD and copies in
    // their unsplit, unremoved form.
    for (u32 r = 0; r < shader->routineCount; ++r)
        bp.indexChecks(&s->routines[r]);
    for (u32 r = 0; r < shader->routineCount; ++r)
        bp.peepholes(r, &s->routines[r]);
    return SCM_OK;
}
