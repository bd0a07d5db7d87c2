// Shader compiler: HIR liveness queries and three of the passes before MIR
// generation: the scalar pre-transform (NRM into DP3, RSQ, MUL; SUB into
// ADD), the immediate constant buffer (vector immediates become buffer
// entries) and sqrt/div (a / sqrt(x) into a * rsq(x)).
#include <cstring>
#include <initializer_list>

#include "scm_hirpre.h"
#include "scm_hirprep.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

// Two opcode numberings share the one opcode field. The kDx9 values are rewritten by a pass that
// stops above major version 3, the second group by a pass that starts at 4, so the version gates
// keep each rewrite inside its own numbering.
constexpr u32 kDx9Sincos = 37, kDx9Nrm = 36, kDx9Sub = 3, kDx9Add = 2, kDx9Dp3 = 8, kDx9Rsq = 7, kDx9Mul = 5;
constexpr u32 kDx9Texkill = 65, kDx9Texdepth = 87;
constexpr u32 kSqrt = 203, kRsq = 196, kDiv = 142, kMul = 184;

// The major version sits in bits 8 to 15 of the token: 0xFFFF0200 gives 2. The upper half, tested
// elsewhere against 0xFFFF, marks a pixel shader.
u32 majorVersion(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 8) & 0xFFu; }

// A predicated instruction may not execute, so its writes must not be taken to end a value's life.
bool guarded(const INSTR_DESCRIPTOR* h) { return (h->predFlags & SCM_HIRPRED_PRESENT) != 0; }

bool present(const INSTR_DESCRIPTOR* h, u32 slot) { return (h->operandMask & SCM_OPMASK_SRC(slot)) != 0; }

// The channels a slot reads of (reg, type): every channel its four selectors
// name; a relative operand of the same kind may reach any register.
u32 slotReads(const VSSOURCE_tag& s, u32 reg, u32 type) {
    if (s.regKind != type)
        return 0;
    if (s.relFlags & SCM_REL_RELATIVE)
        return 0xFu;
    return s.regNum == reg ? scmSwizzleToWriteMask_krv(s.swizzle) : 0u;
}

// Links `inst` before or after `at`, keeping the block's and the routine's
// first and last instruction.
void linkHir(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* at, INSTR_DESCRIPTOR* inst, bool before) {
    // The insert helper receives the address of its cursor, so a copy is passed and `at` stays
    // valid for the comparisons below.
    INSTR_DESCRIPTOR* cursor = at;
    scmInsertHirInst_krv(&cursor, sh, inst, before ? 1 : 0);
    // Later queries use the indices to find the block an instruction belongs to, so a linked
    // record needs those of its neighbour.
    inst->routineIndex = at->routineIndex;
    inst->blockIndex = at->blockIndex;
    BASIC_BLOCK* b = scmGetBlock_krv(sh, at->routineIndex, at->blockIndex);
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, at->routineIndex);
    if (before) {
        // Walks over a block begin at firstHir; without this update they would miss an instruction
        // put in front of the old head.
        if (b != nullptr && b->firstHir == at)
            b->firstHir = inst;
        if (rt != nullptr && rt->firstHir == at)
            rt->firstHir = inst;
    } else {
        if (b != nullptr && b->lastHir == at)
            b->lastHir = inst;
        if (rt != nullptr && rt->lastHir == at)
            rt->lastHir = inst;
    }
}

}  // namespace

// Finds where a walk over the whole list starts: the first routine that has instructions, or
// scmHirFirst_krv when no routine offers one.
INSTR_DESCRIPTOR* scmHirListHead_krv(SCM_SHADER_INFO_KRV* sh) {
    const SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    if (cs != nullptr && cs->routines != nullptr) {
        for (u32 r = 0; r < sh->routineCount; ++r) {
            INSTR_DESCRIPTOR* h = cs->routines[r].firstHir;
            if (h == nullptr)
                continue;
            // Instructions may be linked ahead of the routine's first one, so step back to the
            // true head. The walk stops at a link that is not mutual, and the guard bounds it
            // should the links form a cycle.
            for (u32 guard = 0; h->prev != nullptr && h->prev->next == h && guard < (1u << 24); ++guard)
                h = h->prev;
            return h;
        }
    }
    return scmHirFirst_krv(sh);
}

// For these opcodes the write queries below also look at dst[1]; for others dst[1] is ignored,
// whatever it holds.
u32 scmHirHasTwoResults_krv(u32 op) {
    return op == kDx9Sincos || op == 166 || op == 205 || op == 206 || op == 209 || op == 270 || op == 640 || op == 675;
}

// Returns the channels of (reg, type) the instruction may read, erring towards too many. Besides
// the plain sources it counts index registers of relative operands, the guard, and destinations
// that are really inputs.
u32 scmHirReadChannels_krv(const INSTR_DESCRIPTOR* h, u32 reg, u32 type) {
    u32 m = 0;
    for (u32 i = 0; i < SCM_HIR_SOURCES; ++i) {
        if (!present(h, i))
            continue;
        m |= slotReads(h->src[i], reg, type);
        // Source i keeps its index registers in two parallel slot ranges, at offset i in each.
        // Leaving them out would let a register that only serves as an index look dead.
        if (h->src[i].relFlags & SCM_REL_RELATIVE) {
            m |= slotReads(h->src[SCM_HIR_SLOT_REL_LAST + i], reg, type);
            m |= slotReads(h->src[SCM_HIR_SLOT_REL_FIRST + i], reg, type);
        }
    }
    if (h->operandMask & SCM_OPMASK_DST0) {
        if (h->dst[0].relative)
            m |= slotReads(h->src[SCM_HIR_SLOT_REL_DST], reg, type);
        // Operations that name the register they read as their destination.
        if ((h->opcode == kDx9Texkill || h->opcode == kDx9Texdepth) && h->dst[0].regKind == type &&
            h->dst[0].regNum == reg)
            m |= 0xFu;
    }
    // The register number is not compared here: a guarded instruction counts as reading all
    // channels of whichever predicate register is asked about.
    if (guarded(h) && type == SCM_HK_PREDICATE)
        m |= 0xFu;
    return m;
}

// Upper bound on what is written: guarded writes count, and a relative first destination counts
// for every register of its kind. Use it to decide that a value might have changed;
// scmHirWrittenChannels_krv is the lower bound, for deciding that it surely has.
u32 scmHirMayWriteChannels_krv(const INSTR_DESCRIPTOR* h, u32 reg, u32 type) {
    if (!(h->operandMask & SCM_OPMASK_DST0))
        return 0;
    u32 m = 0;
    const u32 dsts = scmHirHasTwoResults_krv(h->opcode) ? 2u : 1u;
    for (u32 d = 0; d < dsts; ++d) {
        const VSDESTINATION_tag& t = h->dst[d];
        if (t.regKind == type && (t.regNum == reg || (d == 0 && t.relative)))
            m |= t.writeMask & 0xFu;
    }
    return m;
}

// Lower bound on what is written: a guarded or relative write proves nothing about a given
// register and yields no channels, so callers may treat the result as overwritten.
u32 scmHirWrittenChannels_krv(const INSTR_DESCRIPTOR* h, u32 reg, u32 type) {
    if (guarded(h) || !(h->operandMask & SCM_OPMASK_DST0) || h->opcode == kDx9Texkill || h->opcode == kDx9Texdepth)
        return 0;
    u32 m = 0;
    const u32 dsts = scmHirHasTwoResults_krv(h->opcode) ? 2u : 1u;
    for (u32 d = 0; d < dsts; ++d) {
        const VSDESTINATION_tag& t = h->dst[d];
        if (t.regKind == type && t.regNum == reg && !(d == 0 && t.relative))
            m |= t.writeMask & 0xFu;
    }
    return m;
}

// Scans from first to last, both included, for a read of the masked channels. Returns 1 when one
// is read, 0 when all are overwritten first, and 255 when the range ends with channels still
// undecided.
u32 scmCheckUsageExistBetween_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* last, u32 reg,
                                  u32 type, u32 mask) {
    (void)sh;
    mask &= 0xFu;
    if (mask == 0)
        return 0;
    for (INSTR_DESCRIPTOR* h = first; h != nullptr; h = h->next) {
        // Reads are tested before writes because an instruction such as ADD r0, r0, r1 still
        // consumes the old r0.
        if (scmHirReadChannels_krv(h, reg, type) & mask)
            return 1;
        // Overwritten channels leave the search. With mask 0xF, a write of xy leaves 0xC, so a
        // later read of x concerns the new value and is not reported.
        mask &= ~scmHirWrittenChannels_krv(h, reg, type);
        if (mask == 0)
            return 0;
        if (h == last)
            break;
    }
    return 255;
}

// Tells whether the masked channels are used after `inst`: 1 for a use, 0 for none, 255 when it
// cannot tell. A caller that wants to change the value may proceed only on 0.
u32 scmCheckUsageHir_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* inst, INSTR_DESCRIPTOR* last, u32 reg, u32 type,
                         u32 mask) {
    // Channels that `inst` itself surely overwrites carry no old value past it. Its own reads are
    // not examined here; the caller has to check those.
    mask &= 0xFu & ~scmHirWrittenChannels_krv(inst, reg, type);
    if (mask == 0)
        return 0;
    const u32 inBlock =
        inst == last ? 255u : scmCheckUsageExistBetween_krv(sh, inst->next, last, reg, type, mask);
    if (inBlock != 255)
        return inBlock;
    const SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    // With several routines or a loop, control can reach code that the forward scan over block
    // numbers does not cover, so the answer stays undecided.
    if (sh->routineCount > 1 || cs == nullptr || cs->loopDepth > 0)
        return 255;
    // A D3D9 pixel shader before 2.0 returns its colour in r0.
    if (type == SCM_HK_TEMP && reg == 0 && (sh->versionToken >> 16) == 0xFFFFu && majorVersion(sh) < 2)
        return 1;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, 0);
    if (rt == nullptr || rt->blocks == nullptr)
        return 255;
    // Later blocks of the routine: a read in any of them (each scanned from
    // its start, since none of them need run after this one).
    for (u32 b = inst->blockIndex + 1; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
        BASIC_BLOCK* blk = &rt->blocks[b];
        if (blk->unreachable || blk->firstHir == nullptr)
            continue;
        // Only a read settles the matter. A block that overwrites the channels may be bypassed on
        // another path, so 0 and 255 both move on to the next block with the mask unchanged.
        if (scmCheckUsageExistBetween_krv(sh, blk->firstHir, blk->lastHir, reg, type, mask) == 1)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Scalar pre-transform.
// ---------------------------------------------------------------------------
namespace {

// The source modifier of a SUB's second source, negated: 0xFFFFFFFF when it
// has no negated form.
u32 negatedModifier(u32 m) {
    switch (m) {
    case SCM_SRCMOD_NONE: return SCM_SRCMOD_NEG;
    case SCM_SRCMOD_NEG: return SCM_SRCMOD_NONE;
    case SCM_SRCMOD_BIAS: return SCM_SRCMOD_BIASNEG;
    case SCM_SRCMOD_BIASNEG: return SCM_SRCMOD_BIAS;
    case SCM_SRCMOD_SIGN: return SCM_SRCMOD_SIGNNEG;
    case SCM_SRCMOD_SIGNNEG: return SCM_SRCMOD_SIGN;
    case SCM_SRCMOD_X2: return SCM_SRCMOD_X2NEG;
    case SCM_SRCMOD_X2NEG: return SCM_SRCMOD_X2;
    case SCM_SRCMOD_ABS: return SCM_SRCMOD_ABSNEG;
    case SCM_SRCMOD_ABSNEG: return SCM_SRCMOD_ABS;
    case SCM_SRCMOD_COMP: return 14u;
    case 14u: return SCM_SRCMOD_COMP;
    default: return 0xFFFFFFFFu;
    }
}

// Clears the old slot field before setting the new one, so marking an instruction again replaces
// the slot and does not merge two numbers.
void markInputSlot(INSTR_DESCRIPTOR* h, u32 slot) {
    h->instFlags = (h->instFlags & ~SCM_HIRF_FIELD_MASK) | SCM_HIRF_BYTE1_BIT2 | ((slot & 0x3Fu) << SCM_HIRF_FIELD_SHIFT);
}

// NRM dst, s: DP3 t.x, s, s; RSQ t.x, t.x; MUL dst, s, t.x.
i32 expandNrm(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* h) {
    const VSSOURCE_tag s = h->src[0];
    // A relative operand would lose its index in the copies; the modifier
    // that matters for s * s (none, negation, absolute value) is dropped.
    if ((s.relFlags & SCM_REL_RELATIVE) || !(h->operandMask & SCM_OPMASK_DST0) || !present(h, 0))
        return SCM_OK;
    if (s.modifier != SCM_SRCMOD_NONE && s.modifier != SCM_SRCMOD_NEG && s.modifier != SCM_SRCMOD_ABS &&
        s.modifier != SCM_SRCMOD_ABSNEG)
        return SCM_OK;
    // Both records are obtained before `h` is touched, so running out leaves the original NRM
    // intact.
    INSTR_DESCRIPTOR* dp = scmGetHirInstFromFree_krv(sh);
    INSTR_DESCRIPTOR* rsq = dp != nullptr ? scmGetHirInstFromFree_krv(sh) : nullptr;
    if (rsq == nullptr) {
        OS_PRINT(1, "scm: no HIR record left to expand a normalisation\n");
        return SCM_E_OUTOFMEMORY;
    }
    // A fresh temporary lets the destination be the same register as the source: `h` writes it
    // last, after DP3 and RSQ are done. For s = (3, 4, 0), t.x becomes 25, then 0.2, and the MUL
    // yields (0.6, 0.8, 0).
    const u32 t = scmNextTmpRegNo_krv(sh);
    for (INSTR_DESCRIPTOR* n : {dp, rsq}) {
        // The new instructions take the guard of `h`, so all three run, or are skipped, together.
        n->predFlags = h->predFlags;
        n->predReg = h->predReg;
        n->predSwizzle = h->predSwizzle;
        n->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | (n == dp ? SCM_OPMASK_SRC(1) : 0u);
        n->dst[0].regKind = SCM_HK_TEMP;
        n->dst[0].regNum = t;
        n->dst[0].writeMask = 1u;
        n->sourceId = h->sourceId;
    }
    dp->opcode = kDx9Dp3;
    dp->src[0] = s;
    // The sign cancels in s * s, so the dot product can drop the modifier. The MUL keeps it in
    // src[0], which is how the normalised result of -s stays negated.
    dp->src[0].modifier = SCM_SRCMOD_NONE;
    dp->src[1] = dp->src[0];
    rsq->opcode = kDx9Rsq;
    rsq->src[0].regKind = SCM_HK_TEMP;
    rsq->src[0].regNum = t;
    // the selectors are zero: t.xxxx
    h->opcode = kDx9Mul;
    h->operandMask |= SCM_OPMASK_SRC(1);
    // Clearing the slot removes stale modifier and relative flags and leaves zero selectors, which
    // broadcast t.x to the channels written.
    std::memset(&h->src[1], 0, sizeof(h->src[1]));
    h->src[1].regKind = SCM_HK_TEMP;
    h->src[1].regNum = t;
    // Both go directly before `h`, so the second lands between the first and `h`. The order of the
    // calls gives DP3, RSQ, MUL.
    linkHir(sh, h, dp, true);
    linkHir(sh, h, rsq, true);
    // Normalisation cancels any common scale of an input: the 1/w pattern
    // may skip it.
    if ((sh->versionToken >> 16) == 0xFFFFu) {
        bool mark = false;
        u32 slot = 0;
        if (s.regKind == SCM_HK_INPUT) {
            mark = true;
            slot = s.regNum;
        } else if (s.regKind == SCM_HK_ADDR_TEXTURE && majorVersion(sh) < 3) {
            mark = true;
            u32 channel = 0;
            if (!scmFindGroupAttribute_krv(&sh->inputMap, &slot, &channel, SCM_USAGE_TEXCOORD, s.regNum))
                slot = 0;
        }
        // DP3 and MUL read the input register itself; RSQ sees only the temporary and is left
        // unmarked.
        if (mark) {
            markInputSlot(dp, slot);
            markInputSlot(h, slot);
        }
    }
    return SCM_OK;
}

}  // namespace

i32 scmPreTransformForScalarOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr || majorVersion(sh) > 3)
        return SCM_OK;
    i32 result = SCM_OK;
    // Expansion links its records before `h`, so the walk does not visit them. After a failed
    // expansion it carries on, and the error is returned at the end.
    for (INSTR_DESCRIPTOR* h = scmHirListHead_krv(sh); h != nullptr; h = h->next) {
        if (h->opcode == kDx9Nrm) {
            if (expandNrm(sh, h) != SCM_OK)
                result = SCM_E_OUTOFMEMORY;
        } else if (h->opcode == kDx9Sub && present(h, 1)) {
            const u32 m = negatedModifier(h->src[1].modifier);
            // a - b becomes a + (-b), and SUB a, -b becomes ADD a, b. A modifier without a negated
            // form leaves the SUB as it is.
            if (m != 0xFFFFFFFFu) {
                h->opcode = kDx9Add;
                h->src[1].modifier = m;
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Immediate constant buffer.
// ---------------------------------------------------------------------------
namespace {

bool icbArithmetic(u32 op) {
    static const u32 kOps[] = {128, 142, 143, 144, 145, 153, 154, 155, 156, 158, 163, 164, 165, 166, 169, 170,
                               171, 175, 178, 179, 180, 184, 196, 203, 205, 206, 209, 210, 211, 212, 213, 214};
    for (u32 o : kOps)
        if (o == op)
            return true;
    return false;
}

// Compares raw 32-bit patterns, with no notion of whether the operand is a float or an integer.
bool predefined(u32 v) {
    static const u32 kValues[] = {0u, 1u, 0xFFFFFFFFu, 0x3E800000u, 0xBE800000u, 0x3F000000u, 0xBF000000u,
                                  0x3F800000u, 0xBF800000u, 0x40000000u, 0xC0000000u, 0x40800000u, 0xC0800000u};
    for (u32 p : kValues)
        if (p == v)
            return true;
    return false;
}

struct IcbState {
    INSTR_DESCRIPTOR* decl = nullptr;
    bool failed = false;   // the buffer could not be grown: nothing more is appended
};

// The entry holding these four values, or the new one; -1 when there is
// none and none can be made.
i32 icbEntry(SCM_SHADER_INFO_KRV* sh, IcbState& st, const u32 values[4]) {
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    INSTR_DESCRIPTOR* decl = st.decl;
    // Only the declaration in force (the one the compile state points at)
    // is searched and grown; its entries are counted from the state.
    if (decl->customData != cs->icbData)
        return -1;
    const u32 count = cs->icbVec4Count;
    // The declaration must hold at least the counted entries, four words each, or the search below
    // would read past its data.
    if (count > 0 && (cs->icbData == nullptr || decl->customDataCount / 4u < count))
        return -1;
    // Equal immediates share an entry, and this works even when the buffer is full or can no
    // longer grow. The match is bitwise, so 0.0 and -0.0 are different entries.
    for (u32 k = 0; k < count; ++k)
        if (std::memcmp(cs->icbData + 4u * k, values, 16) == 0)
            return static_cast<i32>(k);
    if (count >= SCM_ICB_MAX_ENTRIES || st.failed)
        return -1;
    u32* data = static_cast<u32*>(sh->immConstCopy);
    // The first append moves the entries into a block sized for the maximum, held in immConstCopy.
    // Later appends find icbData pointing there and write in place without allocating.
    if (data == nullptr || cs->icbData != data) {
        if (sh->immConstCopy != nullptr) {
            st.failed = true;   // the shader's copy slot is taken
            return -1;
        }
        void* block = nullptr;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_ICB_MAX_ENTRIES * 16u, &block) != SCM_OK) {
            OS_PRINT(1, "scm: no memory to grow the immediate constant buffer\n");
            st.failed = true;
            return -1;
        }
        data = static_cast<u32*>(block);
        if (count > 0)
            std::memcpy(data, cs->icbData, static_cast<size_t>(count) * 16u);
        sh->immConstCopy = data;
    }
    std::memcpy(data + 4u * count, values, 16);
    // Declaration and compile state must change together, since the next call rejects a
    // declaration whose data pointer differs from the state's. With count 2, the values fill words
    // 8 to 11, customDataCount becomes 12 and index 2 is returned.
    decl->customData = data;
    decl->customDataCount = 4u * (count + 1u);
    cs->icbData = data;
    cs->icbVec4Count = count + 1u;
    return static_cast<i32>(count);
}

}  // namespace

// Looks only at channels the instruction writes, through the operand's selectors. With xy written,
// values 5 and 7 qualify, while 5 and 5, or 5 and 1, do not: a repeat of the first value or a
// listed constant gives no reason to use the buffer.
u32 scmIcbCandidate_krv(const VSSOURCE_tag& s, u32 writeMask) {
    if (s.regKind != SCM_HK_IMMEDIATE)
        return 0;
    bool seen = false;
    u32 first = 0;
    for (u32 c = 0; c < 4; ++c) {
        if (!(writeMask & (1u << c)))
            continue;
        const u32 v = s.imm[s.swizzle[c] & 3u];
        if (!seen) {
            seen = true;
            first = v;
        } else if (v != first && !predefined(v)) {
            return 1;
        }
    }
    return 0;
}

i32 scmICBOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr || majorVersion(sh) != 4)
        return SCM_OK;
    IcbState st;
    for (INSTR_DESCRIPTOR* h = scmHirListHead_krv(sh); h != nullptr; h = h->next) {
        // A declaration serves the instructions after it in the list, until another one replaces
        // it.
        if (h->customDataClass == SCM_CUSTOMDATA_ICB) {
            st.decl = h;
            continue;
        }
        if (!icbArithmetic(h->opcode) || !(h->operandMask & SCM_OPMASK_DST0))
            continue;
        for (u32 i = 0; i < 3 && present(h, i); ++i) {
            VSSOURCE_tag& s = h->src[i];
            if (!scmIcbCandidate_krv(s, h->dst[0].writeMask) || st.decl == nullptr)
                continue;
            // All four components are stored in their original order, not the selected ones, so
            // the operand's swizzle and modifier remain correct unchanged. On -1 the operand
            // simply stays an immediate.
            const i32 k = icbEntry(sh, st, s.imm);
            if (k < 0)
                continue;
            s.regKind = SCM_HK_IMMEDIATE_CB;
            s.regNum = static_cast<u32>(k);
            s.index2 = SCM_CB_ICB;
            s.relFlags = 0;
        }
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Sqrt/div.
// ---------------------------------------------------------------------------
i32 scmSqrtDivOptBasicBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    if (b == nullptr || b->firstHir == nullptr)
        return SCM_OK;
    // A root in the block's last instruction has no division after it in the block, so the walk
    // can stop short of it.
    for (INSTR_DESCRIPTOR* s = b->firstHir; s != nullptr && s != b->lastHir; s = s->next) {
        // The square root must surely write a plain temporary, unsaturated:
        // its value reaches nothing but the division.
        if (s->opcode != kSqrt || guarded(s) || !(s->operandMask & SCM_OPMASK_DST0) ||
            s->dst[0].regKind != SCM_HK_TEMP || s->dst[0].relative || s->dst[0].resultMod != 0)
            continue;
        const u32 reg = s->dst[0].regNum, type = s->dst[0].regKind, m = s->dst[0].writeMask & 0xFu;
        if (m == 0)
            continue;
        for (INSTR_DESCRIPTOR* d = s->next; d != nullptr; d = d->next) {
            const u32 reads = scmHirReadChannels_krv(d, reg, type);
            // The divisor must use exactly the channels the root wrote: a root in r1.x matches a
            // division writing xy through r1.xx, but a root in r1.xy does not. The accepted
            // modifiers affect sign only, and so mean the same on 1/sqrt(x).
            if (d->opcode == kDiv && present(d, 1) && d->src[1].regKind == type && d->src[1].regNum == reg &&
                !(d->src[1].relFlags & SCM_REL_RELATIVE) &&
                scmMaskedSwizzleToWriteMask_krv(d->src[1].swizzle, d->dst[0].writeMask) == m &&
                (d->src[1].modifier == SCM_SRCMOD_NONE || d->src[1].modifier == SCM_SRCMOD_NEG ||
                 d->src[1].modifier == SCM_SRCMOD_ABS || d->src[1].modifier == SCM_SRCMOD_ABSNEG)) {
                // The dividend must not read the root as well.
                VSSOURCE_tag divisor = d->src[1];
                // Hides the divisor for a moment so the read query reports only the other
                // operands. In sqrt(x) / sqrt(x) the dividend needs the true root, and the rewrite
                // must not happen.
                d->src[1].regKind = SCM_HK_NULL;
                const bool other = (scmHirReadChannels_krv(d, reg, type) & m) != 0;
                d->src[1] = divisor;
                // The register will hold the reciprocal from here on, so both opcodes change
                // together, and only when the old value is provably unused after the division. An
                // undecided 255 blocks the rewrite too.
                if (!other && scmCheckUsageHir_krv(sh, d, b->lastHir, reg, type, m) == 0) {
                    s->opcode = kRsq;
                    d->opcode = kMul;
                }
                break;
            }
            // Another reader needs the real root, and a possible write means a later division may
            // not see this root. Either one ends the search for this square root.
            if ((reads & m) || scmHirMayWriteChannels_krv(d, reg, type) & m)
                break;
            if (d == b->lastHir)
                break;
        }
    }
    return SCM_OK;
}

i32 scmSqrtDivOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr || majorVersion(sh) < 4)
        return SCM_OK;
    scmForEachHirBlock_krv(sh, [&](u32 r, u32 b) { scmSqrtDivOptBasicBlock_krv(sh, r, b); });
    return SCM_OK;
}
