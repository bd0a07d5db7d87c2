// Token pre-scan: one walk over the token stream estimates the HIR and MIR
// instructions, definitions and usages of the shader and sizes the compile's
// scratch heap. Every read is bounded by the stream's size in tokens; a stream
// whose structure does not hold together is refused before anything is sized.

#include "scm_internal.h"
#include "vog_format.h"

namespace {

u32 popcount4(u32 m) {
    // Higher bits are dropped first, so any value is accepted: 1011 binary gives 3.
    m &= 15u;
    return (m & 1u) + ((m >> 1) & 1u) + ((m >> 2) & 1u) + ((m >> 3) & 1u);
}

bool isFlowCounted(u32 op) {
    if ((op >= 25 && op <= 29) || (op >= 38 && op <= 45) || op == 112 || op == 176 || op == 204)
        return true;
    // One bit per opcode, with bit 0 standing for opcode 130. Opcode 130 is counted, while 136
    // tests bit 6, which is clear. The range check keeps the shift at 61 or less, within the
    // 64-bit constant.
    if (op >= 130 && op < 192)
        return ((0x300000002039013Full >> (op - 130)) & 1u) != 0;
    return false;
}

// The register type is split over two fields: bits 28 to 30 hold its low three bits, bits 11 and
// 12 its high two. Token 0xB0000800 gives 3 | 8 = 11.
u32 dx9RegisterType(u32 token) { return ((token >> 28) & 7u) | (((token >> 11) & 3u) << 3); }

i32 refuse(const char* why, u32 at) {
    OS_PRINT(1, "scm: refused token stream: %s (token %u)\n", why, at);
    return SCM_E_NOTSUPPORTED;
}

const u32 kDx9Def = 81, kDx9DefI = 48, kDx9Dcl = 31, kDx9DefB = 47, kDx9Swz = 104;
const u32 kCustomData = 181;

}  // namespace

// Adds one instruction's table row to the running estimates. Per-channel rows scale with the
// written channels: mirCount 2 with mask 0111 adds 6 MIR instructions, 6 definitions and 12
// usages, while mask 0 adds none of these. The counters are not reset here or by the walks, so a
// second walk over the same shader would add to the first.
void scmCollectShaderInformation(SCM_SHADER_INFO_KRV* shader, const PRE_DECODE_INSTR_KRV_tag* row, u32 writeMask) {
    shader->estHirCount += row->isFlow ? row->hirCount * 4u : row->hirCount;
    shader->estDstCount += row->numDst;
    shader->estSrcCount += row->numSrc;
    u32 k = row->perChannel ? popcount4(writeMask) : 1u;
    shader->estMirCount += row->mirCount * k;
    shader->estDefCount += row->mirCount * k;
    shader->estUseCount += 2u * row->mirCount * k;
    if (isFlowCounted(row->opcode))
        shader->estFlowCount += 1;
    // isFlowCounted() accepts neither of these opcodes, so a label adds 3 to the flow estimate in
    // total. The label count later sizes the routine storage.
    if (row->opcode == 30 || row->opcode == 172) {
        shader->estLabelCount += 1;
        shader->estLabelCount2 += 1;
        shader->estFlowCount += 3;
    }
}

// Returns the write mask from bits 16 to 19. Sets *relative when a vertex shader of version 3.0 or
// later addresses the destination relatively, in which case a further token follows. A token
// without bit 31 is no parameter token and yields mask 0.
u32 scmPreprocessDx9Dest_krv(const u32* token, int* relative, SCM_SHADER_INFO_KRV* shader) {
    *relative = 0;
    u32 t = *token;
    if (!(t & 0x80000000u))
        return 0;
    u32 v = shader->versionToken;
    if ((v >> 16) == SCM_TYPE_VERTEX && (v & 0xFFFFu) >= 0x0300u && (t & (1u << 13)))
        *relative = 1;
    return (t >> 16) & 15u;
}

void scmPreprocessDX9Src_krv(const u32* token, int* relative, SCM_SHADER_INFO_KRV* shader) {
    *relative = 0;
    u32 t = *token;
    if (!(t & 0x80000000u))
        return;
    u32 v = shader->versionToken;
    u32 type = v >> 16;
    // From version 2.0 on, a relative source is followed by a token for its address register.
    // Earlier versions have no such token, so reporting one there would put the walk out of step.
    if ((type == SCM_TYPE_VERTEX || type == SCM_TYPE_PIXEL) && (v & 0xFFFFu) >= 0x0200u && (t & (1u << 13)))
        *relative = 1;
    if (dx9RegisterType(t) == SCM_HK_ADDR_TEXTURE) {
        shader->estMirCount += 4;
        shader->estDefCount += 4;
        shader->estUseCount += 8;
    }
}

// Gives the number of source tokens, not operands. From version 2.0 on it comes from the length
// field: length 3 with one destination token leaves 2. Version 1.x tokens carry no length, so the
// table's count is used, except for three opcodes that take sources just in pixel shader 1.4.
u32 scmGetDx9SourceLength_krv(u32 versionToken, u32 instructionToken, u32 numSrc, u32 consumed) {
    if (instructionToken == kDx9Swz)
        return 0;
    if ((versionToken & 0xFFFFu) > 511u)
        return ((instructionToken >> 24) & 15u) - consumed;   // may wrap: the caller checks it
    u32 op = instructionToken & 0xFFFFu;
    if (op == 66 || op == 64 || op == 113) {
        bool ps14 = (versionToken >> 16) == SCM_TYPE_PIXEL && (versionToken & 0xFFFFu) == 0x0104u;
        return ps14 ? numSrc : 0u;
    }
    return numSrc;
}

// pos never exceeds end, so the bounds are tested as a count against end - pos, which cannot
// overflow the way pos + count could.
i32 scmPreprocessMSTokenDX9(SCM_SHADER_INFO_KRV* shader, const u32* tokens) {
    const u32 end = shader->tokenCount;
    u32 pos = 1;   // after the version token
    for (;;) {
        if (pos >= end)
            return refuse("DX9 stream without end token", pos);
        const u32 t = tokens[pos++];
        const u32 lo = t & 0xFFFFu;
        if (lo == SCM_DX9_END_TOKEN)
            return SCM_OK;
        if (lo == SCM_DX9_COMMENT_TOKEN) {
            u32 n = (t >> 16) & 0x7FFFu;
            if (n > end - pos)
                return refuse("DX9 comment runs past the end", pos - 1);
            pos += n;
            continue;
        }
        if (lo == SCM_DX9_PHASE_TOKEN)
            continue;
        const PRE_DECODE_INSTR_KRV_tag* row = scmGetPreDecoder(lo);
        u32 whole = 0;
        // whole includes the instruction token, which has already been consumed; that is why the
        // check and the skip use whole - 1.
        if (lo == kDx9Def || lo == kDx9DefI)
            whole = 6;
        else if (lo == kDx9Dcl || lo == kDx9DefB)
            whole = 3;
        else if (lo == kDx9Swz)
            whole = 4;
        if (whole != 0) {
            if (whole - 1 > end - pos)
                return refuse("DX9 declaration runs past the end", pos - 1);
            pos += whole - 1;
            scmCollectShaderInformation(shader, row, 0);
            continue;
        }
        u32 mask = 0;
        u32 dstTokens = 0;
        if (row->numDst != 0) {
            if (pos >= end)
                return refuse("DX9 destination runs past the end", pos);
            int rel = 0;
            mask = scmPreprocessDx9Dest_krv(&tokens[pos], &rel, shader);
            dstTokens = rel ? 2u : 1u;
            if (dstTokens > end - pos)
                return refuse("DX9 relative destination runs past the end", pos);
            pos += dstTokens;
            // Relative addressing is charged as one more full-mask copy of the instruction, on top
            // of the regular count at the end of the loop body.
            if (rel)
                scmCollectShaderInformation(shader, row, 15);
        }
        bool predicated = (t & (1u << 28)) != 0;
        if (predicated) {
            if (pos >= end)
                return refuse("DX9 predicate runs past the end", pos);
            pos += 1;
        }
        if (row->numSrc != 0) {
            u32 n = scmGetDx9SourceLength_krv(shader->versionToken, t, row->numSrc, row->numDst + (dstTokens == 2 ? 1u : 0u));
            // The instruction length includes the predicate token skipped above, so one is taken
            // off. Zero is tested first, because the subtraction would wrap.
            if (predicated) {
                if (n == 0 || n > 15u)
                    return refuse("DX9 instruction length too small for its operands", pos);
                n -= 1;
            }
            // Catches a wrapped length: length 0 with one destination token gives 0xFFFFFFFF. A
            // valid count fits the four-bit field.
            if (n > 15u)
                return refuse("DX9 instruction length too small for its operands", pos);
            while (n > 0) {
                if (pos >= end)
                    return refuse("DX9 source runs past the end", pos);
                int rel = 0;
                scmPreprocessDX9Src_krv(&tokens[pos], &rel, shader);
                pos += 1;
                n -= 1;
                // The address token uses up part of this instruction's count as well, so a
                // relative source with n already at 0 would reach into the next instruction.
                if (rel) {
                    if (pos >= end || n == 0)
                        return refuse("DX9 relative source runs past its instruction", pos);
                    pos += 1;
                    n -= 1;
                    scmCollectShaderInformation(shader, row, 15);
                }
            }
        }
        scmCollectShaderInformation(shader, row, row->numDst != 0 ? mask : 0u);
    }
}

i32 scmPreprocessMSTokenDX10(SCM_SHADER_INFO_KRV* shader, const u32* tokens) {
    const u32 count = shader->tokenCount;
    if (count < 2)
        return refuse("DX10 program without length token", 0);
    // The length includes the version and length tokens themselves. From here on pos + remaining
    // equals length, which is at most count, so tokens[pos] is readable while remaining is not
    // zero.
    const u32 length = tokens[1];
    if (length < 2 || length > count)
        return refuse("DX10 program length out of range", 1);
    u32 remaining = length - 2;
    u32 pos = 2;
    while (remaining > 0) {
        const u32 t = tokens[pos];
        // DX10 opcodes are looked up 128 places higher in the table shared with DX9. Custom data
        // is opcode 53 in the stream and becomes 181 here.
        const u32 v = t + 128u;
        const u32 op = v & 0x7FFu;
        if (op == kCustomData) {
            if (remaining < 2)
                return refuse("DX10 custom data without length", pos);
            const u32 b = tokens[pos + 1];
            // The block length includes its two header tokens. Anything smaller is refused, and 0
            // would stop the walk from advancing.
            if (b < 2 || b > remaining)
                return refuse("DX10 custom data block out of range", pos);
            if ((v >> 11) == SCM_CUSTOMDATA_ICB)
                scmCollectShaderInformation(shader, scmGetPreDecoder(kCustomData), 0);
            pos += b;
            remaining -= b;
            continue;
        }
        const u32 len = (v >> 24) & 0x7Fu;
        if (len == 0)
            return refuse("DX10 instruction of length 0", pos);
        if (len > remaining)
            return refuse("DX10 instruction runs past the program", pos);
        const PRE_DECODE_INSTR_KRV_tag* row = scmGetPreDecoder(op);
        u32 mask = 0;
        if (row->numDst != 0) {
            // The destination is the first operand token, after the extended opcode tokens.
            u32 at = pos + 1;
            bool extended = (t & 0x80000000u) != 0;
            // Bit 31 marks another extended token to follow. The bound keeps a chain of them from
            // leading out of the instruction.
            while (extended && at < pos + len) {
                extended = (tokens[at] & 0x80000000u) != 0;
                at++;
            }
            // All four channels is the fallback when no mask can be read. A one-component operand
            // counts one channel, and an operand in mask mode gives its own bits: 0x72 yields mask
            // 7.
            mask = 15;
            if (at < pos + len) {
                const u32 operand = tokens[at];
                if ((operand & 3u) == 1u)
                    mask = 1;
                else if (((operand >> 2) & 3u) == 0)
                    mask = (operand >> 4) & 15u;
            }
        }
        scmCollectShaderInformation(shader, row, mask);
        pos += len;
        remaining -= len;
    }
    return SCM_OK;
}

// Runs the walk that fits the program type, then turns its estimates into one scratch heap size. A
// refused stream returns before scratchSize is touched.
i32 scmPreprocessMSTokenForAllocation(SCM_SHADER_INFO_KRV* shader, const u32* tokens) {
    if (tokens == nullptr || shader->tokenCount == 0)
        return SCM_E_NOTSUPPORTED;
    i32 r = scmIsDx10Program_krv(shader) ? scmPreprocessMSTokenDX10(shader, tokens)
                                         : scmPreprocessMSTokenDX9(shader, tokens);
    if (r != SCM_OK)
        return r;
    // The margins cover both growth and tiny shaders: an estimate of 100 HIR instructions becomes
    // 170, 100 MIR instructions become 220, and 0 still gives 20.
    const float hir = static_cast<float>(shader->estHirCount) * 1.5f + 20.0f;
    const float mir = 2.0f * static_cast<float>(shader->estMirCount) + 20.0f;
    const float defs = static_cast<float>(shader->estDefCount) * 1.5f + 20.0f;
    const float uses = static_cast<float>(shader->estUseCount) * 1.5f + 20.0f;
    // The calls below add up in this field, so it has to start at zero, and the heap can be
    // created only after the last of them.
    shader->scratchSize = 0;
    scmAddScratchBufferSize(shader, scmScratchEstimate_krv(hir), SCM_HIR_INST_SIZE);
    scmAddScratchBufferSize(shader, scmScratchEstimate_krv(mir), SCM_MIR_INST_SIZE);
    scmAddScratchBufferSize(shader, shader->estLabelCount + 5u, SCM_ROUTINE_SIZE);
    scmAddScratchBufferSize(shader, 2u * scmScratchEstimate_krv(defs), SCM_DEFINITION_SIZE);
    scmAddScratchBufferSize(shader, 2u * scmScratchEstimate_krv(uses), SCM_USAGE_SIZE);
    scmAddScratchBufferSize(shader, 2u * scmScratchEstimate_krv(defs), SCM_WEB_SIZE);
    // A fixed reserve of definitions, usages and webs that does not depend on the shader's size.
    scmAddScratchBufferSize(shader, 1024u, SCM_DEFINITION_SIZE);
    scmAddScratchBufferSize(shader, 2048u, SCM_USAGE_SIZE);
    scmAddScratchBufferSize(shader, 1024u, SCM_WEB_SIZE);
    scmAddScratchBufferSize(shader, 1u, SCM_COMPILE_STATE_SIZE);
    if (scmInitScratchBuffer_krv(shader) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    return SCM_OK;
}
