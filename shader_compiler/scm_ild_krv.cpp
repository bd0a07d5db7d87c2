// Shader compiler: the end mark of the input loads (ILD family) and, for
// vertex shaders that load their inputs up front, the promotion of every
// input load to loads at the start of the shader.
//
// The end mark looks at the block's own instructions for an input load (the
// block builder keeps no mark of them). Promotion keeps a load as a copy from
// the input registers whenever its readers cannot all be re-pointed: a reader
// that uses the value other than as source 0 to 2, a load into a register
// that is not the first of its group, and a load of more than one group.
#include <cstring>

#include "scm_dfa.h"
#include "scm_regmap.h"
#include "scm_ssa.h"

namespace {

// Written with register 0 on the ILD that scmAddEndbitForILD_krv inserts when a block holds no
// input load.
constexpr u32 kEndMarkKind = 46u;   // destination kind of the empty end-mark ILD
// As a signed number this is -2, the mark that the input patch puts in emitSlot for a load whose
// register is picked by an index (EU_OP_ILD_IO).
constexpr u32 kSlotByRegister = 0xFFFFFFFEu;

// Tests the 16-bit form of the opcode against one range. EU_OP_ILD_SGV needs a test of its own
// where system-value loads must be left alone, as in the promotion loop.
bool isInputLoad(const MIR_INST_KRV* m) {
    const u32 lo = scmEuOp16(m->opcode);
    return lo >= 0x1100 && lo <= 0x1107;
}

// For vertex shaders the hwVariant and vsPassFlag test is the exact opposite of the one that makes
// the promotion return early, so a vertex shader gets either the end mark or the promotion. Keep
// the two conditions in step.
bool endMarkApplies(SCM_SHADER_INFO_KRV* sh) {
    const u32 type = sh->versionToken >> 16;
    if (type == SCM_TYPE_PIXEL)
        return false;
    if (type == SCM_TYPE_VERTEX &&
        !(sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN &&
          sh->compilerInfo->vsPassFlag == 0))
        return false;
    return sh->compileState != nullptr && sh->compileState->shaderHasIld != 0;
}

// The insertion moves the local cursor onto the new instruction, which is why the cursor and not
// `at` is returned. The caller fills in opcode and operands. Null means the insertion failed.
MIR_INST_KRV* insertBefore(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at) {
    MIR_INST_KRV* cursor = at;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK)
        return nullptr;
    return cursor;
}

}  // namespace

i32 scmAddEndbitForILD_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    if (!endMarkApplies(sh))
        return SCM_OK;
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    if (bb == nullptr || bb->firstMir == nullptr || bb->lastMir == nullptr)
        return SCM_OK;
    MIR_INST_KRV* last = nullptr;
    // Walking backwards makes the first hit the block's last load. The prev links run on into the
    // preceding block, so the walk has to stop at firstMir, after that instruction has been tested
    // too.
    for (MIR_INST_KRV* m = bb->lastMir; m != nullptr; m = m->prev) {
        if (isInputLoad(m)) {
            last = m;
            break;
        }
        if (m == bb->firstMir)
            break;
    }
    if (last != nullptr) {
        last->mirFlags2 |= SCM_MIRF2_ILD_END;
        return SCM_OK;
    }
    // With no load in the block, an ILD that loads nothing goes in front of the first instruction
    // just to carry the mark.
    MIR_INST_KRV* ild = insertBefore(sh, bb->firstMir);
    if (ild == nullptr)
        return SCM_E_OUTOFMEMORY;
    ild->opcode = EU_OP_ILD;
    ild->mirFlags2 |= SCM_MIRF2_ILD_END;
    ild->dstKind = kEndMarkKind;
    ild->dstReg = 0;
    return SCM_OK;
}

i32 scmPromoteILDsToStartOfShader_krv(SCM_SHADER_INFO_KRV* sh) {
    if ((sh->versionToken >> 16) != SCM_TYPE_VERTEX)
        return SCM_OK;
    if (sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN &&
        sh->compilerInfo->vsPassFlag == 0)
        return SCM_OK;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    // The register class is set and the old webs and flow data are released before the analysis
    // runs, because the def, use and web lists read further down must describe this class and the
    // code as it stands now.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeWebsDefsUsesSpace(sh);
    scmFreeRoutineFlowSpace(sh);
    const i32 df = static_cast<i32>(scmDoCrfDataFlowAnalysis_krv(sh));
    if (df < 0)
        return df;
    BASIC_BLOCK* b2 = scmGetBlock_krv(sh, 0, 2);
    MIR_INST_KRV* first = b2 != nullptr ? b2->firstMir : nullptr;
    if (first == nullptr)
        return SCM_OK;
    // The loads at the start, in slot order.
    INPUT_MAPPING_KRV* map = &sh->inputMap;
    // In ranged mode every slot from the first to the last declared one is loaded, gaps included:
    // with slots 1 and 3 declared, lo is 1, hi is 3 and slot 2 is loaded as well. With nothing
    // declared both stay 0 and slot 0 is loaded.
    u32 lo = 0, hi = 0;
    bool ranged = (sh->shaderFlags & 0x40u) != 0;
    if (ranged) {
        u32 slot = 0;
        if (scmGetNextIoDeclared_krv(map, &slot)) {
            lo = slot;
            hi = slot;
            for (u32 next = slot + 1; next < 37 && scmGetNextIoDeclared_krv(map, &next); ++next)
                hi = next;
        }
    }
    // Each load goes directly before the old first instruction, so the loads end up in the order
    // of the calls. An auxValue of 3 means channels 0 to 3, and a slot owns four register numbers:
    // slot 2 starts at SCM_REG_INPUT_BASE + 8. The 4096 is the 0x1000 that the input patch puts in
    // its plain loads.
    auto load = [&](u32 slot) -> bool {
        MIR_INST_KRV* ild = insertBefore(sh, first);
        if (ild == nullptr)
            return false;
        ild->opcode = EU_OP_ILD;
        ild->auxValue = 3;
        ild->dstKind = SCM_MK_R;
        ild->dstReg = SCM_REG_INPUT_BASE + 4 * slot;
        ild->dstIndexReg = 0xFFFF;
        scmSsaPlainSource_krv(&ild->src[0], SCM_MK_V, slot);
        scmSsaPlainSource_krv(&ild->src[1], SCM_MK_IMM, 4096);
        scmSsaPlainSource_krv(&ild->src[2], SCM_MK_IMM, 0);
        ild->emitSlot = slot;
        return true;
    };
    if (ranged) {
        for (u32 slot = lo; slot <= hi; ++slot)
            if (!load(slot))
                return SCM_E_OUTOFMEMORY;
    } else {
        for (u32 slot = 0; slot < 37 && scmGetNextIoUsed_krv(map, &slot); ++slot)
            if (!load(slot))
                return SCM_E_OUTOFMEMORY;
    }
    DEFINITIONS_LIST_KRV* defs = s->defs;
    USES_LIST_KRV* uses = s->uses;
    WEBS_LIST_KRV* webs = s->webs;
    // The walk starts at the old first instruction, so the loads just inserted before it are not
    // visited and cannot be promoted themselves.
    for (MIR_INST_KRV* x = first; x != nullptr;) {
        // Taken before anything else because x may be deleted below.
        MIR_INST_KRV* next = x->next;
        if (!isInputLoad(x) || x->opcode == EU_OP_ILD_SGV) {
            x = next;
            continue;
        }
        const u32 slot = x->emitSlot;
        if (slot == kSlotByRegister) {
            u32 f = 0;
            u32 declared = 0;
            if (scmGetNextIoDeclared_krv(map, &declared))
                f = declared;
            // t receives (index - f) * 4, the channel offset from the first declared slot f: index
            // 5 with f = 3 gives 8. With f = 0 the subtraction is left out and the shift reads the
            // index register directly.
            const u32 t = 4u * (++scmPassTempCounter(s)) - SCM_PASS_TEMP_BIAS;
            MIR_INST_KRV* sub = nullptr;
            if (f != 0 && (sub = insertBefore(sh, x)) == nullptr)
                return SCM_E_OUTOFMEMORY;
            MIR_INST_KRV* shl = insertBefore(sh, x);
            if (shl == nullptr) {
                // Both instructions are inserted before either is filled in, so when the second
                // insertion fails the blank first one has to be taken out again.
                if (sub != nullptr)
                    scmDeleteMirInst_krv(sh, sub->routineIndex, scmGetBlock_krv(sh, sub->routineIndex, sub->blockIndex), sub);
                return SCM_E_OUTOFMEMORY;
            }
            if (sub != nullptr) {
                sub->opcode = EU_OP_ISUBI;
                sub->dstKind = SCM_MK_R;
                sub->dstReg = t;
                sub->dstIndexReg = 0xFFFF;
                scmSsaPlainSource_krv(&sub->src[0], SCM_MK_R, x->src[0].regNum);
                scmSsaPlainSource_krv(&sub->src[1], SCM_MK_IMM, f);
            }
            shl->opcode = EU_OP_SHLI;
            shl->dstKind = SCM_MK_R;
            shl->dstReg = t;
            shl->dstIndexReg = 0xFFFF;
            scmSsaPlainSource_krv(&shl->src[0], SCM_MK_R, f != 0 ? t : x->src[0].regNum);
            scmSsaPlainSource_krv(&shl->src[1], SCM_MK_IMM, 2);
            // The load turns into an indirect register move in place, keeping its destination and
            // auxValue, so its readers need no change.
            x->opcode = EU_OP_FMOV;
            scmSsaPlainSource_krv(&x->src[0], SCM_MK_R_I, t);
            x = next;
            continue;
        }
        // -3 and -4 are the input patch's marks for loads with a vertex index, not slot numbers.
        // The test must follow the one for -2, which lies in the same range.
        if (slot >= 0xFFFFFFFCu) {
            x = next;
            continue;
        }
        const u32 rep = x->auxValue > 3 ? 3 : x->auxValue;
        const u32 inputBase = SCM_REG_INPUT_BASE + 4 * slot;
        bool alone = (x->dstReg & 3u) == 0 && (x->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) == 0 &&
                     x->dstKind == SCM_MK_R;
        u32 channelDefs[4] = {SCM_NONE, SCM_NONE, SCM_NONE, SCM_NONE};
        for (u32 c = 0; c <= rep && alone; ++c) {
            // The definition is looked up per channel. A channel without one has no listed readers
            // and does not stand in the way of deleting the load.
            const u32 d = scmFindDefForInst_krv(sh, scmSsaChannelReg_krv(x->dstReg, c), x, 1);
            channelDefs[c] = d;
            if (d == SCM_NONE || defs == nullptr || d >= defs->count)
                continue;
            const DEFINITION_KRV& def = defs->defs[d];
            // The definition must be the only one in its web. A reader that another definition
            // also reaches would lose that other value if it were pointed at the input register.
            if (def.nextInWeb != SCM_NONE || (webs != nullptr && def.web < webs->count && webs->webs[def.web].firstDef != d))
                alone = false;
            for (u32 u = def.firstUse; alone && uses != nullptr && u != SCM_NONE && u < uses->count;
                 u = uses->uses[u].nextOfDef)
                if (uses->uses[u].source > SCM_USE_SRC2 || uses->uses[u].inst == SCM_PSEUDO_EXIT_INST)
                    alone = false;
        }
        if (!alone) {
            // Turning the load into a copy leaves the destination as it was, so readers that
            // cannot be re-pointed still find the value there.
            x->opcode = EU_OP_FMOV;
            scmSsaPlainSource_krv(&x->src[0], SCM_MK_R, inputBase);
            x = next;
            continue;
        }
        for (u32 c = 0; c <= rep; ++c) {
            const u32 d = channelDefs[c];
            if (d == SCM_NONE || d >= defs->count)
                continue;
            for (u32 u = defs->defs[d].firstUse; u != SCM_NONE && u < uses->count; u = uses->uses[u].nextOfDef) {
                MIR_SRC_REG& src = uses->uses[u].inst->src[uses->uses[u].source];
                // A source already inside the input range has been re-pointed before and is
                // skipped. Otherwise the low two bits keep the channel: a reader of channel 1 of a
                // load from slot 2 now reads SCM_REG_INPUT_BASE + 9.
                if (src.regNum < SCM_REG_INPUT_BASE || src.regNum > SCM_REG_INPUT_END)
                    src.regNum = inputBase + (src.regNum & 3u);
            }
        }
        scmDeleteMirInst_krv(sh, x->routineIndex, scmGetBlock_krv(sh, x->routineIndex, x->blockIndex), x);
        x = next;
    }
    return SCM_OK;
}
