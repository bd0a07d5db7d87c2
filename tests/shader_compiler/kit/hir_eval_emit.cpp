// A geometry shader's emits and cuts by stream at HIR level, and the
// streams of an EU run's emits (see hir_eval_emit.h).
#include "kit/hir_eval_emit.h"

#include "kit/hir_reference.h"

namespace scmkit {

namespace {

constexpr uint32_t kCut = 137, kEmit = 147, kEmitThenCut = 148, kEmitStream = 245, kCutStream = 246,
                   kEmitThenCutStream = 247;
constexpr uint32_t kEuEmit = 0x1800u, kEuEmitCut = 0x1801u, kEuCut = 0x1802u;
constexpr uint32_t kLastOutput = 32u;   // control bit 5: the last emit of the output

// Searches from the newest vertex back, so vertices of other streams sent in between are passed
// over. A stream without vertices is left as it is, and a repeated cut only sets the same flag
// again.
void cutStream(HirEvaluator& e, uint32_t stream) {
    for (auto it = e.vertices.rbegin(); it != e.vertices.rend(); ++it)
        if (it->stream == stream) {
            it->cut = true;
            return;
        }
}

}  // namespace

// A return of true with *handled false means the operation belongs to someone else, so callers
// have to look at both. *handled is set before the stream operand is checked, so a refused
// operation still counts as handled.
bool hirLowerStreamOutput(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled) {
    const uint32_t op = h->opcode;
    *handled = op == kCut || op == kEmit || op == kEmitThenCut || op == kEmitStream || op == kCutStream ||
               op == kEmitThenCutStream;
    if (!*handled)
        return true;
    // The forms without a stream operand work on stream 0.
    uint32_t stream = 0;
    if (op == kEmitStream || op == kCutStream || op == kEmitThenCutStream) {
        const VSSOURCE_tag& s = h->src[0];
        if (!(h->operandMask & SCM_OPMASK_SRC(0)))
            return run.refuse("a stream's " + std::string(op == kCutStream ? "cut" : "emit") +
                              " whose stream operand the HIR does not hold");
        // The stream is the immediate's value or, for a register operand, the register's number,
        // not its contents.
        stream = s.regKind == SCM_HK_IMMEDIATE ? s.imm[0] : s.regNum;
    }
    HirEvaluator& e = run.evaluator();
    if (op != kCut && op != kCutStream) {
        HirEvaluator::Vertex v;
        v.stream = stream;
        // A snapshot of the outputs written so far. The registers are not cleared afterwards, so a
        // channel that is not rewritten goes into the next vertex with its old value.
        for (const auto& [k, value] : e.regs)
            if (std::get<0>(k) == SCM_HK_OUTPUT)
                v.outputs.emplace(k, value);
        e.vertices.push_back(std::move(v));
    }
    // Has to follow the append: the emit-then-cut forms mark the vertex they have just added.
    if (op == kCut || op == kCutStream || op == kEmitThenCut || op == kEmitThenCutStream)
        cutStream(e, stream);
    return true;
}

HirStreams hirStreamsOfEmits(const std::vector<MirEvent>& events) {
    HirStreams out;
    std::map<uint32_t, HirStreamVertex> open;   // by stream: the vertex being sent
    for (const MirEvent& ev : events) {
        const uint32_t op = ev.opcode & 0xFFFFu;
        if (op == kEuCut && !ev.values.empty()) {   // ends its stream's strip at the last vertex sent
            const auto sent = out.find(ev.values[0] >> 18);
            if (sent != out.end() && !sent->second.empty())
                sent->second.back().cut = true;
            continue;
        }
        if ((op != kEuEmit && op != kEuEmitCut) || ev.values.empty())
            continue;
        // The control word comes last, after the channel values. With values {a, b, 0x863} the
        // word gives first channel 0, the last-output bit, stream 1 and slot 2, so a and b land at
        // keys 8 and 9 and the vertex is closed.
        const uint32_t control = ev.values.back();
        const uint32_t stream = (control >> 6) & 15u, slot = control >> 10;
        // __builtin_ctz is undefined for 0, so an empty channel mask starts at channel 0.
        const uint32_t first = (control & 0xFu) != 0 ? static_cast<uint32_t>(__builtin_ctz(control & 0xFu)) : 0u;
        HirStreamVertex& v = open[stream];
        for (size_t k = 0; k + 1 < ev.values.size() && first + k < 4; ++k)
            v.values[4u * slot + first + static_cast<uint32_t>(k)] = ev.values[k];
        if (control & kLastOutput) {
            v.cut = op == kEuEmitCut;
            // v refers into open, so it is moved out before the erase ends its life. The erase
            // lets the stream's next emit start an empty vertex; one that is never closed does not
            // reach the result.
            out[stream].push_back(std::move(v));
            open.erase(stream);
        }
    }
    return out;
}

std::string hirStreamsDifference(const HirStreams& hir, const HirStreams& eu, uint32_t ulps) {
    static const HirStreams::mapped_type kNone;
    // The union of both sides' streams, so that a stream only one side has is compared with an
    // empty list.
    std::map<uint32_t, bool> streams;
    for (const auto& s : hir)
        streams[s.first] = true;
    for (const auto& s : eu)
        streams[s.first] = true;
    for (const auto& [stream, unused] : streams) {
        (void)unused;
        const auto a = hir.find(stream), b = eu.find(stream);
        const auto& x = a == hir.end() ? kNone : a->second;
        const auto& y = b == eu.end() ? kNone : b->second;
        const std::string where = "stream " + std::to_string(stream);
        // Equal counts are established first, since the loop below indexes y by x's size.
        if (x.size() != y.size())
            return where + ": " + std::to_string(x.size()) + " vertices in the HIR, " + std::to_string(y.size()) +
                   " emitted";
        for (size_t i = 0; i < x.size(); ++i) {
            const std::string d = hirOutputsDifference(x[i].values, y[i].values, ulps);
            if (!d.empty())
                return where + " vertex " + std::to_string(i) + ": " + d;
            if (x[i].cut != y[i].cut)
                return where + " vertex " + std::to_string(i) + ": " + (x[i].cut ? "only the HIR" : "only the EU run") +
                       " ends the strip there";
        }
    }
    return "";
}

}  // namespace scmkit
