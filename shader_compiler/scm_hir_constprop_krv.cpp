// Shader compiler: HIR constant folding and propagation. One walk over a
// range of straight-line HIR keeps the known channel values of temporaries
// and indexable-temporary elements; a source whose channels are all known
// becomes an immediate, an instruction whose sources are all immediates is
// evaluated and becomes a MOV of an immediate (a second result goes to an
// inserted MOV), and flow control forgets everything.
//
// A two-result instruction whose second destination is neither tracked nor
// null is not folded (the rewrite would drop that write), and an
// immediate-constant-buffer element at or beyond the buffer's size is not
// known.
#include <cstring>

#include "scm_hiropt.h"
#include "scm_stages.h"

namespace {

// Replaces registers of known value with immediates and computes what then depends on immediates
// alone. scmHIRConstantPropagation_krv hands the whole instruction list to the range walk, which
// owns two tables, one for temporaries and one for indexable temporaries. For an instruction that
// can be folded, propagateSources first looks its sources up, resolveDestination settles a
// relative destination, and scmDoHIRConstantFolding evaluates it and records or forgets the
// written channels, which later lookups read. That order matters, as an instruction may read the
// register it overwrites. An entry counts only while valid, and only for the channels in its mask.
constexpr u32 kDx9Sincos = 37;

// Opcodes that also write dst[1]. scmHIRCalcConstant has no case for 37, 270, 640 and 675, but
// they must be listed so that their second destination is forgotten.
bool twoResults(u32 op) {
    return op == kDx9Sincos || op == 166 || op == 205 || op == 206 || op == 209 || op == 270 || op == 640 || op == 675;
}

bool tracked(u32 kind) { return kind == SCM_HK_TEMP || kind == SCM_HK_INDEXABLE_TEMP; }

HIR_CP* tableOf(u32 kind, HIR_CP* temps, HIR_CP* indexed) { return kind == SCM_HK_TEMP ? temps : indexed; }

// Null means that no channel of the register is known. The pointer holds only until entryFor grows
// the table, which may move the entries.
HIR_CP_ENTRY* findEntry(HIR_CP* t, u32 firstIndex, u32 regNum) {
    for (u32 e = 0; e < t->count; ++e) {
        HIR_CP_ENTRY* x = &t->entries[e];
        if (x->valid && x->firstIndex == firstIndex && x->regNum == regNum)
            return x;
    }
    return nullptr;
}

// The entry of (firstIndex, regNum), else a free one (the table grows by 64 when full).
i32 entryFor(SCM_SHADER_INFO_KRV* sh, HIR_CP* t, u32 firstIndex, u32 regNum, HIR_CP_ENTRY** out) {
    // A match is looked for before a free slot, or one register could get two entries. A free slot
    // is handed out not yet valid: recordResult sets its key and flag.
    if ((*out = findEntry(t, firstIndex, regNum)) != nullptr)
        return SCM_OK;
    for (u32 e = 0; e < t->count; ++e)
        if (!t->entries[e].valid) {
            *out = &t->entries[e];
            std::memset(*out, 0, sizeof(**out));   // nothing of an earlier register survives
            return SCM_OK;
        }
    void* arr = t->entries;
    u32 cap = t->count;
    // Works on copies of the pointer and count, so a failure leaves the table's fields as they
    // were. After growth the old count is the index of the first added entry.
    if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, SCM_HIR_CP_STEP, sizeof(HIR_CP_ENTRY)) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    const u32 first = t->count;
    t->entries = static_cast<HIR_CP_ENTRY*>(arr);
    t->count = cap;
    *out = &t->entries[first];
    return SCM_OK;
}

// Accepts the null of a failed lookup. An entry left without channels is released: mask 0111 less
// a write of 0011 keeps 0100, and a later write of 0100 frees the slot.
void forgetChannels(HIR_CP_ENTRY* x, u32 writeMask) {
    if (x == nullptr)
        return;
    x->channelMask = static_cast<u8>(x->channelMask & ~writeMask);
    if (x->channelMask == 0)
        x->valid = 0;
}

void forget(const VSDESTINATION_tag& d, HIR_CP* temps, HIR_CP* indexed) {
    if (tracked(d.regKind))
        forgetChannels(findEntry(tableOf(d.regKind, temps, indexed), d.arrayIndex, d.regNum), d.writeMask);
}

// Zeroing clears every valid flag but keeps the allocation and the count, so the table can fill
// again.
void clearTable(HIR_CP* t) {
    if (t->entries != nullptr)
        std::memset(t->entries, 0, static_cast<size_t>(t->count) * sizeof(HIR_CP_ENTRY));
}

// Records (folded) or forgets the written channels of destination d.
i32 recordResult(SCM_SHADER_INFO_KRV* sh, const VSDESTINATION_tag& d, bool folded, const V4_tag& values, HIR_CP* temps,
                 HIR_CP* indexed) {
    HIR_CP_ENTRY* x = nullptr;
    if (entryFor(sh, tableOf(d.regKind, temps, indexed), d.arrayIndex, d.regNum, &x) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    // Channels outside the write mask keep what earlier instructions recorded, so x and y written
    // by two instructions end up known together. When not folded, a fresh slot stays invalid and
    // can be handed out again.
    for (u32 c = 0; c < 4; ++c) {
        if (!(d.writeMask & (1u << c)))
            continue;
        if (folded) {
            x->valid = 1;
            x->firstIndex = d.arrayIndex;
            x->regNum = d.regNum;
            x->channelMask = static_cast<u8>(x->channelMask | (1u << c));
            x->value[c] = values.v[c];
        } else {
            x->channelMask = static_cast<u8>(x->channelMask & ~(1u << c));
        }
    }
    if (!folded && x->channelMask == 0)
        x->valid = 0;
    return SCM_OK;
}

void immediateSource(VSSOURCE_tag* s, const V4_tag& values) {
    std::memset(s, 0, sizeof(*s));
    s->regKind = SCM_HK_IMMEDIATE;
    for (u32 c = 0; c < 4; ++c) {
        s->swizzle[c] = c;
        s->imm[c] = values.v[c];
    }
}

u32 majorVersion(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 8) & 0xFFu; }

bool integerModifiers(u32 op) { return op == 158 || (op >= 160 && op <= 171); }
bool noModifiers(u32 op) { return op >= 206 && op <= 214; }

// Folds the modifier of an immediate source into its values.
void applyModifier(u32 op, VSSOURCE_tag* s) {
    // The same modifier changes different bits by opcode: NEG turns 1 into 0xFFFFFFFF for opcode
    // 158 and 0x3F800000 into 0xBF800000 for opcode 128. For 206 to 214 it is dropped and the
    // values stay.
    if (integerModifiers(op))
        scmHandleIntegerHIRSrcModifier(s);
    else if (noModifiers(op))
        s->modifier = SCM_SRCMOD_NONE;
    else
        scmHandleFloatHIRSrcModifier(s);
}

}  // namespace

// Returns SCM_OK whether or not the instruction was folded; only a failed allocation gives an
// error. With both destinations tracked, opcode 206 on 7 and 2 becomes a MOV of 3, with an
// inserted MOV of 1 for the second result.
u32 scmDoHIRConstantFolding(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* I, HIR_CP* temps, HIR_CP* indexed) {
    bool constant = true;
    for (u32 n = 0; n < SCM_HIR_SOURCES && (I->operandMask & SCM_OPMASK_SRC(n)); ++n)
        constant = constant && I->src[n].regKind == SCM_HK_IMMEDIATE;
    const bool two = twoResults(I->opcode);
    // Copied now because the rewrite below clears dst[1] before the second result is handled.
    const VSDESTINATION_tag second = I->dst[1];
    if (!constant) {
        // The old values of the written channels must go, or later reads would be given stale
        // ones.
        forget(I->dst[0], temps, indexed);
        if (two)
            forget(second, temps, indexed);
        return SCM_OK;
    }
    // The evaluation reads immediate values as they are: an immediate that
    // came with a modifier gets it applied first (the values keep their meaning).
    for (u32 n = 0; n < SCM_HIR_SOURCES && (I->operandMask & SCM_OPMASK_SRC(n)); ++n)
        if (I->src[n].modifier == SCM_SRCMOD_NEG || I->src[n].modifier == SCM_SRCMOD_ABS ||
            I->src[n].modifier == SCM_SRCMOD_ABSNEG)
            applyModifier(I->opcode, &I->src[n]);
    V4_tag r0 = {}, r1 = {};
    bool folded = scmHIRCalcConstant(sh, I, &r0, &r1) == 1;
    // The rewrite into one MOV keeps only the first result: a second result
    // going anywhere but a tracked register or nowhere keeps the instruction.
    if (folded && two && tracked(I->dst[0].regKind) && !tracked(second.regKind) && second.regKind != SCM_HK_NULL)
        folded = false;
    if (tracked(I->dst[0].regKind)) {
        // Saturation comes before recording so that the table and the MOV hold the same clamped
        // value: 1.5 is stored as 1.0, and the flag is cleared.
        if (folded)
            scmHandleHIRDstModifier(&I->dst[0], &r0);
        if (recordResult(sh, I->dst[0], folded, r0, temps, indexed) != SCM_OK)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
        if (folded) {
            std::memset(&I->dst[1], 0, sizeof(I->dst[1]));
            I->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
            I->opcode = majorVersion(sh) < 4 ? 1u : 182u;
            immediateSource(&I->src[0], r0);
        }
    }
    if (two && tracked(second.regKind)) {
        VSDESTINATION_tag d = second;
        if (folded)
            scmHandleHIRDstModifier(&d, &r1);
        if (recordResult(sh, d, folded, r1, temps, indexed) != SCM_OK)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
        if (folded) {
            // When the first destination is untracked the original instruction keeps its opcode,
            // and this MOV adds the known second result.
            INSTR_DESCRIPTOR* cursor = I;
            if (scmInsertHirInst_krv(&cursor, sh, nullptr, 0) != SCM_OK)
                return static_cast<u32>(SCM_E_OUTOFMEMORY);
            INSTR_DESCRIPTOR* m = cursor;
            m->shaderType = I->shaderType;
            m->routineIndex = I->routineIndex;
            m->blockIndex = I->blockIndex;
            m->shader = I->shader;
            m->opcode = 182;
            m->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
            immediateSource(&m->src[0], r1);
            m->dst[0] = d;
            std::memset(&m->dst[1], 0, sizeof(m->dst[1]));
        }
    }
    return SCM_OK;
}

namespace {

bool isDeclaration(u32 op) {
    return (op >= 216 && op <= 235) || (op >= 271 && op <= 290) || op == 31 || op == 47 || op == 48 || op == 81 ||
           op == 181 || op == 672;
}

// Past such an instruction a register may hold a value from another path, such as an earlier loop
// pass, which a walk in list order cannot see, so the walk empties both tables here.
bool isFlowControl(u32 op) {
    switch (op) {
    case 25: case 26: case 27: case 29: case 30: case 38: case 39: case 40: case 41: case 42: case 43: case 44:
    case 45: case 96: case 130: case 131: case 132: case 133: case 134: case 135: case 136: case 138: case 146:
    case 149: case 150: case 151: case 159: case 172: case 176: case 190: case 191: case 204: case 248:
        return true;
    default:
        return false;
    }
}

// Sources of these are still replaced by immediates, since the walk tests this after
// propagateSources; the evaluation is skipped and dst[0] forgotten.
bool neverFolded(u32 op) {
    if (op == 139 || op == 140 || op == 173 || op == 174 || op == 189 || (op >= 197 && op <= 202) ||
        (op >= 236 && op <= 240) || (op >= 291 && op <= 317))
        return true;
    switch (op) {
    case 657: case 658: case 670: case 671: case 66: case 67: case 68: case 69: case 70: case 72: case 74: case 76:
    case 77: case 82: case 83: case 93: case 95: case 115:
        return true;
    default:
        return false;
    }
}

// The known value of channel `channel` of index register slot `s`, if any.
bool knownIndex(const VSSOURCE_tag& s, HIR_CP* temps, HIR_CP* indexed, i32* v) {
    // An index uses one channel, the one swizzle[0] names: for 2, bit 0100 of the mask must be
    // set. The value is read as signed, so an index may be negative.
    if (!tracked(s.regKind) || s.swizzle[0] > 3)
        return false;
    HIR_CP_ENTRY* x = findEntry(tableOf(s.regKind, temps, indexed), s.index2, s.regNum);
    if (x == nullptr || !(x->channelMask & (1u << s.swizzle[0])))
        return false;
    *v = static_cast<i32>(x->value[s.swizzle[0]]);
    return true;
}

void resolveIndices(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* I, u32 n, HIR_CP* temps, HIR_CP* indexed) {
    VSSOURCE_tag& s = I->src[n];
    i32 v = 0;
    if ((s.relFlags & SCM_REL_REGNUM) && knownIndex(I->src[SCM_HIR_SLOT_REL_LAST + n], temps, indexed, &v)) {
        // This kind can be relative in both indices, so SCM_REL_RELATIVE is cleared only when
        // neither index is still relative.
        if (s.regKind == SCM_HK_INPUT_CP) {
            s.relFlags &= static_cast<u8>(~SCM_REL_REGNUM);
            if (!(s.relFlags & SCM_REL_FIRST_INDEX))
                s.relFlags &= static_cast<u8>(~SCM_REL_RELATIVE);
            s.regNum += static_cast<u32>(v);
        } else if (!(s.regKind == SCM_HK_INPUT && (majorVersion(sh) == 4 || majorVersion(sh) == 5))) {
            s.relFlags &= static_cast<u8>(~SCM_REL_RELATIVE);
            // Unsigned wraparound makes a negative index subtract: 5 plus 0xFFFFFFFE is 3.
            s.regNum += static_cast<u32>(v);
        }
    }
    if ((s.relFlags & SCM_REL_FIRST_INDEX) && knownIndex(I->src[SCM_HIR_SLOT_REL_FIRST + n], temps, indexed, &v)) {
        if (s.regKind == SCM_HK_INPUT && (sh->versionToken >> 16) == SCM_TYPE_GEOMETRY) {
            s.relFlags &= static_cast<u8>(~SCM_REL_RELATIVE);
            s.index2 += static_cast<u32>(v);
        } else if (s.regKind == SCM_HK_INPUT_CP) {
            s.relFlags &= static_cast<u8>(~SCM_REL_FIRST_INDEX);
            if (!(s.relFlags & SCM_REL_REGNUM))
                s.relFlags &= static_cast<u8>(~SCM_REL_RELATIVE);
            s.index2 += static_cast<u32>(v);
        }
        if (static_cast<i32>(s.regNum) < 0)
            s.regNum = 0;
    }
}

// The modifier is saved across the clearing and folded into values the caller has already
// swizzled: a known 2.0 under NEG becomes 0xC0000000 with no modifier left.
void replaceSource(INSTR_DESCRIPTOR* I, VSSOURCE_tag& s, const u32 values[4]) {
    const u32 modifier = s.modifier;
    std::memset(&s, 0, sizeof(s));
    for (u32 c = 0; c < 4; ++c) {
        s.imm[c] = values[c];
        s.swizzle[c] = c;
    }
    s.modifier = modifier;
    applyModifier(I->opcode, &s);
    s.regKind = SCM_HK_IMMEDIATE;
}

void propagateSources(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* I, HIR_CP* temps, HIR_CP* indexed) {
    const SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    for (u32 n = 0; n < SCM_HIR_SOURCES && (I->operandMask & SCM_OPMASK_SRC(n)); ++n) {
        VSSOURCE_tag& s = I->src[n];
        // Ends the work on the whole instruction: this source and those after it stay as they are,
        // so folding later sees a non-immediate source and forgets the destination.
        if (s.regKind == SCM_HK_INDEXABLE_TEMP && (s.relFlags & SCM_REL_RELATIVE))
            return;
        if (s.relFlags & SCM_REL_RELATIVE)
            resolveIndices(sh, I, n, temps, indexed);
        if (s.relFlags & SCM_REL_RELATIVE)
            continue;
        u32 values[4];
        if (tracked(s.regKind)) {
            HIR_CP_ENTRY* x = findEntry(tableOf(s.regKind, temps, indexed), s.index2, s.regNum);
            // All four swizzled channels must be known, whatever the instruction uses: with only x
            // known, xxxx qualifies and xyzw does not.
            bool all = x != nullptr;
            for (u32 c = 0; c < 4 && all; ++c)
                all = s.swizzle[c] < 4 && (x->channelMask & (1u << s.swizzle[c]));
            if (!all)
                continue;
            for (u32 c = 0; c < 4; ++c)
                values[c] = x->value[s.swizzle[c]];
            replaceSource(I, s, values);
        } else if (s.regKind == SCM_HK_IMMEDIATE_CB) {
            if (cs == nullptr || cs->icbData == nullptr || s.regNum >= cs->icbVec4Count)
                continue;
            bool ok = true;
            for (u32 c = 0; c < 4 && ok; ++c) {
                ok = s.swizzle[c] < 4;
                // The buffer is flat, four values per register: register 3, channel 2 is element
                // 14.
                if (ok)
                    values[c] = cs->icbData[4u * s.regNum + s.swizzle[c]];
            }
            if (ok)
                replaceSource(I, s, values);
        }
    }
}

// Resolves a relative destination; false when its index is a register nothing is known of.
bool resolveDestination(VSDESTINATION_tag& d, const VSSOURCE_tag& index, HIR_CP* temps, HIR_CP* indexed) {
    if (!d.relative)
        return true;
    if (tracked(index.regKind) && findEntry(tableOf(index.regKind, temps, indexed), index.index2, index.regNum) == nullptr)
        return false;
    i32 v = 0;
    if (knownIndex(index, temps, indexed, &v)) {
        // Summed as signed so that a negative result can be seen and becomes 0: 2 plus -5 gives
        // register 0, 2 plus 3 gives 5.
        const i32 sum = static_cast<i32>(d.regNum) + v;
        d.regNum = sum < 0 ? 0u : static_cast<u32>(sum);
        d.relative = 0;
    }
    return true;
}

i32 allocTable(SCM_SHADER_INFO_KRV* sh, HIR_CP* t) {
    void* mem = nullptr;
    t->count = 0;
    t->entries = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_HIR_CP_STEP * sizeof(HIR_CP_ENTRY), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    t->entries = static_cast<HIR_CP_ENTRY*>(mem);
    t->count = SCM_HIR_CP_STEP;
    return SCM_OK;
}

}  // namespace

// Walks from first up to but not including end; a null end means the end of the list. Nothing
// known before first is carried in.
u32 scmHIRConstantPropagationForCodeRange_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* end) {
    HIR_CP temps = {}, indexed = {};
    // The second allocation is tried only after the first succeeded, so temps is the only table
    // that can hold memory on this path.
    if (allocTable(sh, &temps) != SCM_OK || allocTable(sh, &indexed) != SCM_OK) {
        scmFreeCompilerMemory_krv(sh->compilerInfo, temps.entries);
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }
    u32 result = SCM_OK;
    for (INSTR_DESCRIPTOR* I = first; I != nullptr && I != end && result == SCM_OK; I = I->next) {
        const u32 op = I->opcode;
        // The write may hit any element, so every indexable value is dropped; plain temporaries
        // cannot be hit and stay known.
        if (I->dst[0].regKind == SCM_HK_INDEXABLE_TEMP && I->dst[0].relative && (I->operandMask & SCM_OPMASK_DST0)) {
            clearTable(&indexed);
            continue;
        }
        if (isDeclaration(op))
            continue;
        if (isFlowControl(op)) {
            clearTable(&temps);
            clearTable(&indexed);
            continue;
        }
        const bool hasDst = (I->operandMask & SCM_OPMASK_DST0) != 0;
        if (!hasDst && !(I->operandMask & SCM_OPMASK_SRC(0)))
            continue;
        propagateSources(sh, I, &temps, &indexed);
        if (!hasDst)
            continue;
        const VSSOURCE_tag& index = I->src[SCM_HIR_SLOT_REL_DST];
        if (!resolveDestination(I->dst[0], index, &temps, &indexed) ||
            (twoResults(op) && !resolveDestination(I->dst[1], index, &temps, &indexed)))
            continue;
        if (neverFolded(op)) {
            forget(I->dst[0], &temps, &indexed);
            continue;
        }
        // Nothing could be recorded, so the instruction keeps its opcode and gains only immediate
        // sources.
        if (!tracked(I->dst[0].regKind) && !(twoResults(op) && tracked(I->dst[1].regKind)))
            continue;
        result = scmDoHIRConstantFolding(sh, I, &temps, &indexed);
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, temps.entries);
    scmFreeCompilerMemory_krv(sh->compilerInfo, indexed.entries);
    return result;
}

i32 scmHIRConstantPropagation_krv(SCM_SHADER_INFO_KRV* sh) {
    // Major versions up to 3 are left unchanged here; the range function makes no such check
    // itself, and folding picks opcode 1 for its MOV below version 4.
    if (majorVersion(sh) <= 3)
        return SCM_OK;
    return static_cast<i32>(scmHIRConstantPropagationForCodeRange_krv(sh, sh->hirBase, nullptr));
}
