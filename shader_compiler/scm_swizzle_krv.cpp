// Channel selections (write masks, unpacked and packed swizzles, repeats),
// source-modifier merging and the short-immediate ranges of the EU opcodes.

#include "scm_internal.h"

// Converts between the ways of naming channels, a four-bit write mask and a swizzle held packed at
// two bits per field or as four words, and answers questions about MIR operands. The conversions
// depend on their arguments alone. The three modifier entry points share one merge table and
// rewrite the operand in place, while the immediate checks look the opcode up in one width table.
u32 scmWriteMaskToSwizzle_krv(u32 mask) {
    mask &= 15u;
    if (mask == 0)
        return 0;
    u32 packed = 0, field = 0, last = 0;
    for (u32 c = 0; c < 4; ++c) {
        if (mask & (1u << c)) {
            packed |= c << (2 * field);
            last = c;
            field++;
        }
    }
    // Repeating the last enabled channel fills the unused fields: mask 5 gives x, z, z, z, packed
    // as 0xA8.
    for (; field < 4; ++field)
        packed |= last << (2 * field);
    return packed;
}

u32 scmPackedSwizzleToWriteMask_krv(u32 packed) {
    u32 mask = 0;
    for (u32 f = 0; f < 4; ++f)
        mask |= 1u << ((packed >> (2 * f)) & 3u);
    return mask;
}

u32 scmSwizzleToWriteMask_krv(const u32 swizzle[4]) {
    u32 mask = 0;
    for (u32 c = 0; c < 4; ++c)
        mask |= 1u << (swizzle[c] & 3u);
    return mask;
}

// Gives the source channels that are read when only the destination channels in mask are written.
// Swizzle {1, 1, 2, 3} with mask 3 yields 2, because both enabled positions select channel 1.
u32 scmMaskedSwizzleToWriteMask_krv(const u32 swizzle[4], u32 mask) {
    u32 out = 0;
    for (u32 c = 0; c < 4; ++c) {
        if (mask & (1u << c))
            out |= 1u << (swizzle[c] & 3u);
    }
    return out;
}

u32 scmHirSrcNeedsSwizzle_krv(u32 mask, const u32 swizzle[4]) {
    for (u32 c = 0; c < 4; ++c) {
        if ((mask & (1u << c)) && swizzle[c] != c)
            return 1;
    }
    return 0;
}

// Returns the index of the highest enabled channel, so gaps are lost: mask 5 gives 2, which
// scmRepeat2Mask_krv expands to 7. Masks 0 and 1 both give 0.
u32 scmMask2Repeat_krv(u32 mask) {
    mask &= 15u;
    for (u32 c = 3; c > 0; --c) {
        if (mask & (1u << c))
            return c;
    }
    return 0;
}

u32 scmRepeat2Mask_krv(u32 repeat) { return (2u << (repeat & 3u)) - 1u; }

// Merged modifier by old modifier (rows) and the modifier applied on top of
// the register value underneath it (columns: negate, absolute, negated absolute).
static const u8 kMerge[4][3] = {
    {SCM_MIRMOD_NEG, SCM_MIRMOD_ABS, SCM_MIRMOD_NEGABS},
    {SCM_MIRMOD_NONE, SCM_MIRMOD_NEGABS, SCM_MIRMOD_ABS},
    {SCM_MIRMOD_ABS, SCM_MIRMOD_ABS, SCM_MIRMOD_ABS},
    {SCM_MIRMOD_NEGABS, SCM_MIRMOD_NEGABS, SCM_MIRMOD_NEGABS},
};

// Returns the modifier from before the merge. A source above 2 changes nothing and returns 0; an
// old modifier outside the table stays as it is.
static u32 merge(MIR_INST_KRV* inst, u32 source, u32 column) {
    if (source > 2)
        return 0;
    u32 old = inst->src[source].modifier;
    if (old < 4)
        inst->src[source].modifier = kMerge[old][column];
    return old;
}

u32 scmMergeNegateModifier(MIR_INST_KRV* inst, u32 source) { return merge(inst, source, 0); }
u32 scmMergeAbsoluteModifier(MIR_INST_KRV* inst, u32 source) { return merge(inst, source, 1); }
u32 scmMergeNegAbsoluteModifier(MIR_INST_KRV* inst, u32 source) { return merge(inst, source, 2); }

namespace {
struct ImmWidth {
    u32 word;
    u8 width;          // unsigned form
    u8 signedLoses;    // 1: the signed form has one bit less
};
const ImmWidth kWidths[] = {
    {EU_OP_IADD, 10, 1}, {EU_OP_ISUB, 10, 1}, {EU_OP_IADDI, 10, 1}, {EU_OP_ISUBI, 10, 1},
    {EU_OP_IADDC, 10, 1}, {EU_OP_ISUBC, 10, 1}, {EU_OP_IADDCI, 10, 1}, {EU_OP_ISUBCI, 10, 1},
    {EU_OP_IMAX, 10, 1}, {EU_OP_IMIN, 10, 1}, {EU_OP_ICLAMP, 10, 1}, {EU_OP_IMAXI, 10, 1},
    {EU_OP_IMINI, 10, 1}, {EU_OP_ICLAMPI, 10, 1}, {EU_OP_IMUL24, 10, 1}, {EU_OP_IMUL16, 10, 1},
    {EU_OP_IMAC24, 10, 1}, {EU_OP_IMAC16, 10, 1}, {EU_OP_IMUL24I, 10, 1}, {EU_OP_IMUL16I, 10, 1},
    {EU_OP_IMAC24I, 10, 1}, {EU_OP_IMAC16I, 10, 1},
    {EU_OP_NOR, 10, 0}, {EU_OP_AND, 10, 0}, {EU_OP_OR, 10, 0}, {EU_OP_XOR, 10, 0},
    {EU_OP_NORI, 10, 0}, {EU_OP_ANDI, 10, 0}, {EU_OP_ORI, 10, 0}, {EU_OP_XORI, 10, 0},
    {EU_OP_INTP_PROG_LINEARI, 10, 0},
    {EU_OP_ICMP, 13, 1}, {EU_OP_ICMPI, 13, 1},
    {EU_OP_SHL, 16, 1}, {EU_OP_SHR, 16, 1}, {EU_OP_SHLI, 16, 1}, {EU_OP_SHRI, 16, 1},
};
const ImmWidth* findWidth(u32 word) {
    for (const ImmWidth& w : kWidths) {
        if (w.word == word)
            return &w;
    }
    return nullptr;
}
}  // namespace

u32 scmShortImmWidth_krv(u32 opcodeWord) {
    const ImmWidth* w = findWidth(opcodeWord);
    return w != nullptr ? w->width : 0u;
}

// The immediate is taken from the operand's regNum. An opcode without a table entry accepts only
// zero.
u32 scmIsShortImmValueExceedRange_krv(const MIR_INST_KRV* inst, u32 source) {
    if (source > 2)
        return 1;
    u32 value = inst->src[source].regNum;
    const ImmWidth* w = findWidth(inst->opcode);
    if (w == nullptr)
        return value != 0 ? 1u : 0u;
    u32 width = w->width;
    // Signed instructions lose the top bit where the table says so: EU_OP_IADD takes values up to
    // 1023 unsigned but only up to 511 signed.
    if (w->signedLoses && (inst->mirFlags & SCM_MIRF_SIGNED))
        width -= 1;
    return (value >> width) != 0 ? 1u : 0u;
}
