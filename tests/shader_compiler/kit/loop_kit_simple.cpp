// The seeded simple loops of loop_kit.h: counted loops in a row as the
// loop-counter and loop-splitting passes meet them.
#include <random>

#include "kit/flow_kit.h"
#include "kit/loop_kit.h"

namespace scmkit {

namespace {
MIR_SRC_REG R(uint32_t r) { return MirKit::reg(r); }
MIR_SRC_REG I(uint32_t v) { return MirKit::imm(v); }
MIR_SRC_REG F(float f) { return MirKit::immf(f); }

constexpr uint32_t kAcc = kSimpleLoopAcc;
constexpr uint32_t kOut = SCM_REG_OUTPUT_BASE;

// The predefined constants a step may name: integer loops 4 (1), 3 (all
// ones, counting down) and the float ones, whose integer values are large
// steps (one trip); float loops the float ones (1.0, 0.5, 2.0, 4.0, 0.25).
const uint32_t kIntCodes[] = {4, 3, 1, 2, 5, 6, 7};
const uint32_t kFloatCodes[] = {1, 2, 5, 6, 7};
// Bit patterns indexed by the constant's code. Code 3 is 0xFFFFFFFF, which IADD takes as -1. Code
// 1 is 1.0 to FADD but 1065353216 to IADD, so an integer loop with it passes a limit of at most
// 257 on its first update. Neither code list names 0, whose zero step would never end a loop.
const uint32_t kPdcValues[8] = {0x00000000u, 0x3F800000u, 0x3F000000u, 0xFFFFFFFFu,
                                1u,          0x40000000u, 0x40800000u, 0x3E800000u};

// Emits the program in list order through p_ while recording in SimpleLoops which instructions are
// the tests, updates and samples. All choices come from the one generator rng_, so adding,
// removing or moving a pick() shifts the choices after it and changes the program that a seed
// stands for.
class SimpleLoopBuilder {
public:
    SimpleLoopBuilder(MirKit& kit, uint32_t seed, const SimpleLoopShape& shape)
        : kit_(kit), p_(kit), rng_(seed), shape_(shape) {}

    SimpleLoops run() {
        SimpleLoops out;
        // Starts draw from all ten values, limits from the first nine: with a limit of 0xFFFFFFFF
        // an unsigned counter > limit could never hold and the loop would not end. Entries 6 to 8,
        // 255 to 257, also serve as the occasional large step.
        static const uint32_t kValues[] = {0, 1, 2, 3, 5, 16, 255, 256, 257, 0xFFFFFFFFu};
        const uint32_t count = 1 + pick(3);
        loadSimpleLoopInputs(p_);
        p_.movImm(0, kAcc, 0);
        std::vector<MIR_INST_KRV*> pendingExit;
        std::vector<std::pair<uint32_t, uint32_t>> outputs;   // (output register, register)
        for (uint32_t k = 0; k < count; ++k) {
            SimpleLoop L;
            // Loops that draw 16 share one counter register; the others have their own, 20, 24 or
            // 28 for k = 0, 1, 2.
            L.counter = pick(3) == 0 ? 16u : 20u + 4u * k;
            const bool fl = pick(4) == 0;
            L.isFloat = fl;
            // Tests that always end: counter >= limit, counter > limit, limit < counter.
            uint32_t start = kValues[pick(10)], limit = kValues[pick(9)], step = 1 + pick(3);
            if (pick(8) == 0)
                step = kValues[6 + pick(3)];
            L.stepKind = kSimpleStepImmediate;
            uint32_t code = 0;
            if (shape_.stepKinds) {
                L.stepKind = static_cast<SimpleStepKind>(pick(3));
                if (L.stepKind == kSimpleStepPredefined)
                    code = fl ? kFloatCodes[pick(5)] : kIntCodes[pick(7)];
            }
            L.stepValue = fl ? scmFloatBits_krv(static_cast<float>(step)) : step;
            if (L.stepKind == kSimpleStepPredefined)
                L.stepValue = kPdcValues[code];
            const bool down = L.stepKind == kSimpleStepPredefined && !fl && code == 3;
            // Adding all ones subtracts 1, so the start has to lie above the limit: the lowest
            // start, 16, exceeds the highest limit, 5. From 16 down to a counter <= 5 test the
            // body runs 11 times, for 16 to 6.
            if (down) {   // counting down from above the limit
                static const uint32_t kStarts[] = {16, 255, 256, 257}, kLimits[] = {0, 1, 2, 3, 5};
                start = kStarts[pick(4)];
                limit = kLimits[pick(5)];
            }
            L.start = fl ? scmFloatBits_krv(static_cast<float>(start)) : start;
            MIR_INST_KRV* init = p_.movImm(0, L.counter, L.start);
            // The loop before leaves to this move, not to the next test, which would skip setting
            // the counter. Whatever else prepares this loop must be emitted after the move, or
            // that exit jumps over it.
            for (MIR_INST_KRV* e : pendingExit)
                e->branchTarget = init;
            pendingExit.clear();
            if (L.stepKind == kSimpleStepRegister)
                p_.movImm(0, kSimpleLoopStepBase + 4 * k, L.stepValue);
            if (shape_.countTrips) {
                L.tripRegister = kSimpleLoopTripBase + 4 * k;
                p_.movImm(0, L.tripRegister, 0);
                outputs.push_back({kOut + kSimpleLoopTripOutput + 4 * k, L.tripRegister});
            }
            const uint32_t extras = shape_.extraInductionVariables ? pick(3) : 0;
            for (uint32_t e = 0; e < extras; ++e) {
                SimpleInductionVariable v;
                // With at most three loops of two extras, these registers span 80 to 116 and their
                // steps 144 to 180, below the loop steps from 200 and the trip registers from 220.
                v.reg = kSimpleLoopIvBase + 16 * k + 4 * e;
                v.isFloat = pick(2) != 0;
                v.stepKind = static_cast<SimpleStepKind>(pick(3));
                static const uint32_t kIvStarts[] = {0, 1, 7, 100};
                const uint32_t s0 = kIvStarts[pick(4)], st = 1 + pick(5);
                v.start = v.isFloat ? scmFloatBits_krv(static_cast<float>(s0)) : s0;
                v.stepValue = v.isFloat ? scmFloatBits_krv(static_cast<float>(st)) : st;
                if (v.stepKind == kSimpleStepPredefined) {
                    v.stepCode = v.isFloat ? kFloatCodes[pick(5)] : kIntCodes[pick(7)];
                    v.stepValue = kPdcValues[v.stepCode];
                }
                p_.movImm(0, v.reg, v.start);
                if (v.stepKind == kSimpleStepRegister)
                    p_.movImm(0, v.reg + kSimpleLoopIvStepOffset, v.stepValue);
                if (pick(2))
                    outputs.push_back({kOut + kSimpleLoopIvOutput + 16 * k + 4 * e, v.reg});
                L.extra.push_back(v);
            }
            MIR_INST_KRV* test = p_.emit(0, fl ? EU_OP_B_2SRC : EU_OP_IB, SCM_FLOW_LOOP);
            const bool swapped = pick(4) == 0;
            // One float limit in five lies halfway between integers: with 3.5 a counter in steps
            // of 1 goes from 3 to 4 without ever equalling it.
            const uint32_t lim = fl ? scmFloatBits_krv(static_cast<float>(limit) + (pick(5) == 0 ? 0.5f : 0.0f)) : limit;
            test->compareMode = swapped ? SCM_CMP_LT : (pick(5) == 0 ? SCM_CMP_GT : SCM_CMP_GE);
            test->src[0] = swapped ? I(lim) : R(L.counter);
            test->src[1] = swapped ? R(L.counter) : I(lim);
            // Either reading ends an integer loop that counts up: a start of 0xFFFFFFFF is above
            // every limit when unsigned, and -1 when signed, from where it climbs to the limit.
            if (pick(2))
                test->mirFlags |= SCM_MIRF_SIGNED;
            if (down) {
                // counter <= limit, counter < limit, limit > counter: signed.
                test->compareMode = swapped ? SCM_CMP_GT : (pick(2) ? SCM_CMP_LE : SCM_CMP_LT);
                // The signed compare is needed here: counter < 0 becomes true at -1, while
                // unsigned it never does.
                test->mirFlags |= SCM_MIRF_SIGNED;
            }
            L.limit = lim;
            L.compare = test->compareMode;
            L.swapped = swapped;
            L.isSigned = (test->mirFlags & SCM_MIRF_SIGNED) != 0;
            L.test = test;
            // Sits behind the test, so a loop left at its first test reports 0 trips.
            if (shape_.countTrips) {
                MIR_INST_KRV* t = p_.emit(0, EU_OP_IADD);
                t->dstReg = L.tripRegister;
                t->dstKind = SCM_MK_R;
                t->src[0] = R(L.tripRegister);
                t->src[1] = I(1);
            }
            body(L, fl);
            if (shape_.sample)
                sample(L);
            // By reference, so that each update pointer lands in L.extra before L is copied into
            // out.loops.
            for (SimpleInductionVariable& v : L.extra)
                extraUpdate(v);
            // The counter changes last, so the body and the sample of a trip read the value the
            // test saw.
            MIR_INST_KRV* u = p_.emit(0, fl ? EU_OP_FADD : EU_OP_IADD);
            u->dstReg = L.counter;
            u->dstKind = SCM_MK_R;
            u->src[0] = R(L.counter);
            u->src[1] = fl ? F(static_cast<float>(step)) : I(step);
            if (L.stepKind == kSimpleStepPredefined)
                u->src[1] = MirKit::of(SCM_MK_PDC, code);
            else if (L.stepKind == kSimpleStepRegister)
                u->src[1] = R(kSimpleLoopStepBase + 4 * k);
            if (pick(6) != 0)
                u->mirFlags |= SCM_MIRF_IV_UPDATE;
            L.update = u;
            // Goes back to the test and not to the counter's move, so the start is set once and
            // the test runs before each trip. The test's own exit stays open until the next
            // instruction exists.
            p_.branch(0, EU_OP_IB, SCM_FLOW_ENDLOOP, test);
            pendingExit.push_back(test);
            out.loops.push_back(L);
        }
        // The copy of acc doubles as the last loop's exit target, so it must be the first
        // instruction after the loops; the deferred output copies follow it.
        MIR_INST_KRV* exit = p_.alu(0, kOut, kAcc);
        for (MIR_INST_KRV* e : pendingExit)
            e->branchTarget = exit;
        for (const auto& o : outputs)
            p_.alu(0, o.first, o.second);
        if (pick(3) == 0) {
            p_.alu(0, kOut + 4, 16);   // counter 16 read after the loops
            out.counterReadAfter = true;
        }
        p_.link();
        return out;
    }

private:
    // n must not be 0. The standard fixes the output sequence of std::mt19937 but not that of the
    // library's distributions, so a plain remainder gives the same numbers with any library.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    void body(SimpleLoop& L, bool fl) {
        const uint32_t counter = L.counter;
        const uint32_t statements = 1 + pick(3);
        for (uint32_t i = 0; i < statements; ++i) {
            // A float counter leaves only the two acc updates, as the other kinds use the
            // counter's bits as an integer.
            const uint32_t what = pick(fl ? 2 : 6);
            MIR_INST_KRV* m = nullptr;
            if (what == 0 || what == 1) {
                m = p_.emit(0, EU_OP_IADD);
                m->src[0] = R(kAcc);
                m->src[1] = pick(2) ? R(8) : I(pick(100));
                m->dstReg = kAcc;
            } else if (what == 2) {
                m = p_.emit(0, EU_OP_CLD_IO);
                m->src[0] = R(counter);
                // Broadcast makes all channels read the counter's own register instead of stepping
                // to the registers beside it.
                m->src[0].chanBits |= SCM_CHAN_BROADCAST;
                m->src[1] = I((pick(4) << 11) | (pick(4) << 8) | pick(3));
                m->dstReg = kAcc + 4;
            } else if (what == 3) {
                m = p_.emit(0, EU_OP_ILD_IO);
                m->src[0] = R(counter);
                m->src[1] = I(0);
                m->inputSlot = pick(4);
                m->dstReg = kAcc + 4;
            } else if (what == 4) {
                m = p_.emit(0, EU_OP_EMIT_IO);
                m->src[0] = R(kAcc);
                m->src[1] = I(0x11);
                m->src[2] = R(counter);
                m->src[2].chanBits |= SCM_CHAN_BROADCAST;
                m->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
            } else {
                m = p_.emit(0, EU_OP_IADD);   // a plain read of the counter
                m->src[0] = R(counter);
                m->src[1] = R(kAcc);
                m->dstReg = kAcc;
            }
            m->dstKind = (m->opcode & SCM_EUA_DST) ? static_cast<uint32_t>(SCM_MK_R) : m->dstKind;
            // Mixes the loaded value into acc, and so into the first output, where a wrong index
            // can show up in a comparison of results.
            if (what == 2 || what == 3) {
                MIR_INST_KRV* a = p_.emit(0, EU_OP_XOR);
                a->dstReg = kAcc;
                a->dstKind = SCM_MK_R;
                a->src[0] = R(kAcc);
                a->src[1] = R(kAcc + 4);
            }
        }
    }

    // The body's one sample: a texel at the counter (as a coordinate),
    // mixed into the accumulator.
    void sample(SimpleLoop& L) {
        MIR_INST_KRV* s = p_.emit(0, EU_OP_SAMP);
        s->dstReg = kSimpleLoopSample;
        s->dstKind = SCM_MK_R;
        s->src[0] = R(L.counter);
        s->texWord = 1u | ((1 + pick(3)) << 4);
        // Replaces the channel mask by its first bit, so the sample writes one channel, the
        // register the XOR below reads.
        s->mirFlags = (s->mirFlags & ~SCM_MIRF_CHAN_MASK) | (1ull << SCM_MIRF_CHAN_SHIFT);
        L.sample = s;
        MIR_INST_KRV* a = p_.emit(0, EU_OP_XOR);
        a->dstReg = kAcc;
        a->dstKind = SCM_MK_R;
        a->src[0] = R(kAcc);
        a->src[1] = R(kSimpleLoopSample);
    }

    // v += step (marked), and a read of v by the body.
    void extraUpdate(SimpleInductionVariable& v) {
        // With start 7 and step 2 the first trip reads 7 when the read comes first and 9 when it
        // follows the update.
        const bool useFirst = pick(2) != 0;
        auto use = [&] {
            MIR_INST_KRV* a = p_.emit(0, v.isFloat ? EU_OP_XOR : EU_OP_IADD);
            a->dstReg = kAcc;
            a->dstKind = SCM_MK_R;
            a->src[0] = R(kAcc);
            a->src[1] = R(v.reg);
        };
        if (useFirst)
            use();
        MIR_INST_KRV* u = p_.emit(0, v.isFloat ? EU_OP_FADD : EU_OP_IADD);
        u->dstReg = v.reg;
        u->dstKind = SCM_MK_R;
        u->src[0] = R(v.reg);
        // I() passes bits through, and stepValue already holds float bits for an FADD.
        u->src[1] = v.stepKind == kSimpleStepPredefined ? MirKit::of(SCM_MK_PDC, v.stepCode)
                    : v.stepKind == kSimpleStepRegister ? R(v.reg + kSimpleLoopIvStepOffset)
                                                        : I(v.stepValue);
        u->mirFlags |= SCM_MIRF_IV_UPDATE;
        v.update = u;
        if (!useFirst)
            use();
    }

    MirKit& kit_;
    FlowProgram p_;
    std::mt19937 rng_;
    SimpleLoopShape shape_;
};
}  // namespace

void loadSimpleLoopInputs(FlowProgram& p) {
    // r8 must be loaded before the loops, as their bodies may add it to acc.
    for (uint32_t r : {4u, 8u}) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_ILD);
        m->dstReg = r;
        m->dstKind = SCM_MK_R;
        m->src[0] = I(r);
        m->inputSlot = r;
    }
    MIR_INST_KRV* m = p.emit(0, EU_OP_AND);
    m->dstReg = 48;
    m->dstKind = SCM_MK_R;
    m->src[0] = R(8);
    m->src[1] = I(15);
}

SimpleLoops buildSimpleLoops(MirKit& kit, uint32_t seed, const SimpleLoopShape& shape) {
    return SimpleLoopBuilder(kit, seed, shape).run();
}

}  // namespace scmkit
