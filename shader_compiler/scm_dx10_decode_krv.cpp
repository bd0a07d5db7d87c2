// DX10/11 token decoding into HIR: the walk over a token program's
// instructions, the extended opcode tokens, the case chains of SWITCH, and
// the operand decoders the HIR decoders use. Every read is bounded by the
// instruction being decoded (decodeEnd) and by the program's length.

#include <cstring>

#include "scm_decode.h"
#include "vog_format.h"

// Indexed by the operand type field, bits 12 to 19 of an operand token; both decoders check the
// type against the table size first. Entry 5 (imm64) and entry 0 (temp) both map to 0, so a
// register kind of 0 does not prove a temp.
const u8 scmConvertDX10TypeToStm[SCM_DX10_OPERAND_TYPES] = {
    0,  1,  41, 42, 37, 0,  10, 3,  43, 44,   // temp, input, output, x#, imm32, imm64, sampler, resource, cb, icb
    18, 45, 9,  46, 48, 47, 0,  64, 65, 66,   // label, primitive id, depth, null, rasterizer, coverage, stream, fb, ft, fp
    67, 68, 69, 70, 71, 72, 73, 74, 75, 76,   // function in/out, cp id, fork/join instance, icp, ocp, patch const, domain, this
    77, 78, 79, 80, 81, 82, 83, 84, 88, 89,   // uav, tgsm, thread ids, coverage in, flat id, gs instance, depth ge/le
};

namespace {

// Raw token types, compared before the table mapping, since a 64-bit immediate shares its mapped
// kind with temps.
const u32 kTypeImmediate32 = 4, kTypeImmediate64 = 5;

i32 refuse(const char* why, u32 at) {
    OS_PRINT(1, "scm: DX10 program refused: %s (token %u)\n", why, at);
    return SCM_E_NOTSUPPORTED;
}

// A decoder returned 0: out of memory, a column not built yet (both already
// marked on the compile), or an instruction that does not decode.
i32 decodeFailed(const SCM_SHADER_INFO_KRV* sh, u32 at) {
    // Decoders report failure only as 0, so the cause is read from the compile status. Out of
    // memory is tested first and wins when both flags are set.
    if (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY)
        return SCM_E_OUTOFMEMORY;
    if (sh->compileStatus & SCM_STATUS_NOT_BUILT)
        return SCM_E_NOTSUPPORTED;
    return refuse("instruction does not decode", at);
}

// Register kinds whose first index is an array, buffer or vertex number.
bool twoDimensional(u32 kind, u32 shaderType, bool source) {
    // The answer matters for a first index that is not relative: true sends it to the array field,
    // false to the register number.
    if (kind == SCM_HK_INDEXABLE_TEMP || kind == SCM_HK_CONSTANT_BUFFER)
        return true;
    if (source && kind == SCM_HK_INTERFACE)
        return true;
    // These kinds carry a vertex or control point number only in the domain, hull and geometry
    // stages; elsewhere a lone index on an input is its register number.
    if (kind == SCM_HK_INPUT || kind == SCM_HK_INPUT_CP || kind == SCM_HK_OUTPUT_CP)
        return shaderType == SCM_TYPE_DOMAIN || shaderType == SCM_TYPE_HULL || shaderType == SCM_TYPE_GEOMETRY;
    return false;
}

// Steps over the extended operand tokens of an operand token; the modifier of
// the first one that carries a type goes to *modifier (when given).
const u32* extendedOperand(SCM_SHADER_INFO_KRV* sh, const u32* cur, u32* modifier) {
    // Bit 31 of the operand token announces an extended token, and each extended token uses the
    // same bit to announce another. The result is the last token consumed, not the one after it,
    // which is the convention of all the decoders here.
    bool more = (*cur & 0x80000000u) != 0;
    bool first = true;
    while (more) {
        cur = scmNextToken_krv(sh, cur);
        if (cur == nullptr)
            return nullptr;
        const u32 e = *cur;
        // Only the first extended token can set the modifier; later ones are just stepped over.
        // Example: 0x41 has type 1 in its low six bits and 0x41 >> 6 = 1, so it means negate.
        // Values outside 1 to 3 leave the caller's initial modifier.
        if (first && modifier != nullptr && (e & 0x3Fu) != 0) {
            switch ((e >> 6) & 0xFFu) {
            case 1: *modifier = SCM_SRCMOD_NEG; break;
            case 2: *modifier = SCM_SRCMOD_ABS; break;
            case 3: *modifier = SCM_SRCMOD_ABSNEG; break;
            default: break;
            }
        }
        first = false;
        more = (e & 0x80000000u) != 0;
    }
    return cur;
}

// One index of an operand. Representation 0: the value; 2: a relative
// register; 3: the value and a relative register. Other forms (64-bit
// values) are refused. The relative register goes into relSlot.
struct IndexResult {
    // Last token consumed, or null when the index could not be read; callers test this before
    // using the other fields.
    const u32* cur;
    u32 value;
    bool relative;
};

// Calls scmDecodeDX10Src_krv for a relative register, and that function calls back here for its
// own indices. The slot number rises with the nesting, and the check against SCM_HIR_SLOTS stops
// it.
IndexResult readIndex(INSTR_DESCRIPTOR* hir, const u32* cur, u32 representation, u32 relSlot) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The cursor starts as null, so every early return below reports failure; it is set only once
    // the whole index has been read.
    IndexResult r = {nullptr, 0, false};
    if (representation == 0 || representation == 3) {
        // In form 3 the constant comes before the token of the relative register, so it must be
        // consumed first. In form 2 there is no constant and the value stays 0.
        cur = scmNextToken_krv(sh, cur);
        if (cur == nullptr)
            return r;
        r.value = *cur;
    }
    if (representation == 2 || representation == 3) {
        if (relSlot >= SCM_HIR_SLOTS)
            return r;   // a relative register inside a relative register: no slot left
        const u32* op = scmNextToken_krv(sh, cur);
        if (op == nullptr)
            return r;
        cur = scmDecodeDX10Src_krv(op, hir, relSlot);
        if (cur == nullptr)
            return r;
        r.relative = true;
    } else if (representation != 0) {
        // Forms 1 and 4 to 7 end here with the null cursor.
        return r;
    }
    r.cur = cur;
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operand decoders.
// ---------------------------------------------------------------------------
const u32* scmDecodeDX10Src_krv(const u32* token, INSTR_DESCRIPTOR* hir, u32 slot) {
    // Slots beyond the plain sources are valid too: they hold the relative registers of other
    // operands.
    if (token == nullptr || hir == nullptr || hir->shader == nullptr || slot >= SCM_HIR_SLOTS)
        return nullptr;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag* s = &hir->src[slot];
    const u32 t = *token;
    const u32 type = (t >> 12) & 0xFFu;
    if (type >= SCM_DX10_OPERAND_TYPES)
        return nullptr;
    // The index code below ORs into relFlags and, for a single index, writes only one of index2
    // and regNum, so all of them must start from 0.
    s->relFlags = 0;
    s->index2 = 0;
    s->modifier = SCM_SRCMOD_NONE;
    s->swapSources = 0;
    s->regNum = 0;
    s->regKind = scmConvertDX10TypeToStm[type];

    const u32 components = t & 3u;
    // A one-component operand reads x in all four positions.
    if (components == 1) {
        for (u32 c = 0; c < 4; ++c)
            s->swizzle[c] = 0;
    } else {
        const u32 mode = (t >> 2) & 3u;
        if (mode == 0) {
            const u32 mask = (t >> 4) & 15u;
            // A mask is turned into a packed swizzle, two bits per component, and unpacked here.
            // An empty mask gives the identity order x, y, z, w.
            const u32 packed = scmWriteMaskToSwizzle_krv(mask);
            for (u32 c = 0; c < 4; ++c)
                s->swizzle[c] = mask == 0 ? c : (packed >> (2 * c)) & 3u;
        } else if (mode == 1) {
            // Two bits per component from bit 4 up. Example: a field of 0x1B gives 3, 2, 1, 0,
            // which is .wzyx.
            for (u32 c = 0; c < 4; ++c)
                s->swizzle[c] = (t >> (4 + 2 * c)) & 3u;
        } else if (mode == 2) {
            for (u32 c = 0; c < 4; ++c)
                s->swizzle[c] = (t >> 4) & 3u;
        } else {
            for (u32 c = 0; c < 4; ++c)
                s->swizzle[c] = c;
        }
    }

    // Extended tokens lie between the operand token and its index tokens, so they must be stepped
    // over before any index is read.
    const u32* cur = extendedOperand(sh, token, &s->modifier);
    if (cur == nullptr)
        return nullptr;

    const u32 dims = (t >> 20) & 3u;
    if (dims == 3)
        return nullptr;   // a third index (register spaces) is beyond the compiler
    const bool twoD = twoDimensional(s->regKind, hir->shaderType, true);
    if (dims >= 1) {
        const u32 r0 = (t >> 22) & 7u;
        // With two indices each gets its own relative slot, so both can be relative at once. A
        // single index counts as the last one.
        const u32 relSlot = dims == 1 ? slot + SCM_HIR_SLOT_REL_LAST : slot + SCM_HIR_SLOT_REL_FIRST;
        IndexResult i0 = readIndex(hir, cur, r0, relSlot);
        if (i0.cur == nullptr)
            return nullptr;
        cur = i0.cur;
        if (i0.relative) {
            // For a single relative index the constant part goes to regNum whatever the register
            // kind; with two indices the first one's constant goes to index2.
            s->relFlags |= SCM_REL_RELATIVE | (dims == 1 ? SCM_REL_REGNUM : SCM_REL_FIRST_INDEX);
            if (dims == 1)
                s->regNum = i0.value;
            else
                s->index2 = i0.value;
        } else if (twoD) {
            // Example: cb1[5] has two indices. The first, 1, lands here in index2, and the second,
            // 5, is stored in regNum below.
            s->index2 = i0.value;
        } else {
            s->regNum = i0.value;
        }
        if (dims >= 2) {
            const u32 r1 = (t >> 25) & 7u;
            IndexResult i1 = readIndex(hir, cur, r1, slot + SCM_HIR_SLOT_REL_LAST);
            if (i1.cur == nullptr)
                return nullptr;
            cur = i1.cur;
            s->regNum = i1.value;
            if (i1.relative)
                s->relFlags |= SCM_REL_RELATIVE | SCM_REL_REGNUM;
        }
    }

    // Immediate values follow any index tokens. Four-component operands have four tokens;
    // otherwise one token is copied to all four places, so any swizzle reads the same value.
    if (type == kTypeImmediate32) {
        if (components == 2) {
            for (u32 c = 0; c < 4; ++c) {
                cur = scmNextToken_krv(sh, cur);
                if (cur == nullptr)
                    return nullptr;
                s->imm[c] = *cur;
            }
        } else {
            cur = scmNextToken_krv(sh, cur);
            if (cur == nullptr)
                return nullptr;
            for (u32 c = 0; c < 4; ++c)
                s->imm[c] = *cur;
        }
    } else if (type == kTypeImmediate64) {
        // Double-precision values: two tokens per double, and the four
        // components of a 64-bit operand are two doubles (one component: one
        // double). Their rows decode but are refused by the double check.
        const u32 words = components == 2 ? 4u : 2u;
        for (u32 w = 0; w < words; ++w) {
            cur = scmNextToken_krv(sh, cur);
            if (cur == nullptr)
                return nullptr;
            s->imm[w] = *cur;
        }
    }
    // Relative registers decoded into the higher slots set no bit of their own here.
    if (slot < SCM_HIR_SOURCES)
        hir->operandMask |= SCM_OPMASK_SRC(slot);
    return cur;
}

// Decodes one destination and, like the source decoder, returns the last token consumed. A
// relative index register is stored as a source in slot SCM_HIR_SLOT_REL_DST of the same
// instruction.
const u32* scmDecodeDX10Dest_krv(const u32* token, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag* dst, u32 control) {
    if (token == nullptr || hir == nullptr || hir->shader == nullptr || dst == nullptr)
        return nullptr;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 t = *token;
    const u32 type = (t >> 12) & 0xFFu;
    if (type >= SCM_DX10_OPERAND_TYPES || type == kTypeImmediate32 || type == kTypeImmediate64)
        return nullptr;   // an immediate is no destination
    dst->regKind = scmConvertDX10TypeToStm[type];
    dst->arrayIndex = 0;
    dst->regNum = 0;
    dst->relative = 0;
    const u32 components = t & 3u;
    const u32 mode = (t >> 2) & 3u;
    // Coverage, depth and one-component destinations have only x, so the mask bits of the token
    // are ignored for them.
    if (dst->regKind == SCM_HK_OUTPUT_COVERAGE || dst->regKind == SCM_HK_DEPTHOUT || components == 1)
        dst->writeMask = 1;
    else if (mode == 0)
        dst->writeMask = (t >> 4) & 15u;
    else if (mode == 2)
        dst->writeMask = 1u << ((t >> 4) & 3u);
    else
        dst->writeMask = 15;

    // A null modifier pointer: extended tokens of a destination are stepped over without being
    // interpreted.
    const u32* cur = extendedOperand(sh, token, nullptr);
    if (cur == nullptr)
        return nullptr;

    const u32 dims = (t >> 20) & 3u;
    if (dims == 3)
        return nullptr;
    const bool twoD = twoDimensional(dst->regKind, hir->shaderType, false);
    if (dims >= 1) {
        IndexResult i0 = readIndex(hir, cur, (t >> 22) & 7u, SCM_HIR_SLOT_REL_DST);
        if (i0.cur == nullptr)
            return nullptr;
        cur = i0.cur;
        if (i0.relative)
            dst->relative = 1;
        // Same placement as for sources. Example: x0[r1.x + 2] puts 0 in arrayIndex, then the
        // second index puts 2 in regNum and sets relative.
        if (i0.relative ? dims >= 2 : twoD)
            dst->arrayIndex = i0.value;
        else
            dst->regNum = i0.value;
        if (dims >= 2) {
            IndexResult i1 = readIndex(hir, cur, (t >> 25) & 7u, SCM_HIR_SLOT_REL_DST);
            if (i1.cur == nullptr)
                return nullptr;
            cur = i1.cur;
            dst->regNum = i1.value;
            if (i1.relative)
                dst->relative = 1;
        }
    }

    dst->resultMod = 0;
    // The bit numbers fit the control field the front end cuts from bit 11 up: bit 2 here is bit
    // 13 of the opcode token.
    if (control & (1u << 2))
        dst->resultMod |= SCM_RESMOD_SATURATE;
    if (control & (1u << 4))
        dst->resultMod |= SCM_RESMOD_PARTIAL;
    if (control & (1u << 3))
        dst->resultMod |= SCM_RESMOD_CENTROID;
    hir->operandMask |= SCM_OPMASK_DST0;
    return cur;
}

// ---------------------------------------------------------------------------
// The front end.
// ---------------------------------------------------------------------------
i32 scmCodeGenHirForDX10_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, const u32* tokens) {
    // Builds a doubly linked list of HIR instructions in program order. Each opcode's dispatch row
    // supplies the decoder that reads its operands; this function handles token lengths, extended
    // opcode tokens and the links between SWITCH and CASE.
    if (shader == nullptr || tokens == nullptr || shader->compileState == nullptr)
        return SCM_E_NOTSUPPORTED;
    const u32 count = shader->tokenCount;
    if (count < 2)
        return refuse("no length token", 0);
    const u32 length = tokens[1];
    // The length includes the two header tokens. It may be shorter than the supplied token count,
    // and from here on it is the bound that applies.
    if (length < 2 || length > count)
        return refuse("program length out of range", 1);
    SCM_COMPILE_STATE_KRV* cs = shader->compileState;
    INSTR_DESCRIPTOR* last = nullptr;

    // Takes an instruction from the free list and links it after the current tail. Null means none
    // could be had, and the list is then unchanged.
    auto append = [&]() -> INSTR_DESCRIPTOR* {
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(shader);
        if (h == nullptr)
            return nullptr;
        h->prev = last;
        if (last != nullptr)
            last->next = h;
        last = h;
        return h;
    };

    // Only the header is present, so the program becomes a single RET and the list is never empty.
    if (length == 2) {
        INSTR_DESCRIPTOR* h = append();
        if (h == nullptr)
            return SCM_E_OUTOFMEMORY;
        h->opcode = SCM_OP_DX10_RET;
        return SCM_OK;
    }

    // Open SWITCH instructions and the last CASE of each.
    INSTR_DESCRIPTOR* switches[SCM_SWITCH_STACK_DEPTH];
    // Keeping the tail of each case chain lets a new CASE be linked without walking the chain.
    INSTR_DESCRIPTOR* lastCase[SCM_SWITCH_STACK_DEPTH];
    u32 switchDepth = 0;

    u32 p = 2;
    while (p < length) {
        const u32 t = tokens[p];
        // HIR opcodes are the token opcodes plus 128. Example: 0x05000036 becomes 0x050000B6,
        // giving op 0xB6 and length 5; the fields above the opcode are unchanged as long as the
        // sum stays within the low 11 bits.
        const u32 v = t + 128u;
        const u32 op = v & 0x7FFu;
        if (op == SCM_OP_DX10_CUSTOMDATA) {
            if (p + 1 >= length)
                return refuse("custom data without its length", p);
            const u32 b = tokens[p + 1];
            // The block length counts its own two leading tokens, hence the minimum of 2.
            // Comparing with length - p avoids the overflow that p + b could have.
            if (b < 2 || b > length - p)
                return refuse("custom data block out of range", p);
            // Custom data of other classes is skipped by its length and adds no instruction.
            if ((v >> 11) == SCM_CUSTOMDATA_ICB) {
                INSTR_DESCRIPTOR* h = append();
                if (h == nullptr)
                    return SCM_E_OUTOFMEMORY;
                h->opcode = op;
                h->customDataClass = SCM_CUSTOMDATA_ICB;
                h->customDataCount = b - 2;
                // The data is not copied: the instruction and the compile state point into the
                // token array, which must stay alive as long as they are used. Example: b = 18
                // gives a count of 16 values and 4 vectors.
                h->customData = b > 2 ? &tokens[p + 2] : nullptr;
                cs->icbData = h->customData;
                cs->icbVec4Count = (b - 2) / 4;
                const DECODE_INSTR_KRV_tag* row = nullptr;
                if (scmGetDX10DecoderEntry_krv(&row, op) != SCM_OK)
                    return refuse("no row for custom data", p);
                int nd = static_cast<int>(row->numDst), ns = static_cast<int>(row->numSrc);
                // The cursor rests on the length token, so the next token after it is the first
                // data value.
                const u32* cursor = &tokens[p + 1];
                shader->decodeEnd = &tokens[p + b];
                const u32 ok = row->pfnHirDecode(ci, &cursor, h, &nd, &ns);
                shader->decodeEnd = nullptr;
                if (ok == 0)
                    return decodeFailed(shader, p);
            }
            p += b;
            continue;
        }

        const u32 len = (v >> 24) & 0x7Fu;
        // A zero length would leave p where it is and the loop would never end.
        if (len == 0)
            return refuse("instruction of length 0", p);
        if (len > length - p)
            return refuse("instruction runs past the program", p);
        INSTR_DESCRIPTOR* h = append();
        if (h == nullptr)
            return SCM_E_OUTOFMEMORY;
        h->opcode = op;
        h->customDataClass = 0;
        h->predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
        h->operandMask = 0;
        h->control = (v >> 11) & 0x1FFFu;
        const DECODE_INSTR_KRV_tag* row = nullptr;
        if (scmGetDX10DecoderEntry_krv(&row, op) != SCM_OK)
            return refuse("opcode without a dispatch row", p);

        // Sets the read limit for this instruction; it is cleared again on every way out, so that
        // it never outlasts the instruction it belongs to.
        shader->decodeEnd = &tokens[p + len];
        const u32* cursor = &tokens[p];
        // The cursor ends on the last opcode token, so the row's decoder finds the first operand
        // by stepping once.
        bool extended = (t & 0x80000000u) != 0;
        while (extended) {
            cursor = scmNextToken_krv(shader, cursor);
            if (cursor == nullptr) {
                shader->decodeEnd = nullptr;
                return refuse("extended opcode token runs past its instruction", p);
            }
            const u32 e = *cursor;
            switch (e & 0x3Fu) {
            case SCM_DX10_EXT_SAMPLE_CONTROLS:
                // Packs three 4-bit texel offsets into bits 0 to 11: u from bits 9 to 12, v from
                // 13 to 16, w from 17 to 20. Bits 6 to 8 pass the mask but are shifted out.
                scmHirTexelOffsets(h) = (e & 0x1FFFC0u) >> 9;
                break;
            case SCM_DX10_EXT_RESOURCE_DIM:
                h->resourceDim = static_cast<u8>((e >> 6) & 0x1Fu);
                h->instFlags |= SCM_HIRF_RESOURCE_DIM;
                if (h->resourceDim > SCM_RESOURCE_DIM_LAST) {
                    shader->decodeEnd = nullptr;
                    return refuse("resource dimension out of range", p);
                }
                break;
            case SCM_DX10_EXT_RETURN_TYPE:
                // Four bits per component from bit 6: x in bits 6 to 9, w in bits 18 to 21.
                for (u32 k = 0; k < 4; ++k)
                    h->returnTypes[k] = static_cast<u8>((e >> (6 + 4 * k)) & 15u);
                break;
            default:
                break;
            }
            extended = (e & 0x80000000u) != 0;
        }
        if (op == SCM_OP_DX10_RESINFO || op == SCM_OP_DX10_SAMPLEINFO)
            h->resinfoReturn = (v >> 11) & 3u;

        // The counts are local copies because the decoder gets their addresses; the shared row
        // stays as it is, and the range check below uses its numDst.
        int nd = static_cast<int>(row->numDst), ns = static_cast<int>(row->numSrc);
        u32 ok = row->pfnHirDecode(ci, &cursor, h, &nd, &ns);
        // Ranges are checked only on operands that decoded; a failed check is reported the same
        // way as a failed decode.
        if (ok != 0)
            ok = scmCheckHirOperandRanges_krv(shader, h, row->numDst);
        shader->decodeEnd = nullptr;
        if (ok == 0)
            return decodeFailed(shader, p);

        if (op == SCM_OP_DX10_SWITCH) {
            if (switchDepth >= SCM_SWITCH_STACK_DEPTH)
                return refuse("SWITCH nested too deeply", p);
            switches[switchDepth] = h;
            lastCase[switchDepth] = nullptr;
            switchDepth++;
        } else if (op == SCM_OP_DX10_ENDSWITCH) {
            if (switchDepth == 0)
                return refuse("ENDSWITCH without SWITCH", p);
            switchDepth--;
        } else if (op == SCM_OP_DX10_CASE) {
            if (switchDepth == 0)
                return refuse("CASE without SWITCH", p);
            // A reference, so that assigning tail updates the innermost open SWITCH's entry.
            // Example: cases A then B give firstCase = A and A's nextCase = B.
            INSTR_DESCRIPTOR*& tail = lastCase[switchDepth - 1];
            if (tail == nullptr)
                switches[switchDepth - 1]->firstCase = h;
            else
                tail->nextCase = h;
            tail = h;
        }
        // Advances by the encoded length, not by where the decoder stopped, so operand tokens it
        // did not read are skipped.
        p += len;
    }
    // A program of comment blocks only is an empty program: one RET, as above.
    if (last == nullptr) {
        INSTR_DESCRIPTOR* h = append();
        if (h == nullptr)
            return SCM_E_OUTOFMEMORY;
        h->opcode = SCM_OP_DX10_RET;
    }
    return SCM_OK;
}
