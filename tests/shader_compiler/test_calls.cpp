// The call and return translators: the software-stack call sequence, the
// save-register and depth-guarded forms, callnz and callc, interface calls
// through BLI, returns and conditional returns, the refused calls, and a
// program with nested calls run on the MIR interpreter.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_flowfuncs.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_translate.h"

using namespace scmkit;

namespace {

enum : u32 {
    kCall9 = 25, kCallNZ9 = 26, kRet9 = 28, kLoop9 = 27, kRep9 = 38, kDefI = 48,
    kCall10 = 132, kCallC10 = 133, kRet10 = 190, kRetC10 = 191, kFCall = 248,
};
// The high half of a version token is the shader type and the low half the shader model, as in
// 0xFFFE0300 for vs_3_0; add() takes shaderType from the high half.
constexpr u32 kVs30 = 0xFFFE0300u, kPs30 = 0xFFFF0300u, kVs50 = 0xFFFE0500u, kPs50 = 0xFFFF0500u;
constexpr u32 kHs50 = 0xFFFC0500u, kGs50 = 0xFFFD0500u;
constexpr u32 kLabel = 3;   // routine 1's label; routine 2 has label 4

// A comp below 4 repeats that one channel in all four positions, as a scalar condition needs; the
// default 4 keeps the whole register. The source is built as a temp and its kind is then replaced.
VSSOURCE_tag ofKind(u32 kind, u32 r, u32 comp = 4) {
    VSSOURCE_tag s = comp < 4 ? scmTempSource_krv(r, comp, comp, comp, comp) : scmTempSource_krv(r);
    s.regKind = kind;
    return s;
}

// A shader of three routines (main, labels 3 and 4) whose HIR instructions
// are translated one after another by MIR generation's per-instruction step.
struct Calls {
    MirKit kit;
    MIR_INST_KRV* first;
    // The free instruction that the next translation fills. The list runs from first up to but not
    // including it, so first == cursor means that nothing was emitted.
    MIR_INST_KRV* cursor;
    // Held by pointer so that a reference returned by add() stays good when the vector grows; it
    // ends when translate() clears the vector.
    std::vector<std::unique_ptr<INSTR_DESCRIPTOR>> hir;
    INSTR_DESCRIPTOR copy{};
    explicit Calls(u32 version) : kit(version, 3) {
        cursor = first = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(cursor);
        for (u32 r = 0; r < 3; ++r) {
            ROUTINE_KRV* rt = kit.routine(r);
            // SCM_NONE marks these as not yet assigned. A test that wants no return address saved
            // sets returnSlot to 0 instead.
            rt->returnSlot = rt->returnReg = rt->loopCounterSlot = rt->loopBlock = SCM_NONE;
            // Routine 1 gets label 3 and routine 2 label 4; main gets 0xFFFF, a label that no test
            // calls.
            rt->label = r == 0 ? 0xFFFFu : kLabel + r - 1;
        }
    }
    SCM_SHADER_INFO_KRV* sh() { return kit.shader(); }
    SCM_COMPILE_STATE_KRV* state() { return kit.shader()->compileState; }
    // Queues an instruction without translating it, so a test can still edit the returned
    // descriptor. Sources fill the slots from 0, and each one sets its bit in operandMask.
    INSTR_DESCRIPTOR& add(u32 opcode, std::vector<VSSOURCE_tag> srcs = {}) {
        hir.push_back(std::make_unique<INSTR_DESCRIPTOR>());
        INSTR_DESCRIPTOR& h = *hir.back();
        h.shader = kit.shader();
        h.shaderType = kit.shader()->versionToken >> 16;
        h.sourceId = -1;
        h.opcode = opcode;
        for (size_t n = 0; n < srcs.size(); ++n) {
            h.src[n] = srcs[n];
            h.operandMask |= SCM_OPMASK_SRC(n);
        }
        return h;
    }
    INSTR_DESCRIPTOR& call(u32 label = kLabel) {
        return add(scmIsDx10Program_krv(sh()) ? kCall10 : kCall9, {ofKind(SCM_HK_LABEL, label)});
    }
    // Translates the queue in order and stops at the first failure, leaving the queue as it was.
    // After success the queue is empty and cursor stays at the end, so a later call appends to the
    // same list.
    i32 translate() {
        for (auto& h : hir) {
            i32 r = scmCodeGenMirForHirInst_krv(kit.ci(), h.get(), &copy, &cursor);
            if (r != SCM_OK)
                return r;
        }
        hir.clear();
        return SCM_OK;
    }
    std::vector<MIR_INST_KRV*> list() const { return mirSpan(first, cursor); }
    std::vector<u32> opcodes() const {
        std::vector<u32> v;
        for (MIR_INST_KRV* m : list())
            v.push_back(m->opcode);
        return v;
    }
    MIR_INST_KRV* find(u32 word) const {
        for (MIR_INST_KRV* m : list())
            if (m->opcode == word)
                return m;
        return nullptr;
    }
    std::string text() const { return printMirList(list()); }
};

// The bitmap covers registers 4096 to 5119, one bit each, and any other number counts as not
// long-lived. Register 4130 is bit 34, that is bit 2 of word 1.
bool longLived(SCM_COMPILE_STATE_KRV* s, u32 n) {
    return n >= 4096 && n < 5120 && ((s->longLivedTemps[(n - 4096) / 32] >> ((n - 4096) % 32)) & 1u);
}

}  // namespace

// The recursive flag makes the call keep its return address in scratch memory: LR is stored and
// the pointer raised before the branch, then the pointer is lowered and LR reloaded after it.
TEST(ScmCalls, SoftwareStackCallIsNineInstructions) {
    Calls c(kVs30);
    c.kit.routine(0)->routineFlags |= SCM_RTF_RECURSIVE;
    c.kit.routine(0)->returnSlot = 0;   // the stack serves, whatever the slot says
    c.call();
    ASSERT_EQ(c.translate(), SCM_OK) << c.text();
    const std::vector<u32> want = {EU_OP_ISUBI, EU_OP_MOV,   EU_OP_ITMS, EU_OP_IADDI, EU_OP_IBL,
                                   EU_OP_ISUBI, EU_OP_ISUBI, EU_OP_ITML, EU_OP_MOV};
    ASSERT_EQ(c.opcodes(), want) << c.text();
    std::vector<MIR_INST_KRV*> l = c.list();
    for (MIR_INST_KRV* m : l)
        EXPECT_TRUE(m->mirFlags & SCM_MIRF_ROUTINE_END) << "call-sequence flag: " << printMir(m);
    const u32 sp = c.state()->stackPtrReg;
    ASSERT_NE(sp, 0u);
    EXPECT_TRUE(longLived(c.state(), sp)) << "the stack pointer outlives the call";
    // SUBI T1 = SP - (4F - 4) with F still -1; MOV T2 = LR; ITMS T2 at T1 + 0; ADDI SP + 1.
    EXPECT_EQ(l[0]->src[0].regNum, 4 * sp);
    // With F = -1 the amount 4F - 4 is -8, which is 0xFFFFFFF8 as an unsigned word.
    EXPECT_EQ(l[0]->src[1].regNum, 0xFFFFFFF8u);
    EXPECT_EQ(l[1]->src[0].kind, SCM_MK_LR);
    EXPECT_EQ(l[2]->dstReg, l[0]->dstReg) << "stored at T1";
    EXPECT_EQ(l[2]->src[0].regNum, l[1]->dstReg) << "the saved return address";
    EXPECT_EQ(l[3]->dstReg, 4 * sp);
    EXPECT_EQ(l[3]->src[1].regNum, 1u);
    // The branch: always taken (the routine is not depth-guarded), through the label's interface.
    MIR_INST_KRV* ibl = l[4];
    EXPECT_EQ(ibl->compareMode, SCM_CMP_ALWAYS);
    EXPECT_EQ(ibl->instClass, SCM_FLOW_CALL);
    EXPECT_EQ(ibl->callSite, 0u);
    // SCM_NONE starts the search at the first entry; the interface has to lead to routine 1, which
    // carries label 3.
    u32 cur = SCM_NONE, routine = SCM_NONE;
    ASSERT_TRUE(scmFindNextRoutineIndex_krv(c.sh(), ibl->targetInterface, &cur, ibl->callSite, &routine));
    EXPECT_EQ(routine, 1u);
    // SUBI SP - 1; SUBI T1 = SP - (4F - 4); ITML T3 from T1; MOV LR = T3.
    EXPECT_EQ(l[5]->dstReg, 4 * sp);
    EXPECT_EQ(l[6]->dstReg, l[0]->dstReg);
    EXPECT_EQ(l[7]->src[0].regNum, l[0]->dstReg);
    EXPECT_EQ(l[8]->dstKind, SCM_MK_LR);
    EXPECT_EQ(l[8]->src[0].regNum, l[7]->dstReg);
    for (MIR_INST_KRV* m : {l[2], l[7]})
        for (const MIR_PRED_SLOT& p : m->pred)
            EXPECT_EQ(p.valid, 0u) << "stack accesses run unpredicated";
    // The chain holds the scratch load and store of each call, the load at its head and the store
    // behind it.
    EXPECT_EQ(c.state()->callRelocList, l[7]);
    EXPECT_EQ(l[7]->returnNext, l[2]);
    EXPECT_TRUE(c.sh()->infoFlags & SCM_INF_SW_CALL_STACK);
    // A second call reuses the stack pointer.
    c.call(kLabel + 1);
    ASSERT_EQ(c.translate(), SCM_OK);
    EXPECT_EQ(c.state()->stackPtrReg, sp);
    // The first call took entries 0 to 8, so entry 9 opens the second sequence.
    EXPECT_EQ(c.list()[9]->src[0].regNum, 4 * sp);
    // l still holds the first call's instructions. Two links down from the head, past the second
    // call's load and store, comes the first call's load.
    EXPECT_EQ(c.state()->callRelocList->returnNext->returnNext, l[7]) << "the chain grows at its head";
}

// Each row sets up routine 0 in its own shader and gives the whole expected opcode list, so an
// extra save, copy or depth check fails as surely as a missing one.
TEST(ScmCalls, SaveRegistersLoopCountersAndDepthChecks) {
    struct Case {
        const char* name;
        u32 version, opcode;
        u32 returnSlot;      // routine 0's slot: SCM_NONE allocates one
        bool guarded;        // routine 0 is depth-guarded
        u32 loop;            // open loop of this tag around the call, 0 none
        u32 condModifier;    // callnz: the condition's modifier
        std::vector<u32> want;
        u32 compare;
        u32 tag;
        u32 saveReg;         // the register the return address is kept in (0: none)
    } cases[] = {
        {"save register allocated", kVs30, kCall9, SCM_NONE, false, 0, 0,
         {EU_OP_MOV, EU_OP_IBL, EU_OP_MOV}, SCM_CMP_ALWAYS, SCM_FLOW_CALL, 5536},
        {"fixed save slot 2", kVs30, kCall9, 2, false, 0, 0,
         {EU_OP_MOV, EU_OP_IBL, EU_OP_MOV}, SCM_CMP_ALWAYS, SCM_FLOW_CALL, 5474},
        {"no save slot", kVs30, kCall9, 0, false, 0, 0, {EU_OP_IBL}, SCM_CMP_ALWAYS, SCM_FLOW_CALL, 0},
        {"depth-guarded", kVs30, kCall9, 0, true, 0, 0, {EU_OP_IBL}, SCM_CMP_LT, SCM_FLOW_CALL, 0},
        {"inside a loop", kVs30, kCall9, 0, false, SCM_FLOW_LOOP, 0,
         {EU_OP_FMOV, EU_OP_IBL}, SCM_CMP_ALWAYS, SCM_FLOW_CALL, 0},
        {"inside a rep", kVs30, kCall9, 0, false, SCM_FLOW_REP, 0, {EU_OP_IBL}, SCM_CMP_ALWAYS, SCM_FLOW_CALL, 0},
        {"shader model 4 in a loop", kVs50, kCall10, 0, false, SCM_FLOW_LOOP, 0, {EU_OP_IBL}, SCM_CMP_ALWAYS,
         SCM_FLOW_CALL, 0},
        {"callnz", kVs30, kCallNZ9, 0, false, 0, SCM_SRCMOD_NONE, {EU_OP_FMOV, EU_OP_IBL}, SCM_CMP_NE,
         SCM_FLOW_CALL_COND, 0},
        {"callnz on not", kVs30, kCallNZ9, 0, false, 0, SCM_SRCMOD_NOT, {EU_OP_FMOV, EU_OP_IBL}, SCM_CMP_EQ,
         SCM_FLOW_CALL_COND, 0},
        {"callnz in a guarded routine", kVs30, kCallNZ9, 0, true, 0, SCM_SRCMOD_NONE, {EU_OP_FMOV, EU_OP_IBL},
         SCM_CMP_NE, SCM_FLOW_CALL_COND, 0},
    };
    for (const Case& k : cases) {
        Calls c(k.version);
        ROUTINE_KRV* main = c.kit.routine(0);
        main->returnSlot = k.returnSlot;
        if (k.guarded)
            main->routineFlags |= SCM_RTF_DEPTH_CHECK;
        // A bare loop head with nothing but its tag set is enough to make the call appear to stand
        // inside an open loop or rep. It has to live until translate() is done.
        MIR_INST_KRV head{};
        if (k.loop != 0) {
            head.instClass = k.loop;
            c.state()->loopStack[0].head = &head;
            c.state()->loopDepth = 1;
        }
        if (k.opcode == kCallNZ9) {
            // The condition is r7.x alone; its modifier decides whether the branch compares with
            // NE or EQ.
            VSSOURCE_tag b = ofKind(SCM_HK_TEMP, 7, 0);
            b.modifier = k.condModifier;
            c.add(kCallNZ9, {ofKind(SCM_HK_LABEL, kLabel), b});
        } else {
            c.call();
        }
        ASSERT_EQ(c.translate(), SCM_OK) << k.name << "\n" << c.text();
        EXPECT_EQ(c.opcodes(), k.want) << k.name << "\n" << c.text();
        MIR_INST_KRV* ibl = c.find(EU_OP_IBL);
        ASSERT_NE(ibl, nullptr) << k.name;
        EXPECT_EQ(ibl->compareMode, k.compare) << k.name;
        EXPECT_EQ(ibl->instClass, k.tag) << k.name;
        for (MIR_INST_KRV* m : c.list())
            EXPECT_TRUE(m->mirFlags & SCM_MIRF_ROUTINE_END) << k.name << ": " << printMir(m);
        // The return address is copied out of LR by the first instruction and back by the last.
        // The callee's own branch-and-return would otherwise leave this routine without its way
        // back.
        if (k.saveReg != 0) {
            EXPECT_EQ(c.list().front()->dstReg, 4 * k.saveReg) << k.name;
            EXPECT_EQ(c.list().front()->src[0].kind, SCM_MK_LR) << k.name;
            EXPECT_EQ(c.list().back()->dstKind, SCM_MK_LR) << k.name;
            EXPECT_EQ(c.list().back()->src[0].regNum, 4 * k.saveReg) << k.name;
        }
        // The guarded call is taken while the stack pointer is below 32; at 32 the branch falls
        // through. The callnz row in a guarded routine keeps its NE compare, since the one compare
        // of the branch is used up by the condition.
        if (k.compare == SCM_CMP_LT) {
            EXPECT_EQ(ibl->src[0].regNum, 4 * c.state()->stackPtrReg) << k.name;
            EXPECT_EQ(ibl->src[1].regNum, 32u) << k.name;
            EXPECT_TRUE(c.state()->stateFlags & SCM_STF_DEPTH_CHECK) << k.name << ": the start move is asked for";
        } else if (k.compare == SCM_CMP_ALWAYS) {
            // A branch that is always taken still fills both compare operands, here with the same
            // register.
            EXPECT_EQ(ibl->src[0].regNum, 4 * 4096u) << k.name;
            EXPECT_EQ(ibl->src[1].regNum, 4 * 4096u) << k.name;
            EXPECT_FALSE(c.state()->stateFlags & SCM_STF_DEPTH_CHECK) << k.name;
        } else {
            // The condition is copied first and the copy compared with 0. A "not" has already
            // turned NE into EQ, so leaving the modifier on the copy as well would invert the test
            // twice.
            EXPECT_EQ(ibl->src[0].regNum, c.list().front()->dstReg) << k.name << ": the condition's copy";
            EXPECT_EQ(c.list().front()->src[0].modifier, 0u) << k.name << ": the modifier is dropped";
            EXPECT_EQ(ibl->src[1].kind, SCM_MK_IMM) << k.name;
            EXPECT_EQ(ibl->src[1].regNum, 0u) << k.name;
        }
        if (k.loop == SCM_FLOW_LOOP && k.version == kVs30) {
            // The callee reads its depth-0 loop counter from (block << 6) + 5152, channel w.
            MIR_INST_KRV* copy = c.list().front();
            const u32 block = c.kit.routine(1)->loopBlock;
            ASSERT_NE(block, SCM_NONE) << "the callee got its loop block";
            // Each loop block spans 64 registers from 5152. For block 1 the target is 4 * (64 +
            // 5152) + 3 = 20867, channel w of register 5216. The caller's counter below uses the
            // same base, written as 5151 + 1, with the caller's block and channel x.
            EXPECT_EQ(copy->dstReg, 4 * ((block << 6) + 5152) + 3);
            EXPECT_EQ(copy->src[0].regNum, 4 * (5151 + 1 + 64 * c.kit.routine(0)->loopBlock)) << "aL.x of the caller";
        }
        // Of the rows here only the callnz ones ask for if-conversion; plain calls leave the flag
        // at 0, even when depth-guarded.
        EXPECT_EQ(c.state()->ifConvert, k.opcode == kCallNZ9 ? 1u : 0u) << k.name;
    }
    // Two routines calling get two save registers; a routine calling twice keeps its own.
    Calls c(kVs30);
    c.call();
    c.call(kLabel + 1);
    ASSERT_EQ(c.translate(), SCM_OK);
    // The current routine is read during translation, not when a call is queued, so the calls of
    // main have to be translated before this switch.
    c.state()->currentRoutine = 1;
    c.call(kLabel + 1);
    ASSERT_EQ(c.translate(), SCM_OK);
    std::vector<MIR_INST_KRV*> l = c.list();
    // Each call is a save, a branch and a restore, so the saves stand at entries 0, 3 and 6. Main
    // uses 5536 for both of its calls and routine 1 gets the next register, 5537.
    ASSERT_EQ(l.size(), 9u) << c.text();
    EXPECT_EQ(l[0]->dstReg, 4 * 5536u);
    EXPECT_EQ(l[3]->dstReg, 4 * 5536u);
    EXPECT_EQ(l[6]->dstReg, 4 * 5537u);
}

// callc has no conditional call of its own here: the condition goes into a branch that jumps over
// an ordinary, always taken call.
TEST(ScmCalls, CallCOpensAnIfAroundTheCall) {
    Calls c(kVs50);
    INSTR_DESCRIPTOR& h = c.add(kCallC10, {ofKind(SCM_HK_TEMP, 2, 1), ofKind(SCM_HK_LABEL, kLabel)});
    h.control = 0x80;   // call when nonzero: skip when zero
    c.kit.routine(0)->returnSlot = 0;
    ASSERT_EQ(c.translate(), SCM_OK) << c.text();
    const std::vector<u32> want = {EU_OP_IB, EU_OP_IBL};
    ASSERT_EQ(c.opcodes(), want) << c.text();
    MIR_INST_KRV* skip = c.list()[0];
    EXPECT_EQ(skip->compareMode, SCM_CMP_EQ);
    // The branch target is the free instruction after the call, so whatever is translated next is
    // where the skipped path goes on.
    EXPECT_EQ(skip->branchTarget, c.cursor) << "the endif closes right after the call";
    EXPECT_EQ(c.state()->ifDepth, 0u);
    EXPECT_EQ(c.state()->ifConvert, 1u);
    // Unlike callnz, the call carries the plain call tag, because the condition sits in the branch
    // before it.
    EXPECT_EQ(c.list()[1]->instClass, SCM_FLOW_CALL);
    u32 cur = SCM_NONE, routine = SCM_NONE;
    ASSERT_TRUE(scmFindNextRoutineIndex_krv(c.sh(), c.list()[1]->targetInterface, &cur, 0, &routine));
    EXPECT_EQ(routine, 1u);
}

TEST(ScmCalls, InterfaceCallsBranchThroughBli) {
    // Interface 0: an array of two elements of three call sites each (slot
    // bases 0 and 3); the shader declares 6 call slots.
    auto setUp = [](Calls& c) {
        SCM_SHADER_INFO_KRV* sh = c.sh();
        // Asking for entry 1 makes entries 0 and 1 usable, one for each array element. The
        // assertion returns from this lambda only, not from the test.
        ASSERT_TRUE(scmAllocInterfacesTableEntry_krv(sh, 1));
        sh->interfaceCount = 2;
        sh->callSlotCount = 6;
        for (u32 k = 0; k < 2; ++k) {
            sh->interfaces[k].callSites = 3;
            sh->interfaces[k].slotBase = static_cast<u16>(3 * k);
        }
        c.kit.routine(0)->returnSlot = 0;
    };
    // The operand's register number is the element, index2 the interface and imm[0] the call site
    // within the element.
    auto fcall = [](Calls& c, u32 element, u32 site, bool relative) {
        VSSOURCE_tag fp = ofKind(SCM_HK_INTERFACE, element);
        fp.index2 = 0;
        fp.imm[0] = site;
        if (relative)
            fp.relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
        INSTR_DESCRIPTOR& h = c.add(kFCall, {fp});
        // The index register r5.y is always filled in, but it counts only with the relative flags:
        // the constant case emits no index arithmetic.
        h.src[SCM_HIR_SLOT_REL_LAST] = ofKind(SCM_HK_TEMP, 5, 1);
    };
    {
        SCOPED_TRACE("constant element");
        Calls c(kPs50);
        setUp(c);
        fcall(c, 1, 2, false);
        ASSERT_EQ(c.translate(), SCM_OK) << c.text();
        const std::vector<u32> want = {EU_OP_FMOV, EU_OP_BLI};
        ASSERT_EQ(c.opcodes(), want) << c.text();
        MIR_INST_KRV* mov = c.list()[0];
        EXPECT_EQ(mov->src[0].kind, SCM_MK_CONST_SLOT);
        // With a constant element the slot is known at translation: 2 + 3 = 5 in space 18, or 5 +
        // 294912 = 294917, and one move fetches the target.
        EXPECT_EQ(mov->src[0].regNum, (2u + 3u) + 16384u * 18u) << "word 2 + element 1's base 3 of space 18";
        MIR_INST_KRV* bli = c.list()[1];
        EXPECT_EQ(bli->src[0].kind, SCM_MK_P);
        EXPECT_EQ(bli->src[0].regNum, 6148u) << "unguarded";
        EXPECT_EQ(bli->src[1].regNum, mov->dstReg);
        EXPECT_EQ(bli->dstKind, SCM_MK_VOID);
        EXPECT_EQ(bli->instClass, SCM_FLOW_CALL);
        EXPECT_EQ(bli->targetInterface, 0u);
        EXPECT_EQ(bli->callSite, 2u);
        EXPECT_TRUE(bli->mirFlags & SCM_MIRF_ROUTINE_END);
        EXPECT_EQ(c.sh()->linkageFlags & 7u, 7u);
        // Two interfaces plus six declared call slots give the limit of 8.
        EXPECT_EQ(c.sh()->interfaceLimit, 2u + 6u);
        EXPECT_TRUE(c.state()->stateFlags & SCM_STF_BRANCH_GENERATED);
    }
    {
        SCOPED_TRACE("relative element in a guarded routine");
        Calls c(kPs50);
        setUp(c);
        // The interface branch takes its guard as a predicate operand, so the depth check becomes
        // a compare of its own that writes a predicate, unlike the label call, which compares
        // within the branch.
        c.kit.routine(0)->routineFlags |= SCM_RTF_DEPTH_CHECK;
        fcall(c, 0, 1, true);
        ASSERT_EQ(c.translate(), SCM_OK) << c.text();
        // index x stride (the 32 x 32 multiply and its low half), + (site + base), the load, the depth check.
        const std::vector<u32> want = {EU_OP_IMUL32, EU_OP_FMOV, EU_OP_IADD, EU_OP_CLD_IO, EU_OP_ICMP, EU_OP_BLI};
        ASSERT_EQ(c.opcodes(), want) << c.text();
        std::vector<MIR_INST_KRV*> l = c.list();
        EXPECT_EQ(l[0]->src[0].regNum, 4 * 5u + 1) << "r5.y, the element index";
        EXPECT_EQ(l[0]->src[1].regNum, 3u) << "the stride: call sites per element";
        // The addend is site 1 plus the base 0 of element 0. With r5.y = 1 the run-time slot is 1
        // * 3 + 1 = 4, which is site 1 of the element based at 3.
        EXPECT_EQ(l[2]->src[1].regNum, 1u + 0u);
        EXPECT_EQ(l[3]->src[0].regNum, l[2]->dstReg);
        EXPECT_EQ(l[3]->src[1].regNum & 0x7FFu, 18u) << "constant space 18, offset 0";
        EXPECT_EQ(l[4]->compareMode, SCM_CMP_LT);
        EXPECT_EQ(l[4]->src[0].regNum, 4 * c.state()->stackPtrReg);
        EXPECT_EQ(l[4]->src[1].regNum, 32u);
        EXPECT_EQ(l[4]->dstKind, SCM_MK_P);
        EXPECT_EQ(l[5]->src[0].kind, SCM_MK_P);
        EXPECT_EQ(l[5]->src[0].regNum, l[4]->dstReg) << "the BLI is guarded by the depth check";
        EXPECT_EQ(l[5]->src[1].regNum, l[3]->dstReg);
        EXPECT_TRUE(c.state()->stateFlags & SCM_STF_DEPTH_CHECK);
    }
}

// What a return emits depends on the routine and the shader stage: subroutines only go back, while
// main may have to write its outputs first.
TEST(ScmCalls, Returns) {
    {
        SCOPED_TRACE("subroutine");
        Calls c(kVs50);
        c.state()->currentRoutine = 1;
        c.add(kRet10);
        ASSERT_EQ(c.translate(), SCM_OK) << c.text();
        ASSERT_EQ(c.opcodes(), std::vector<u32>{EU_OP_BLR}) << c.text();
        MIR_INST_KRV* blr = c.list()[0];
        EXPECT_EQ(blr->instClass, SCM_FLOW_RET);
        EXPECT_TRUE(blr->mirFlags & SCM_MIRF_ROUTINE_END);
        // An unconditional return closes the routine, so it is recorded as its last instruction;
        // later walks over the routine stop there.
        EXPECT_EQ(c.kit.routine(1)->lastMir, blr);
        EXPECT_EQ(blr->src[0].kind, SCM_MK_R);
        EXPECT_EQ(blr->src[0].regNum, 0u);
    }
    {
        SCOPED_TRACE("depth-guarded subroutine");
        Calls c(kVs50);
        c.state()->currentRoutine = 1;
        c.kit.routine(1)->routineFlags |= SCM_RTF_DEPTH_CHECK;
        c.add(kRet10);
        ASSERT_EQ(c.translate(), SCM_OK) << c.text();
        // The level is given back before the branch, since nothing after the BLR would run.
        const std::vector<u32> want = {EU_OP_ISUBI, EU_OP_BLR};
        ASSERT_EQ(c.opcodes(), want) << c.text();
        EXPECT_EQ(c.list()[0]->dstReg, 4 * c.state()->stackPtrReg);
        EXPECT_TRUE(c.list()[0]->mirFlags & SCM_MIRF_ROUTINE_END);
        // With a software stack the call sequence restores the pointer itself.
        Calls d(kVs50);
        d.state()->currentRoutine = 1;
        d.kit.routine(1)->routineFlags |= SCM_RTF_DEPTH_CHECK | SCM_RTF_RECURSIVE;
        d.add(kRet10);
        ASSERT_EQ(d.translate(), SCM_OK);
        EXPECT_EQ(d.opcodes(), std::vector<u32>{EU_OP_BLR});
    }
    {
        SCOPED_TRACE("main routine of a pixel shader: the outputs first");
        Calls c(kPs30);
        c.kit.ci()->hwVariant = 0;
        // One output marked as used is enough to make main's return write the outputs before it
        // leaves.
        c.sh()->outputMap.entry[0][0].flags |= SCM_IOF_USED;
        c.add(kRet9);
        ASSERT_EQ(c.translate(), SCM_OK) << c.text();
        const std::vector<u32> want = {EU_OP_EMITCLR, EU_OP_BLR};
        EXPECT_EQ(c.opcodes(), want) << c.text();
        EXPECT_EQ(c.kit.routine(0)->lastMir, c.list().back());
    }
    // Both shaders have a used and declared output, yet neither return writes it. The hull
    // shader's main does not even emit a branch.
    for (u32 version : {kHs50, kGs50}) {
        SCOPED_TRACE(version == kHs50 ? "hull main: nothing" : "geometry main: only BLR");
        Calls c(version);
        c.sh()->outputMap.entry[0][0].flags |= SCM_IOF_USED | SCM_IOF_DECLARED;
        c.add(kRet10);
        ASSERT_EQ(c.translate(), SCM_OK) << c.text();
        EXPECT_EQ(c.opcodes(), version == kHs50 ? std::vector<u32>{} : std::vector<u32>{EU_OP_BLR}) << c.text();
    }
    {
        SCOPED_TRACE("return recording switched off");
        Calls c(kVs50);
        c.state()->currentRoutine = 2;
        // With this flag set the return must leave lastMir alone, so the routine is still open
        // afterwards.
        c.state()->noReturnRecord = 1;
        c.add(kRet10);
        ASSERT_EQ(c.translate(), SCM_OK);
        EXPECT_EQ(c.kit.routine(2)->lastMir, nullptr);
    }
}

// retc is an if around a return: a branch skips the return when the condition fails. The
// instructions between the branch and the BLR are the same kind of leaving work that a plain
// return needs.
TEST(ScmCalls, ConditionalReturns) {
    struct Case {
        const char* name;
        u32 routine, routines;
        bool guarded;
        std::vector<u32> want;
    } cases[] = {
        {"main, one routine: outputs, BLR on always-true", 0, 1, false, {EU_OP_IB, EU_OP_EMIT, EU_OP_BLR}},
        {"main of several routines: outputs too (the return ends the program)", 0, 3, false,
         {EU_OP_IB, EU_OP_EMIT, EU_OP_BLR}},
        {"subroutine", 1, 3, false, {EU_OP_IB, EU_OP_BLR}},
        {"depth-guarded subroutine leaves its level", 1, 3, true, {EU_OP_IB, EU_OP_ISUBI, EU_OP_BLR}},
    };
    for (const Case& k : cases) {
        Calls c(kVs50);
        // The fixture always builds three routines; lowering the count makes main the only one, to
        // show that its return looks the same with or without subroutines.
        c.sh()->routineCount = k.routines;
        c.state()->currentRoutine = k.routine;
        if (k.guarded)
            c.kit.routine(k.routine)->routineFlags |= SCM_RTF_DEPTH_CHECK;
        c.sh()->outputMap.entry[0][0].flags |= SCM_IOF_USED | SCM_IOF_DECLARED;
        // Control 0x80 selects a return on nonzero, tested on r3.x.
        c.add(kRetC10, {ofKind(SCM_HK_TEMP, 3, 0)}).control = 0x80;
        ASSERT_EQ(c.translate(), SCM_OK) << k.name << "\n" << c.text();
        ASSERT_EQ(c.opcodes(), k.want) << k.name << "\n" << c.text();
        MIR_INST_KRV* blr = c.list().back();
        EXPECT_EQ(blr->instClass, SCM_FLOW_RET) << k.name;
        // Predicates are kept in slots by type, so the slot of the always-true predicate has to be
        // looked up. Main's BLR carries that predicate, while a subroutine's BLR leaves the slot
        // empty.
        const MIR_PRED_SLOT& p = blr->pred[scmGetPredicateType_krv(SCM_PRED_ALWAYS)];
        if (k.routine == 0) {
            EXPECT_TRUE(p.valid && p.reg == SCM_PRED_ALWAYS) << k.name;
        } else {
            EXPECT_FALSE(p.valid) << k.name;
            EXPECT_TRUE(blr->mirFlags & SCM_MIRF_ROUTINE_END) << k.name;
        }
        EXPECT_EQ(c.list()[0]->branchTarget, c.cursor) << k.name << ": the if ends after the return";
        EXPECT_EQ(c.state()->ifDepth, 0u) << k.name;
        EXPECT_EQ(c.state()->ifConvert, 1u) << k.name;
        // Code can follow a conditional return, so recording it as the last instruction would cut
        // off the rest of the routine.
        EXPECT_EQ(c.kit.routine(k.routine)->lastMir, nullptr) << k.name << ": retc records no routine end";
    }
}

// A refused call has to return an error, set the status bit and leave the list untouched. For
// callc this means that the label is checked before the if is opened.
TEST(ScmCalls, RefusedCalls) {
    struct Case {
        const char* name;
        u32 version;
        int shape;   // 0 call, 1 callnz, 2 callc, 3 fcall of interface 9, 4 fcall of element 5
        i32 want;
    } cases[] = {
        {"call of a label no routine has", kVs30, 0, SCM_E_NOTSUPPORTED},
        {"callnz of a label no routine has", kVs30, 1, SCM_E_NOTSUPPORTED},
        {"callc of a label no routine has", kVs50, 2, SCM_E_NOTSUPPORTED},
        {"fcall of an interface not declared", kVs50, 3, SCM_E_NOTSUPPORTED},
        {"fcall of an element beyond the table", kVs50, 4, SCM_E_NOTSUPPORTED},
    };
    for (const Case& k : cases) {
        Calls c(k.version);
        // The fixture's labels are 3, 4 and 0xFFFF, so no routine answers to 9.
        const u32 missing = 9;
        if (k.shape == 0) {
            c.call(missing);
        } else if (k.shape == 1) {
            c.add(kCallNZ9, {ofKind(SCM_HK_LABEL, missing), ofKind(SCM_HK_TEMP, 1, 0)});
        } else if (k.shape == 2) {
            c.add(kCallC10, {ofKind(SCM_HK_TEMP, 1, 0), ofKind(SCM_HK_LABEL, missing)});
        } else {
            ASSERT_TRUE(scmAllocInterfacesTableEntry_krv(c.sh(), 0));
            c.sh()->interfaceCount = 1;
            VSSOURCE_tag fp = ofKind(SCM_HK_INTERFACE, k.shape == 4 ? 1000 : 0);
            // With a single interface declared, shape 3 asks for interface 9000. Shape 4 stays
            // with interface 0 but asks for element 1000.
            fp.index2 = k.shape == 3 ? 9000 : 0;
            c.add(kFCall, {fp});
        }
        EXPECT_EQ(c.translate(), k.want) << k.name;
        EXPECT_TRUE(c.sh()->compileStatus & SCM_STATUS_REFUSED) << k.name;
        EXPECT_EQ(c.opcodes(), std::vector<u32>{}) << k.name << ": nothing emitted\n" << c.text();
        EXPECT_EQ(c.state()->ifDepth, 0u) << k.name;
    }
    // The label's interface tables cannot grow: out of memory, not ignored.
    Calls c(kVs30);
    c.call();
    // The failure is armed after the call is queued, so that it hits an allocation made during
    // translation.
    c.kit.fake().failAt(1);
    EXPECT_EQ(c.translate(), SCM_E_OUTOFMEMORY);
    EXPECT_TRUE(c.sh()->compileStatus & SCM_STATUS_OUT_OF_MEMORY);
}

namespace {

// What the nested-call program computed, read when the compile reaches the
// first stage after MIR generation.
struct NestedRun {
    bool ran = false, ok = false;
    std::string error;
    float out[4] = {};
    u32 blr = 0, ibl = 0;
};
// Filled by runNested during the compile and checked by the test afterwards, when the shader
// object is gone. The test resets it first, because ran also keeps the hook from running twice.
NestedRun g_nested;
const float kC0[4] = {1.0f, 2.0f, 3.0f, 4.0f}, kC1[4] = {10.0f, 20.0f, 30.0f, 40.0f};

// Called for the stages of the compile, but acts only at the first stage after MIR generation,
// when the instruction list is complete.
void runNested(const std::string& stage, SCM_SHADER_INFO_KRV* sh) {
    if (stage != kFirstStageAfterMir || g_nested.ran)
        return;
    g_nested.ran = true;
    MirInterpreter in;
    // The main program saves a return address of its own caller too.
    in.seed = [](u32 kind, u32, u32* v) {
        *v = 0xBADu;
        return kind == SCM_MK_LR;
    };
    for (u32 c = 0; c < 4; ++c) {
        in.memory.setConstant(0, 0, c, scmFloatBits_krv(kC0[c]));
        in.memory.setConstant(0, 1, c, scmFloatBits_krv(kC1[c]));
    }
    g_nested.ok = in.runRoutine(sh, 0);
    // The listing is made here, while the instructions still exist; the test prints it after the
    // shader has been freed.
    g_nested.error = in.error + "\n" + mirProgramListing(sh);
    for (u32 c = 0; c < 4; ++c)
        g_nested.out[c] = scmBitsFloat_krv(in.get(SCM_REG_OUTPUT_BASE + c));
    for (u32 r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = sh->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
            g_nested.blr += m->opcode == EU_OP_BLR;
            g_nested.ibl += m->opcode == EU_OP_IBL;
            // The next links can run on beyond a routine's last instruction, so without this stop
            // the branches of later routines would be counted more than once.
            if (m == sh->compileState->routines[r].lastMir)
                break;
        }
}

}  // namespace

TEST(ScmCalls, NestedCallsRunOnTheInterpreter) {
    // vs_2_0: r0 = c0; call l0 (r0 += c1; call l1 (r0 += c1)); oPos = r0. The
    // inner call returns into l0 and l0 back into main only when l0 kept its
    // return address across its own call.
    enum : u32 { kTemp = 0, kConst = 2, kRastOut = 4, kLabelReg = 18, kMov = 1, kAdd = 2, kLabelOp = 30 };
    // The stream is a version token, then instructions whose second argument is the number of
    // operand tokens that follow, then the end token 0x0000FFFF. The first ret ends main, and each
    // label token opens a subroutine.
    const std::vector<u32> tokens = {
        0xFFFE0200u,
        dx9Instr(kMov, 2), dx9Dst(kTemp, 0), dx9Src(kConst, 0),
        dx9Instr(kCall9, 1), dx9Src(kLabelReg, 0),
        dx9Instr(kMov, 2), dx9Dst(kRastOut, 0), dx9Src(kTemp, 0),
        dx9Instr(kRet9, 0),
        dx9Instr(kLabelOp, 1), dx9Src(kLabelReg, 0),
        dx9Instr(kAdd, 3), dx9Dst(kTemp, 0), dx9Src(kTemp, 0), dx9Src(kConst, 1),
        dx9Instr(kCall9, 1), dx9Src(kLabelReg, 1),
        dx9Instr(kRet9, 0),
        dx9Instr(kLabelOp, 1), dx9Src(kLabelReg, 1),
        dx9Instr(kAdd, 3), dx9Dst(kTemp, 0), dx9Src(kTemp, 0), dx9Src(kConst, 1),
        dx9Instr(kRet9, 0),
        0x0000FFFFu,
    };
    g_nested = NestedRun();
    FakeCompilerInfo fake;
    {
        // The inner scope frees the shader before the count of live blocks is taken; the compiler
        // info outlives it.
        ShaderObject sh(&fake.ci);
        StageLog log;
        // The first stage after MIR generation is let through so that the hook sees its program.
        // Block building is then made to fail on purpose, which is why the result of compile() is
        // dropped.
        log.pass = {kFirstStageAfterMir};
        log.failStage = "scmBuildBasicBlocks_krv";
        log.failResult = SCM_E_NOTSUPPORTED;
        log.onPass = runNested;
        (void)compile(&fake.ci, tokens, sh.get());
        ASSERT_TRUE(g_nested.ran) << "MIR generation did not complete: " << (sh->absentStage ? sh->absentStage : "");
    }
    // Even a compile that was stopped halfway must give back all its memory.
    EXPECT_EQ(fake.liveBlocks(), 0u);
    ASSERT_TRUE(g_nested.ok) << g_nested.error;
    EXPECT_EQ(g_nested.ibl, 2u);
    EXPECT_EQ(g_nested.blr, 2u) << "the subroutines return; main's return became its end";
    // c1 is added once in each subroutine: channel 0 gives 1 + 2 * 10 = 21 and channel 3 gives 4 +
    // 2 * 40 = 84. These values are exact in float, so plain equality will do.
    for (u32 c = 0; c < 4; ++c)
        EXPECT_EQ(g_nested.out[c], kC0[c] + 2 * kC1[c]) << "channel " << c << g_nested.error;
}

TEST(ScmCalls, SoftwareStackCallsRunOnTheInterpreter) {
    // main: call l3; r5 = c0. l3 (keeps its return addresses on the stack):
    // call l4; r6 = c1; ret. l4: ret. l3 returns into main only when its own
    // return address came back from the scratch stack.
    Calls c(kVs30);
    // Main and l3 make calls and so need the stack; l4 calls nothing and has no return address to
    // keep.
    for (u32 r = 0; r < 2; ++r)
        c.kit.routine(r)->routineFlags |= SCM_RTF_RECURSIVE;
    auto mov = [&](u32 dst, u32 constant) {
        INSTR_DESCRIPTOR& h = c.add(1, {ofKind(SCM_HK_CONST, constant)});
        h.dst[0] = VSDESTINATION_tag{0, dst, SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
        h.operandMask |= SCM_OPMASK_DST0;
    };
    // Marks where routine r starts in the shared list. The routine before it must already be
    // translated, since queued instructions do not move the cursor.
    auto enter = [&](u32 r) {
        c.state()->currentRoutine = r;
        c.kit.routine(r)->firstMir = c.cursor;
    };
    enter(0);
    c.call(kLabel);
    mov(5, 0);
    ASSERT_EQ(c.translate(), SCM_OK) << c.text();
    // Main has no ret here, so its end is written by hand into the free instruction. lastMir has
    // to be set before the insert, which moves the cursor on to a new free instruction for l3.
    c.cursor->opcode = EU_OP_JUMP;
    c.cursor->mirFlags |= SCM_MIRF_ROUTINE_END;
    c.cursor->instClass = SCM_FLOW_ROUTINE_END;
    c.cursor->src[0].kind = SCM_MK_IMM;
    c.kit.routine(0)->lastMir = c.cursor;
    ASSERT_EQ(scmInsertMirInst_krv(&c.cursor, c.sh(), nullptr, 0), SCM_OK);
    enter(1);
    c.call(kLabel + 1);
    mov(6, 1);
    // The ret records the end of l3 by itself, so no closing jump is needed.
    c.add(kRet9);
    ASSERT_EQ(c.translate(), SCM_OK) << c.text();
    enter(2);
    c.add(kRet9);
    ASSERT_EQ(c.translate(), SCM_OK) << c.text();
    MirInterpreter in;
    // The pointer is set by hand because this list has no start code; the first push then goes to
    // level 0.
    in.set(4 * c.state()->stackPtrReg, 0);   // the start move of MIR generation
    in.seed = [](u32 kind, u32, u32* v) {
        *v = 0xBADu;
        return kind == SCM_MK_LR;   // main's own return address
    };
    // The moves only copy bits, so plain integers serve as constants, with a different value in
    // each channel to show up a mixed-up copy.
    for (u32 ch = 0; ch < 4; ++ch) {
        in.memory.setConstant(0, 0, ch, 100 + ch);
        in.memory.setConstant(0, 1, ch, 200 + ch);
    }
    ASSERT_TRUE(in.runRoutine(c.sh(), 0)) << in.error << "\n" << mirProgramListing(c.sh());
    for (u32 ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(in.get(4 * 5 + ch), 100 + ch) << "main went on after the call";
        EXPECT_EQ(in.get(4 * 6 + ch), 200 + ch) << "l3 went on after its call";
    }
    // Main's call raises the pointer to 1 and l3's call to 2; each call lowers it by one after the
    // return, which ends at 0.
    EXPECT_EQ(in.get(4 * c.state()->stackPtrReg), 0u) << "every push was popped";
}
