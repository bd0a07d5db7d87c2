// DX9 token decoding into HIR: the walk over a Direct3D 9 token stream, the
// destination, source and predicate decoders, relative-address tokens and
// the co-issued pairs of pixel shaders 1.x. Every read is bounded by the
// stream's size and, from model 2.0 on, by the instruction's length.

#include "scm_decode.h"
#include "scm_regmap.h"
#include "vog_format.h"

namespace {

// Turns a Direct3D 9 token stream into a linked list of HIR instructions. For each opcode token
// the walk allocates an instruction, lets the opcode's table row decode the first part of it, and
// then reads the predicate, the sources and their address registers itself. While an instruction
// is being read, decodeEnd in the shader marks where its tokens stop and the cursor rests on the
// last token consumed. The first failure ends the walk with an error code, leaving the
// instructions linked so far in the list.
const u32 kRelativeBit = 1u << 13;

// The register kind is split in the token: bits 28 to 30 hold its low three bits and bits 11 and
// 12 its high two. With 2 in the first field and 1 in the second the kind is 2 | (1 << 3) = 10.
u32 registerType(u32 token) { return ((token >> 28) & 7u) | (((token >> 11) & 3u) << 3); }

// Predicate registers are moved up to their own number range, so the same base has to be used
// wherever a predicate is named; scmDecodeDx9PredSrc_krv adds it too.
u32 registerNumber(u32 token, u32 kind) {
    u32 n = token & 0x7FFu;
    return kind == SCM_HK_PREDICATE ? SCM_HIR_PREDICATE_BASE + n : n;
}

u32 version(const SCM_SHADER_INFO_KRV* sh) { return sh->versionToken & 0xFFFFu; }
bool isVertex(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 16) == SCM_TYPE_VERTEX; }
bool isPixel(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 16) == SCM_TYPE_PIXEL; }
// From model 2.0 on an instruction token carries its length.
bool hasLength(const SCM_SHADER_INFO_KRV* sh) { return version(sh) > 0x01FFu; }

i32 refuse(const char* why, u32 at) {
    OS_PRINT(1, "scm: DX9 stream refused: %s (token %u)\n", why, at);
    return SCM_E_NOTSUPPORTED;
}

// A row decoder reports failure as a bare 0, so the cause is taken from the status bits it may
// have left in the shader. Out of memory is tested first and keeps its own code; a failure without
// either bit is blamed on the stream and logged.
i32 decodeFailed(const SCM_SHADER_INFO_KRV* sh, const char* why, u32 at) {
    if (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY)
        return SCM_E_OUTOFMEMORY;
    if (sh->compileStatus & SCM_STATUS_NOT_BUILT)
        return SCM_E_NOTSUPPORTED;
    return refuse(why, at);
}

// Compares kind and number of the sources marked in operandMask, since unmarked slots may hold
// stale data. Swizzles are ignored, so a read of a channel that was not written also counts.
bool readsRegister(const INSTR_DESCRIPTOR* h, u32 kind, u32 reg) {
    for (u32 i = 0; i < SCM_HIR_SOURCES; ++i) {
        if ((h->operandMask & SCM_OPMASK_SRC(i)) && h->src[i].regKind == kind && h->src[i].regNum == reg)
            return true;
    }
    return false;
}

// Pixel shader 1.x co-issue: when the co-issued instruction reads what the
// instruction before it writes, the earlier one writes a fresh temporary and
// a MOV after the pair moves it into place. Returns the MOV (the new last
// instruction), the instruction itself when nothing was needed, or null when
// out of memory.
INSTR_DESCRIPTOR* splitCoissuedPair(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* prev, INSTR_DESCRIPTOR* cur) {
    if (prev == nullptr || !(prev->operandMask & SCM_OPMASK_DST0))
        return cur;
    if (!readsRegister(cur, prev->dst[0].regKind, prev->dst[0].regNum))
        return cur;
    // Allocated before anything is changed, so running out of memory leaves the pair as it was.
    INSTR_DESCRIPTOR* mov = scmGetHirInstFromFree_krv(sh);
    if (mov == nullptr)
        return nullptr;
    const u32 t = scmNextTmpRegNo_krv(sh);
    mov->opcode = SCM_OP_DX9_MOV;
    mov->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    // The MOV takes over the old destination, including its write mask, before prev is redirected
    // below. Modifier and shift stay on prev and are cleared here, otherwise they would be applied
    // twice. Example: prev writes r0 and cur reads r0; afterwards prev writes t, cur still sees
    // the old r0, and the MOV copies t to r0.
    mov->dst[0] = prev->dst[0];
    mov->dst[0].resultMod = 0;
    mov->dst[0].shift = 0;
    VSSOURCE_tag* s = &mov->src[0];
    s->regKind = SCM_HK_TEMP;
    s->regNum = t;
    for (u32 c = 0; c < 4; ++c)
        s->swizzle[c] = c;
    s->modifier = SCM_SRCMOD_NONE;
    s->relFlags = 0;
    prev->dst[0].regKind = SCM_HK_TEMP;
    prev->dst[0].regNum = t;
    prev->dst[0].relative = 0;
    mov->prev = cur;
    mov->next = cur->next;
    cur->next = mov;
    return mov;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operand decoders.
// ---------------------------------------------------------------------------
u32 scmDecodeDx9Dest_krv(const u32* token, INSTR_DESCRIPTOR* hir, int* relative) {
    *relative = 0;
    // Fills dst[0] from one destination token and returns 0 if bit 31, the mark of a parameter
    // token, is clear. hir->shader must already be set, because the version decides about the
    // address token.
    const u32 t = *token;
    if (!(t & 0x80000000u))
        return 0;
    VSDESTINATION_tag* d = &hir->dst[0];
    hir->operandMask |= SCM_OPMASK_DST0;
    d->relative = (t & kRelativeBit) ? 1u : 0u;
    d->regKind = registerType(t);
    d->writeMask = (t >> 16) & 15u;
    d->resultMod = (t >> 20) & 15u;
    d->shift = (t >> 24) & 15u;
    d->regNum = registerNumber(t, d->regKind);
    if (d->regKind == SCM_HK_ATTROUT)
        d->resultMod |= SCM_RESMOD_SATURATE;   // colour outputs are always saturated
    const SCM_SHADER_INFO_KRV* sh = hir->shader;
    // Tells the caller that an address register token follows. The relative flag in the
    // destination is set for other versions as well, but there no extra token is announced.
    if ((t & kRelativeBit) && isVertex(sh) && version(sh) >= 0x0300u)
        *relative = 1;
    return 1;
}

// Decodes one source token into the given slot. Slots from SCM_HIR_SOURCES up to SCM_HIR_SLOTS are
// accepted but get no operandMask bit, so they do not count as operands of the instruction.
u32 scmDecodeDx9Src_krv(const u32* token, u32 slot, INSTR_DESCRIPTOR* hir, int* relative) {
    const u32 t = *token;
    if (!(t & 0x80000000u) || slot >= SCM_HIR_SLOTS)
        return 0;
    if (slot < SCM_HIR_SOURCES)
        hir->operandMask |= SCM_OPMASK_SRC(slot);
    VSSOURCE_tag* s = &hir->src[slot];
    s->regKind = registerType(t);
    // Two bits per channel starting at bit 16: a swizzle byte of 0xE4 gives 0, 1, 2, 3, the
    // identity.
    for (u32 c = 0; c < 4; ++c)
        s->swizzle[c] = (t >> (16 + 2 * c)) & 3u;
    s->modifier = (t >> 24) & 15u;
    s->relFlags = (t & kRelativeBit) ? static_cast<u8>(SCM_REL_RELATIVE | SCM_REL_REGNUM) : 0;
    s->regNum = registerNumber(t, s->regKind);
    s->inPlaceMask = 0;
    const SCM_SHADER_INFO_KRV* sh = hir->shader;
    // From 2.0 on the address register has a token of its own. Below that only relFlags records
    // the relative access, and the walk supplies the implied register.
    if ((t & kRelativeBit) && (isVertex(sh) || isPixel(sh)) && version(sh) >= 0x0200u)
        *relative = 1;
    return 1;
}

u32 scmDecodeDx9PredSrc_krv(const u32* token, INSTR_DESCRIPTOR* hir) {
    const u32 t = *token;
    if (!(t & 0x80000000u))
        return 0;
    hir->predFlags |= SCM_HIRPRED_PRESENT;
    hir->predReg = SCM_HIR_PREDICATE_BASE + (t & 0x7FFu);
    hir->predSwizzle = (t >> 16) & 0xFFu;
    // The mask 13 is binary 1101, so modifiers 0 and 2 leave the predicate as it is and all other
    // values negate it. The other branch clears the flag explicitly so that no earlier state
    // survives.
    if (((t >> 24) & 15u) & 13u)
        hir->predFlags |= SCM_HIRPRED_NEGATE;
    else
        hir->predFlags &= static_cast<u16>(~SCM_HIRPRED_NEGATE);
    return 1;
}

// An address is a single component, so the first swizzle field is copied to all four channels.
void scmDecodeDx9RelativeToken_krv(u32 token, VSSOURCE_tag* slot) {
    slot->regKind = registerType(token);
    slot->regNum = registerNumber(token, slot->regKind);
    for (u32 c = 0; c < 4; ++c)
        slot->swizzle[c] = (token >> 16) & 3u;
}

// ---------------------------------------------------------------------------
// The front end.
// ---------------------------------------------------------------------------
i32 scmCodeGenHirForDx9_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, const u32* tokens) {
    if (shader == nullptr || tokens == nullptr)
        return SCM_E_NOTSUPPORTED;
    const u32 count = shader->tokenCount;
    const u32 v = shader->versionToken;
    const bool lengths = hasLength(shader);
    const bool coissuePairs = isPixel(shader) && version(shader) < 0x0200u;
    const bool implicitA0 = isVertex(shader) && version(shader) <= 0x0101u;
    INSTR_DESCRIPTOR* last = nullptr;

    u32 p = 1;   // after the version token
    // Each round handles one token group. At the top p is the index of an unread token, and p <
    // count holds past the first check, so count - p - 1 below cannot wrap.
    for (;;) {
        if (p >= count)
            return refuse("stream without end token", p);
        const u32 t = tokens[p];
        const u32 lo = t & 0xFFFFu;
        if (lo == SCM_DX9_END_TOKEN)
            return SCM_OK;
        if (lo == SCM_DX9_COMMENT_TOKEN) {
            const u32 n = (t >> 16) & 0x7FFFu;
            // With count 20 and p 5 there are 14 tokens left, so a comment of 14 words passes and
            // one of 15 is refused.
            if (n > count - p - 1)
                return refuse("comment runs past the end", p);
            p += 1 + n;
            continue;
        }
        if (lo == SCM_DX9_PHASE_TOKEN) {
            p += 1;
            continue;
        }

        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(shader);
        if (h == nullptr)
            return SCM_E_OUTOFMEMORY;
        // The predecessor is kept because last is about to become h, and the co-issue step at the
        // end needs both halves of the pair.
        INSTR_DESCRIPTOR* prev = last;
        h->prev = last;
        if (last != nullptr)
            last->next = h;
        last = h;
        h->opcode = lo;
        h->operandMask = 0;
        h->control = (t >> 16) & 0xFFu;
        const bool predicated = (t & (1u << 28)) != 0;
        if (predicated)
            h->predFlags |= SCM_HIRPRED_PRESENT;
        if (t & (1u << 30))
            h->instFlags |= SCM_HIRF_COISSUE;

        const DECODE_INSTR_KRV_tag* row = nullptr;
        if (scmGetDecoderEntry_krv(&row, lo) != SCM_OK)
            return refuse("opcode without a dispatch row", p);

        // The tokens the instruction may use: its length from model 2.0 on,
        // else up to the end of the stream.
        u32 instrEnd = count;
        const u32 len = (t >> 24) & 15u;
        if (lengths) {
            if (len > count - p - 1)
                return refuse("instruction runs past the end", p);
            instrEnd = p + 1 + len;
        }
        // Limits the token reads of this instruction. Every exit below resets it to null, so no
        // later read is measured against a finished instruction.
        shader->decodeEnd = tokens + instrEnd;

        // The row decoder starts on the opcode token and must leave the cursor on the last token
        // it used. What it adds in b is counted as consumed together with the row's destinations.
        const u32* cursor = &tokens[p];
        int a = 0, b = 0;
        if (row->pfnHirDecode(ci, &cursor, h, &a, &b) == 0) {
            shader->decodeEnd = nullptr;
            return decodeFailed(shader, "instruction does not decode", p);
        }
        i32 r = SCM_OK;
        // The predicate token stands between the destination and the sources, so it has to be read
        // here, before the source loop.
        if (predicated) {
            const u32* pt = scmNextToken_krv(shader, cursor);
            if (pt == nullptr || scmDecodeDx9PredSrc_krv(pt, h) == 0)
                r = refuse("predicate token missing", p);
            else
                cursor = pt;
        }
        if (r == SCM_OK && row->numSrc != 0) {
            const u32 consumed = row->numDst + static_cast<u32>(b);
            // n is the number of tokens left for sources. It still includes the predicate token,
            // which is why a predicated instruction needs n to be at least 1 and then takes one
            // off.
            u32 n = scmGetDx9SourceLength_krv(v, t, row->numSrc, consumed);
            if (lengths && consumed > len)
                r = refuse("instruction length too small for its operands", p);
            else if (predicated && n == 0)
                r = refuse("instruction length too small for its predicate", p);
            else if (predicated)
                n -= 1;
            // A four-bit length cannot leave more than 15 tokens, so a larger n is refused before
            // it controls the loop.
            if (r == SCM_OK && n > 15u)
                r = refuse("instruction length too small for its operands", p);
            // i counts sources while n counts tokens, and a source with an address token uses two.
            // With n = 3 and a relative first source, the loop reads source, address, source and
            // ends after two rounds.
            for (u32 i = 0; r == SCM_OK && n > 0; ++i) {
                if (i >= SCM_HIR_SOURCES) {
                    r = refuse("more than five sources", p);
                    break;
                }
                const u32* st = scmNextToken_krv(shader, cursor);
                int rel = 0;
                if (st == nullptr || scmDecodeDx9Src_krv(st, i, h, &rel) == 0) {
                    r = refuse("source token missing", p);
                    break;
                }
                cursor = st;
                n -= 1;
                VSSOURCE_tag* slot = &h->src[i + SCM_HIR_SLOT_REL_LAST];
                if (rel) {
                    // n is tested first so that the address token must belong to this
                    // instruction's own count.
                    const u32* rt = n > 0 ? scmNextToken_krv(shader, cursor) : nullptr;
                    if (rt == nullptr) {
                        r = refuse("relative-address token missing", p);
                        break;
                    }
                    scmDecodeDx9RelativeToken_krv(*rt, slot);
                    cursor = rt;
                    n -= 1;
                } else if (h->src[i].relFlags & SCM_REL_RELATIVE) {
                    if (!implicitA0) {
                        // Pixel shaders 1.x have no relative addressing.
                        r = refuse("relative source without its address register", p);
                        break;
                    }
                    // Vertex shaders 1.x have one address register and do not encode it, so the
                    // slot is filled as if a token had named it.
                    slot->regNum = 0;   // a0.x
                    slot->regKind = SCM_HK_ADDR_TEXTURE;
                    for (u32 c = 0; c < 4; ++c)
                        slot->swizzle[c] = 0;
                }
            }
        }
        if (r == SCM_OK && scmCheckHirOperandRanges_krv(shader, h, row->numDst) == 0)
            r = refuse("operand out of range", p);
        shader->decodeEnd = nullptr;
        if (r != SCM_OK)
            return r;

        // Runs after the range check, when both halves are fully decoded. If a MOV was added it
        // becomes the list's tail, so the next instruction is linked behind it.
        if (coissuePairs && (h->instFlags & SCM_HIRF_COISSUE)) {
            INSTR_DESCRIPTOR* tail = splitCoissuedPair(shader, prev, h);
            if (tail == nullptr)
                return SCM_E_OUTOFMEMORY;
            last = tail;
        }
        // The next instruction starts right after the last consumed token. A row decoder that left
        // the cursor elsewhere would put the walk out of step.
        p = static_cast<u32>(cursor - tokens) + 1;
    }
}
