// The shader-input patch: every source that names an input (attributes,
// interpolated pixel inputs, control points, patch constants, system values)
// is loaded into a fresh temporary by input-load or interpolation
// instructions, and the slot then reads that temporary. Also the
// thread-group id of compute shaders.

#include "scm_dispatch.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_outputs.h"
#include "scm_regmap.h"
#include "vog_format.h"

namespace {

constexpr u32 kUsagePosition = 0, kUsagePrimId = 26, kUsageFace = 29, kUsageRhw = 32, kUsageDepthIn = 36;
// position() interpolates w and z from these two slots, and constant() therefore passes over them
// when it looks for a free slot.
constexpr u32 kSlotRhw = 32, kSlotDepth = 33;
constexpr u32 kP7 = 6144;
constexpr u32 kDx9Mov = 1, kDx9Add = 2, kDx9Mad = 4, kDx9Rcp = 6;
constexpr u32 kFloatOne = 0x3F800000u;
constexpr u32 kIndexPlaceholder = 0x8C8BFFFEu;
constexpr u32 kDx9InputRegisters = 10;   // v0-v9 of a pixel shader 3.0

// Operands of a kind not listed here pass through scmMirInputPatch_krv untouched, apart from the
// texture-coordinate registers of early pixel shaders, which are tested there.
bool isInputKind(u32 k) {
    switch (k) {
    case SCM_HK_INPUT: case SCM_HK_MISCTYPE: case 21: case 39: case SCM_HK_INPUT_CP: case SCM_HK_OUTPUT_CP:
    case SCM_HK_INPUT_PATCH_CONST: case SCM_HK_INPUT_COVERAGE: case SCM_HK_INPUT_PRIMITIVE_ID:
    case SCM_HK_DOMAIN_POINT: case SCM_HK_THREAD_ID: case SCM_HK_THREAD_GROUP_ID: case SCM_HK_THREAD_ID_IN_GROUP:
    case SCM_HK_THREAD_ID_FLAT: case SCM_HK_GS_INSTANCE_ID:
        return true;
    default:
        return false;
    }
}

// These kinds are loaded through systemValue(). SCM_HK_THREAD_GROUP_ID is listed, but other()
// deals with it before it asks.
bool isSystemKind(u32 k) {
    return k == SCM_HK_INPUT_PRIMITIVE_ID || k == SCM_HK_DOMAIN_POINT || k == SCM_HK_THREAD_ID ||
           k == SCM_HK_THREAD_GROUP_ID || k == SCM_HK_THREAD_ID_IN_GROUP || k == SCM_HK_THREAD_ID_FLAT ||
           k == SCM_HK_GS_INSTANCE_ID;
}

// Last channel of a slot that is declared or used (0 when none).
u32 lastChannel(const INPUT_MAPPING_KRV* map, u32 s) {
    // Loads run from channel x up to this one, so a slot with x and z declared gives 2 and y is
    // loaded along with them. A result of 0 does not tell "x alone" from "nothing".
    u32 last = 0;
    for (u32 c = 0; c < 4; ++c)
        if (map->entry[s][c].flags & (SCM_IOF_DECLARED | SCM_IOF_USED))
            last = c;
    return last;
}

// State for patching one source operand; the pointers are borrowed from the caller. The workers
// emit at *cursor and move it on, so code that must adjust an emitted instruction saves *cursor
// before the call and edits the saved pointer afterwards. Where a worker may emit nothing, saved
// and current cursor are compared first.
struct InputPatch {
    SCM_COMPILERINFO_KRV* ci;
    INSTR_DESCRIPTOR* hir;
    u32 n;
    MIR_INST_KRV** cursor;
    SCM_SHADER_INFO_KRV* sh;
    u32 type, version, major;
    INPUT_MAPPING_KRV* map;
    u32 t;   // the temporary the slot reads at the end

    // Starts from a full copy of the instruction being patched, so the copy inherits its flags as
    // well. That is why several callers clear predFlags, modifier or relFlags before emitting. The
    // original descriptor is not changed.
    INSTR_DESCRIPTOR work(u32 opcode, u32 sources, u32 dstReg, u32 writeMask) const {
        INSTR_DESCRIPTOR w = *hir;
        scmSetWorkOperands_krv(&w, opcode, sources);
        scmSetTempDestination_krv(&w, dstReg, writeMask);
        return w;
    }
    VSSOURCE_tag input(u32 kind, u32 reg) const {
        VSSOURCE_tag s{};
        s.regKind = kind;
        s.regNum = reg;
        for (u32 c = 0; c < 4; ++c)
            s.swizzle[c] = c;
        return s;
    }
    static VSSOURCE_tag null() {
        VSSOURCE_tag s{};
        s.regKind = SCM_HK_NULL;
        return s;
    }
    static VSSOURCE_tag imm(u32 v) { return scmImmSource_krv(v, v, v, v); }

    // The index register of a relative slot (n + 5 or n + 10), an x# resolved first.
    VSSOURCE_tag indexOf(u32 relSlot) {
        // The x# patch rewrites this operand in the descriptor, so the copy has to be taken after
        // it. Relative flags and modifier are cleared to leave a plain register read.
        if (hir->src[relSlot].regKind == SCM_HK_INDEXABLE_TEMP)
            (void)scmMirSrcDX10xSharpPatch_krv(ci, hir, relSlot, cursor);
        VSSOURCE_tag v = hir->src[relSlot];
        v.relFlags = 0;
        v.modifier = 0;
        return v;
    }
    // t.x := index + offset (or the index itself when the offset is 0).
    VSSOURCE_tag offsetIndex(u32 relSlot, u32 offset) {
        // The offset is folded into a fresh temporary because the load takes a single index
        // operand: index register plus 3 becomes t3.x, read with an xxxx swizzle. An offset of 0
        // emits no add.
        VSSOURCE_tag idx = indexOf(relSlot);
        if (offset == 0)
            return idx;
        const u32 t3 = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR w = work(kDx9Add, 2, t3, 1);
        w.src[0] = idx;
        w.src[1] = imm(offset);
        (void)scmAddIWorker_krv(ci, &w, cursor);
        return scmTempSource_krv(t3, 0, 0, 0, 0);
    }

    u32 slotFor(u32 k, u32 r, u32* regOut) const;
    bool readsThroughLoopCounter(u32 k) const {
        return major < 4 && k == SCM_HK_INPUT && (hir->src[n].relFlags & SCM_REL_RELATIVE) &&
               hir->src[n + SCM_HIR_SLOT_REL_LAST].regKind == SCM_HK_LOOP;
    }
    u32 dx9LoopStart() const;
    u32 pixel(u32 s);
    u32 position(u32 s, u32 mask);
    u32 interpolated(u32 s, u32 mask);
    u32 constant(u32 s, u32 L);
    u32 other(u32 s);
    u32 systemValue(u32 k, u32 s);
    void finish();
};

// Turns an operand's kind and register into a row of the input map: register 1 of SCM_HK_MISCTYPE
// gives slot 11, and the primitive id gives 8 in a hull shader, 9 in a domain shader and 2
// elsewhere. The register handed back through regOut can differ from the slot, because a relative
// read still adds it to its index at run time.
u32 InputPatch::slotFor(u32 k, u32 r, u32* regOut) const {
    const VSSOURCE_tag& slot = hir->src[n];
    i64 s = r;
    switch (k) {
    case SCM_HK_INPUT: case SCM_HK_INPUT_CP: case SCM_HK_OUTPUT_CP: case SCM_HK_INPUT_PATCH_CONST: s = r; break;
    case SCM_HK_MISCTYPE: s = (i64)r + 10; break;
    case 21: s = (i64)r + 14; break;
    case SCM_HK_INPUT_PRIMITIVE_ID: s = type == SCM_TYPE_HULL ? 8 : type == SCM_TYPE_DOMAIN ? 9 : 2; break;
    case SCM_HK_DOMAIN_POINT: s = 6; break;
    case SCM_HK_THREAD_ID: case SCM_HK_THREAD_GROUP_ID: case SCM_HK_THREAD_ID_IN_GROUP: case SCM_HK_THREAD_ID_FLAT:
        s = 4;
        break;
    case SCM_HK_GS_INSTANCE_ID: s = 7; break;
    default: s = (i64)r + 2; break;
    }
    if (readsThroughLoopCounter(k)) {
        // The first slot the read reaches: aL's start (0 when not known at
        // compile time) plus the register number, which the index keeps.
        const u32 start = dx9LoopStart();
        // With aL starting at 2 and register 3 the slot is 5, while regOut stays 3.
        s = (start == SCM_NONE ? 0 : static_cast<i64>(start)) + r;
    }
    // The sum is judged as a signed 32-bit number. A start of 0xFFFFFFFE with register 1 comes out
    // as -1, and slot and register both fall back to 0 instead of indexing the map with a huge
    // number.
    if (static_cast<i32>(static_cast<u32>(s)) < 0) {
        s = 0;
        r = 0;
    }
    if (type == SCM_TYPE_PIXEL && version >= 0xFFFF0300u && k == SCM_HK_INPUT && !(slot.relFlags & SCM_REL_RELATIVE)) {
        bool declared = false;
        // The bound is tested before the map is indexed. A slot past the table stays undeclared
        // and takes the fallback below, which resets the register along with the slot so that the
        // two still agree.
        if (s < SCM_IO_SLOTS)
            for (u32 c = 0; c < 4; ++c)
                declared = declared || (map->entry[s][c].flags & SCM_IOF_DECLARED);
        if (s > 36 || !declared) {
            s = 0;
            r = 0;
        }
    }
    *regOut = r;
    return static_cast<u32>(s);
}

// The start value of aL in the innermost open loop: SCM_NONE when it is not
// known at compile time, or when no loop is open (or the innermost is a
// rep, which has no aL of its own). Inside a loop the depth counts that
// loop, so its record sits one below.
u32 InputPatch::dx9LoopStart() const {
    const SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    const u32 depth = cs->loopDepth;
    // A depth beyond the stack's size has no record to index, so the start counts as unknown.
    if (depth == 0 || depth > SCM_FLOW_STACK_DEPTH)
        return SCM_NONE;
    const SCM_LOOP_ENTRY_KRV& e = cs->loopStack[depth - 1];
    return e.counterReg == SCM_NONE ? SCM_NONE : e.startValue;
}

// Makes the operand read the loaded temporary. The modifier is left in place and applies to the
// loaded value, which is why the loads strip it from their own copies; applying it in both places
// would, for instance, negate twice. The swizzle is left for the same reason. The relative flags
// must go, or the temporary itself would be indexed.
void InputPatch::finish() {
    VSSOURCE_tag& slot = hir->src[n];
    slot.regKind = SCM_HK_TEMP;
    slot.regNum = t;
    slot.index2 = 0;
    slot.relFlags = (u8)((slot.relFlags & ~(SCM_REL_RELATIVE | SCM_REL_REGNUM)) | 0x10u);
}

// Builds the pixel position in t one channel at a time, and just for the channels in mask. x and y
// come from a position move, while z and w are interpolated from slots 33 and 32, whose map
// entries are filled in here so that they count as used inputs. Returns 0 as soon as a position
// move or an interpolation fails.
u32 InputPatch::position(u32 s, u32 mask) {
    SCM_IO_CHANNEL_KRV* e = map->entry[s];
    for (u32 c = 0; c < 2; ++c) {
        if (!(mask & (1u << c)))
            continue;
        // The immediate is put together from the channel and its sampling flags: y with the
        // centroid flag and bit 0 of flags2 gives 0x100 + 0x200 + 0x400 = 0x700.
        u32 v = c == 0 ? 0u : 0x100u;
        if (e[c].flags & SCM_IOF_CENTROID)
            v += 0x200u;
        if (e[c].flags2 & 1u)
            v += 0x400u;
        INSTR_DESCRIPTOR w = work(kDx9Mov, 2, t, 1u << c);
        w.src[0] = null();
        w.src[1] = imm(v);
        MIR_INST_KRV* m = *cursor;
        if (scmIntpMovPosWorker_krv(ci, &w, cursor) == 0)
            return 0;
        // m was saved before the worker moved the cursor, so it is the move just emitted.
        m->loadStartChan = c;
        e[c].flags |= SCM_IOF_USED;
        // For this API version y is rescaled as y * c.x + c.y, where c is vector 4 of constant
        // buffer 19. With c = (-1, 480), a y of 100.5 becomes 379.5. The x factor comes from the
        // zeroed swizzle of cb, and the addend selects y through the loop below.
        if (c == 1 && ci->apiVersion == 0x40000u) {
            INSTR_DESCRIPTOR f = work(kDx9Mad, 3, t, 2);
            VSSOURCE_tag cb{};
            cb.regKind = SCM_HK_CONSTANT_BUFFER;
            cb.index2 = 19;
            cb.regNum = 4;
            f.src[0] = cb;
            f.src[1] = scmTempSource_krv(t, 1, 1, 1, 1);
            f.src[2] = cb;
            for (u32 k = 0; k < 4; ++k)
                f.src[2].swizzle[k] = 1;
            (void)scmMadWorker_krv(ci, &f, cursor);
            // The buffer is read by code the shader did not contain, so its record must be given a
            // size here.
            sh->cbRecords[19].vec4Count = 16;
        }
    }
    // Interpolates channel x of one slot into dst.x and returns the first instruction emitted, so
    // that the caller can adjust it. The second source, 255, counts as an operand just for the
    // per-sample form, which is emitted with two sources.
    auto interp = [&](u32 slotNo, bool perSample, u32 dst) -> MIR_INST_KRV* {
        INSTR_DESCRIPTOR w = work(kDx9Mov, perSample ? 2 : 1, dst, 1);
        w.predFlags = 0;
        w.src[0] = input(SCM_HK_INPUT, slotNo);
        w.src[1] = imm(255);
        MIR_INST_KRV* first = *cursor;
        if (scmIntpWorker_krv(ci, &w, cursor, 1, perSample ? EU_OP_INTP_SAMP : EU_OP_INTP_LINEAR) == 0)
            return nullptr;
        return first;
    };
    if (mask & 4u) {
        // The interpolation writes channel x, so depth goes to a temporary of its own and is then
        // moved to t.z. Writing it straight to t would overwrite the position's x.
        const u32 t2 = scmNextTmpRegNo_krv(sh);
        MIR_INST_KRV* first = interp(kSlotDepth, (e[2].flags2 & 1u) != 0, t2);
        if (first == nullptr)
            return 0;
        first->mirFlags |= SCM_MIRF_INTP_FLAG;
        INSTR_DESCRIPTOR w = work(kDx9Mov, 1, t, 4);
        w.src[0] = scmTempSource_krv(t2, 0, 0, 0, 0);
        (void)scmMovWorker_krv(ci, &w, cursor);
        SCM_IO_CHANNEL_KRV& z = map->entry[kSlotDepth][0];
        z.usage = kUsageDepthIn;
        z.usageIndex = 0;
        // Depth is marked as used and written but not perspective. Its centroid bit is replaced by
        // the one from the position's w channel.
        z.flags = (u8)(((z.flags | SCM_IOF_USED | SCM_IOF_WRITTEN) & ~SCM_IOF_PERSPECTIVE & ~SCM_IOF_CENTROID) |
                       (e[3].flags & SCM_IOF_CENTROID));
        sh->shaderFlags |= (1u << 16) | (1u << 19);
    }
    if (mask & 8u) {
        if (ci->apiVersion == 0x40000u) {
            MIR_INST_KRV* first = interp(kSlotRhw, false, t);
            if (first == nullptr)
                return 0;
            // Here the interpolated value is w itself. The instruction was built for channel x, so
            // register number and channel field are both moved up by 3 to make it write t.w; the
            // two must stay in agreement.
            first->dstReg += 3;
            first->dstFlags = (u8)((first->dstFlags & ~SCM_DSTF_CHAN_MASK) | (3u << SCM_DSTF_CHAN_SHIFT));
        } else {
            // Otherwise the interpolated value is inverted: 0.5 in t3.x gives 2.0 in t.w.
            const u32 t3 = scmNextTmpRegNo_krv(sh);
            if (interp(kSlotRhw, (e[3].flags2 & 1u) != 0, t3) == nullptr)
                return 0;
            INSTR_DESCRIPTOR w = work(kDx9Rcp, 1, t, 8);
            w.src[0] = scmTempSource_krv(t3, 0, 0, 0, 0);
            w.instFlags |= SCM_HIRF_MIRF0;
            (void)scmRcpWorker_krv(ci, &w, cursor);
        }
        SCM_IO_CHANNEL_KRV& rhw = map->entry[kSlotRhw][0];
        rhw.usage = kUsageRhw;
        rhw.usageIndex = 0;
        rhw.flags |= SCM_IOF_USED | SCM_IOF_WRITTEN | SCM_IOF_PERSPECTIVE;
        sh->shaderFlags |= (1u << 16) | (1u << 20) | (1u << 21);
    }
    return 1;
}

// Loads a flat input. A face or primitive-id value that shares its slot with other declared
// channels is first moved to a free slot of its own, once per shader: sh->inputPack remembers the
// move, and later reads of the old place are redirected from that record. s and L are local copies
// that follow the redirection.
u32 InputPatch::constant(u32 s, u32 L) {
    VSSOURCE_tag& slot = hir->src[n];
    const u32 usages[2] = {kUsageFace, kUsagePrimId};
    for (u32 rec = 0; rec < 2; ++rec) {
        u32* pack = sh->inputPack[rec];   // {done, channel, slot, newSlot}
        if (pack[0] == 0) {
            // ch = 4 stands for "this usage is not in the slot".
            u32 declared = 0, ch = 4;
            for (u32 c = 0; c < 4; ++c) {
                if (map->entry[s][c].flags & SCM_IOF_DECLARED) {
                    ++declared;
                    if (map->entry[s][c].usage == usages[rec])
                        ch = c;
                }
            }
            // A value that is the slot's sole declared channel can stay where it is, so two
            // declared channels are the least that calls for a move.
            if (declared >= 2 && ch < 4) {
                u32 f = SCM_IO_SLOTS;
                for (u32 cand = 0; cand < SCM_IO_SLOTS && f == SCM_IO_SLOTS; ++cand) {
                    // Besides the slot being split, the two slots that position() fills are passed
                    // over, since they may not be declared yet when this search runs.
                    if (cand == kSlotRhw || cand == kSlotDepth || cand == s)
                        continue;
                    bool used = false;
                    for (u32 c = 0; c < 4; ++c)
                        used = used || (map->entry[cand][c].flags & SCM_IOF_DECLARED);
                    if (!used)
                        f = cand;
                }
                // Either no slot was free, or the free one lies above 36 and cannot serve as an
                // input slot.
                if (f == SCM_IO_SLOTS || f > 36)
                    return scmRefuseOperand_krv(hir, "free input slot for flat packing", f);
                pack[0] = 1;
                pack[1] = ch;
                pack[2] = s;
                pack[3] = f;
                // Face moves to channel x of the new slot, while the primitive id keeps its
                // channel.
                const u32 to = rec == 0 ? 0u : ch;
                // The entry must be copied before the old one is cleared below, or its usage and
                // flags would be lost.
                map->entry[f][to] = map->entry[s][ch];
                map->entry[f][to].flags |= SCM_IOF_USED;
                SCM_SYSVALUE_KRV& sv = rec == 0 ? map->sysValue[kUsageFace] : map->primitiveId;
                sv.present = 1;
                sv.slot = f;
                sv.channel = to;
                sv.mask = 1u << to;
                SCM_IO_CHANNEL_KRV& old = map->entry[s][ch];
                old.flags = (u8)(old.flags & ~(SCM_IOF_DECLARED | SCM_IOF_USED));
                old.usage = 68;
                // When face was the last channel, the rest of the slot needs one channel less:
                // face in z of an xyz slot takes L from 2 to 1.
                if (rec == 0 && L == ch && L > 0)
                    L -= 1;
            }
        }
        // Applies to the read that caused the move and to later ones alike. The first swizzle
        // component decides whether this operand wants the moved channel; a read of the slot's
        // other channels stays with the old slot.
        if (pack[0] != 0 && pack[2] == s && (slot.swizzle[0] & 3u) == pack[1]) {
            s = pack[3];
            if (rec == 0) {
                // Face now sits in channel x, so one channel is loaded and the operand's swizzle
                // is turned to xxxx. The primitive id kept its channel, so its swizzle still fits.
                L = 0;
                for (u32 c = 0; c < 4; ++c)
                    slot.swizzle[c] = 0;
            } else {
                L = pack[1];
            }
            // s now names the new slot, so the second record must not be compared against it.
            break;
        }
    }
    INSTR_DESCRIPTOR w = work(kDx9Mov, 1, t, 1);
    w.predFlags = 0;
    w.src[0] = input(SCM_HK_INPUT, s);
    // The mask covers channels 0 to L: L = 2 gives 7.
    if (scmIntpWorker_krv(ci, &w, cursor, (1u << (L + 1)) - 1u, EU_OP_INTP_CONST) == 0)
        return 0;
    // For face in pixel shaders before 4.0. The exclusive-or flips bit 30 and leaves the sign bit
    // alone: 0 becomes 0x40000000, which is 2.0 as a float, and 0xFFFFFFFF becomes 0xBFFFFFFF,
    // still negative. The test uses s after any redirection above.
    if (version < 0xFFFF0400u && map->entry[s][0].usage == kUsageFace) {
        INSTR_DESCRIPTOR x = work(kDx9Mov, 2, t, 1);
        x.src[0] = scmTempSource_krv(t);
        x.src[1] = imm(0x40000000u);
        x.instFlags |= SCM_HIRF_MIRF0;
        (void)scmXorWorker_krv(ci, &x, cursor);
    }
    return 1;
}

// Loads an ordinary pixel input and picks the interpolation form from the flags of the slot's
// declared channels. A direct read names its slot as the source; a relative one passes an index
// register together with a base, and its L stays 3 because the channels of the register finally
// reached are not known here.
u32 InputPatch::interpolated(u32 s, u32 mask) {
    VSSOURCE_tag& slot = hir->src[n];
    sh->shaderFlags |= 1u << 16;
    u32 L = 3;
    INSTR_DESCRIPTOR w = work(kDx9Mov, 1, t, 1);
    w.predFlags = 0;
    const bool relative = (slot.relFlags & SCM_REL_RELATIVE) != 0;
    const i32 r = static_cast<i32>(slot.regNum);
    if (!relative) {
        w.src[0] = slot;
        w.src[0].modifier = 0;
        // The operand keeps its own swizzle for reading the temporary, so the load uses the
        // identity order; swizzling in both places would permute the channels twice.
        for (u32 c = 0; c < 4; ++c)
            w.src[0].swizzle[c] = c;
        L = lastChannel(map, s);
    } else {
        const u32 relSlot = n + SCM_HIR_SLOT_REL_LAST;
        VSSOURCE_tag idx;
        u32 base = 0;
        if (r <= 0) {
            // Must be read before indexOf(), which may rewrite the operand's kind.
            const bool nested = hir->src[relSlot].regKind == SCM_HK_INDEXABLE_TEMP;
            idx = indexOf(relSlot);
            idx.subKind = nested ? 0u : idx.regKind;
        } else {
            VSSOURCE_tag ix = indexOf(relSlot);
            const u32 t1 = scmNextTmpRegNo_krv(sh);
            INSTR_DESCRIPTOR a = work(kDx9Add, 2, t1, 1);
            a.src[0] = ix;
            a.src[1] = imm(static_cast<u32>(r));
            // The register number is added to the index in t1.x. If the worker emitted an
            // instruction, it gets the placeholder opcode and is put at the head of the shader's
            // inputRelocList, linked through returnNext. Comparing the saved pointer with the
            // cursor keeps an unrelated instruction from being overwritten when nothing was
            // emitted.
            MIR_INST_KRV* add = *cursor;
            (void)scmAddIWorker_krv(ci, &a, cursor);
            if (add != *cursor) {
                add->opcode = kIndexPlaceholder;
                add->mirFlags2 |= SCM_MIRF2_IDX_CALC;
                add->returnNext = sh->compileState->inputRelocList;
                sh->compileState->inputRelocList = add;
            }
            idx = scmTempSource_krv(t1, 0, 0, 0, 0);
            idx.subKind = SCM_HK_TEMP;
            base = static_cast<u32>(r);
        }
        // This kind marks the operand as an input index. It replaces the register's real kind,
        // which is why subKind was filled in before.
        idx.regKind = 61;
        w.src[0] = idx;
        w.src[1] = imm(base);
        w.src[1].regNum = base;
    }
    // This hardware variant loads channels x to L whatever the operand reads: with L = 2 the mask
    // is 7. Other variants load the channels that are read.
    if (ci->hwVariant == SCM_HW_VARIANT_PLAIN)
        mask = (1u << (L + 1)) - 1u;
    // Pixel shaders below 2.0 take the linear form for all four channels without a look at the
    // declarations.
    if (version < 0xFFFF0200u)
        return scmIntpWorker_krv(ci, &w, cursor, 0xFu, EU_OP_INTP_LINEAR);
    // Channels without a declaration are skipped so that their flags cannot sway the choice. The
    // two "all" flags start out true and mean nothing unless anyDeclared is set as well.
    bool anyDeclared = false, perSample = false, allInterp = true, allCentroid = true;
    for (u32 c = 0; c < 4; ++c) {
        const SCM_IO_CHANNEL_KRV& e = map->entry[s][c];
        if (!(e.flags & SCM_IOF_DECLARED))
            continue;
        anyDeclared = true;
        perSample = perSample || (e.flags2 & 1u);
        allInterp = allInterp && (e.flags & SCM_IOF_WRITTEN);
        allCentroid = allCentroid && (e.flags & SCM_IOF_CENTROID);
    }
    u32 result;
    // The order decides mixed slots: one per-sample channel makes the whole load per-sample, and
    // centroid is chosen just when every declared channel asks for it. What remains, including a
    // slot with no declared channel, goes to constant().
    if (anyDeclared && perSample) {
        w.operandMask |= SCM_OPMASK_SRC(1);
        w.src[1] = imm(255);
        result = scmIntpWorker_krv(ci, &w, cursor, mask, EU_OP_INTP_SAMP);
    } else if (anyDeclared && allInterp) {
        result = scmIntpWorker_krv(ci, &w, cursor, mask, allCentroid ? EU_OP_INTP_CENTROID : EU_OP_INTP_LINEAR);
    } else if (anyDeclared && relative) {
        // A flat input read through an index: the constant read keeps the
        // index (the plain form below reads the base slot alone).
        result = scmIntpWorker_krv(ci, &w, cursor, mask, EU_OP_INTP_CONST);
    } else {
        result = constant(s, L);
    }
    if (result != 0 && !scmIsDx10Program_krv(sh) && (hir->opcode == 91 || hir->opcode == 92) &&
        (*cursor)->prev != nullptr)
        (*cursor)->prev->mirFlags |= SCM_MIRF_ROUTINE_END;
    return result;
}

// Tries the special inputs before the ordinary ones, as position, sample index and coverage need
// their own instructions and must not reach the interpolation path. Position is recognised by the
// usage of any declared channel in the slot, the sample index by its register number.
u32 InputPatch::pixel(u32 s) {
    const u32 mask = scmGetActiveChannelMaskForHirSrc_krv(hir, n);
    const VSSOURCE_tag& slot = hir->src[n];
    if (version >= 0xFFFF0300u || ci->apiVersion == 0x40000u) {
        for (u32 c = 0; c < 4; ++c)
            if (map->entry[s][c].usage == kUsagePosition && (map->entry[s][c].flags & SCM_IOF_DECLARED))
                return position(s, mask);
    }
    const SCM_SYSVALUE_KRV& si = sh->inputMap.sampleIndex;
    if (si.present && si.slot == slot.regNum) {
        INSTR_DESCRIPTOR w = work(kDx9Mov, 1, t, 1);
        return scmMovSampleIdxWorker_krv(ci, &w, cursor);
    }
    if (slot.regKind == SCM_HK_INPUT_COVERAGE) {
        const u32 t2 = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR w = work(kDx9Mov, 2, t2, 1);
        w.src[0] = null();
        w.src[1] = imm(0xEF0u);
        if (scmIntpMovMskWorker_krv(ci, &w, cursor) == 0)
            return 0;
        sh->shaderFlags |= 1u << 12;
        // The coverage value was written to t2, so t is changed to make finish() point the operand
        // there.
        t = t2;
        return 1;
    }
    return interpolated(s, mask);
}

// Loads a value generated by the hardware through ILD_SGV and derives from it what the shader
// asked for. The arithmetic works in t itself, so each step writes just the channels that later
// steps no longer need in their old form.
u32 InputPatch::systemValue(u32 k, u32 s) {
    VSSOURCE_tag& slot = hir->src[n];
    // run is the last channel loaded: 2 loads x to z, 1 loads x and y, 0 loads x alone. The slot
    // is noted on the instruction only if one was emitted.
    auto sgv = [&](u32 run) {
        INSTR_DESCRIPTOR w = work(kDx9Mov, 1, t, 1);
        w.src[0] = slot;
        w.src[0].modifier = 0;
        w.src[0].relFlags = 0;
        for (u32 c = 0; c < 4; ++c)
            w.src[0].swizzle[c] = c;
        w.auxValue = run;
        MIR_INST_KRV* m = *cursor;
        const u32 r = scmIldSgvWorker_krv(ci, &w, cursor);
        if (m != *cursor)
            m->emitSlot = s;
        return r;
    };
    const u32* g = sh->threadGroupSize;
    // The multiply takes two destinations. The temporary has to be copied to the second before the
    // first is turned into the null register, so that just the second result is kept.
    auto umulLow = [&](u32 dst, u32 dstMask, const VSSOURCE_tag& a, const VSSOURCE_tag& b) {
        INSTR_DESCRIPTOR w = work(209, 2, dst, dstMask);
        w.dst[1] = w.dst[0];
        w.dst[0] = VSDESTINATION_tag{};
        w.dst[0].regKind = SCM_HK_NULL;
        w.src[0] = a;
        w.src[1] = b;
        return scmCommonMul32_krv(ci, &w, cursor, 0);
    };
    auto iadd = [&](u32 dst, u32 dstMask, const VSSOURCE_tag& a, const VSSOURCE_tag& b) {
        INSTR_DESCRIPTOR w = work(kDx9Add, 2, dst, dstMask);
        w.src[0] = a;
        w.src[1] = b;
        return scmAddIWorker_krv(ci, &w, cursor);
    };
    switch (k) {
    case SCM_HK_THREAD_ID: {
        if (sgv(2) == 0)
            return 0;
        // Computes group id * group size + loaded id for x, y and z: with size 8, group 3 and a
        // loaded 5, the result is 3 * 8 + 5 = 29.
        const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR w = work(kDx9Mov, 1, t1, 7);
        w.src[0] = scmImmSource_krv(g[0], g[1], g[2], 0);
        (void)scmMovImmWorker_krv(ci, &w, cursor);
        INSTR_DESCRIPTOR tg = work(kDx9Mov, 1, t2, 7);
        (void)scmThreadGrpIDPatch_krv(ci, &tg, cursor);
        (void)umulLow(t2, 7, scmTempSource_krv(t2), scmTempSource_krv(t1));
        (void)iadd(t, 7, scmTempSource_krv(t), scmTempSource_krv(t2));
        return 1;
    }
    case SCM_HK_THREAD_ID_FLAT: {
        if (sgv(2) == 0)
            return 0;
        // Flattens to x + y * g0 + z * g0 * g1: in an 8x4x2 group, (3, 2, 1) gives 3 + 16 + 32 =
        // 51. With y and z sizes of 1 those ids are 0, and x is already the answer. Both products
        // are formed before t.x is changed, and the additions write nothing but t.x.
        if (g[1] >= 2 || g[2] >= 2) {
            const u32 t3 = scmNextTmpRegNo_krv(sh);
            const u32 xy = g[0] * g[1];
            (void)umulLow(t3, 4, scmTempSource_krv(t), scmImmSource_krv(xy, xy, xy, xy));
            (void)umulLow(t3, 2, scmTempSource_krv(t), scmImmSource_krv(g[0], g[0], g[0], g[0]));
            (void)iadd(t, 1, scmTempSource_krv(t), scmTempSource_krv(t3, 1, 1, 1, 1));
            (void)iadd(t, 1, scmTempSource_krv(t), scmTempSource_krv(t3, 2, 2, 2, 2));
        }
        return 1;
    }
    case SCM_HK_THREAD_ID_IN_GROUP:
        return sgv(2);
    case SCM_HK_DOMAIN_POINT: {
        if (sgv(1) == 0)
            return 0;
        // x and y are converted in place by FXTFL before anything is computed from them, since the
        // z below is built with float additions.
        INSTR_DESCRIPTOR w = work(kDx9Mov, 2, t, 3);
        w.src[0] = scmTempSource_krv(t);
        w.src[1] = imm(0x450u);
        (void)scm2OP_ALU_krv(ci, &w, EU_OP_FXTFL, cursor);
        // z is not loaded but computed as 1 - (x + y), and just when the operand reads it: x =
        // 0.25 and y = 0.5 give 0.25. t4.x holds the sum and t4.y the constant 1.0, whose channel
        // is written without touching the sum.
        if (scmGetActiveChannelMaskForHirSrc_krv(hir, n) & 4u) {
            const u32 t4 = scmNextTmpRegNo_krv(sh);
            INSTR_DESCRIPTOR a = work(kDx9Add, 2, t4, 1);
            a.src[0] = scmTempSource_krv(t, 0, 0, 0, 0);
            a.src[1] = scmTempSource_krv(t, 1, 1, 1, 1);
            (void)scmAddWorker_krv(ci, &a, cursor);
            INSTR_DESCRIPTOR one = work(kDx9Mov, 1, t4, 2);
            one.src[0] = scmImmSource_krv(kFloatOne, kFloatOne, kFloatOne, kFloatOne);
            (void)scmMovImmWorker_krv(ci, &one, cursor);
            INSTR_DESCRIPTOR z = work(kDx9Add, 2, t, 4);
            z.src[0] = scmTempSource_krv(t4, 1, 1, 1, 1);
            z.src[1] = scmTempSource_krv(t4, 0, 0, 0, 0);
            z.src[1].modifier = SCM_SRCMOD_NEG;
            (void)scmAddWorker_krv(ci, &z, cursor);
        }
        return 1;
    }
    default:
        return sgv(0);
    }
}

// Handles the stages other than pixel: the thread-group id first, then system values, then
// attributes, control points and patch constants by one of four ILD forms. The form depends on
// whether the register, the vertex, both or neither is picked by an index.
u32 InputPatch::other(u32 s) {
    VSSOURCE_tag& slot = hir->src[n];
    const u32 k = slot.regKind;
    if (k == SCM_HK_THREAD_GROUP_ID) {
        const DECODE_INSTR_KRV_tag* row = nullptr;
        const i32 lookup = scmIsDx10Program_krv(sh) ? scmGetDX10DecoderEntry_krv(&row, hir->opcode)
                                                    : scmGetDecoderEntry_krv(&row, hir->opcode);
        // The row is fetched just to make sure that the opcode has a decoder entry; its contents
        // are not used afterwards.
        if (lookup != SCM_OK || row == nullptr)
            return 0;
        INSTR_DESCRIPTOR w = work(kDx9Mov, 1, t, 7);
        return scmThreadGrpIDPatch_krv(ci, &w, cursor);
    }
    const bool sv2425 = k == SCM_HK_INPUT && ((map->sysValue[24].present && map->sysValue[24].slot == slot.regNum) ||
                                              (map->sysValue[25].present && map->sysValue[25].slot == slot.regNum));
    if (isSystemKind(k) || sv2425)
        return systemValue(k, s);
    const bool gsHsDs = type == SCM_TYPE_GEOMETRY || type == SCM_TYPE_HULL || type == SCM_TYPE_DOMAIN;
    // In geometry, hull and domain shaders an operand has a vertex index and a register index, so
    // the relative flag needs a second flag to say which of them is meant, and both may be. In the
    // other stages it can mean the register alone.
    const bool regRel = (slot.relFlags & SCM_REL_RELATIVE) && (!gsHsDs || (slot.relFlags & SCM_REL_REGNUM));
    const bool vtxRel = gsHsDs && (slot.relFlags & SCM_REL_RELATIVE) && (slot.relFlags & SCM_REL_FIRST_INDEX);
    // A register-relative read may reach any register of its index range,
    // whose channels slot s (the range's first register) does not tell: a
    // later register may declare more of them, and in a hull shader the
    // phases after the pass-through may declare them still (it copies whole
    // registers before the fork and join phases' declarations are read).
    // Every channel is loaded.
    const u32 L = type == SCM_TYPE_VERTEX || regRel ? 3u : lastChannel(map, s);
    // q says which storage the load addresses: 1 for a hull shader's own output control points and
    // a domain shader's patch constants, 2 for a hull shader's patch constants, 0 for the rest. It
    // ends up in the immediates below.
    u32 q = 0;
    if ((k == SCM_HK_OUTPUT_CP && type == SCM_TYPE_HULL) || (k == SCM_HK_INPUT_PATCH_CONST && type == SCM_TYPE_DOMAIN))
        q = 1;
    else if (k == SCM_HK_INPUT_PATCH_CONST && type == SCM_TYPE_HULL)
        q = 2;
    // Records registers read directly, one bit each, so register 5 sets 0x20. The limit of 32
    // keeps the shift within the word.
    if (!regRel && slot.regNum < 32)
        map->directReadMask |= 1u << slot.regNum;
    VSSOURCE_tag vertex{}, regIndex{};
    // The index additions must be emitted before the load that uses them, so both are done here.
    // The constant part of each index goes into the addition, giving vertex index + index2 and
    // register index + regNum.
    if (vtxRel)
        vertex = offsetIndex(n + SCM_HIR_SLOT_REL_FIRST, slot.index2);
    if (regRel)
        regIndex = offsetIndex(n + SCM_HIR_SLOT_REL_LAST, slot.regNum);
    INSTR_DESCRIPTOR w = work(kDx9Mov, 2, t, 1);
    w.auxValue = L;
    VSSOURCE_tag in = slot;
    in.modifier = 0;
    in.relFlags = 0;
    for (u32 c = 0; c < 4; ++c)
        in.swizzle[c] = c;
    // Used when the vertex is not indexed at run time, with index2 as its number: index2 = 2 and q
    // = 1 give 2 + 0x1000 + 0x400 = 0x1402. The indexed forms use vtxImm instead, where q = 1
    // gives 4 + 16 = 20.
    const u32 plain = (slot.index2 | 0x1000u | (q << 10));
    const u32 vtxImm = (q * 4u) | 16u;
    u32 word = EU_OP_ILD;
    // A direct load carries its slot number. The indexed forms carry -2, -3 or -4, because no
    // single slot describes them; the promotion of vertex shader loads tells them apart by these
    // values, so both places must change together.
    u32 slotMark = s;
    if (!vtxRel && !regRel) {
        w.src[0] = in;
        w.src[1] = imm(plain);
    } else if (vtxRel && !regRel) {
        w.operandMask |= SCM_OPMASK_SRC(2);
        w.src[0] = in;
        w.src[1] = vertex;
        w.src[2] = imm(vtxImm);
        word = EU_OP_ILD_IV;
        slotMark = static_cast<u32>(-3);
    } else if (!vtxRel) {
        w.src[0] = regIndex;
        w.src[1] = imm(plain);
        word = EU_OP_ILD_IO;
        slotMark = static_cast<u32>(-2);
    } else {
        w.operandMask |= SCM_OPMASK_SRC(2);
        w.src[0] = regIndex;
        w.src[1] = vertex;
        w.src[2] = imm(vtxImm);
        word = EU_OP_ILD_IVO;
        slotMark = static_cast<u32>(-4);
    }
    // Saved because the decode call moves the cursor on, and the slot mark belongs on the load
    // itself.
    MIR_INST_KRV* m = *cursor;
    const u32 r = word == EU_OP_ILD || word == EU_OP_ILD_IO ? scmDecodeHir_DS0S1_krv(&w, word, cursor)
                                                             : scmDecodeHir_DS0S1S2_krv(&w, word, cursor);
    if (r == 0)
        return 0;
    m->emitSlot = slotMark;
    m->mirFlags2 &= ~SCM_MIRF2_HSPHASE_MASK;
    return 1;
}

// The bound comes first, so that any number may be asked about; one past the table counts as
// undeclared.
bool declaredSlot(const InputPatch& p, u32 s) {
    return s < SCM_IO_SLOTS && scmIoSlotChannels_krv(p.map, s, SCM_IOF_DECLARED) != 0;
}

// A read of slot `s` that no declaration names: logged, and the stream is
// refused.
bool undeclaredSlot(const InputPatch& p, u32 s) {
    if (declaredSlot(p, s))
        return false;
    OS_PRINT(1, "scm: read of input slot %u, which no declaration names\n", s);
    return true;
}

// A DX9 pixel shader 2.0 or 3.0 declares every input it reads (the colour
// and texture-coordinate registers of 2.0, the v#, position and face
// registers of 3.0). Reads with no value to load refuse the stream:
// - a read of a slot no declaration names: the input map gives it no
//   register and no channels, so its load would read whichever input holds
//   the first one, or only channel x of it;
// - a read indexed by the loop counter aL outside any loop of the main
//   routine, where aL holds nothing (a subroutine may be called from a
//   loop): refused in the vertex shaders too;
// - a read indexed by aL whose first slot (aL's start plus the register
//   number) no declaration names, or, with a start not known at compile
//   time, a read in a shader that declares no v# at all.
bool unloadableDx9Input(const InputPatch& p, u32 k, const VSSOURCE_tag& slot) {
    if (scmIsDx10Program_krv(p.sh))
        return false;
    // The loop counter holds a value only inside a loop, in every DX9 stage:
    // a read indexed by it outside any loop of the main routine has no
    // register to read (a subroutine may be called from a loop).
    if ((slot.relFlags & SCM_REL_RELATIVE) && p.readsThroughLoopCounter(k) && p.sh->compileState->loopDepth == 0 &&
        p.hir->routineIndex == 0) {
        OS_PRINT(1, "scm: input read indexed by aL outside any loop\n");
        return true;
    }
    if (p.type != SCM_TYPE_PIXEL || (p.major != 2 && p.major != 3))
        return false;
    // Uses the numbering of the 2.0 input slots: colours take 0 and 1 and texture coordinates
    // follow, so t3 is looked up as slot 5.
    if (p.major == 2) {
        if (slot.relFlags & SCM_REL_RELATIVE)
            return false;
        u32 s = 0;
        if (k == SCM_HK_INPUT)
            s = slot.regNum;             // v0, v1
        else if (k == SCM_HK_ADDR_TEXTURE)
            s = slot.regNum + 2;         // t0-t7
        else
            return false;
        return undeclaredSlot(p, s);
    }
    if (slot.relFlags & SCM_REL_RELATIVE) {
        if (!p.readsThroughLoopCounter(k))
            return false;
        const u32 start = p.dx9LoopStart();
        if (start != SCM_NONE) {
            // The sum is taken in 64 bits so that a large start cannot wrap round to a valid slot:
            // 0xFFFFFFFE plus 3 stays 0x100000001 and is refused, where 32 bits would give slot 1.
            const u64 s = static_cast<u64>(start) + slot.regNum;
            if (s < SCM_IO_SLOTS && declaredSlot(p, static_cast<u32>(s)))
                return false;
            OS_PRINT(1, "scm: input read indexed by aL starts at slot %llu, which no declaration names\n",
                     static_cast<unsigned long long>(s));
            return true;
        }
        // With an unknown start the register reached is settled at run time, so a single declared
        // register among v0 to v9 is enough to let the read through.
        for (u32 s = 0; s < kDx9InputRegisters; ++s)
            if (declaredSlot(p, s))
                return false;
        OS_PRINT(1, "scm: input read indexed by aL in a shader that declares no input register\n");
        return true;
    }
    u32 s = 0;
    if (k == SCM_HK_INPUT)
        s = slot.regNum;
    else if (k == SCM_HK_MISCTYPE && slot.regNum != 32 && slot.regNum != 33)
        s = slot.regNum + 10;   // vPos, vFace (32 and 33 are the compiler's own)
    else
        return false;
    return undeclaredSlot(p, s);
}

}  // namespace

// Replaces one input operand by a temporary and emits the loads for it at the cursor. Returns 1
// when the operand is no input or has been patched, and 0 on failure or refusal. The map is
// chosen, the read checked, the slot found, the load emitted and the operand rewritten, in that
// order, since each step relies on what the one before left in p or in the operand.
u32 scmMirInputPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag& slot = hir->src[n];
    const u32 k = slot.regKind;
    const u32 version = sh->versionToken;
    const u32 type = scmShaderType_krv(sh);
    // Texture-coordinate registers count as inputs from pixel shader 1.4 up to 2.x, except as
    // source 1 of opcode 108.
    const bool ps1x2x = type == SCM_TYPE_PIXEL && version >= 0xFFFF0104u && version <= 0xFFFF02FFu;
    if (!isInputKind(k) && !(k == SCM_HK_ADDR_TEXTURE && ps1x2x && !(n == 1 && hir->opcode == 108)))
        return 1;
    InputPatch p{ci, hir, n, cursor, sh, type, version, (version >> 8) & 0xFFu, &sh->inputMap, 0};
    // The map has to be switched before the checks and loads below, which look slots up through
    // p.map: patch constants and a hull or domain shader's output control points have tables of
    // their own.
    if ((type == SCM_TYPE_HULL || type == SCM_TYPE_DOMAIN) && k == SCM_HK_INPUT_PATCH_CONST)
        p.map = &sh->patchConstMap;
    else if ((type == SCM_TYPE_HULL || type == SCM_TYPE_DOMAIN) && k == SCM_HK_OUTPUT_CP)
        p.map = &sh->outputMap;
    if (unloadableDx9Input(p, k, slot)) {
        sh->compileStatus |= SCM_STATUS_REFUSED;
        return 0;
    }
    u32 r = slot.regNum;
    const u32 s = p.slotFor(k, slot.regNum, &r);
    if (s >= SCM_IO_SLOTS)
        return scmRefuseOperand_krv(hir, "input slot", s);
    // Written back before the load is built, because pixel() and other() read the register number
    // from the operand itself.
    slot.regNum = r;
    p.t = scmNextTmpRegNo_krv(sh);
    const u32 result = type == SCM_TYPE_PIXEL ? p.pixel(s) : p.other(s);
    if (result == 0)
        return 0;
    // Comes last and just on success: the loads copy kind, register and index flags from the
    // operand, which this call overwrites.
    p.finish();
    return 1;
}

// Writes the thread-group id to x, y and z of the instruction's first destination. If the shader
// already keeps the id in a register it is copied; otherwise the three parts are read one by one
// with SM_RD_IND.
u32 scmThreadGrpIDPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    const u32 d = hir->dst[0].regNum;
    INSTR_DESCRIPTOR w = *hir;
    scmSetWorkOperands_krv(&w, kDx9Mov, 1);
    scmSetTempDestination_krv(&w, d, 7);
    w.dst[0].regKind = hir->dst[0].regKind;
    if (cs->threadGroupIdPresent) {
        w.src[0] = scmTempSource_krv(cs->threadGroupIdReg);
        return scmFMovWorker_krv(ci, &w, cursor);
    }
    // The destination doubles as scratch space: it first receives the indices 0, 1 and 2. The read
    // for channel c then takes its index from channel c and overwrites just that channel, so the
    // indices still to be used survive. Channel y, for example, holds 1 until the second read
    // replaces it.
    w.src[0] = scmImmSource_krv(0, 1, 2, 0);
    (void)scmMovImmWorker_krv(ci, &w, cursor);
    // Channels x, y and z only: the w index is never set.
    for (u32 c = 0; c < 3; ++c) {
        // Starting again from w gives each read clean operands; the destination is taken from the
        // caller's descriptor with the mask narrowed to one channel, so c = 2 gives mask 4.
        INSTR_DESCRIPTOR rd = w;
        scmSetWorkOperands_krv(&rd, kDx9Mov, 2);
        rd.dst[0] = hir->dst[0];
        rd.dst[0].writeMask = 1u << c;
        rd.dst[0].resultMod = 0;
        rd.dst[0].shift = 0;
        rd.predFlags = 0;
        VSSOURCE_tag src{};
        src.regKind = hir->dst[0].regKind;
        src.regNum = d;
        for (u32 k = 0; k < 4; ++k)
            src.swizzle[k] = c;
        rd.src[0] = src;
        rd.src[1] = scmImmSource_krv(0, 0, 0, 0);
        MIR_INST_KRV* m = *cursor;
        if (scmDecodeHir_DS0S1_krv(&rd, EU_OP_SM_RD_IND, cursor) == 0)
            return 0;
        // m is the read just emitted, saved before the cursor moved. The predicate and the
        // single-channel count are set on it directly, after the decode call has built it.
        m->pred[0].reg = kP7;
        m->pred[0].valid = 1;
        m->pred[0].negate = 0;
        m->auxValue = 0;
        m->auxFlag = 1;
    }
    return 1;
}
