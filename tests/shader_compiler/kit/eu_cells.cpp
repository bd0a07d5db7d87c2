// The EU interpreter's UAV and shared-memory words: each is decoded from its
// own fields into the kit's cell access (kit_memory.h), which kitCellExecute
// runs as it does for the MIR interpreter, so an opcode means the same at
// either level. Stores, reductions and synchronisations go into the lane's
// effect log in the order they run, by the opcode word a MIR run logs them
// under (a reduction's operation is part of its values).
//
// Fields of the words:
// - LDT, LDR, LDS (and _IND): source 0 the vector of address words (the
//   repeat count of them), bits 26-28 the UAV, bits 22-25 the channels read,
//   channel c of the cell into channel c of the destination;
// - STT, STR, STS (and _IND): source 0 the address words as the loads,
//   channel c of source 1's vector the value of channel c, for the channels
//   of bits 22-25 (the repeat count's channels when the mask is empty);
// - SM_RD_IND: one dword per repetition at source 0's value plus the base
//   of the memory-form field (bits 12-23: base bits 4-11, then bits 0-3);
// - SM_WR_IND (encoded as a load): the destination field names the address
//   register, source 0 the value, the memory-form field the base;
// - reductions (operation in opcode bits 0-3): source 0 the address (one
//   dword for shared memory, the repeat count of words for a UAV), source 1
//   the operand (the compare value of the compare forms), the new value of
//   a compare form in source 0 of the SM_EX or GM_EX word grouped after it;
//   the counter forms (VOID sources) count in the cell at address 0;
//   the returning forms write the cell's old value to channel 0;
// - SYNC, GM_SYNC: logged, nothing else.
#include "kit/eu_interpreter.h"

#include "kit/kit_memory.h"

namespace scmkit {

bool EuInterpreter::cellOp(size_t index, const EuInst& in, bool* handled) {
    const uint32_t op = in.base;
    const KitCellOp kind = kitCellOp(op);
    *handled = kind != kCellOpNone;
    if (kind == kCellOpNone)
        return true;
    KitCellAccess x;
    x.op16 = op;
    x.uav = in.uav;
    auto address = [&]() {
        for (uint32_t k = 0; k < in.repeat; ++k) {
            uint32_t v = 0;
            if (!readOperand(index, in, 0, k, &v))
                return false;
            x.address.push_back(v);
        }
        return true;
    };
    const uint32_t base = kitSharedBase(in.imm20 & 0xFFFu);
    switch (kind) {
    case kCellOpUavLoad:
        if (!address())
            return false;
        break;
    case kCellOpUavStore: {
        if (!address())
            return false;
        const uint32_t mask = in.memChannels != 0 ? in.memChannels : (1u << in.repeat) - 1u;
        for (uint32_t c = 0; c < 4; ++c) {
            if (!(mask & (1u << c)))
                continue;
            if (!readOperand(index, in, 1, c, &x.values[c]))
                return false;
            x.channels |= 1u << c;
        }
        break;
    }
    case kCellOpSharedRead:
        for (uint32_t k = 0; k < in.repeat; ++k) {
            uint32_t a = 0;
            if (!readOperand(index, in, 0, k, &a))
                return false;
            x.address.push_back(a + base);
        }
        break;
    case kCellOpSharedWrite: {
        EuInst addr = in;   // the destination field read as a source
        addr.src[1] = in.dst;
        addr.attributes &= ~kEuAttrShortImm;
        for (uint32_t k = 0; k < in.repeat; ++k) {
            uint32_t a = 0;
            if (!readOperand(index, in, 0, k, &x.values[k]) || !readOperand(index, addr, 1, k, &a))
                return false;
            x.address.push_back(a + base);
        }
        break;
    }
    case kCellOpReduction: {
        const bool shared = op < 0x1800u;
        x.code = in.reduction;
        // The counter forms (allocate, consume) name no operands: VOID
        // sources, the counter the one cell at address 0, operand 0.
        if (in.src[0].isVoid()) {
            x.address.push_back(0u);
        } else if (shared) {
            uint32_t a = 0;
            if (!readOperand(index, in, 0, 0, &a))
                return false;
            x.address.push_back(a);
        } else if (!address()) {
            return false;
        }
        if (!in.src[1].isVoid() && !readOperand(index, in, 1, 0, &x.values[0]))
            return false;
        if (kitReductionCompares(op, x.code)) {
            EuInst half;
            std::string why;
            const uint32_t want = shared ? 0x11C0u : 0x18E0u;
            if (!in.grouped || index + 1 >= code_->size() || !euDecode((*code_)[index + 1], &half, &why) ||
                half.base != want)
                return fail(index, &in, "a compare reduction without its second half grouped after it");
            if (!readOperand(index + 1, half, 0, 0, &x.newValue))
                return false;
        }
        break;
    }
    default:
        break;
    }
    uint32_t res[4] = {};
    std::vector<uint32_t> effect;
    bool logged = false;
    std::string why;
    if (!kitCellExecute(l_->memory, x, res, &effect, &logged, &why))
        return fail(index, &in, why);
    if (logged) {
        MirEvent e;
        e.opcode = in.opcode->word;   // a reduction family's word: the operation bits clear
        e.values = std::move(effect);
        l_->effects.push_back(std::move(e));
    }
    switch (kind) {
    case kCellOpUavLoad:
        for (uint32_t c = 0; c < 4; ++c)
            if ((in.memChannels & (1u << c)) && !writeDst(index, in, c, res[c]))
                return false;
        return true;
    case kCellOpSharedRead:
        for (uint32_t k = 0; k < in.repeat; ++k)
            if (!writeDst(index, in, k, res[k]))
                return false;
        return true;
    case kCellOpReduction:
        return !kitReductionReturns(op) || writeDst(index, in, 0, res[0]);
    default:
        return true;
    }
}

}  // namespace scmkit
