// HIR decoders of the DX10/11 declarations, hull-shader phases, streams and
// class linkage (function bodies, function tables, interfaces). A
// declaration's operand is decoded as destination 0 without control bits;
// its values go to the immediate words of the source slots. Indices and
// counts that select records of the shader object are checked against those
// tables before anything is written.

#include "scm_decode.h"
#include "scm_dispatch_names.gen.h"
#include "vog_format.h"

namespace {

// Turns declaration tokens into fields of an INSTR_DESCRIPTOR and, for some opcodes, into shader
// or compile state that outlives the instruction. A decoder returns 1 on success and 0 to refuse;
// *tokens points at the last token consumed, and the helpers operand and value step it forward
// when they succeed. Order matters across instructions: function bodies come before the tables
// that list them and tables before interfaces, since the running counts serve as bounds. The hull
// phase markers set hsPhase, which decides which output maximum a later output declaration raises.
const u32 kDclOutput = 229, kDclOutputSiv = 231, kDclTemps = 232;
const u32 kDclInputCpCount = 275;
const u32 kGsStreams = 4;   // geometry-shader output streams

// Returns 0 so that a caller can report and refuse in a single return statement.
u32 bad(const char* what, u32 value) {
    OS_PRINT(1, "scm: DX10 declaration refused: %s %u\n", what, value);
    return 0;
}

// The declaration's operand as destination 0.
u32 operand(const u32** tokens, INSTR_DESCRIPTOR* hir) {
    // The generic DX10 decoder passes hir->control as the last argument; here it is 0 because a
    // declaration's control bits hold settings such as a dimension or an interpolation mode, which
    // the decoders below read themselves.
    const u32* cur = scmDecodeDX10Dest_krv(scmNextToken_krv(hir->shader, *tokens), hir, &hir->dst[0], 0);
    if (cur == nullptr)
        return 0;
    *tokens = cur;
    return 1;
}

// The next token of the instruction.
u32 value(const u32** tokens, INSTR_DESCRIPTOR* hir, u32* out) {
    // Steps first and reads second, so repeated calls return consecutive words. When the
    // instruction has no further token, both the cursor and *out keep their old values.
    const u32* cur = scmNextToken_krv(hir->shader, *tokens);
    if (cur == nullptr)
        return 0;
    *out = *cur;
    *tokens = cur;
    return 1;
}

bool isHull(const INSTR_DESCRIPTOR* hir) { return hir->shaderType == SCM_TYPE_HULL; }

// A hull shader's highest output register per phase group.
void raiseHullOutputMax(INSTR_DESCRIPTOR* hir) {
    // Needs dst[0] already decoded. Without a compile state there is nowhere to keep the maximum,
    // and the declaration is still accepted.
    SCM_COMPILE_STATE_KRV* cs = hir->shader->compileState;
    if (cs == nullptr)
        return;
    // Phase 2 is the control-point phase; any other phase value counts towards the second maximum.
    // The result is a register number, not a count: declaring o0, o3, o1 in one phase leaves 3.
    u32& max = cs->hsPhase == 2 ? cs->hsCpOutputMax : cs->hsPcOutputMax;
    if (hir->dst[0].regNum > max)
        max = hir->dst[0].regNum;
}

bool validName(u32 name) {
    // The first range needs no lower test because the name is unsigned; a name between the two
    // ranges is refused.
    return name <= SCM_DX10_NAME_LAST || (name >= SCM_OGL_NAME_FIRST && name <= SCM_OGL_NAME_LAST);
}

}  // namespace

// ---------------------------------------------------------------------------
// Resources, buffers, samplers, inputs and outputs.
// ---------------------------------------------------------------------------
u32 scmDx10DclResourceHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    VSSOURCE_tag* s = &hir->src[0];
    // The control word packs two fields: bits 0-3 are the dimension, bits 5-12 go to imm[2]. A
    // control of 0x83 gives 3 and 4.
    s->imm[0] = hir->control & 15u;
    s->imm[2] = (hir->control >> 5) & 0xFFu;
    if (s->imm[0] > SCM_RESOURCE_DIM_LAST)
        return bad("resource dimension", s->imm[0]);
    // The operand comes before the extra word in the token stream, so the two calls cannot be
    // swapped.
    return operand(tokens, hir) && value(tokens, hir, &s->imm[1]) ? 1u : 0u;
}

u32 scmDx10DclConstantBufferHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    hir->src[0].imm[0] = hir->control & 1u;
    return operand(tokens, hir);
}

u32 scmDx10DclSamplerHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    hir->src[0].imm[0] = hir->control & 15u;
    return operand(tokens, hir);
}

u32 scmDx10DclSgvSivHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    VSSOURCE_tag* s = &hir->src[0];
    s->imm[0] = hir->control & 15u;
    if (s->imm[0] > SCM_DX10_INTERP_LAST)
        return bad("interpolation mode", s->imm[0]);
    if (!operand(tokens, hir) || !value(tokens, hir, &s->imm[1]))
        return 0;
    if (!validName(s->imm[1]))
        return bad("system-value name", s->imm[1]);
    // Inputs and other system-value declarations share this decoder; the opcode test keeps their
    // register numbers out of the output maximum. It runs after operand, which fills
    // dst[0].regNum.
    if (isHull(hir) && hir->opcode == kDclOutputSiv)
        raiseHullOutputMax(hir);
    return 1;
}

u32 scmDx10DclInputOutputHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    hir->src[0].imm[0] = hir->control & 15u;
    if (hir->src[0].imm[0] > SCM_DX10_INTERP_LAST)
        return bad("interpolation mode", hir->src[0].imm[0]);
    if (!operand(tokens, hir))
        return 0;
    // Same rule as for system values: an input declaration also passes through here and must not
    // raise the output maximum.
    if (isHull(hir) && hir->opcode == kDclOutput)
        raiseHullOutputMax(hir);
    return 1;
}

u32 scmDx10DclGsHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    // The value sits in the opcode's own control bits, so the cursor stays where it is.
    hir->src[0].imm[0] = hir->control & 0x3Fu;
    return 1;
}

u32 scmDx10DclMaxTempHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    if (!value(tokens, hir, &hir->src[0].imm[0]))
        return 0;
    // The limit applies to the temporary count alone, as other opcodes use this decoder for a
    // different kind of value. A count equal to the limit is valid, since registers run from 0 to
    // count - 1.
    if (hir->opcode == kDclTemps && hir->src[0].imm[0] > SCM_DX10_TEMP_REGS)
        return bad("temporary count", hir->src[0].imm[0]);
    return 1;
}

u32 scmDx10DclIndexableTempHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    u32 array = 0, count = 0;
    if (!value(tokens, hir, &array) || !value(tokens, hir, &count))
        return 0;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    if (cs == nullptr || cs->xSharpInfo == nullptr)
        return 0;
    // The second test keeps array + xSharpBase from wrapping: with array 3, a base of 0xFFFFFFFE
    // exceeds 0xFFFFFFFC and is refused.
    if (array >= SCM_MAX_LINKAGE_INDEX || cs->xSharpBase > 0xFFFFFFFFu - array)
        return bad("indexable temporary", array);
    if (count > SCM_DX10_TEMP_REGS)
        return bad("indexable temporary size", count);
    // The declaration has no operand token, so the destination is filled by hand. Its regNum
    // carries the element count rather than a register, which is why the later range check lets a
    // declared indexable temporary through.
    VSDESTINATION_tag* d = &hir->dst[0];
    d->regKind = SCM_HK_INDEXABLE_TEMP;
    d->writeMask = 15;
    d->arrayIndex = array;
    d->regNum = count;
    hir->operandMask |= SCM_OPMASK_DST0;
    if (scmAddXSharpInfo_krv(sh) != SCM_OK)
        return 0;
    // The new record is the last one, and the table pointer is read again after the add, so it
    // stays right even if the add moves the table.
    SCM_XSHARP_INFO_KRV* x = &cs->xSharpInfo[cs->xSharpCount - 1];
    x->flags &= ~SCM_XSF_DECLARED;
    // The stored id is the shader's number plus the base, so array 2 with base 10 becomes 12. The
    // range check adds the same base when it looks up an operand's array and takes the largest
    // regCount among matching records.
    x->arrayId = array + cs->xSharpBase;
    x->regCount = count;
    return 1;
}

u32 scmDx10DclIndexRangeHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    if (!operand(tokens, hir) || !value(tokens, hir, &hir->src[0].imm[0]))
        return 0;
    // The range marks the slots regNum .. regNum + count - 1 of an I/O map
    // (whatever the register kind, one of the maps is indexed).
    const u32 first = hir->dst[0].regNum, count = hir->src[0].imm[0];
    // Subtracting instead of adding avoids a wrap with a huge count, and testing first beforehand
    // keeps the subtraction from underflowing. If there were 32 slots, first 30 would admit a
    // count of 2 and refuse 3.
    if (first >= SCM_DX10_IO_REGS || count > SCM_DX10_IO_REGS - first)
        return bad("index range", count);
    return 1;
}

u32 scmDx11DclUAVStructHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    // The word after the operand is the structure stride.
    return operand(tokens, hir) && value(tokens, hir, &hir->src[0].imm[0]) ? 1u : 0u;
}

u32 scmDx11DclStructResourceHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    return operand(tokens, hir) && value(tokens, hir, &hir->src[0].imm[0]) ? 1u : 0u;
}

u32 scmDx11DclRawResourceHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    // A raw buffer has no stride, so nothing follows the operand.
    return operand(tokens, hir);
}

u32 scmDx11DclRawUAVHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    return operand(tokens, hir);
}

u32 scmDx11DclUAVTypedHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    VSSOURCE_tag* s = &hir->src[0];
    s->imm[0] = hir->control & 15u;
    if (s->imm[0] > SCM_RESOURCE_DIM_LAST)
        return bad("UAV dimension", s->imm[0]);
    if (!operand(tokens, hir) || !value(tokens, hir, &s->imm[1]))
        return 0;
    // One 4-bit return type per channel, lowest bits first: 0x5543 gives 3, 4, 5, 5. The whole
    // word also stays in imm[1].
    for (u32 k = 0; k < 4; ++k)
        hir->returnTypes[k] = static_cast<u8>((s->imm[1] >> (4 * k)) & 15u);
    return 1;
}

// ---------------------------------------------------------------------------
// Thread-group shared memory: the slot table grows to hold the declared
// register (in steps of whole grow units).
// ---------------------------------------------------------------------------
static u32 growSharedMemorySlots(INSTR_DESCRIPTOR* hir) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // Callers must have decoded the operand first, as the register number comes from dst[0].
    const u32 reg = hir->dst[0].regNum;
    if (reg < sh->smSlotCapacity)
        return 1;
    // Checked before the rounding below, so a huge register number can neither wrap the arithmetic
    // nor request an enormous table.
    if (reg >= SCM_MAX_LINKAGE_INDEX)
        return bad("shared-memory register", reg);
    // Rounds up to the unit that contains reg. With a unit of 16, register 15 needs 16 slots and
    // register 16 needs 32.
    const u32 want = (reg / SCM_SM_SLOT_GROW + 1) * SCM_SM_SLOT_GROW;
    // The allocator takes the number of slots to add, not the new total. The difference is
    // positive because want exceeds reg and reg is at least the capacity. Pointers into smSlots
    // must not be held across this call.
    if (scmReallocateCompilerMemory_krv(sh->compilerInfo, reinterpret_cast<void**>(&sh->smSlots), &sh->smSlotCapacity,
                                        want - sh->smSlotCapacity, sizeof(SCM_SM_SLOT_KRV)) != SCM_OK)
        return 0;
    return 1;
}

u32 scmDx11DclRawSMHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    if (!operand(tokens, hir) || !value(tokens, hir, &hir->src[0].imm[0]))
        return 0;
    // The later range check compares shared-memory registers with smSlotCapacity, so this growth
    // is what makes the declared register acceptable.
    return growSharedMemorySlots(hir);
}

u32 scmDx11DclSMStructHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    // The two words after the operand go to imm[0] of separate source slots, in token order.
    if (!operand(tokens, hir) || !value(tokens, hir, &hir->src[0].imm[0]) || !value(tokens, hir, &hir->src[1].imm[0]))
        return 0;
    return growSharedMemorySlots(hir);
}

// ---------------------------------------------------------------------------
// Compute, geometry and tessellation parameters.
// ---------------------------------------------------------------------------
u32 scmDX11DclThreadGroupHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    // The three thread-group dimensions, x, y and z, land in imm[0] of sources 0, 1 and 2.
    for (u32 k = 0; k < 3; ++k) {
        if (!value(tokens, hir, &hir->src[k].imm[0]))
            return 0;
    }
    return 1;
}

u32 scmDx11DclGsInstanceHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    // Goes straight to the shader object instead of a source slot, and a failed read leaves the
    // earlier count in place.
    return value(tokens, hir, &hir->shader->gsInstanceCount);
}

u32 scmDx11DclCPCountHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    const u32 count = hir->control & 0x3Fu;
    hir->src[0].imm[0] = count;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // hsInfo packs both control-point counts: input in bits 0-5, output in bits 6-11. Clearing the
    // field first makes a repeated declaration replace the old count without touching the other
    // one. Input 3 and output 4 give 3 + 256 = 259.
    if (hir->opcode == kDclInputCpCount)
        sh->hsInfo = (sh->hsInfo & ~0x3Fu) | count;
    else
        sh->hsInfo = (sh->hsInfo & ~(0x3Fu << 6)) | (count << 6);
    return 1;
}

u32 scmDx11DclTessDomainHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    // Domain, partitioning and output primitive come from the control bits, so these three
    // decoders leave the cursor alone.
    hir->src[0].imm[0] = hir->control & 3u;
    return 1;
}

u32 scmDx11DclTessPartitionHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    hir->src[0].imm[0] = hir->control & 7u;
    return 1;
}

u32 scmDx11DclTessOutPrimHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    hir->src[0].imm[0] = hir->control & 7u;
    return 1;
}

u32 scmDx11DclMaxTessFactorHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    // The factor is kept as its raw 32-bit pattern, with no conversion to a number here.
    return value(tokens, hir, &hir->src[0].imm[0]);
}

u32 scmDx11ForkInstanceCountHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    SCM_COMPILE_STATE_KRV* cs = hir->shader->compileState;
    // The compile state is tested first, so a refusal for its absence consumes no token.
    if (cs == nullptr || !value(tokens, hir, &hir->src[0].imm[0]))
        return 0;
    // Copied to the compile state so that it outlasts this instruction. The fork phase marker
    // clears it, so the count has to follow its marker to survive.
    cs->forkInstanceCount = hir->src[0].imm[0];
    return 1;
}

u32 scmDx11JoinInstanceCountHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    SCM_COMPILE_STATE_KRV* cs = hir->shader->compileState;
    if (cs == nullptr || !value(tokens, hir, &hir->src[0].imm[0]))
        return 0;
    // Same dependency as the fork count: the join phase marker clears this value.
    cs->joinInstanceCount = hir->src[0].imm[0];
    return 1;
}

// Hull-shader phase markers: consume nothing, set the phase being decoded.
u32 scmDx11HsDclPhase_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    SCM_COMPILE_STATE_KRV* cs = hir->shader->compileState;
    if (cs == nullptr)
        return 0;
    // Phase values: 1 declarations, 2 control point, 3 fork, 4 join. Starting the declarations
    // also drops instance counts left from before.
    cs->hsPhase = 1;
    cs->forkInstanceCount = 0;
    cs->joinInstanceCount = 0;
    return 1;
}

u32 scmDx11HsCpPhase_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    SCM_COMPILE_STATE_KRV* cs = hir->shader->compileState;
    if (cs == nullptr)
        return 0;
    // This is the value raiseHullOutputMax tests to select the control-point maximum.
    cs->hsPhase = 2;
    return 1;
}

u32 scmDx11HsForkPhase_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    SCM_COMPILE_STATE_KRV* cs = hir->shader->compileState;
    if (cs == nullptr)
        return 0;
    cs->hsPhase = 3;
    // A shader may hold several fork phases; the reset keeps one phase's instance count from
    // carrying over to the next.
    cs->forkInstanceCount = 0;
    return 1;
}

u32 scmDx11HsJoinPhase_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)tokens; (void)a; (void)b;
    SCM_COMPILE_STATE_KRV* cs = hir->shader->compileState;
    if (cs == nullptr)
        return 0;
    cs->hsPhase = 4;
    cs->joinInstanceCount = 0;
    // The join phase also restarts the per-phase output count, which the fork marker leaves alone.
    cs->hsPhaseOutputCount = 0;
    return 1;
}

// EMIT_STREAM and DCL_STREAM: the stream operand token and its index; source
// 0 becomes an immediate holding the stream index.
u32 scmDx11EmitStreamHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    u32 op = 0, index = 0;
    // The operand token is read just to step over it; the stream number comes from the word after
    // it.
    if (!value(tokens, hir, &op) || !value(tokens, hir, &index))
        return 0;
    if (index >= kGsStreams)
        return bad("stream", index);
    // No source decoder runs here, so the slot's fields are set by hand. Clearing relFlags matters
    // because the range check follows those flags into the relative-address slots.
    VSSOURCE_tag* s = &hir->src[0];
    s->regKind = SCM_HK_IMMEDIATE;
    s->modifier = SCM_SRCMOD_NONE;
    s->relFlags = 0;
    s->index2 = 0;
    s->imm[0] = index;
    hir->operandMask |= SCM_OPMASK_SRC(0);
    return 1;
}

u32 scmDx11DclStreamHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    return scmDx11EmitStreamHir_krv(ci, tokens, hir, a, b);
}

// ---------------------------------------------------------------------------
// Class linkage.
// ---------------------------------------------------------------------------
u32 scmDx11FCallHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    // This word precedes the operand and is kept in source 0, the same slot the operand is then
    // decoded into.
    if (!value(tokens, hir, &hir->src[0].imm[0]))
        return 0;
    const u32* cur = scmDecodeDX10Src_krv(scmNextToken_krv(hir->shader, *tokens), hir, 0);
    if (cur == nullptr)
        return 0;
    *tokens = cur;
    return 1;
}

u32 scmDx11DclFuncBodyHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    u32 index = 0;
    if (!value(tokens, hir, &index))
        return 0;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (index >= SCM_MAX_LINKAGE_INDEX)
        return bad("function body", index);
    if (scmAllocFunctionBody_krv(sh, index) == 0)
        return 0;
    // The count is the highest declared index plus one, not the number of declarations: declaring
    // body 5 first makes it 6. It does not shrink when a lower index follows.
    if (index + 1 > sh->funcBodyCount)
        sh->funcBodyCount = index + 1;
    return 1;
}

u32 scmDx11DclFuncTableHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    u32 index = 0, bodies = 0;
    if (!value(tokens, hir, &index) || !value(tokens, hir, &bodies))
        return 0;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (index >= SCM_MAX_LINKAGE_INDEX)
        return bad("function table", index);
    // Every listed body must be declared (its record exists) and lie in the instruction.
    const u32* cur = *tokens;
    // Stays SCM_NONE for an empty list, which then marks the table as having no first body.
    u32 first = SCM_NONE;
    // First pass over the list, on a copy of the cursor: a bad entry refuses the table before any
    // record is allocated or linked.
    for (u32 k = 0; k < bodies; ++k) {
        u32 body = 0;
        if (!value(&cur, hir, &body))
            return 0;
        // The count tells which bodies have been declared so far, the capacity which records exist
        // to be indexed.
        if (body >= sh->funcBodyCount || body >= sh->funcBodyCapacity)
            return bad("function table body", body);
        if (k == 0)
            first = body;
    }
    if (scmAllocFunctionTableEntry_krv(sh, index) == 0)
        return 0;
    if (index + 1 > sh->funcTableCount)
        sh->funcTableCount = index + 1;
    SCM_FUNC_TABLE_KRV* table = &sh->funcTables[index];
    table->bodyCount = bodies;
    table->firstBody = first;
    // Second pass: chains the bodies through nextBody. *tokens still points at the count word, so
    // entry k is at [1 + k]. The list 4, 7, 2 gives firstBody 4, then 4 to 7 and 7 to 2. With no
    // bodies the loop does not run, so SCM_NONE is not used as an index.
    u32 prev = first;
    for (u32 k = 1; k < bodies; ++k) {
        const u32 body = (*tokens)[1 + k];
        sh->funcBodies[prev].nextBody = body;
        prev = body;
    }
    *tokens = cur;
    return 1;
}

u32 scmDx11DclInterfaceHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci; (void)a; (void)b;
    u32 index = 0, sites = 0, sizes = 0;
    if (!value(tokens, hir, &index) || !value(tokens, hir, &sites) || !value(tokens, hir, &sizes))
        return 0;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // Two of the words are packed. A sizes word of 0x00020003 means 3 function tables and an array
    // of 2 interfaces.
    const u32 callSites = sites & 0xFFFFu;
    const u32 tables = sizes & 0xFFFFu;
    const u32 arraySize = sizes >> 16;
    // index + arraySize and the running counts stay far below 2^32.
    if (index >= SCM_MAX_LINKAGE_INDEX || arraySize > SCM_MAX_LINKAGE_INDEX - index)
        return bad("interface", index);
    if (sh->interfaceCount > SCM_MAX_LINKAGE_INDEX - arraySize)
        return bad("interface count", sh->interfaceCount + arraySize);
    // slotBase is stored in 16 bits, so the total number of call slots must fit there. The product
    // is taken in 64 bits so that adding the running total cannot wrap past the test.
    if (sh->callSlotCount + static_cast<u64>(callSites) * arraySize > 0xFFFFu)
        return bad("interface call sites", callSites);
    const u32* cur = *tokens;
    // As with function tables, the list is checked on a copy of the cursor before anything is
    // allocated or linked.
    for (u32 k = 0; k < tables; ++k) {
        u32 table = 0;
        if (!value(&cur, hir, &table))
            return 0;
        if (table >= sh->funcTableCount || table >= sh->funcTableCapacity)
            return bad("interface function table", table);
    }
    // Room for records index .. index + arraySize - 1 and for the count.
    u32 need = index + arraySize;
    // The count grows by arraySize whatever the index is, so it can pass the last record written.
    // With index 1, arraySize 2 and 4 interfaces counted, the records need 3 entries but the count
    // needs 6.
    if (sh->interfaceCount + arraySize > need)
        need = sh->interfaceCount + arraySize;
    // The allocator takes the last index, not a size; the test for 0 keeps need - 1 from wrapping.
    if (need > 0 && scmAllocInterfacesTableEntry_krv(sh, need - 1) == 0)
        return 0;
    const u32 firstTable = tables > 0 ? (*tokens)[1] : SCM_NONE;
    // An array size of 0 creates no records, yet the listed tables are still chained below.
    if (arraySize >= 1) {
        sh->interfaceCount += arraySize;
        // The array elements share one table list but get their own call-slot ranges. With 3 call
        // sites, 2 elements and 10 slots in use, the bases are 10 and 13 and the total ends at 16.
        for (u32 k = 0; k < arraySize; ++k) {
            SCM_INTERFACE_KRV* r = &sh->interfaces[index + k];
            r->dynamicIndexed = hir->control & 1u;
            r->firstOfArray = k == 0 ? 1u : 0u;
            r->tableCount = tables;
            r->callSites = static_cast<u16>(callSites);
            r->slotBase = static_cast<u16>(sh->callSlotCount);
            r->firstTable = firstTable;
            sh->callSlotCount += callSites;
        }
    }
    // Chains the function tables through nextTable in list order, starting at the second entry
    // because the first has no predecessor.
    u32 prev = firstTable;
    for (u32 k = 1; k < tables; ++k) {
        const u32 table = (*tokens)[1 + k];
        sh->funcTables[prev].nextTable = table;
        prev = table;
    }
    *tokens = cur;
    return 1;
}
