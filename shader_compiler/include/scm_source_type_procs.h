// The shared procedures of the source-type rows of combinations: the kind
// tests, source walks, exchanges, the pre-stage write, shared-read, SEL
// alignment and W2 write rules. Only the generated rows
// (scm_source_type.gen.cpp, from gen/source_type_rules.txt) use it.
#pragma once

#include <initializer_list>

#include "scm_combine.h"

namespace scm_st {

constexpr u64 kindBit(u32 k) { return k < 64 ? 1ull << k : 0ull; }

struct Row {
    COMBINE_INFO_KRV_tag* r = nullptr;
    COMBINE_CREATE_PARAM_tag* cp = nullptr;
    u32 first = 0;
    MIR_INST_KRV* m[3] = {nullptr, nullptr, nullptr};

    // Takes the members of combo `combo`; false when it has not `count` of them.
    bool load(COMBINE_INFO_KRV_tag* rec, COMBINE_CREATE_PARAM_tag* param, u32 combo, u32 count) {
        r = rec;
        cp = param;
        if (rec == nullptr || combo >= 4 || combo >= rec->comboCount)
            return false;
        const COMBINE_COMBO_KRV& c = rec->combo[combo];
        if (c.lastInst < c.firstInst || u32(c.lastInst - c.firstInst + 1) != count || c.lastInst >= 4)
            return false;
        first = c.firstInst;
        for (u32 k = 0; k < count; ++k) {
            m[k] = rec->inst[first + k];
            if (m[k] == nullptr)
                return false;
        }
        return true;
    }
    u32 position(const MIR_INST_KRV* x) const {
        for (u32 k = 0; k < 3; ++k)
            if (m[k] == x)
                return first + k;
        return 4;
    }
    void mark(const MIR_INST_KRV* x, u32 bits) {
        const u32 p = position(x);
        if (cp != nullptr && p < 4)   // the single form has no create param to record in
            cp->srcOp[p] |= bits;
    }

    static u32 K(const MIR_INST_KRV* x, u32 k) { return x->src[k].kind; }
    static u32 mod(const MIR_INST_KRV* x, u32 k) { return x->src[k].modifier; }
    static u32 stage(const MIR_INST_KRV* x) { return x->staticType; }
    static u32 op(const MIR_INST_KRV* x) { return x->opcode & 0xFFFFu; }
    static bool sel(const MIR_INST_KRV* x) { return op(x) == 0x0200; }
    static bool cld(const MIR_INST_KRV* x) { return op(x) >= 0x1000 && op(x) <= 0x1007; }
    static bool in(const MIR_INST_KRV* x, u32 k, u64 set) { return (kindBit(x->src[k].kind) & set) != 0; }
    static bool dst(const MIR_INST_KRV* x, u64 set) { return (kindBit(x->dstKind) & set) != 0; }
    static bool reads(const MIR_INST_KRV* x, u32 k) {
        if (k == 0)
            return (x->opcode & SCM_EUA_SRC0) != 0;
        if (k == 1)
            return (x->opcode & SCM_EUA_SRC1) != 0;
        return op(x) < 0x0400 || (op(x) >= 0x180A && op(x) <= 0x180D);
    }
    static constexpr u64 kRegReads = kindBit(SCM_MK_R) | kindBit(SCM_MK_IFWD) | kindBit(SCM_MK_CC);
    static bool rread(const MIR_INST_KRV* x, u32 k) { return in(x, k, kRegReads); }
    // Source k of x forwards y's result (stage forward of that member).
    static bool fwd(const MIR_INST_KRV* x, u32 k, const MIR_INST_KRV* y) {
        return y != nullptr && x->src[k].kind == SCM_MK_SFWD && x->src[k].regNum == y->dstReg &&
               x->src[k].savedKind == y->savedDstKind;
    }
    static bool holdConst7(const MIR_INST_KRV* x) { return (x->mirFlags2 & SCM_MIRF2_PINNED_CONST) != 0; }

    // The source walk over `set` (sources 0, 1 and, for three-source
    // opcodes, 2); forwards of `y` pass too (in source 1 only with src1Only).
    static bool walkSources(const MIR_INST_KRV* x, u64 set, const MIR_INST_KRV* y, bool src1Only, bool two) {
        for (u32 k = 0; k < 3; ++k) {
            if (k == 2 && (two || !reads(x, 2)))
                return true;
            if (k < 2 && !reads(x, k))
                continue;
            const u32 kind = x->src[k].kind;
            if (kind == SCM_MK_R) {
                if (k == 2 || (two && k == 1))
                    return true;
                continue;
            }
            if (kind == SCM_MK_IMM) {
                if (k != 1)
                    return false;
                if (two)
                    return true;
                continue;
            }
            if (kindBit(kind) & set)
                continue;
            if (y != nullptr && (!src1Only || k == 1) && fwd(x, k, y))
                continue;
            return false;
        }
        return true;
    }
    static bool walk(const MIR_INST_KRV* x, u64 set, const MIR_INST_KRV* y = nullptr, bool src1Only = false) {
        return walkSources(x, set, y, src1Only, false);
    }
    static bool walk2(const MIR_INST_KRV* x, u64 set, const MIR_INST_KRV* y = nullptr, bool src1Only = false) {
        return walkSources(x, set, y, src1Only, true);
    }
    // A Post member may not shift a stage forward in source 0.
    static bool shift(const MIR_INST_KRV* x) {
        return !((x->opcode & SCM_EUA_INTEGER) && x->srcSwapped != 0 && x->src[0].kind == SCM_MK_SFWD);
    }
    // Exchange of sources 0 and 1 (every field of the two source records).
    void swap(MIR_INST_KRV* x) {
        const MIR_SRC_REG t = x->src[0];
        x->src[0] = x->src[1];
        x->src[1] = t;
        mark(x, 1u);
    }
    bool swapped(const MIR_INST_KRV* x) const {
        const u32 p = position(x);
        return cp != nullptr && p < 4 && (cp->srcOp[p] & 1u) != 0;
    }
    // A first member writing one of `writes` leaves source 1 of the later
    // members no register read.
    static bool prestage(u64 writes, const MIR_INST_KRV* m1, const MIR_INST_KRV* x, const MIR_INST_KRV* y = nullptr) {
        if (!dst(m1, writes))
            return true;
        for (const MIR_INST_KRV* z : {x, y})
            if (z != nullptr && reads(z, 1) && rread(z, 1))
                return false;
        return true;
    }
    // The Post member x and the branch member y read source k alike; one R
    // register read twice becomes a stage forward in y.
    bool shared(const MIR_INST_KRV* x, MIR_INST_KRV* y, u32 k, u64 set) {
        const u32 a = x->src[k].kind, b = y->src[k].kind;
        if (!(kindBit(a) & set) || !(kindBit(b) & set))
            return true;
        if (a != b)
            return false;
        if (a != SCM_MK_R)
            return true;
        if (x->src[k].regNum != y->src[k].regNum)
            return false;
        y->src[k].kind = SCM_MK_SFWD;
        mark(y, k == 0 ? 8u : 16u);
        return true;
    }
    // Lines the value sources of a SEL y up with those of the Post member x.
    void selAlign(MIR_INST_KRV* y, const MIR_INST_KRV* x) {
        auto f = [](u32 k) { return k == SCM_MK_R || k == SCM_MK_IFWD || k == SCM_MK_CC || k == SCM_MK_SFWD; };
        const u32 yv = (f(y->src[0].kind) ? 1u : 0u) + (f(y->src[1].kind) ? 2u : 0u);
        const u32 xv = (f(x->src[0].kind) ? 1u : 0u) + (reads(x, 1) && f(x->src[1].kind) ? 2u : 0u);
        if (yv == 1 && xv == 1) {
            const bool same = y->src[0].kind == x->src[0].kind &&
                              (y->src[0].kind != SCM_MK_R || y->src[0].regNum == x->src[0].regNum);
            if (!same)
                swap(y);
        } else if (yv == 2 && xv == 2) {
            if (y->src[1].kind != x->src[1].kind ||
                (y->src[1].kind == SCM_MK_R && y->src[1].regNum != x->src[1].regNum))
                swap(y);
        }
    }
    static constexpr u64 kResultWrites = kindBit(SCM_MK_R) | kindBit(SCM_MK_IFWD) | kindBit(SCM_MK_LPC);
    // A result written before a Post member leaves the Post member a predicate to write.
    static bool postWrite(const MIR_INST_KRV* before, const MIR_INST_KRV* post) {
        return !dst(before, kResultWrites) || post->dstKind == SCM_MK_P;
    }
    // A SEL that writes no predicate takes no result of the member before it.
    static bool selWrite(const MIR_INST_KRV* before, const MIR_INST_KRV* br) {
        return !(sel(br) && br->dstKind != SCM_MK_P) || !dst(before, kResultWrites);
    }
    static bool prealuTest(const MIR_INST_KRV* x) {
        return dst(x, kindBit(SCM_MK_R) | kindBit(SCM_MK_P) | kindBit(SCM_MK_IFWD) | kindBit(SCM_MK_LR) |
                          kindBit(SCM_MK_OPB) | kindBit(SCM_MK_SFWD) | kindBit(SCM_MK_LPC)) &&
               in(x, 0, kindBit(SCM_MK_R) | kindBit(SCM_MK_IMM) | kindBit(SCM_MK_PDC));
    }
};

}  // namespace scm_st
