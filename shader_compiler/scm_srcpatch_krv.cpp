// Source-operand patches: DX9 integer, boolean and float constants, constant
// loads through an index register, the immediate constant buffer, indexable
// temporaries, the this pointer of interface calls, and the DX9 source
// modifiers that have no MIR form. Each brings the value into a fresh
// temporary through auxiliary MIR instructions and rewrites the slot to read it.

#include <cstring>

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_hirprep.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "vog_format.h"

namespace {

// Raw IEEE 754 single-precision words for 1.0, 0.5 and 2.0: immediates travel through the patches
// as u32 words, so a float has to be given by its bits.
constexpr u32 kFloatOne = 0x3F800000u, kFloatHalf = 0x3F000000u, kFloatTwo = 0x40000000u;
constexpr u32 kDx9Mov = 1, kDx9Add = 2, kDx9Mad = 4, kDx9Mul = 5, kDx9Rcp = 6;
// Boolean and integer registers continue the flat numbering used for the float constants, 16
// registers to a group. b3 becomes 259, group 16 register 3; i3 becomes 275, group 17 register 3.
// The group number doubles as the constant buffer number of the read.
constexpr u32 kBoolConstBase = 256, kIntConstBase = 272;
constexpr u32 kCbBool = 16, kCbInt = 17, kCbThis = 18, kCbFloatRel = 255;

// A work copy of the instruction whose source slot k takes `s` together with
// the relative registers of the original slot n.
void putSource(INSTR_DESCRIPTOR* w, const INSTR_DESCRIPTOR* hir, u32 k, u32 n, const VSSOURCE_tag& s) {
    w->src[k] = s;
    // A slot at or past SCM_HIR_SOURCES is itself a relative slot and has no pair to bring along.
    // For the others the pair must move with the source, since the work copy still holds the pair
    // of the original slot k, which belongs to another operand when k differs from n.
    if (n < SCM_HIR_SOURCES) {
        w->src[k + SCM_HIR_SLOT_REL_LAST] = hir->src[n + SCM_HIR_SLOT_REL_LAST];
        w->src[k + SCM_HIR_SLOT_REL_FIRST] = hir->src[n + SCM_HIR_SLOT_REL_FIRST];
    }
}

// The swizzle and the modifier stay. A load therefore writes each value into the channel it had in
// the replaced register, and the slot's own swizzle picks it from there, unless the caller resets
// the swizzle.
void readsTemp(VSSOURCE_tag* slot, u32 t) {
    slot->regKind = SCM_HK_TEMP;
    slot->regNum = t;
    slot->index2 = 0;
    slot->relFlags = (u8)(slot->relFlags & ~(SCM_REL_RELATIVE | SCM_REL_REGNUM));
}

// Each register has a nibble in definedMask, eight registers to a word, and one set bit counts as
// defined. For k = 259 the group is 16, r is 3, and the nibble is bits 12 to 15 of word 0.
bool isDefined(const SCM_SHADER_INFO_KRV* sh, u32 k) {
    const SCM_CONST_GROUP_KRV& g = sh->constGroups[k / 16];
    const u32 r = k & 15u;
    return ((g.definedMask[r / 8] >> (4 * (r & 7u))) & 0xFu) != 0;
}

// Marks constant register k used (the group nibble; counted when new).
void markUsed(SCM_SHADER_INFO_KRV* sh, u32 k) {
    SCM_CONST_GROUP_KRV& g = sh->constGroups[k / 16];
    const u32 r = k & 15u;
    u32& word = g.usedMask[r / 8];
    const u32 bits = 0xFu << (4 * (r & 7u));
    // The count grows when the nibble was not yet full, so a register read by several operands is
    // counted once.
    if ((word & bits) != bits)
        sh->constUsedCount += 1;
    word |= bits;
}

// Works on the sign bit of the raw word, so zero, infinity and NaN need no case of their own:
// 0x3F800000 (1.0) negated gives 0xBF800000.
u32 foldFloat(u32 v, u32 modifier) {
    switch (modifier) {
    case SCM_SRCMOD_NEG: return v ^ 0x80000000u;
    case SCM_SRCMOD_ABS: return v & 0x7FFFFFFFu;
    case SCM_SRCMOD_ABSNEG: return v | 0x80000000u;
    default: return v;
    }
}

u32 foldInteger(u32 v, u32 modifier) {
    const i32 s = static_cast<i32>(v);
    // Unsigned subtraction wraps, where negating the signed value would overflow for 0x80000000;
    // that value stays the same under negate and absolute. For 5, ABSNEG gives 0xFFFFFFFB.
    const u32 a = s < 0 ? 0u - v : v;
    switch (modifier) {
    case SCM_SRCMOD_NEG: return 0u - v;
    case SCM_SRCMOD_ABS: return a;
    case SCM_SRCMOD_ABSNEG: return 0u - a;
    default: return v;
    }
}

// Channels the slot's swizzle reads.
u32 swizzleMask(const VSSOURCE_tag& s) {
    u32 m = 0;
    for (u32 c = 0; c < 4; ++c)
        m |= 1u << (s.swizzle[c] & 3u);
    return m;
}

// The relative-address register of slot n (n + 5) resolved to a plain
// register when it is itself an indexable temporary.
VSSOURCE_tag indexRegister(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 relSlot, MIR_INST_KRV** cursor) {
    // The array patch rewrites the relative slot in place, so a later call for the same slot finds
    // it already resolved. Loads needed for it are emitted at the cursor, ahead of the load that
    // uses the index.
    if (hir->src[relSlot].regKind == SCM_HK_INDEXABLE_TEMP)
        (void)scmMirSrcDX10xSharpPatch_krv(ci, hir, relSlot, cursor);
    return hir->src[relSlot];
}

// MOVIMM t.mask = (x, y, z, w), predicated like the instruction.
void moveImmediate(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 t, u32 mask,
                   u32 x, u32 y, u32 z, u32 w) {
    // Copying the whole descriptor carries the predicate over. The immediate has the identity
    // swizzle, so channel c of t receives the c-th value; callers pass 0 for channels outside the
    // mask.
    INSTR_DESCRIPTOR work = *hir;
    scmSetWorkOperands_krv(&work, kDx9Mov, 1);
    scmSetTempDestination_krv(&work, t, mask);
    work.src[0] = scmImmSource_krv(x, y, z, w);
    (void)scmMovImmWorker_krv(ci, &work, cursor);
}

// A fresh t2.xyzw := worker(t1.wwww, src), src in slot 1 with the relative registers of slot n; t2 returned.
u32 withConstantW(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor, u32 opcode,
                  SCM_PFN_WORKER worker, u32 t1, const VSSOURCE_tag& src) {
    // t1.w must be filled before the call, and opcode and worker must name the same operation.
    // Callers pass src with the identity swizzle, so the slot can keep its own swizzle when it
    // reads t2.
    const u32 t2 = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR work = *hir;
    scmSetWorkOperands_krv(&work, opcode, 2);
    scmSetTempDestination_krv(&work, t2, 0xFu);
    work.src[0] = scmTempSource_krv(t1, 3, 3, 3, 3);
    putSource(&work, hir, 1, n, src);
    (void)worker(ci, &work, cursor);
    return t2;
}

// MIR generation's per-instruction modifier rewrite of slot n.
void rewriteModifier(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    // Computes the modified value from a copy of the slot that has no modifier and the identity
    // swizzle, then makes the slot read the result; the slot's swizzle is thereby applied once, at
    // the final read. The negated forms compute the positive value and leave SCM_SRCMOD_NEG on the
    // slot.
    VSSOURCE_tag& slot = hir->src[n];
    const u32 m = slot.modifier;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag src = slot;
    src.modifier = 0;
    src.index2 = 0;
    for (u32 c = 0; c < 4; ++c)
        src.swizzle[c] = c;
    // Keeps the constant-buffer number of a kind-43 read: only the modifier goes.
    if (slot.regKind == SCM_HK_CONSTANT_BUFFER)
        src.index2 = slot.index2;
    INSTR_DESCRIPTOR w;
    u32 result = 0;
    u32 newModifier = 0;
    switch (m) {
    case SCM_SRCMOD_BIAS: case SCM_SRCMOD_BIASNEG:
    case SCM_SRCMOD_SIGN: case SCM_SRCMOD_SIGNNEG: {
        const bool bias = m == SCM_SRCMOD_BIAS || m == SCM_SRCMOD_BIASNEG;
        const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
        // Both forms are src * t1.x - t1.w: bias has x = 1 and w = 0.5, sign has x = 2 and w = 1.
        // A source of 0.75 gives 0.25 with bias and 0.5 with sign.
        if (bias) {
            moveImmediate(ci, hir, cursor, t1, 0x9u, kFloatOne, 0, 0, kFloatHalf);
        } else {
            moveImmediate(ci, hir, cursor, t1, 0x8u, 0, 0, 0, kFloatOne);
            moveImmediate(ci, hir, cursor, t1, 0x1u, kFloatTwo, 0, 0, 0);
        }
        w = *hir;
        scmSetWorkOperands_krv(&w, kDx9Mad, 3);
        scmSetTempDestination_krv(&w, t2, 0xFu);
        w.src[0] = scmTempSource_krv(t1, 0, 0, 0, 0);
        putSource(&w, hir, 1, n, src);
        w.src[2] = scmTempSource_krv(t1, 3, 3, 3, 3);
        w.src[2].modifier = SCM_SRCMOD_NEG;
        (void)scmMadWorker_krv(ci, &w, cursor);
        result = t2;
        newModifier = (m == SCM_SRCMOD_BIASNEG || m == SCM_SRCMOD_SIGNNEG) ? SCM_SRCMOD_NEG : 0u;
        break;
    }
    case SCM_SRCMOD_COMP: {
        const u32 t1 = scmNextTmpRegNo_krv(sh);
        moveImmediate(ci, hir, cursor, t1, 0x8u, 0, 0, 0, kFloatOne);
        VSSOURCE_tag neg = src;
        neg.modifier = SCM_SRCMOD_NEG;
        result = withConstantW(ci, hir, n, cursor, kDx9Add, scmAddWorker_krv, t1, neg);
        break;
    }
    case SCM_SRCMOD_X2: case SCM_SRCMOD_X2NEG: {
        const u32 t1 = scmNextTmpRegNo_krv(sh);
        moveImmediate(ci, hir, cursor, t1, 0x8u, 0, 0, 0, kFloatTwo);
        result = withConstantW(ci, hir, n, cursor, kDx9Mul, scmMulWorker_krv, t1, src);
        newModifier = m == SCM_SRCMOD_X2NEG ? SCM_SRCMOD_NEG : 0u;
        break;
    }
    case SCM_SRCMOD_DZ: case SCM_SRCMOD_DW: {
        // The reciprocal of z or w goes into t1.w, where withConstantW reads it, and multiplies
        // the whole source: (4, 2, 2, 1) with DZ gives (2, 1, 1, 0.5).
        const u32 c = m == SCM_SRCMOD_DZ ? 2u : 3u;
        const u32 t1 = scmNextTmpRegNo_krv(sh);
        w = *hir;
        scmSetWorkOperands_krv(&w, kDx9Rcp, 1);
        scmSetTempDestination_krv(&w, t1, 0x8u);
        VSSOURCE_tag ch = src;
        for (u32 k = 0; k < 4; ++k)
            ch.swizzle[k] = c;
        ch.relFlags = (u8)(ch.relFlags & ~(SCM_REL_RELATIVE | SCM_REL_REGNUM | SCM_REL_FIRST_INDEX));
        w.src[0] = ch;
        (void)scmRcpWorker_krv(ci, &w, cursor);
        result = withConstantW(ci, hir, n, cursor, kDx9Mul, scmMulWorker_krv, t1, src);
        break;
    }
    case SCM_SRCMOD_NOT: {
        if (slot.regKind != SCM_HK_PREDICATE)
            return;   // becomes a MIR negate in the operand setter
        // The number includes the source slot, so negated predicates in two slots of one
        // instruction get separate registers.
        const u32 p = 4100u + n;
        w = *hir;
        scmSetWorkOperands_krv(&w, kDx9Mov, 2);
        w.dst[0] = VSDESTINATION_tag{};
        w.dst[0].regKind = SCM_HK_PREDICATE;
        w.dst[0].regNum = p;
        // The worker computes nor(s, s), which is not s. The result goes to channel y alone, which
        // is why the slot's swizzle becomes 1 in all four places below.
        w.dst[0].writeMask = 0x2u;
        VSSOURCE_tag s = slot;
        s.modifier = 0;
        putSource(&w, hir, 0, n, s);
        putSource(&w, hir, 1, n, s);
        (void)scmNorWorker_krv(ci, &w, cursor);
        slot.regKind = SCM_HK_PREDICATE;
        slot.regNum = p;
        slot.index2 = 0;
        slot.relFlags = (u8)(slot.relFlags & ~(SCM_REL_RELATIVE | SCM_REL_REGNUM));
        for (u32 c = 0; c < 4; ++c)
            slot.swizzle[c] = 1;
        slot.modifier = 0;
        return;
    }
    default:
        return;   // none, negate, absolute: MIR modifiers
    }
    readsTemp(&slot, result);
    slot.modifier = newModifier;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers of the patches.
// ---------------------------------------------------------------------------
VSSOURCE_tag scmTempSource_krv(u32 reg, u32 sx, u32 sy, u32 sz, u32 sw) {
    // Value-initialised first, so modifier, relative flags and first index are zero. Calls that
    // pass just the register take the swizzle from the declaration's default arguments.
    VSSOURCE_tag s{};
    s.regKind = SCM_HK_TEMP;
    s.regNum = reg;
    s.swizzle[0] = sx;
    s.swizzle[1] = sy;
    s.swizzle[2] = sz;
    s.swizzle[3] = sw;
    return s;
}

VSSOURCE_tag scmImmSource_krv(u32 x, u32 y, u32 z, u32 w) {
    VSSOURCE_tag s{};
    s.regKind = SCM_HK_IMMEDIATE;
    s.imm[0] = x;
    s.imm[1] = y;
    s.imm[2] = z;
    s.imm[3] = w;
    for (u32 c = 0; c < 4; ++c)
        s.swizzle[c] = c;
    return s;
}

void scmSetTempDestination_krv(INSTR_DESCRIPTOR* work, u32 reg, u32 writeMask) {
    work->dst[0] = VSDESTINATION_tag{};
    work->dst[0].regKind = SCM_HK_TEMP;
    work->dst[0].regNum = reg;
    work->dst[0].writeMask = writeMask;
}

// Turns a copy of an instruction into an auxiliary one with destination 0 and the first `sources`
// sources; the predicate fields stay. It clears the relative flags of every slot and auxValue, so
// it has to run before a caller fills in sources with such flags or an auxValue.
void scmSetWorkOperands_krv(INSTR_DESCRIPTOR* work, u32 opcode, u32 sources) {
    work->opcode = opcode;
    work->operandMask = SCM_OPMASK_DST0;
    for (u32 i = 0; i < sources; ++i)
        work->operandMask |= SCM_OPMASK_SRC(i);
    for (u32 i = 0; i < SCM_HIR_SLOTS; ++i) {
        VSSOURCE_tag& s = work->src[i];
        s.relFlags = 0;
        s.inPlaceMask = 0;
    }
    work->auxValue = 0;
}

// The result is 0 in every case, so a patch can report, mark the shader refused and fail in one
// return statement.
u32 scmRefuseOperand_krv(INSTR_DESCRIPTOR* hir, const char* what, u32 value) {
    OS_PRINT(1, "scm: %s %u is out of range (opcode %u)\n", what, value, hir->opcode);
    if (hir->shader != nullptr)
        hir->shader->compileStatus |= SCM_STATUS_REFUSED;
    return 0;
}

// xSharpBase shifts the operand's array number to the shader's table. The comparison rejects a
// number whose sum would wrap past 32 bits and land on another array. Null also stands for a
// shader without arrays.
SCM_XSHARP_INFO_KRV* scmFindXSharpOfOperand_krv(SCM_SHADER_INFO_KRV* shader, u32 array) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->xSharpCount == 0 || array > 0xFFFFFFFFu - s->xSharpBase)
        return nullptr;
    return scmGetXSharpInfo_krv(shader, array + s->xSharpBase);
}

// Space is reserved at the first access, and the flag keeps later accesses on the same base.
// Starting from 0, an array of 8 registers gets base 0, the next one of 4 gets base 8, and the
// total becomes 12.
u32 scmXSharpScratchBase_krv(SCM_SHADER_INFO_KRV* shader, SCM_XSHARP_INFO_KRV* x) {
    if (!(x->flags & SCM_XSF_SCRATCH)) {
        x->flags |= SCM_XSF_SCRATCH;
        x->scratchBase = shader->scratchArrayVec4;
        shader->scratchArrayVec4 += x->regCount;
    }
    return x->scratchBase;
}

// ---------------------------------------------------------------------------
// The source patch.
// ---------------------------------------------------------------------------
// The loads a source patch places before a predicated instruction run
// whenever a channel the instruction writes does: under the one predicate
// channel those channels read (p0's swizzle taken at the written
// channels), or unguarded when they read several (a constant load changes
// nothing but its temporary). The guard is narrowed on the instruction
// itself while its sources are patched, and put back after.
class LoadGuard {
public:
    explicit LoadGuard(INSTR_DESCRIPTOR* hir) : hir_(hir), flags_(hir->predFlags), swizzle_(hir->predSwizzle) {
        narrow(hir);
    }
    // Runs on each way out of scmMirSourcePatch_krv, refusals included, so the instruction itself
    // keeps its full predicate.
    ~LoadGuard() {
        hir_->predFlags = flags_;
        hir_->predSwizzle = swizzle_;
    }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;

private:
    static void narrow(INSTR_DESCRIPTOR* hir);
    INSTR_DESCRIPTOR* hir_;
    decltype(INSTR_DESCRIPTOR::predFlags) flags_;
    decltype(INSTR_DESCRIPTOR::predSwizzle) swizzle_;
};

void LoadGuard::narrow(INSTR_DESCRIPTOR* hir) {
    INSTR_DESCRIPTOR& g = *hir;
    if (!(g.predFlags & SCM_HIRPRED_PRESENT) || g.predSwizzle <= 3u)
        return;   // unguarded, or one channel named already
    // Without a destination, or with an empty write mask, all four channels count as written.
    const u32 mask = (g.operandMask & SCM_OPMASK_DST0) && g.dst[0].writeMask != 0 ? g.dst[0].writeMask & 15u : 15u;
    u32 channels = 0;
    // predSwizzle holds two bits per channel. With 0xE4 (xyzw) and write mask 0x2 the set is {y},
    // and the swizzle becomes 0x55, y in all places. With mask 0x3 the set is {x, y}, and the
    // guard is dropped.
    for (u32 c = 0; c < 4; ++c)
        if (mask & (1u << c))
            channels |= 1u << ((g.predSwizzle >> (2u * c)) & 3u);
    if ((channels & (channels - 1u)) == 0) {
        g.predSwizzle = static_cast<u32>(__builtin_ctz(channels)) * 0x55u;
    } else {
        g.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
    }
}

// Takes each source through a chain in which one step may change the register kind for the next: a
// this pointer or an undefined integer constant becomes a constant buffer read, which the indexed
// load picks up if it is relative. The order of the tests is therefore part of the logic. Returns
// 0 once a slot is refused; earlier slots are then already rewritten and their loads emitted.
u32 scmMirSourcePatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 major = (sh->versionToken >> 8) & 0xFFu;
    if (scmIsDx10Program_krv(sh) && hir->opcode == 134)
        return 1;   // case values stay literal
    const LoadGuard guard(hir);
    // Stops at the first slot missing from operandMask, so sources have to be numbered without
    // gaps.
    for (u32 n = 0; n < SCM_HIR_SOURCES && (hir->operandMask & SCM_OPMASK_SRC(n)); ++n) {
        VSSOURCE_tag& slot = hir->src[n];
        if (n == 1 && hir->opcode >= 20 && hir->opcode <= 24 && !scmIsDx10Program_krv(sh) &&
            slot.regKind != SCM_HK_TEMP)
            continue;   // the matrix rows are read by the translator
        const bool sm3Misc = !scmIsDx10Program_krv(sh) && major == 3 && slot.regKind == SCM_HK_MISCTYPE;
        if (sm3Misc) {
            const u32 s = slot.regNum + 10u;
            if (s < SCM_IO_SLOTS && sh->inputMap.entry[s][0].usage == 29u)
                for (u32 c = 0; c < 4; ++c)
                    slot.swizzle[c] = 0;
        } else {
            if (slot.regKind == SCM_HK_THIS_POINTER) {
                slot.regKind = SCM_HK_CONSTANT_BUFFER;
                slot.index2 = kCbThis;
                slot.regNum += sh->callSlotCount;
            }
            if (slot.regKind == SCM_HK_CONSTINT || slot.regKind == SCM_HK_CONSTBOOL) {
                if (scmMirSrcIBConstPatch_krv(ci, hir, n, cursor) == 0)
                    return 0;
            }
            // A relative float constant skips this step and reaches the indexed load with its kind
            // still SCM_HK_CONST, which is how that load knows to use buffer 255.
            if (slot.regKind == SCM_HK_CONST && !(slot.relFlags & SCM_REL_RELATIVE)) {
                if (scmMirSrcDx9ConstPatch_krv(ci, hir, n, cursor) == 0)
                    return 0;
            }
            if ((slot.regKind == SCM_HK_CONST || slot.regKind == SCM_HK_CONSTANT_BUFFER) &&
                (slot.relFlags & SCM_REL_RELATIVE)) {
                if (scmMirSrcIndexConstPatch_krv(ci, hir, n, cursor) == 0)
                    return 0;
            }
            // Checked after the indexed load, which has turned a relative read into a temporary;
            // what remains are direct reads whose number would index past the records.
            if (slot.regKind == SCM_HK_CONSTANT_BUFFER && slot.index2 >= SCM_CB_RECORDS)
                return scmRefuseOperand_krv(hir, "constant buffer", slot.index2);
            if (slot.regKind == SCM_HK_IMMEDIATE_CB) {
                slot.index2 = SCM_CB_ICB;
                if (scmMirSrcDX10icbPatch_krv(ci, hir, n, cursor) == 0)
                    return 0;
            }
            // The array patch returns 0 for an undeclared array without reporting it, so the
            // refusal is raised here.
            if (slot.regKind == SCM_HK_INDEXABLE_TEMP && scmMirSrcDX10xSharpPatch_krv(ci, hir, n, cursor) == 0)
                return scmRefuseOperand_krv(hir, "undeclared indexable temporary", slot.index2);
        }
        if (hir->opcode < 331 || hir->opcode > 333) {
            if (scmMirInputPatch_krv(ci, hir, n, cursor) == 0)
                return 0;
        }
        // Last, because the modifier arithmetic uses the slot as an operand and needs its register
        // already resolved.
        rewriteModifier(ci, hir, n, cursor);
    }
    return 1;
}

// A constant defined in the shader is moved into a temporary as an immediate; another one is read
// from the buffer of its class under the same register number, so undefined i3 becomes register 3
// of buffer 17. Both are marked used.
u32 scmMirSrcIBConstPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag& slot = hir->src[n];
    const bool integer = slot.regKind == SCM_HK_CONSTINT;
    if (slot.regNum >= 16u)
        return scmRefuseOperand_krv(hir, integer ? "integer constant" : "boolean constant", slot.regNum);
    const u32 k = (integer ? kIntConstBase : kBoolConstBase) + slot.regNum;
    markUsed(sh, k);
    if (isDefined(sh, k)) {
        const u32* v = sh->constGroups[k / 16].values[k & 15u];
        const u32 t = scmNextTmpRegNo_krv(sh);
        if (integer)
            moveImmediate(ci, hir, cursor, t, 0xFu, v[0], v[1], v[2], v[3]);
        else
            moveImmediate(ci, hir, cursor, t, 0xFu, v[0], hir->src[0].imm[1], hir->src[0].imm[2], hir->src[0].imm[3]);
        readsTemp(&slot, t);
        return 1;
    }
    const u32 cb = integer ? kCbInt : kCbBool;
    slot.regKind = SCM_HK_CONSTANT_BUFFER;
    slot.index2 = cb;
    sh->cbRecords[cb].flags |= 1u;
    sh->cbRecords[cb].vec4Count = 16;
    return 1;
}

// A constant defined in the shader becomes an immediate in the slot itself, without a temporary
// and without being marked used. The rest, and all constants on chip generation 8, are read from
// buffers of 16 registers: c37 becomes register 5 of buffer 2.
u32 scmMirSrcDx9ConstPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag& slot = hir->src[n];
    const u32 r = slot.regNum;
    if (r >= SCM_FLOAT_CONST_REGS)
        return scmRefuseOperand_krv(hir, "float constant", r);
    if (isDefined(sh, r) && ci->chipGeneration != 8) {
        const u32* v = sh->constGroups[r / 16].values[r & 15u];
        const u32 op = hir->opcode;
        // The immediate can absorb negate and absolute, but how depends on the opcode: these fold
        // as two's complement integers, others through the float sign bit. Opcodes 206 to 214 keep
        // the modifier on the slot.
        const bool integer = op == 158 || (op >= 160 && op <= 171);
        const bool keep = op >= 206 && op <= 214;
        const u32 m = slot.modifier;
        const bool fold = !keep && (m == SCM_SRCMOD_NEG || m == SCM_SRCMOD_ABS || m == SCM_SRCMOD_ABSNEG);
        slot.regKind = SCM_HK_IMMEDIATE;
        slot.regNum = 0;
        for (u32 c = 0; c < 4; ++c)
            slot.imm[c] = fold ? (integer ? foldInteger(v[c], m) : foldFloat(v[c], m)) : v[c];
        if (fold)
            slot.modifier = 0;
        return 1;
    }
    markUsed(sh, r);
    sh->constFlag = 1;
    slot.regKind = SCM_HK_CONSTANT_BUFFER;
    slot.index2 = r >> 4;
    slot.regNum = r & 15u;
    return 1;
}

// Emits a constant load into a temporary and makes the slot read it. Without SCM_REL_FIRST_INDEX
// the buffer number is known and is packed with the offset into one immediate. With the flag it
// comes from a register and travels as an operand of its own.
u32 scmMirSrcIndexConstPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag& slot = hir->src[n];
    const bool floatConst = slot.regKind == SCM_HK_CONST;
    // Indexed float constants cannot use the 16-register buffers of direct reads, as the index may
    // cross from one group into another; they name buffer 255 with the undivided register number.
    u32 b = kCbFloatRel;
    if (!floatConst) {
        if (slot.index2 >= SCM_CB_RECORDS)
            return scmRefuseOperand_krv(hir, "constant buffer", slot.index2);
        b = slot.index2;
        sh->cbRecords[b].flags |= 1u;
    }
    const u32 t = scmNextTmpRegNo_krv(sh);
    const u32 m = swizzleMask(slot);
    INSTR_DESCRIPTOR w = *hir;
    scmSetWorkOperands_krv(&w, kDx9Mov, 2);
    u32 writeMask = m;
    // A read of xyzw or xyz becomes one load starting at x, with the number of the last channel in
    // auxValue; other sets, such as 0x5, stay a plain write mask.
    if (m == 0xFu) {
        writeMask = 1;
        w.auxValue = 3;
    } else if (m == 0x7u) {
        writeMask = 1;
        w.auxValue = 2;
    }
    scmSetTempDestination_krv(&w, t, writeMask);
    const i32 r = static_cast<i32>(slot.regNum);
    const bool inRange = r >= -256 && r <= 255;
    const bool byRegister = (slot.relFlags & SCM_REL_FIRST_INDEX) != 0;
    if (!byRegister) {
        VSSOURCE_tag index = indexRegister(ci, hir, n + SCM_HIR_SLOT_REL_LAST, cursor);
        u32 field = 0;
        if (!inRange) {
            // An aligned part through an addition, the low part in the 9-bit field.
            const i32 aligned = r >= 0 ? (r & ~255) : -((-r) & ~255);
            // For r = 300 the aligned part is 256 and the low part 44. For r = -300 they are -256
            // and -44, and the mask turns -44 into 468, its 9-bit two's complement.
            const u32 low = static_cast<u32>(r - aligned);
            field = low & 0x1FFu;
            const u32 t3 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
            const u32 av = static_cast<u32>(aligned);
            moveImmediate(ci, hir, cursor, t3, 0xFu, av, av, av, av);
            INSTR_DESCRIPTOR a = *hir;
            scmSetWorkOperands_krv(&a, kDx9Add, 2);
            scmSetTempDestination_krv(&a, t2, swizzleMask(index));
            a.src[0] = index;
            a.src[0].relFlags = 0;
            a.src[0].modifier = 0;
            for (u32 c = 0; c < 4; ++c)
                a.src[0].swizzle[c] = c;
            a.src[1] = scmTempSource_krv(t3);
            (void)scmAddIWorker_krv(ci, &a, cursor);
            // The addition read the index with the identity swizzle, so the index's own swizzle
            // moves to the sum and applies once.
            VSSOURCE_tag sum = scmTempSource_krv(t2);
            std::memcpy(sum.swizzle, index.swizzle, sizeof(sum.swizzle));
            index = sum;
        }
        w.src[0] = index;
        w.src[0].relFlags = 0;
        w.src[0].modifier = 0;
        // In range the offset is shifted whole (so -1 gives 0xFFFFF801); a split
        // offset keeps its low part as a 9-bit field.
        const u32 value = inRange ? ((static_cast<u32>(r) << 11) | b) : ((field << 11) | b);
        // The offset starts at bit 11, above the buffer number: register 5 of buffer 2 gives
        // 0x2802.
        w.src[1] = scmImmSource_krv(value, value, value, value);
        (void)scmCldIOWorker_krv(ci, &w, cursor);
    } else {
        // The buffer selected through a register takes the offset as given:
        // an offset beyond the 9-bit field cannot be split here.
        if (!inRange)
            return scmRefuseOperand_krv(hir, "register-selected constant offset", slot.regNum);
        sh->dynamicCbIndex = 1;
        VSSOURCE_tag buffer = indexRegister(ci, hir, n + SCM_HIR_SLOT_REL_FIRST, cursor);
        // A constant part of the buffer number is added into x of a temporary, and the sum is read
        // as .xxxx; for 0 the register is used as it is.
        if (slot.index2 != 0) {
            const u32 t4 = scmNextTmpRegNo_krv(sh);
            INSTR_DESCRIPTOR a = *hir;
            scmSetWorkOperands_krv(&a, kDx9Add, 2);
            scmSetTempDestination_krv(&a, t4, 0x1u);
            a.src[0] = buffer;
            a.src[0].relFlags = 0;
            const u32 i2 = slot.index2;
            a.src[1] = scmImmSource_krv(i2, i2, i2, i2);
            (void)scmAddIWorker_krv(ci, &a, cursor);
            buffer = scmTempSource_krv(t4, 0, 0, 0, 0);
        }
        const bool relReg = (slot.relFlags & SCM_REL_REGNUM) != 0;
        // The register number may be indexed as well. If it is not, source 0 holds a null operand,
        // so that buffer and offset keep their places in sources 1 and 2.
        if (relReg) {
            w.src[0] = indexRegister(ci, hir, n + SCM_HIR_SLOT_REL_LAST, cursor);
        } else {
            w.src[0] = VSSOURCE_tag{};
            w.src[0].regKind = SCM_HK_NULL;
        }
        w.src[0].relFlags = 0;
        w.src[1] = buffer;
        w.src[1].relFlags = 0;
        const u32 v = static_cast<u32>(r);
        w.src[2] = scmImmSource_krv(v, v, v, v);
        w.operandMask |= SCM_OPMASK_SRC(2);
        (void)(relReg ? scmCldICOWorker_krv(ci, &w, cursor) : scmCldICWorker_krv(ci, &w, cursor));
    }
    readsTemp(&slot, t);
    return 1;
}

// With a constant index the vector is known now and is moved in as an immediate; an index past
// vec4Count, or a buffer without data, yields zeros. A relative index goes through the indexed
// load as a read of buffer SCM_CB_ICB.
u32 scmMirSrcDX10icbPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag& slot = hir->src[n];
    if (slot.relFlags & SCM_REL_RELATIVE) {
        slot.regKind = SCM_HK_CONSTANT_BUFFER;
        slot.index2 = SCM_CB_ICB;
        return scmMirSrcIndexConstPatch_krv(ci, hir, n, cursor);
    }
    const SCM_CB_RECORD_KRV& icb = sh->cbRecords[SCM_CB_ICB];
    u32 v[4] = {0, 0, 0, 0};
    if (slot.regNum < icb.vec4Count && icb.data != nullptr)
        std::memcpy(v, icb.data + 4u * slot.regNum, sizeof(v));
    const u32 t = scmNextTmpRegNo_krv(sh);
    moveImmediate(ci, hir, cursor, t, 0xFu, v[0], v[1], v[2], v[3]);
    readsTemp(&slot, t);
    return 1;
}

// An array allocated to registers is handled in the slot; one kept in scratch memory is loaded
// into a temporary. Returns 0 if the array is not declared, with nothing emitted or changed.
u32 scmMirSrcDX10xSharpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag& slot = hir->src[n];
    SCM_XSHARP_INFO_KRV* x = scmFindXSharpOfOperand_krv(sh, slot.index2);
    if (x == nullptr)
        return 0;
    // When called for a relative slot (n at or past SCM_HIR_SOURCES) there is no further index to
    // follow: the access counts as direct, which bounds the nesting to one level.
    const u32 relSlot = n < SCM_HIR_SOURCES ? n + SCM_HIR_SLOT_REL_LAST : SCM_HIR_SLOTS;
    const bool relative = (slot.relFlags & SCM_REL_RELATIVE) != 0 && relSlot < SCM_HIR_SLOTS;
    const u32 r = slot.regNum;
    if (x->flags & SCM_XSF_ALLOCATED) {
        if (relative) {
            VSSOURCE_tag& idx = hir->src[relSlot];
            const VSDESTINATION_tag& d = hir->dst[0];
            // The destination may be the very register that holds the index; copying the index to
            // a temporary first keeps its value available. Two indexable temporaries count as
            // overlapping whatever their numbers.
            const bool writesIndex = (hir->operandMask & SCM_OPMASK_DST0) && d.regKind == idx.regKind &&
                                     (d.regNum == idx.regNum || d.regKind == SCM_HK_INDEXABLE_TEMP);
            if (writesIndex) {
                const u32 t = scmNextTmpRegNo_krv(sh);
                INSTR_DESCRIPTOR w = *hir;
                scmSetWorkOperands_krv(&w, kDx9Mov, 1);
                scmSetTempDestination_krv(&w, t, 0x1u);
                w.src[0] = idx;
                w.src[0].relFlags = 0;
                (void)scmFMovWorker_krv(ci, &w, cursor);
                idx = scmTempSource_krv(t);
            }
        }
        if (!(x->flags & SCM_XSF_REG_CANDIDATE)) {
            slot.regKind = SCM_HK_TEMP;
            slot.regNum = x->firstReg + r;
            slot.relFlags = (u8)(slot.relFlags & ~SCM_REL_RELATIVE);
            return 1;
        }
        // Such an array stays an array access: a direct one changes its kind to 50, a relative one
        // keeps its kind and has its index resolved if that is an array element too.
        if (!relative)
            slot.regKind = 50;
        else if (hir->src[relSlot].regKind == SCM_HK_INDEXABLE_TEMP)
            (void)scmMirSrcDX10xSharpPatch_krv(ci, hir, relSlot, cursor);
        return 1;
    }
    const u32 base = scmXSharpScratchBase_krv(sh, x);
    const u32 t = scmNextTmpRegNo_krv(sh);
    INSTR_DESCRIPTOR w = *hir;
    scmSetWorkOperands_krv(&w, kDx9Mov, 2);
    scmSetTempDestination_krv(&w, t, 0xFu);
    // Four address units per register: element 2 of an array at base 8 gives 40.
    const u32 address = 4u * (r + base);
    MIR_INST_KRV* at = *cursor;
    if (relative) {
        VSSOURCE_tag idx = indexRegister(ci, hir, relSlot, cursor);
        const u32 t2 = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR f = *hir;
        scmSetWorkOperands_krv(&f, kDx9Mov, 1);
        scmSetTempDestination_krv(&f, t2, 0x1u);
        f.src[0] = idx;
        f.src[0].relFlags = 0;
        (void)scmFMovWorker_krv(ci, &f, cursor);
        // Emitting the copy may have moved the cursor, so it is read again before the flag is set
        // on the instruction found there.
        at = *cursor;
        at->mirFlags |= SCM_MIRF_SCRATCH_KEEP;
        w.src[1] = scmTempSource_krv(t2, 0, 0, 0, 0);
    } else {
        if (r >= x->regCount)
            at->mirFlags |= SCM_MIRF_SCRATCH_KEEP;
        w.src[1] = VSSOURCE_tag{};
        w.src[1].regKind = SCM_HK_NULL;
    }
    // ITML: the address register in source 0 (null for a constant index), the offset in source 1.
    w.src[0] = w.src[1];
    w.src[1] = scmImmSource_krv(address, address, address, address);
    (void)scmITMLWorker_krv(ci, &w, cursor);
    readsTemp(&slot, t);
    return 1;
}

// Serves operands without SCM_INPLACE_IMM. The move reads the literal through the slot's swizzle,
// so the slot gets the identity swizzle afterwards; otherwise the swizzle would apply twice. The
// modifier is taken off the move and stays on the slot.
u32 scmMirGenericImmPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    VSSOURCE_tag& slot = hir->src[n];
    if (slot.regKind != SCM_HK_IMMEDIATE || (slot.inPlaceMask & SCM_INPLACE_IMM))
        return 1;
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = *hir;
    scmSetWorkOperands_krv(&w, kDx9Mov, 1);
    scmSetTempDestination_krv(&w, t, 0xFu);
    w.src[0] = slot;
    w.src[0].modifier = 0;
    w.src[0].relFlags = 0;
    (void)scmMovImmWorker_krv(ci, &w, cursor);
    readsTemp(&slot, t);
    for (u32 c = 0; c < 4; ++c)
        slot.swizzle[c] = c;
    return 1;
}

// Carries out a modifier that the operand cannot express in place, by copying the value with the
// modifier applied. Negate, absolute and the two together each have an in-place bit; for other
// nonzero modifiers the copy is made regardless.
u32 scmMirGenericAbsNegPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    VSSOURCE_tag& slot = hir->src[n];
    const u32 m = slot.modifier;
    if (m == 0 || (m == SCM_SRCMOD_ABS && (slot.inPlaceMask & SCM_INPLACE_ABS)) ||
        (m == SCM_SRCMOD_NEG && (slot.inPlaceMask & SCM_INPLACE_NEG)) ||
        (m == SCM_SRCMOD_ABSNEG && (slot.inPlaceMask & SCM_INPLACE_ABSNEG)))
        return 1;
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = *hir;
    scmSetWorkOperands_krv(&w, kDx9Mov, 1);
    scmSetTempDestination_krv(&w, t, swizzleMask(slot));
    // The copy reads the register the slot names: its first index (a
    // constant buffer's number, an array's) and its relative addressing,
    // with the slot's relative registers, stay; only the swizzle becomes the
    // identity, so that the slot's own applies once, when it reads T.
    putSource(&w, hir, 0, n, slot);
    for (u32 c = 0; c < 4; ++c)
        w.src[0].swizzle[c] = c;
    // This copy runs before the instruction's own source patches: its
    // source takes them here (a pixel input is read through its
    // interpolation, not as the raw attribute, a constant through its load).
    if (scmMirSourcePatch_krv(ci, &w, cursor) == 0)
        return 0;
    (void)scmFMovWorker_krv(ci, &w, cursor);
    // The slot is changed from here on; a refusal above leaves it as it was, because the patches
    // worked on the copy.
    readsTemp(&slot, t);
    slot.relFlags = static_cast<u8>(slot.relFlags & ~SCM_REL_FIRST_INDEX);   // T is read directly
    slot.modifier = 0;
    return 1;
}

// Puts the sum of index register and regNum into x of a temporary; for regNum 0 a plain move is
// enough. Direct slots are left alone. Unlike readsTemp this keeps the relative flag, and
// slot.regNum afterwards names the register that holds the number, not the number itself.
u32 scmMirSrcIndexTSharpSSharpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n,
                                        MIR_INST_KRV** cursor) {
    VSSOURCE_tag& slot = hir->src[n];
    if (!(slot.relFlags & SCM_REL_RELATIVE))
        return 1;
    const VSSOURCE_tag idx = indexRegister(ci, hir, n + SCM_HIR_SLOT_REL_LAST, cursor);
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = *hir;
    scmSetTempDestination_krv(&w, t, 0x1u);
    if (slot.regNum != 0) {
        scmSetWorkOperands_krv(&w, kDx9Add, 2);
        w.src[0] = idx;
        w.src[0].relFlags = 0;
        const u32 r = slot.regNum;
        w.src[1] = scmImmSource_krv(r, r, r, r);
        (void)scmAddIWorker_krv(ci, &w, cursor);
    } else {
        scmSetWorkOperands_krv(&w, kDx9Mov, 1);
        w.src[0] = idx;
        w.src[0].relFlags = 0;
        (void)scmFMovWorker_krv(ci, &w, cursor);
    }
    slot.regNum = t;
    slot.regKind = SCM_HK_TEMP;
    return 1;
}
