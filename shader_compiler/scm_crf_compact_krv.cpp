// CRF compaction: the compact, unoptimised compile of a shader whose highest
// function-body index is 4095. The temporaries the translation of each HIR
// instruction made get low group numbers right above the declared
// temporaries, the same numbers again for every HIR instruction; a vertex
// shader's temporaries move above its inputs; every register below 252
// becomes a hardware register; the option word is cleared, so that no
// optional pass runs afterwards.

#include "scm_regmap.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

constexpr u32 kSlots = 64;
constexpr u32 kTransFirst = 4096u;                       // temporaries the translation made ...
constexpr u32 kTransLast = SCM_REG_INPUT_END;            // ... up to the indexed ranges
constexpr u32 kFixedFirst = 16384u, kFixedLast = 16395u; // never renumbered
constexpr u32 kHardwareTop = 251u;

bool isIldFamily(u32 op) { return scmEuOp16(op) >= 0x1100u && scmEuOp16(op) <= 0x1107u; }
bool isInterpolation(u32 op) { return scmEuOp16(op) >= 0x1400u && scmEuOp16(op) <= 0x1441u; }
bool fixedNumber(u32 r) { return r >= kFixedFirst && r <= kFixedLast; }
bool translationTemp(u32 r) { return r >= kTransFirst && r <= kTransLast && !fixedNumber(r); }

// The CRF operands of one instruction.
struct Regs {
    u32 srcMask = 0, src[3] = {0, 0, 0}, dst = 0, aux = 0;
    int hasDst = 0;
};

Regs crfRegs(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    Regs r;
    scmGetSingleInstRegs_krv(sh, m, &r.srcMask, r.src, &r.hasDst, &r.dst, &r.aux);
    return r;
}

// The MIR instructions HIR instruction h made: from its firstMir up to the
// firstMir of the next HIR instruction that has one.
template <class F>
void forEachMirOf(INSTR_DESCRIPTOR* h, F&& f) {
    if (h->firstMir == nullptr)
        return;
    const MIR_INST_KRV* end = nullptr;
    for (INSTR_DESCRIPTOR* n = h->next; n != nullptr; n = n->next)
        if (n->firstMir != nullptr) {
            end = n->firstMir;
            break;
        }
    for (MIR_INST_KRV* m = h->firstMir; m != nullptr && m != end; m = m->next)
        f(m);
}

// Every HIR instruction of every routine, firstHir through lastHir.
template <class F>
void forEachHir(SCM_SHADER_INFO_KRV* sh, F&& f) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 r = 0; s->routines != nullptr && r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        for (INSTR_DESCRIPTOR* h = rt->firstHir; h != nullptr; h = h == rt->lastHir ? nullptr : h->next)
            f(h);
    }
}

// The slot map of one HIR instruction: (register / 4) mod 64 -> group.
struct SlotMap {
    u32 group[kSlots];
    u32 reg[kSlots];
    u64 taken = 0;
    bool holds(u32 s, u32 r) const { return ((taken >> s) & 1u) && reg[s] / 4u == r / 4u; }
};

u32 compactOne(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* h, u32 base) {
    SlotMap map;
    for (u32 i = 0; i < kSlots; ++i)
        map.group[i] = SCM_NONE;
    u32 next = base;
    forEachMirOf(h, [&](MIR_INST_KRV* m) {
        if (isIldFamily(m->opcode))
            return;
        if (m->opcode == EU_OP_MOV && (m->dstKind == SCM_MK_LR || m->src[0].kind == SCM_MK_LR))
            return;
        const Regs r = crfRegs(sh, m);
        if (r.hasDst && m->dstKind == SCM_MK_R && translationTemp(m->dstReg)) {
            const u32 d = m->dstReg;
            const u32 s = (d / 4u) % kSlots;
            if (!((map.taken >> s) & 1u) && !isInterpolation(m->opcode)) {
                map.taken |= 1ull << s;
                map.group[s] = next++;
                map.reg[s] = d;
            }
            if (map.holds(s, d))
                m->dstReg = 4u * map.group[s] + d % 4u;
        }
        for (u32 k = 0; k < 3; ++k) {
            MIR_SRC_REG& src = m->src[k];
            if (!(r.srcMask & (1u << k)) || src.kind != SCM_MK_R || !translationTemp(src.regNum))
                continue;
            const u32 s = (src.regNum / 4u) % kSlots;
            if (map.holds(s, src.regNum))
                src.regNum = 4u * map.group[s] + src.regNum % 4u;
        }
    });
    return next;
}

// Used slots of the input map.
u32 usedInputSlots(SCM_SHADER_INFO_KRV* sh) {
    u32 n = 0;
    for (u32 slot = 0; scmGetNextIoUsed_krv(&sh->inputMap, &slot) != 0; ++slot)
        ++n;
    return n;
}

// Renumbers the kind-0 CRF operands of every MIR instruction of the HIR.
template <class F>
void rewriteOperands(SCM_SHADER_INFO_KRV* sh, F&& f) {
    forEachHir(sh, [&](INSTR_DESCRIPTOR* h) {
        forEachMirOf(h, [&](MIR_INST_KRV* m) {
            const Regs r = crfRegs(sh, m);
            if (r.hasDst && m->dstKind == SCM_MK_R)
                f(m->dstReg, m->dstKind);
            for (u32 k = 0; k < 3; ++k)
                if ((r.srcMask & (1u << k)) && m->src[k].kind == SCM_MK_R)
                    f(m->src[k].regNum, m->src[k].kind);
        });
    });
}

}  // namespace

i32 scmCompactCRF_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* sh) {
    (void)ci;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return SCM_OK;
    OS_PRINT(2, "scm: function-body index 4095: compact compile, every optional pass off\n");
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);

    // 1. Translation temporaries of each HIR instruction, renumbered from the base.
    const u32 base = s->crfGroupCount;
    u32 groups = base;
    forEachHir(sh, [&](INSTR_DESCRIPTOR* h) {
        if (h->dst[0].regKind == SCM_HK_TEMP && h->dst[0].regNum > 4095u)
            return;
        const u32 reached = compactOne(sh, h, base);
        if (reached > groups)
            groups = reached;
    });

    // 2. A vertex shader's inputs take the lowest groups: its temporaries
    // move above them. Registers of the I/O and indexed ranges keep their
    // numbers (the I/O mappings address them by number).
    if (scmShaderType_krv(sh) == SCM_TYPE_VERTEX) {
        const u32 n = usedInputSlots(sh);
        groups += n;
        if (n != 0)
            rewriteOperands(sh, [&](u32& reg, u32&) {
                if (reg < SCM_REG_INPUT_BASE && !fixedNumber(reg))
                    reg += 4u * n;
            });
    }

    // 3. The group count; nothing optional runs from here on.
    s->crfGroupCount = groups;
    sh->optionFlags = 0;

    // 4. Registers below 252 name hardware registers.
    rewriteOperands(sh, [](u32& reg, u32& kind) {
        if (reg <= kHardwareTop)
            kind = SCM_MK_HW_R;
    });
    return SCM_OK;
}
