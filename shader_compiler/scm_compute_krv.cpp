// DX11 compute translators: the UAV, raw and structured resource, shared
// memory and thread-group declarations, the atomics with and without a
// returned value, sync, and the move of the thread-group ID out of shared
// memory once the declared regions need its 24 bytes.
//
// An atomic on anything but a UAV or shared memory is refused (there is no
// instruction for it), as are a thread group of no threads or more than
// 1,024, shared memory beyond 32 KiB and regions beyond the 32 the usage
// mask covers.

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_texture.h"

namespace {

// Translates compute declarations, atomics and syncs from HIR descriptors into shader state and
// MIR instructions placed at the cursor. Declarations store dimension, stride, slot and
// shared-memory offset; the atomics read these back to form an address in a temporary, emit the
// operation and, for the two compare forms, link a second instruction behind it. Shared-memory
// offsets are built into the emitted address code as immediates, so the declarations must be
// complete before the first atomic is translated. The shared byte total includes the thread-group
// ID until that is moved into a register.
constexpr u32 kOpUmad = 210;
constexpr u32 kSmRegions = 32;
constexpr u32 kSmLimit = 32768;         // bytes of shared memory
constexpr u32 kThreadGroupIdBytes = 24; // the thread-group ID at the start of shared memory
constexpr u32 kThreadGroupLimit = 1024;
// Rows that need special handling: the two compare forms use a third source, and the other two
// need no address when they work on a UAV.
constexpr u32 kRowCmpStore = 300, kRowAlloc = 306, kRowConsume = 307, kRowCmpExch = 313;
constexpr u32 kStfSync = 1u << 12;

u32 refuse(INSTR_DESCRIPTOR* hir, const char* what, u32 value) { return scmRefuseOperand_krv(hir, what, value); }

// A UAV buffer slot from the count of slots given so far.
void uavSlot(SCM_SHADER_INFO_KRV* sh, u32 u) {
    // A repeated declaration keeps the slot it got first, so numbers already handed out do not
    // shift.
    if (sh->uavDecl[u].binding[0] != SCM_NONE)
        return;
    // Counted before this UAV receives its slot, so with two slots given the next number is 2.
    u32 nr = 0, nu = 0, nm = 0;
    scmResourceCounts_krv(sh, &nr, &nu, &nm);
    sh->uavDecl[u].binding[0] = nu;
}
void resourceSlot(SCM_SHADER_INFO_KRV* sh, u32 t) {
    if (sh->resourceDecl[t].binding[0] == SCM_NONE)
        sh->resourceDecl[t].binding[0] = sh->resourceBindingNext++;
}

u32 uavDeclaration(INSTR_DESCRIPTOR* hir, u32 dim, u32 stride) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 u = hir->dst[0].regNum;
    if (u >= SCM_UAV_DECLS)
        return refuse(hir, "UAV", u);
    sh->uavDecl[u].dimension = static_cast<u8>(dim);
    sh->uavStride[u] = stride;
    uavSlot(sh, u);
    return 1;
}

u32 resourceDeclaration(INSTR_DESCRIPTOR* hir, u32 dim, u32 stride) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 t = hir->dst[0].regNum;
    if (t >= SCM_RESOURCE_DECLS)
        return refuse(hir, "resource", t);
    sh->resourceDecl[t].dimension = static_cast<u8>(dim);
    sh->resourceStride[t] = stride;
    resourceSlot(sh, t);
    return 1;
}

// A shared-memory region of `bytes` at the current total (rounded to 4).
u32 smDeclaration(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 dim, u32 stride,
                  u64 bytes, u32 size) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 g = hir->dst[0].regNum;
    // Besides the table bound, the region number must stay below 32 because smUsedMask has one bit
    // per region.
    if (g >= kSmRegions || sh->smSlots == nullptr || g >= sh->smSlotCapacity)
        return refuse(hir, "shared-memory region", g);
    SCM_SM_SLOT_KRV& r = sh->smSlots[g];
    // A total of 30 puts the next region at 32, so offsets stay whole dwords, as the address code
    // divides them by 4.
    const u64 offset = (static_cast<u64>(scmSmByteTotal(sh)) + 3u) & ~3ull;
    const u64 total = offset + bytes;
    // The sum is 64 bits wide, so a huge region cannot wrap below the limit. The extra 24 bytes
    // are tolerated for now because moving the thread-group ID can give them back.
    if (total > kSmLimit + kThreadGroupIdBytes)
        return refuse(hir, "shared memory (bytes)", static_cast<u32>(total > 0xFFFFFFFFull ? 0xFFFFFFFFull : total));
    // A non-zero dimension marks the region as declared. The slot is filled before the ID move
    // below, which has to lower this region's offset too.
    r.words[0] = dim;
    r.words[1] = stride;
    r.words[2] = size;
    r.words[3] = static_cast<u32>(offset);
    scmSmByteTotal(sh) = static_cast<u32>(total);
    // With a total of 24, a region of 32768 bytes starts at 24 and ends at 32792. Moving the ID
    // brings the total back to exactly 32768.
    if (scmSmByteTotal(sh) >= kSmLimit && !s->threadGroupIdPresent)
        return scmLoadThreadGrpIDToCRF_krv(ci, hir, cursor);
    // Reached with the ID already moved, when the 24 spare bytes no longer exist, or with a total
    // below the limit.
    if (scmSmByteTotal(sh) > kSmLimit)
        return refuse(hir, "shared memory (bytes)", scmSmByteTotal(sh));
    return 1;
}

// The UAV word, run mask, predicate and count of an atomic.
void atomicFields(MIR_INST_KRV* m, bool uav, u32 u, u32 a, u32 code, bool sign) {
    // The low four bits take the UAV number and bit 4 is set beside it. Two address components
    // give a repeat of 1 and a channel mask of 3.
    if (uav) {
        m->mirFlags2 = (m->mirFlags2 & ~0xFFu) | (u & 15u) | 16u;
        m->auxValue = a - 1;
        m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | ((u64)(((1u << a) - 1u) & 15u) << SCM_MIRF_CHAN_SHIFT);
    }
    // Set after the opcode, so the atomic runs under the always-true predicate whatever the opcode
    // setup put there.
    m->pred[0].reg = SCM_PRED_ALWAYS;
    m->pred[0].valid = 1;
    // The operation code has four bits; signedness travels in its own flag, so signed and unsigned
    // variants can be told apart by it as well.
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_REDU_MASK) | ((u64)(code & 15u) << SCM_MIRF_REDU_SHIFT);
    if (sign)
        m->mirFlags |= SCM_MIRF_SIGNED;
    else
        m->mirFlags &= ~SCM_MIRF_SIGNED;
}

struct AtomicCode {
    u32 code;
    bool sign;
};
// Maps an opcode row to its reduction code. The compare rows 300 and 313 give 6 and 9, the same
// codes the workers hand to secondHalf, so the two places must change together. Rows 304 and 307
// share 8, and 305 and 306 share 7.
AtomicCode atomicCode(u32 row) {
    switch (row) {
    case 297: return {3, false};
    case 298: return {4, false};
    case 299: return {5, false};
    case 300: return {6, false};
    case 301: return {0, true};
    case 302: return {2, true};
    case 303: return {1, true};
    case 304: return {8, false};
    case 305: return {7, false};
    case 306: return {7, false};
    case 307: return {8, false};
    case 308: return {0, true};
    case 309: return {3, false};
    case 310: return {4, false};
    case 311: return {5, false};
    case 312: return {6, false};
    case 313: return {9, false};
    case 314: return {2, true};
    case 315: return {1, true};
    case 316: return {11, false};
    default: return {10, false};   // 317
    }
}

// Address components of a UAV for an atomic without result.
u32 atomicUavCount(u32 dim) {
    // The caller turns the count into a write mask, so 2 gives 3 and 3 gives 7.
    if (dim == 3 || dim == 7 || dim == 11 || dim == 13)
        return 2;
    if (dim == 5 || dim == 8)
        return 3;
    return 1;
}

// The dword address of a shared-memory atomic into A.x.
u32 smAtomicAddress(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 g, u32 A) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (g >= kSmRegions || sh->smSlots == nullptr || g >= sh->smSlotCapacity)
        return refuse(hir, "shared-memory region", g);
    const SCM_SM_SLOT_KRV& r = sh->smSlots[g];
    sh->smUsedMask |= 1u << g;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    scmSetTempDestination_krv(&w, A, 1);
    // A structured address is index times stride plus byte offset plus region start, all in
    // dwords. With stride 16, index 3, offset 8 and a region at byte 32 this is 3 * 4 + 2 + 8 =
    // 22.
    if (r.words[0] == SCM_RESDIM_STRUCTURED) {
        const u32 s = r.words[1] / 4;
        w = scmStepDescriptor_krv(hir, 1);
        scmSetTempDestination_krv(&w, A, 1);
        w.src[0] = scmImmSource_krv(s, s, s, s);
        if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
            return 0;
        w = scmStepDescriptor_krv(hir, 3);
        w.opcode = kOpUmad;
        scmSetTempDestination_krv(&w, A, 1);
        w.src[0] = scmTempSource_krv(A, 0, 0, 0, 0);
        w.src[1] = hir->src[0];
        w.src[2] = hir->src[0];
        w.src[1].relFlags = w.src[2].relFlags = 0;
        for (u32 l = 0; l < 4; ++l) {
            // The index comes from the first swizzled component of the address source and the byte
            // offset from the second, each spread over all lanes.
            w.src[1].swizzle[l] = hir->src[0].swizzle[0];
            w.src[2].swizzle[l] = hir->src[0].swizzle[1];
        }
        // The byte offset must become dwords. An immediate is shifted right here, in the component
        // the swizzle selects; other sources pass -2 along instead.
        if (w.src[2].regKind == SCM_HK_IMMEDIATE)
            w.src[2].imm[hir->src[0].swizzle[1] & 3u] >>= 2;
        else
            w.src[2].swapSources = static_cast<u32>(-2);
        if (scmUmadWorker_krv(ci, &w, cursor) == 0)
            return 0;
    } else {
        w.src[0] = hir->src[0];
        w.src[0].relFlags = 0;
        // A raw address is one byte offset, so its first component is spread over the lanes and
        // shifted right by 2: byte 20 becomes dword 5.
        for (u32 l = 1; l < 4; ++l)
            w.src[0].swizzle[l] = w.src[0].swizzle[0];
        w.src[1] = scmImmSource_krv(2, 2, 2, 2);
        if (scm2OP_ALU_krv(ci, &w, EU_OP_SHRI, cursor) == 0)
            return 0;
    }
    w = scmStepDescriptor_krv(hir, 2);
    scmSetTempDestination_krv(&w, A, 1);
    w.src[0] = scmTempSource_krv(A, 0, 0, 0, 0);
    // The region start is added last for both kinds; it is a multiple of 4, and lowering it by 24
    // keeps it so.
    const u32 b = r.words[3] / 4;
    w.src[1] = scmImmSource_krv(b, b, b, b);
    (*cursor)->mirFlags &= ~SCM_MIRF_SIGNED;
    return scmAddIImmWorker_krv(ci, &w, cursor);
}

// The second half of a compare operation, linked behind the atomic.
u32 secondHalf(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, MIR_INST_KRV* atomic,
               u32 opcode, bool uav, u32 code, u32 N) {
    // The flags and groupLeader tie both instructions into one group, so nothing may be emitted
    // between the atomic and this half.
    atomic->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
    // Taken before the worker runs, because the worker moves the cursor on and the fields below
    // belong to the instruction it fills.
    MIR_INST_KRV* x = *cursor;
    atomic->groupLeader = x;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    w.dst[0] = VSDESTINATION_tag{};
    w.dst[0].regKind = SCM_HK_NULL;
    w.dst[0].writeMask = 1;
    w.src[0] = scmTempSource_krv(N, 0, 0, 0, 0);
    w.predSwizzle &= 3u;
    if (scmScalar_ALU_krv(ci, &w, opcode, cursor) == 0)
        return 0;
    if (uav) {
        // Unlike the atomic, this half leaves the UAV number bits at 0 and runs on one channel.
        x->mirFlags2 = (x->mirFlags2 & ~0xFFu) | 16u;
        x->mirFlags = (x->mirFlags & ~SCM_MIRF_CHAN_MASK) | (1ull << SCM_MIRF_CHAN_SHIFT);
    }
    x->mirFlags = (x->mirFlags & ~SCM_MIRF_REDU_MASK) | ((u64)code << SCM_MIRF_REDU_SHIFT);
    x->pred[0].reg = SCM_PRED_ALWAYS;
    x->pred[0].valid = 1;
    // Must match the atomic, whose count therefore has to be set before this function is called.
    x->auxValue = atomic->auxValue;
    return 1;
}

u32 moveSource(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 from, u32 t, u32 mask) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    scmSetTempDestination_krv(&w, t, mask);
    w.src[0] = hir->src[from];
    // The relative-address operand travels with its source, so the temporary holds the resolved
    // value and callers can drop the relative part afterwards.
    w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[from + SCM_HIR_SLOT_REL_LAST];
    return scmMovWorker_krv(ci, &w, cursor);
}

void markUav(SCM_SHADER_INFO_KRV* sh, u32 u, bool atomic) {
    sh->uavSampledMask |= (u8)(1u << (u & 7u));
    // Alloc and consume on a UAV pass false and set only the first mask.
    if (atomic)
        sh->uavAtomicMask |= (u8)(1u << (u & 7u));
}

}  // namespace

// ---------------------------------------------------------------------------
// Declarations.
// ---------------------------------------------------------------------------
u32 scmDX11DclUAVTypedWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    return uavDeclaration(hir, hir->src[0].imm[0], 0);
}
u32 scmDX11DclRawUAVWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    return uavDeclaration(hir, SCM_RESDIM_RAW, 0);
}
u32 scmDX11DclUAVStructWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    return uavDeclaration(hir, SCM_RESDIM_STRUCTURED, hir->src[0].imm[0]);
}
u32 scmDX11DclRawResourceWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    return resourceDeclaration(hir, SCM_RESDIM_RAW, 0);
}
u32 scmDX11DclStructResourceWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    return resourceDeclaration(hir, SCM_RESDIM_STRUCTURED, hir->src[0].imm[0]);
}
u32 scmDX11DclRawSMWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 bytes = hir->src[0].imm[0];
    // A raw region has no stride, and its size word is in bytes; the structured variant stores the
    // element count there.
    return smDeclaration(ci, hir, cursor, SCM_RESDIM_RAW, 0, bytes, bytes);
}
u32 scmDX11DclSMStructWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 stride = hir->src[0].imm[0], count = hir->src[1].imm[0];
    // Multiplied in 64 bits: a stride and count of 65536 each would wrap to 0 in 32 bits and slip
    // under the limit.
    return smDeclaration(ci, hir, cursor, SCM_RESDIM_STRUCTURED, stride, static_cast<u64>(stride) * count, count);
}
u32 scmDX11DclThreadGroupWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    u64 threads = 1;
    for (u32 k = 0; k < 3; ++k) {
        const u32 d = hir->src[k].imm[0];
        if (d == 0)
            return refuse(hir, "thread-group dimension", d);
        threads *= d;
        // Checked after each factor, so the product stays small: 16 by 16 by 4 reaches 1024 and
        // passes, 16 by 16 by 5 gives 1280 and is refused.
        if (threads > kThreadGroupLimit)
            return refuse(hir, "threads in a group", d);
    }
    // Stored only after all three dimensions have passed, so a refused declaration leaves the old
    // size in place.
    for (u32 k = 0; k < 3; ++k)
        sh->threadGroupSize[k] = hir->src[k].imm[0];
    return 1;
}

// The thread-group ID out of shared memory into a temporary: every region
// declared so far moves down by its 24 bytes.
u32 scmLoadThreadGrpIDToCRF_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Called while a region is being declared; dst[0] is that region, and its slot must be filled
    // in already.
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    scmSmByteTotal(sh) -= kThreadGroupIdBytes;
    // A first word of 0 is an undeclared slot, whose offset is left alone.
    for (u32 g = 0; g <= hir->dst[0].regNum && g < sh->smSlotCapacity; ++g)
        if (sh->smSlots[g].words[0] != 0)
            sh->smSlots[g].words[3] -= kThreadGroupIdBytes;
    const u32 t = scmNextTmpRegNo_krv(sh);
    // Keeps a later declaration from moving the ID, and subtracting its bytes, a second time.
    s->threadGroupIdPresent = 1;
    s->threadGroupIdReg = t;
    scmMarkLongLivedTemp_krv(sh, t);
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    // The load must happen for all threads, so the predicate of the declaration is dropped here
    // and in the steps below.
    w.predFlags = 0;
    scmSetTempDestination_krv(&w, t, 7);
    // The temporary first holds the addresses 0, 1 and 2 in x, y and z.
    w.src[0] = scmImmSource_krv(0, 1, 2, 0);
    if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
        return 0;
    for (u32 c = 0; c < 3; ++c) {
        w = scmStepDescriptor_krv(hir, 2);
        w.predFlags = 0;
        // Each read replaces just its own component, so the addresses still needed by the later
        // reads stay intact.
        scmSetTempDestination_krv(&w, t, 1u << c);
        w.src[0] = scmTempSource_krv(t);
        w.src[1] = scmImmSource_krv(0, 0, 0, 0);
        // Remembered before the worker advances the cursor, as the fields below are set on the
        // instruction just emitted.
        MIR_INST_KRV* m = *cursor;
        if (scm2OP_ALU_krv(ci, &w, EU_OP_SM_RD_IND, cursor) == 0)
            return 0;
        m->auxValue = 0;
        m->pred[0].reg = SCM_PRED_ALWAYS;
        m->pred[0].valid = 1;
    }
    // Works on a copy, so the sync flags do not leak into the declaration. The barrier comes after
    // the reads because the bytes that held the ID now belong to the declared regions.
    INSTR_DESCRIPTOR y = *hir;
    y.predFlags = 0;
    scmHirTexelOffsets(&y) = 1;   // threads in the group
    return scmSyncWorker_krv(ci, &y, cursor);
}

u32 scmSyncWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    sh->compileState->stateFlags |= kStfSync;
    INSTR_DESCRIPTOR w = *hir;
    w.predSwizzle &= 3u;
    // Only the values 4 and 8 on their own select the global-memory sync; combinations such as 9
    // take the group sync.
    const u32 flags = scmHirTexelOffsets(hir) & 15u;
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(&w, flags == 4 || flags == 8 ? EU_OP_GM_SYNC : EU_OP_SYNC, cursor);
    m->pred[0].reg = SCM_PRED_ALWAYS;
    m->pred[0].valid = 1;
    return scmInsertMirInst_krv(cursor, sh, nullptr, 0) == SCM_OK ? 1u : 0u;
}

// ---------------------------------------------------------------------------
// Atomics.
// ---------------------------------------------------------------------------
u32 scmAtomicOp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmImmAtomicOp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }

u32 scmAtomicOpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 mask = hir->dst[0].writeMask;
    // The mask is narrowed for the patch because the operand is a single component, and put back
    // afterwards since the worker still gets this descriptor.
    hir->dst[0].writeMask = 1;
    (void)scmMirGenericImmPatch_krv(ci, hir, 1, cursor);
    if (hir->opcode == kRowCmpStore)
        (void)scmMirGenericImmPatch_krv(ci, hir, 2, cursor);
    hir->dst[0].writeMask = mask;
    return 1;
}

u32 scmImmAtomicOpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 mask = hir->dst[0].writeMask;
    const u32 a = scmGetResourceDimension_krv(hir, hir->dst[1].regKind, hir->dst[1].regNum);
    // The address operand is as wide as the resource: two dimensions give mask 3. The value and
    // compare operands below are patched with mask 1.
    hir->dst[0].writeMask = (1u << a) - 1u;
    (void)scmMirGenericImmPatch_krv(ci, hir, 0, cursor);
    hir->dst[0].writeMask = 1;
    (void)scmMirGenericImmPatch_krv(ci, hir, 1, cursor);
    if (hir->opcode == kRowCmpExch)
        (void)scmMirGenericImmPatch_krv(ci, hir, 2, cursor);
    hir->dst[0].writeMask = mask;
    return 1;
}

u32 scmAtomicOpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if ((hir->operandMask & 25u) == 0)
        return 0;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSDESTINATION_tag& d = hir->dst[0];
    const u32 A = scmNextTmpRegNo_krv(sh);
    const bool uav = d.regKind == SCM_HK_UAV;
    u32 a = 0, opcode = 0, second = 0;
    if (uav) {
        if (d.regNum >= SCM_UAV_DECLS)
            return refuse(hir, "UAV", d.regNum);
        a = atomicUavCount(sh->uavDecl[d.regNum].dimension);
        // The address goes into a temporary with one component per dimension.
        if (moveSource(ci, hir, cursor, 0, A, (1u << a) - 1u) == 0)
            return 0;
        markUav(sh, d.regNum, true);
        opcode = EU_OP_GM_REDU_IND;
        second = EU_OP_GM_EX;
    } else if (d.regKind == SCM_HK_TGSM) {
        if (smAtomicAddress(ci, hir, cursor, d.regNum, A) == 0)
            return 0;
        opcode = EU_OP_SM_REDU_IND;
        second = EU_OP_SM_EX;
    } else {
        return refuse(hir, "atomic destination kind", d.regKind);
    }
    const bool cmp = hir->opcode == kRowCmpStore;
    // The third source is moved now because the compare's second half must follow the atomic
    // directly, leaving no room for a move between them.
    const u32 N = cmp ? scmNextTmpRegNo_krv(sh) : SCM_NONE;
    if (cmp && moveSource(ci, hir, cursor, 2, N, 1) == 0)
        return 0;
    INSTR_DESCRIPTOR w = *hir;
    w.src[0] = scmTempSource_krv(A, 0, 0, 0, 0);
    // The relative address was already resolved when A was formed; leaving it would apply it
    // again.
    w.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    if (cmp)
        w.src[2] = scmTempSource_krv(N, 0, 0, 0, 0);
    w.predSwizzle &= 3u;
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(&w, opcode, cursor);
    if (scmSetMirSource_krv(&w, 0, 0, 0, nullptr, cursor, sh) == 0 || scmSetMirSource_krv(&w, 1, 0, 0, nullptr, cursor, sh) == 0)
        return 0;
    const AtomicCode code = atomicCode(hir->opcode);
    // Comes after the opcode and sources are set and before the insertion moves the cursor on.
    atomicFields(m, uav, d.regNum, a, code.code, code.sign);
    if (scmInsertMirInst_krv(cursor, sh, nullptr, 0) != SCM_OK)
        return 0;
    if (cmp)
        return secondHalf(ci, hir, cursor, m, second, uav, 6, N);
    return 1;
}

u32 scmImmAtomicOpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if ((hir->operandMask & 25u) == 0)
        return 0;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // Here dst[0] receives the returned value and dst[1] names the memory, unlike the form without
    // a result.
    const VSDESTINATION_tag& d = hir->dst[1];
    const bool uav = d.regKind == SCM_HK_UAV;
    const bool counter = hir->opcode == kRowAlloc || hir->opcode == kRowConsume;
    const u32 A = scmNextTmpRegNo_krv(sh);
    u32 a = 1, opcode = 0, second = 0;
    if (uav) {
        if (d.regNum >= SCM_UAV_DECLS)
            return refuse(hir, "UAV", d.regNum);
        if (!counter) {
            a = scmGetResourceDimension_krv(hir, SCM_HK_UAV, d.regNum);
            // A dimension of 0 would give an empty write mask and let the repeat, a - 1, wrap
            // around.
            if (a == 0)
                return refuse(hir, "UAV of no dimension", d.regNum);
            if (moveSource(ci, hir, cursor, 0, A, (1u << a) - 1u) == 0)
                return 0;
        }
        markUav(sh, d.regNum, !counter);
        opcode = EU_OP_GM_REDUI_IND;
        second = EU_OP_GM_EX;
    } else if (d.regKind == SCM_HK_TGSM) {
        if (smAtomicAddress(ci, hir, cursor, d.regNum, A) == 0)
            return 0;
        opcode = EU_OP_SM_REDUI_IND;
        second = EU_OP_SM_EX;
    } else {
        return refuse(hir, "atomic destination kind", d.regKind);
    }
    const bool cmp = hir->opcode == kRowCmpExch;
    const u32 N = cmp ? scmNextTmpRegNo_krv(sh) : SCM_NONE;
    if (cmp && moveSource(ci, hir, cursor, 2, N, 1) == 0)
        return 0;
    INSTR_DESCRIPTOR w = *hir;
    // Rebuilds the source bits so that exactly sources 0 and 1 are announced, whatever the row
    // originally carried.
    w.operandMask = (w.operandMask & ~0x38u) | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    VSSOURCE_tag none{};
    none.regKind = SCM_HK_NULL;
    if (counter && uav) {
        // A UAV counter has no address or operand, so both announced sources are null; on shared
        // memory it goes through A like the others.
        w.src[0] = w.src[1] = none;
    } else {
        w.src[0] = scmTempSource_krv(A, 0, 0, 0, 0);
        if (cmp)
            w.src[2] = scmTempSource_krv(N, 0, 0, 0, 0);
    }
    w.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    w.predSwizzle &= 3u;
    MIR_INST_KRV* first = *cursor;
    if (scm2OP_ALU_krv(ci, &w, opcode, cursor) == 0)
        return 0;
    const AtomicCode code = atomicCode(hir->opcode);
    MIR_INST_KRV* last = first;
    // The worker may emit more than one instruction, so the fields go on everything from first up
    // to the new cursor. The last of them is the one the compare's second half is linked to.
    for (MIR_INST_KRV* m = first; m != nullptr && m != *cursor; m = m->next) {
        atomicFields(m, uav, d.regNum, a, code.code, code.sign);
        last = m;
    }
    if (cmp)
        return secondHalf(ci, hir, cursor, last, second, uav, 9, N);
    return 1;
}
