// Branch delay-slot filling after register allocation: a conditional
// branch at the end of a block moves up over the independent instructions
// in front of it, which then execute in its delay slots (at most 14 of its
// own block; an IFALL also counts the first instructions of the next block).
// Registers are compared as physical registers.

#include <cstring>
#include "scm_combine.h"
#include "scm_regmap.h"

namespace {

struct RegSet {
    DELAY_SLOT_REG_KRV* e = nullptr;
    u32 capacity = 0, count = 0;
    void add(u32 kind, u32 number, u32 isDef) {
        if (count < capacity)   // sized from the branch group: never full
            e[count++] = {kind, number, isDef, 1};
    }
    bool find(u32 kind, u32 number, bool anyEntry) const {
        for (u32 k = 0; k < count; ++k)
            if (e[k].valid && e[k].kind == kind && e[k].number == number && (anyEntry || e[k].isDef))
                return true;
        return false;
    }
};

// Entries of the register set of a branch group of `members` members before
// the branch: its source, two loop-counter registers, its four guards, and
// per instruction four destination channels, four flags, twelve source
// channels and four guards.
constexpr u32 kSetEntries(u32 members) { return 12u + 24u * (members + 1u); }

bool consideredBranch(const MIR_INST_KRV* b) {
    const u32 op = scmCmbOp_krv(b);
    const bool branch = (op >= 0x1900 && op <= 0x1914) || op == 0x0CA5 || (op >= 0x1920 && op <= 0x1923);
    return branch && b->compareMode != 0 && b->src[0].kind == SCM_MK_P && b->prev != nullptr;
}
bool registerKind(u32 k) { return k == SCM_MK_R || k == SCM_MK_P || k == SCM_MK_HW_R; }
u32 channelReg(u32 r, u32 c) { return (r & ~3u) + ((r + c) & 3u); }

// The physical register of MIR operand (kind, reg) of `inst`.
void mapped(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 kind, u32 reg, bool isSource, u32* outKind, u32* outReg) {
    *outKind = kind;
    *outReg = reg;
    RESOURCE_REQ_KRV req = {};
    req.kind = kind;
    req.regNum = reg;
    req.channel = reg & 3u;
    RESOURCE_KRV out = {};
    if (scmResolveMirToLirMapping_krv(sh, &req, inst, isSource ? 1 : 0, &out) != 0) {
        *outKind = out.kind;
        *outReg = out.regNum;
    }
}
// Channels a destination writes (long-latency loads and samples by their masks).
u32 writtenChannels(const MIR_INST_KRV* m) {
    const u32 op = scmCmbOp_krv(m);
    if (op >= 0x0F00 && op <= 0x0FFF && op != 0x0FF0)
        return m->texWord & 0xFu;
    if (op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 || op == 0x1819 ||
        (op >= 0x1880 && op <= 0x18B0))
        return (m->mirFlags2 >> 4) & 0xFu;
    const u32 reps = m->auxValue < 4 ? m->auxValue : 3u;
    return (1u << (reps + 1)) - 1u;
}
u32 readChannels(const MIR_SRC_REG& s, u32 reps) {
    if (s.chanBits & SCM_CHAN_BROADCAST)
        return 1u;
    return (1u << ((reps < 4 ? reps : 3u) + 1)) - 1u;
}
bool isNop(const MIR_INST_KRV* m) { return m->opcode == SCM_CMB_NOP; }

// The guard predicates an instruction reads, as uses.
void addGuards(SCM_SHADER_INFO_KRV* sh, RegSet& set, MIR_INST_KRV* m) {
    u32 k = 0, r = 0;
    for (u32 i = 0; i < SCM_PRED_SLOTS; ++i)
        if (m->pred[i].valid) {
            mapped(sh, m, SCM_MK_P, m->pred[i].reg, true, &k, &r);
            set.add(k, r, 0);
        }
}

// An instruction of the block after an IFALL that may stand in the IFALL's
// delay slots: it does nothing when the branch is taken, because a guard of
// it reads the branch's predicate in the opposite sense (the code the IFALL
// jumps over: a body under P after IFALL !P, or the lanes left alive after
// the early exit's IFALL !P7).
bool offWhenTaken(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, MIR_INST_KRV* b) {
    u32 bk = 0, br = 0, k = 0, r = 0;
    mapped(sh, b, b->src[0].kind, b->src[0].regNum, true, &bk, &br);
    const bool branchNegated = (b->src[0].modifier & SCM_MIRMOD_NEG) != 0;
    for (u32 i = 0; i < SCM_PRED_SLOTS; ++i) {
        if (!m->pred[i].valid || (m->pred[i].negate != 0) == branchNegated)
            continue;
        mapped(sh, m, SCM_MK_P, m->pred[i].reg, true, &k, &r);
        if (k == bk && r == br)
            return true;
    }
    return false;
}

void addMember(SCM_SHADER_INFO_KRV* sh, RegSet& set, MIR_INST_KRV* m) {
    const u32 reps = m->auxValue < 4 ? m->auxValue : 3u;
    u32 k = 0, r = 0;
    if (registerKind(m->dstKind))
        for (u32 c = 0; c <= reps; ++c) {
            mapped(sh, m, m->dstKind, channelReg(m->dstReg, c), false, &k, &r);
            set.add(k, r, 1);
        }
    if (m->mirFlags & SCM_MIRF_SET_CC)
        for (u32 f = 12; f <= 15; ++f)
            set.add(SCM_MK_P, f, 1);
    for (u32 s = 0; s < 3; ++s) {
        if (!scmCmbReads_krv(m, s) || !registerKind(m->src[s].kind))
            continue;
        const u32 ch = readChannels(m->src[s], reps);
        for (u32 c = 0; c < 4; ++c)
            if (ch >> c & 1u) {
                const u32 reg = (m->src[s].chanBits & SCM_CHAN_BROADCAST) ? m->src[s].regNum : channelReg(m->src[s].regNum, c);
                mapped(sh, m, m->src[s].kind, reg, true, &k, &r);
                set.add(k, r, 0);
            }
    }
    addGuards(sh, set, m);
}

// Whether x may move behind the branch group whose registers `set` holds;
// *endsHere: the scan ends at x without a conflict (an ITMS of a register the
// group defines).
bool conflicts(SCM_SHADER_INFO_KRV* sh, const RegSet& set, MIR_INST_KRV* x, bool* endsHere) {
    *endsHere = false;
    u32 k = 0, r = 0;
    if (registerKind(x->dstKind) && (x->opcode & SCM_EUA_DST)) {
        const u32 ch = writtenChannels(x);
        for (u32 c = 0; c < 4; ++c)
            if (ch >> c & 1u) {
                mapped(sh, x, x->dstKind, channelReg(x->dstReg, c), false, &k, &r);
                if (set.find(k, r, true))
                    return true;
            }
    }
    if (x->mirFlags & SCM_MIRF_SET_CC)
        for (u32 f = 12; f <= 15; ++f)
            if (set.find(SCM_MK_P, f, true))
                return true;
    if (x->opcode == 0x84820E01u && (x->dstKind == SCM_MK_R || x->dstKind == SCM_MK_HW_R)) {
        mapped(sh, x, x->dstKind, x->dstReg, true, &k, &r);
        if (set.find(k, r, false)) {
            *endsHere = true;
            return false;
        }
    }
    const u32 reps = x->auxValue < 4 ? x->auxValue : 3u;
    for (u32 s = 0; s < 3; ++s) {
        if (!scmCmbReads_krv(x, s) || !registerKind(x->src[s].kind))
            continue;
        const u32 ch = readChannels(x->src[s], reps);
        for (u32 c = 0; c < 4; ++c)
            if (ch >> c & 1u) {
                const u32 reg = (x->src[s].chanBits & SCM_CHAN_BROADCAST) ? x->src[s].regNum : channelReg(x->src[s].regNum, c);
                mapped(sh, x, x->src[s].kind, reg, true, &k, &r);
                if (set.find(k, r, false))
                    return true;
            }
    }
    // A guard the branch group writes is read before the group once x moves behind it.
    for (u32 i = 0; i < SCM_PRED_SLOTS; ++i)
        if (x->pred[i].valid) {
            mapped(sh, x, SCM_MK_P, x->pred[i].reg, true, &k, &r);
            if (set.find(k, r, false))
                return true;
        }
    return x->opcode == 0x80001980u || x->opcode == 0x804018C0u;
}

// Fills the delay slots of block bb's last instruction.
void fillBlock(SCM_SHADER_INFO_KRV* sh, u32 routine, BASIC_BLOCK* bb, RegSet& set, DELAY_SLOT_REG_KRV* storage) {
    MIR_INST_KRV* b = bb->lastMir;
    if (!consideredBranch(b))
        return;
    MIR_INST_KRV* blockStart = bb->firstMir->prev;
    // The branch group: members before b forwarding into it.
    MIR_INST_KRV* groupFirst = b;
    u32 members = 0;
    for (MIR_INST_KRV* m = b->prev; m->mirFlags & SCM_MIRF_GROUP_NEXT; m = m->prev) {
        if (m == blockStart || m->prev == nullptr)
            return;
        groupFirst = m;
        ++members;
    }
    set.e = storage;
    set.count = 0;
    set.capacity = kSetEntries(members);
    u32 k = 0, r = 0;
    mapped(sh, b, b->src[0].kind, b->src[0].regNum, true, &k, &r);
    set.add(k, r, 0);
    // The branch's own guards: their writers stay before it.
    addGuards(sh, set, b);
    if (b->branchAux != 0) {
        set.add(SCM_MK_P, 112, 1);
        set.add(SCM_MK_P, 113, 1);
    }
    for (MIR_INST_KRV* m = groupFirst; m != b; m = m->next)
        addMember(sh, set, m);
    MIR_INST_KRV* start = groupFirst->prev;
    if (start == nullptr || start == blockStart || groupFirst == bb->firstMir)
        return;
    u32 n = 0;
    MIR_INST_KRV* stop = nullptr;
    for (MIR_INST_KRV* x = start; x != nullptr && x != blockStart; x = x->prev) {
        bool endsHere = false;
        const bool conflict = n == 14 || conflicts(sh, set, x, &endsHere);
        if (endsHere)
            break;
        if (conflict) {
            if (x->mirFlags & SCM_MIRF_GROUP_NEXT) {
                // Give back the counted part of x's combination.
                MIR_INST_KRV* m = x->next;
                for (; m != nullptr && m != groupFirst; m = m->next) {
                    if (m->delayBranch == b) {
                        m->delayBranch = nullptr;
                        --n;
                    }
                    if (!(m->mirFlags & SCM_MIRF_GROUP_NEXT))
                        break;
                }
                stop = m != nullptr && m != groupFirst ? m->next : nullptr;
                if (stop == groupFirst)
                    stop = nullptr;
            }
            break;
        }
        if (!isNop(x)) {
            x->delayBranch = b;
            ++n;
        }
        stop = x;
    }
    if (n == 0 || stop == nullptr)
        return;
    if (n <= 13 && b->opcode == 0x82021903u && b->next != nullptr) {
        BASIC_BLOCK* nb = scmGetBlock_krv(sh, b->next->routineIndex, b->next->blockIndex);
        if (nb != nullptr && nb->firstMir != nullptr) {
            u32 count = 0, run = 0;
            // They are not moved, so they also run when the branch is
            // taken: only those switched off then may count, and the walk
            // ends at the first other one (or a branch).
            for (MIR_INST_KRV* m = nb->firstMir; m != nullptr; m = m->next) {
                if (!isNop(m) && ((m->opcode & SCM_EUA_BRANCH) || !offWhenTaken(sh, m, b))) {
                    // A combination is wholly in the slots or wholly after them.
                    MIR_INST_KRV* c = m->prev;
                    for (u32 i = 0; i < run && c != nullptr; ++i, c = c->prev)
                        if (c->delayBranch == b) {
                            c->delayBranch = nullptr;
                            --count;
                        }
                    break;
                }
                run = (m->mirFlags & SCM_MIRF_GROUP_NEXT) ? run + 1 : 0;
                if (!isNop(m)) {
                    m->delayBranch = b;
                    ++count;
                }
                if (count > 14 - n) {
                    MIR_INST_KRV* c = m;
                    for (u32 i = 0; i < run && c != nullptr; ++i, c = c->prev)
                        c->delayBranch = nullptr;
                    n = n + count - run;
                    count = 0;
                    break;
                }
                if (m == nb->lastMir)
                    break;
            }
            n += count;
        }
    }
    scmMoveMirInstAutoUpdate_krv(sh, routine, b, stop, 1);
    b->delaySlotCount = n;
}

}  // namespace

i32 scmFillBranchDelaySlots_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st == nullptr)
        return SCM_OK;
    // The largest branch group of the shader sizes the register set.
    u32 longest = 0;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        u32 run = 0;
        for (MIR_INST_KRV* m = st->routines[r].firstMir; m != nullptr; m = m == st->routines[r].lastMir ? nullptr : m->next) {
            run = (m->mirFlags & SCM_MIRF_GROUP_NEXT) ? run + 1 : 0;
            longest = run > longest ? run : longest;
        }
    }
    void* mem = nullptr;
    const u32 entries = kSetEntries(longest);
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, entries * static_cast<u32>(sizeof(DELAY_SLOT_REG_KRV)), &mem) !=
            SCM_OK ||
        mem == nullptr)
        return SCM_E_OUTOFMEMORY;
    std::memset(mem, 0, entries * sizeof(DELAY_SLOT_REG_KRV));
    RegSet set;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &st->routines[r];
        if (rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            if (!bb->used)
                break;
            if (bb->unreachable)
                continue;
            if (bb->firstMir == nullptr || bb->lastMir == nullptr)
                break;
            fillBlock(sh, r, bb, set, static_cast<DELAY_SLOT_REG_KRV*>(mem));
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return SCM_OK;
}
