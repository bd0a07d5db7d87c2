// Test kit of the shader compiler: the memories both interpreters (MIR and
// EU) read and write, so that the same opcode reads the same value at either
// level and in either of its forms.
//
// - Deterministic memories (MirMemory): a location nobody stored reads a
//   value derived from the seed and the location; stores are kept.
// - Inputs: channel c of input slot s of vertex v in group (mapping) q has
//   one key (mirInputKey); every input-load form (slot and vertex as
//   operands or as registers, loop-counter indexed or not) reads through it.
//   A slot above `inputSlotLimit` or a vertex above `inputVertexLimit` (the
//   declared range) reads 0.0 in every channel.
// - Textures: a sample is a query of what it means (KitSampleQuery: a
//   filtered read, a load, a gather; its level of detail; a compare), not
//   of its opcode (SAMP and SAMP_2C, the register and immediate forms of
//   SAMP_L, SAMP_LD and SAMP_LD2DMS ask the same), its resource, sampler,
//   gather channel, texel offsets, the address words and the values of its
//   other operands. The level of
//   detail of SAMP_L enters as its 5.8 fixed-point value (kitLod5Dot8), the
//   value SAMP_L_IMM carries in its immediate field (sign-extended 13 bits),
//   and the last coordinate of SAMP_LD (SAMP_LD2DMS) enters as the integer
//   SAMP_LD_IMM (SAMP_LD2DMS_IMM) carries there; the texel of a query is a
//   deterministic function of it and the channel.
// - Cells: UAV (global) and thread-group shared memory, addressed by
//   resource and address words, one 32-bit cell per key; raw UAV accesses
//   address bytes (channel c of an access at a is the cell at a + 4c),
//   structured ones an element and a byte offset, typed ones the texel
//   coordinates with the channel; shared memory addresses dwords.
// - Counts: driver constant buffer 17 (the DX9 integer constants, loop
//   count, start and step; the resource sizes of DX10 programs) and the
//   constants a loop's exit test compares with (KitMemoryLayout::loopBounds)
//   read small counts, 0 to 7, where nobody stored them: a random 32-bit
//   count would run every loop over it past any step budget, and these are
//   values a program can be given (a DX9 loop count lies in 0-255, a
//   resource size is small). They are not shaped by the float modes, and
//   the four input sets of a quad (seeds 4q to 4q + 3) read one count, as
//   the lanes of a real quad read one uniform constant.
// - Shared memory starts as the compute translators expect it: the
//   thread-group id in dwords 0-2 (small values of the seed, 0 to 3), the
//   thread-group size in dwords 3-5 (KitMemoryLayout::groupSize); the
//   thread id in the group (its input slot) lies inside that size.
// - Atomics: kitAtomic gives the new cell value of a reduction.
// - The face: the facing of a pixel's primitive (MirMemory::frontFace, one
//   per quad) and the interpolator's face word that tells it (kitFaceWord).
//
// The face word is left open by the hardware description, and assumed here
// (the one place): its form is the one the compile reads it in. A pixel
// shader below 4.0 gets the facing in the sign bit, 0 for a front face and
// 0x80000000 for a back face: its vFace is the word xor 0x40000000, whose
// sign is the word's bit 31 (exactly +2.0 and -2.0 of these two words). A
// pixel shader of 4.0 and later gets a truth value, ~0 for a front face and
// 0 for a back face: its is_front_face is the word as it stands. The reason:
// no one word serves both readings (a front face would need a word that is
// not 0 with bit 31 clear, a back face a word that is 0 with bit 31 set), and
// nothing describes the word or a state the driver sets that chooses its
// form, so the kit hands each shader the form its own compile asks for. The
// HIR evaluator takes the facing itself (frontFace), not the word: vFace
// +1.0 or -1.0 (DX9 defines only its sign), is_front_face ~0 or 0.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace scmkit {

// The input-memory key of channel `channel` of input slot `slot` of vertex
// `vertex` (the low 8 bits of the load's immediate) in input group `group`
// (0 the input mapping; the hull and domain shaders' output and
// patch-constant mappings 1 and 2), which the input loads of the MIR and of
// the EU interpreter read.
inline uint32_t mirInputKey(uint32_t slot, uint32_t channel, uint32_t vertex, uint32_t group = 0) {
    return 0x10000000u | ((group & 3u) << 24) | ((vertex & 0xFFu) << 16) | ((slot & 0xFFFu) << 4) | (channel & 15u);
}

// What the memories hold for one program, found from it by the kit and
// given to the MIR and the EU run alike (mirMemoryLayout).
struct KitMemoryLayout {
    // Constants (MIR constant numbers: channel + 4 x element + 16384 x
    // bank) a loop's exit test compares with -> whether it compares them as
    // floats: they read 0 to 7, as floats where true.
    std::map<uint32_t, bool> loopBounds;
    uint32_t groupSize[3] = {1u, 1u, 1u};   // the declared thread-group size
    // The input slot of a compute shader's thread id in the group (none:
    // all ones): channels x-z read 0 .. groupSize - 1 where nobody stored
    // them, as a thread of the group can be given.
    uint32_t threadInGroupSlot = 0xFFFFFFFFu;
    // The input-memory keys of the face word (mirInterpolatedKey of
    // INTP_CONST at every input-map entry of the face's usage) and its form:
    // the sign form of a pixel shader below 4.0, else the truth value
    // (kitFaceWord).
    std::set<uint32_t> faceKeys;
    bool faceSignForm = false;
};
// The interpolator's face word of a facing, in the sign form (0 front,
// 0x80000000 back) or as a truth value (~0 front, 0 back); see above.
inline uint32_t kitFaceWord(bool front, bool signForm) {
    if (signForm)
        return front ? 0u : 0x80000000u;
    return front ? 0xFFFFFFFFu : 0u;
}
// The system input slot of the thread id in the group (the register
// mapping's place for it).
constexpr uint32_t kKitThreadInGroupSlot = 4u;
// The driver constant buffer of counts and sizes (see above).
constexpr uint32_t kKitCountBank = 17u;
// Shared-memory dwords of the thread-group id (0-2) and size (3-5).
constexpr uint32_t kKitGroupIdDword = 0u, kKitGroupSizeDword = 3u;

// Cell spaces of the memory model.
enum KitCellSpace : uint32_t { kCellGlobal = 1, kCellShared = 2 };

struct MirMemory {
    uint64_t seed = 0;
    // Space numbers of the derived values (also the keys' first half).
    enum Space : uint32_t {
        kConstant = 1,   // MIR constant number: channel + 4 x element + 16384 x bank
        kScratch = 2,    // per-thread scratch by address (ITMS/ITML address form, ST/LD)
        kSpill = 3,      // spill slots (ITMS/ITML with the kind-9 side)
        kInput = 4,      // input loads
        kSample = 5,     // texture samples
        kOther = 6,      // other derived reads (indexed constant loads)
        kCell = 7,       // UAV and shared-memory cells nobody stored
    };
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> stored;
    // Spaces whose unstored locations fail the read instead of giving a value.
    std::set<uint32_t> strictSpaces = {kSpill, kScratch};
    // The declared input range: a load above either limit reads 0.0.
    uint32_t inputSlotLimit = 0xFFFFFFFFu;
    uint32_t inputVertexLimit = 0xFFFFFFFFu;
    // UAV and shared-memory cells: key {space, resource, address words...}.
    std::map<std::vector<uint32_t>, uint32_t> cells;
    // Derived values as normal floats (magnitude 2^-8 to 2^8, either sign):
    // no NaN, infinity, denormal or -0.0, for the float-tolerance comparison.
    bool finiteValues = false;
    // Derived values as finite positive floats of one binade, [1, 2)
    // (kitOneBinadeFloat), for programs whose rewrites are exact only up
    // to rounding when nothing cancels, overflows or leaves the normals
    // (reassociated sums and products, reciprocals, logarithms). It takes
    // precedence over finiteValues.
    bool oneBinade = false;
    // A derived value as the modes above shape it.
    uint32_t shaped(uint32_t v) const;
    KitMemoryLayout layout;
    // The small count (0 to 7) derived for a constant that counts, as a
    // float when `asFloat`.
    uint32_t count(uint32_t key, bool asFloat) const;

    bool read(uint32_t space, uint32_t key, uint32_t* out) const;
    void write(uint32_t space, uint32_t key, uint32_t value) { stored[{space, key}] = value; }
    // A constant of a bank (c = channel + 4 x element + 16384 x bank).
    void setConstant(uint32_t bank, uint32_t element, uint32_t channel, uint32_t value) {
        write(kConstant, channel + 4u * element + 16384u * bank, value);
    }
    static uint32_t derive(uint64_t seed, uint32_t space, uint32_t key);

    // Whether this input set's pixel lies on a front face: one facing for
    // the four input sets of a quad (seeds 4q to 4q + 3), whose pixels lie
    // on one primitive.
    bool frontFace() const;

    // Channel `channel` of an input; false when the memory does not hold it.
    bool readInput(uint32_t slot, uint32_t channel, uint32_t vertex, uint32_t group, uint32_t* out) const;
    // A cell (stored, else derived from its key).
    uint32_t readCell(const std::vector<uint32_t>& key) const;
    void writeCell(const std::vector<uint32_t>& key, uint32_t value) { cells[key] = value; }
};

// A normal float of magnitude 2^-8 to 2^8 made from the bits of v (its sign
// and mantissa), never NaN, infinity, zero or a denormal.
uint32_t kitBoundedFloat(uint32_t v);
// A finite positive float of [1, 2) made from the mantissa bits of v.
inline uint32_t kitOneBinadeFloat(uint32_t v) { return 0x3F800000u | (v & 0x007FFFFFu); }
// True when a and b are the same bits, or both normal floats at most `ulps`
// units in the last place apart (zeros, denormals, whose bits small
// integers share, NaNs and infinities: the same bits only).
bool kitFloatsClose(uint32_t a, uint32_t b, uint32_t ulps);

// The 5.8 fixed-point level of detail of a float (13-bit two's complement,
// 8 fraction bits, the nearest value, ties to even; NaN 0; clamped to
// -16 .. 4095/256), as a signed integer.
int32_t kitLod5Dot8(float lod);
// The signed value of a 13-bit immediate field.
inline int32_t kitSignExtend13(uint32_t v) {
    v &= 0x1FFFu;
    return (v & 0x1000u) ? static_cast<int32_t>(v) - 0x2000 : static_cast<int32_t>(v);
}

// One texture read, by what it asks rather than by the word that asks it:
// the EU and MIR interpreters fill it from a sample word's opcode and
// operands (kitSampleMeaning), the HIR evaluator from the token stream's
// instruction, and one texel comes of one meaning.
enum KitTexelKind : uint32_t {
    kTexelSample,     // a filtered read
    kTexelLoad,       // a texel by integer address (the level, or the sample index of a multisampled one, last)
    kTexelGather,     // the four texels of a gather, one channel of each
    kTexelLodQuery,   // the level of detail a sample would take
    kTexelFourTap,    // the four-tap read with programmable offsets
};
enum KitTexelLevel : uint32_t {
    kLevelImplicit,    // from the quad's derivatives
    kLevelExplicit,    // the level in the words, last (SAMP_L: the 5.8 fixed-point value)
    kLevelBias,        // the implicit level plus a bias in the words, after the compare value
    kLevelGradients,   // the gradients in the words
    kLevelZero,        // level 0 (SAMP_C_LZ)
};
struct KitSampleQuery {
    uint32_t kind = kTexelSample;
    uint32_t level = kLevelImplicit;
    bool compare = false;    // a depth compare: its reference value in the words after the coordinates
    uint32_t resource = 0;   // T#
    uint32_t sampler = 0;    // S# (loads ignore it)
    uint32_t gather = 0;     // gather channel (gathers)
    uint32_t offsets = 0;    // texel offsets: three 4-bit fields, x in bits 0-3
    // The offset gathers (_PO): the word after the coordinates holds the
    // packed texel offsets, an integer taken as it stands.
    bool packedOffsets = false;
    // The address words in the order the sampler reads them: the
    // coordinates (as many as the resource's dimension takes), then the
    // compare value, the bias or level and the gradients the kind asks
    // for: four from the sample word's register, up to four more from the
    // register of the SAMP_EX word after it (the words of a second SAMP_EX
    // register, past the eighth, are not part of the query at any level).
    std::vector<uint32_t> coords;
    std::vector<uint32_t> extra;    // values of the other operands of the word (indexed forms)
};
// The register form (low 16 opcode bits) of a sample opcode.
uint32_t kitSampleRegisterForm(uint32_t op16);
// True for the immediate forms (SAMP_L_IMM, SAMP_LD_IMM, SAMP_LD2DMS_IMM).
bool kitSampleImmediateForm(uint32_t op16);
// Sets the kind, level and compare of *q for the sample opcode `op16` (low
// 16 bits, either form); false for one the model does not hold. SAMP_2C is
// the two-coordinate form of SAMP (the compile gives it the reads of 1D
// and 2D resources SAMP makes elsewhere) and takes its level as SAMP
// does; the two-coordinate gather is GTH4's; the _PO gathers are gathers
// whose offsets come in the words.
bool kitSampleMeaning(uint32_t op16, KitSampleQuery* q);
// The words of a query as the texel depends on them. A filtered read's or
// gather's float coordinates (and gradients) give the texel they fall in
// (the float with the low 12 bits of its mantissa rounded off: a texel of
// 1/2048 of the coordinate's binade), so that two addresses a rounding
// apart read one texel but where they straddle a texel's edge (one in
// 4096 pairs 1 ulp apart): the EU computes a
// quotient or a cube's projection by a reciprocal and a product, the HIR
// by its definition; the bias is taken as 5.8 fixed point, as SAMP_L's
// level is; a depth compare's reference clamped to [0, 1] in steps of
// 2^-16. A load's words (integer addresses, its level or sample index) and
// an offset gather's packed offsets are taken as they stand. The roles follow from the kind: the last word is
// the level or bias where the kind has one, the compare reference before it.
std::vector<uint32_t> kitTexelWords(const KitSampleQuery& query);
// Channel `channel` of the texel the query reads.
uint32_t kitSampleValue(const MirMemory& memory, const KitSampleQuery& query, uint32_t channel);

// Reductions on a cell. `returning`: the forms with a result (their codes:
// 0 add, 1 min, 2 max, 3 and, 4 or, 5 xor, 6 exchange, 7 allocate, 8 consume,
// 9 compare-exchange, 10 unsigned min, 11 unsigned max); the others: 0 add,
// 1 min, 2 max, 3 and, 4 or, 5 xor, 6 compare-and-store, 7 unsigned min,
// 8 unsigned max. min and max compare signed. `a` is the operation's value
// (source 1), the compare value of the compare forms, whose new value is `b`
// (source 2). False for a code the model does not hold (the timestamp).
bool kitAtomic(uint32_t code, bool returning, uint32_t old, uint32_t a, uint32_t b, uint32_t* result);

// ---------------------------------------------------------------------------
// The cell operations, one table for both interpreters: each decodes its
// operands into a KitCellAccess and kitCellExecute does the rest, so an
// opcode means the same at MIR and at EU level.
// ---------------------------------------------------------------------------
enum KitCellOp : uint32_t {
    kCellOpNone,          // not a cell operation
    kCellOpUavLoad,       // LDT, LDR, LDS and their indexed forms
    kCellOpUavStore,      // STT, STR, STS and their indexed forms
    kCellOpSharedRead,    // SM_RD_IND
    kCellOpSharedWrite,   // SM_WR_IND
    kCellOpReduction,     // SM_REDU(I)(_IND), GM_REDU(I)(_IND)
    kCellOpSecondHalf,    // SM_EX, GM_EX: the new value of the compare form before them
    kCellOpSync,          // SYNC, GM_SYNC
};
// The operation of a 16-bit opcode (the other shared-memory forms, SM_RD_CONT
// to SM_WR_WARP_S_W_INC, SM_LD and SM_ST, have no translator and are none).
KitCellOp kitCellOp(uint32_t op16);
// The UAV access family of a load or store: 0 typed, 1 raw, 2 structured.
inline uint32_t kitUavFamily(uint32_t op16) { return ((op16 - 0x1810u) >> 2) & 3u; }
// The cell of channel c of a UAV access of that family at those address
// words: raw and structured accesses address bytes (channel c at the last
// word + 4c), typed ones name the channel.
std::vector<uint32_t> kitUavCell(uint32_t family, uint32_t uav, std::vector<uint32_t> address, uint32_t channel);
// The base dword of a shared-memory access's immediate (bits 0-7: base bits
// 4-11, bits 8-11: base bits 0-3).
inline uint32_t kitSharedBase(uint32_t imm) { return ((imm & 0xFFu) << 4) | ((imm >> 8) & 0xFu); }
// The returning reduction forms (SM_REDUI, GM_REDUI and their indexed forms).
inline bool kitReductionReturns(uint32_t op16) { return (op16 & 0x20u) != 0; }
// The compare forms: code 9 returning, 6 not.
inline bool kitReductionCompares(uint32_t op16, uint32_t code) { return kitReductionReturns(op16) ? code == 9 : code == 6; }

struct KitCellAccess {
    uint32_t op16 = 0;
    uint32_t uav = 0;                // UAV accesses and global reductions
    // UAV loads, stores and global reductions: the address words (the
    // run mask's channels); shared reads and writes: the dword of each
    // repetition, the base added; shared reductions: the one dword.
    std::vector<uint32_t> address;
    uint32_t channels = 0;   // UAV stores: the channels written (mask)
    uint32_t values[4] = {}; // stores: channel (repetition) c's value; reductions: [0] the operand
    uint32_t newValue = 0;   // compare forms: the value stored when the compare holds
    uint32_t code = 0;       // reductions: the operation (kitAtomic's codes)
};
// Executes the access. Loads fill result[0..3] (shared reads one per
// address); returning reductions put the cell's old value in result[0],
// consume (code 8) the count after its decrement.
// Stores, reductions and synchronisations set *logged and give the effect
// the log keeps (UAV stores: uav, address words, then channel and value
// pairs; shared writes: dword and value pairs; reductions: code, uav (0 for
// shared), address words, operand, the new value of the compare forms;
// synchronisations: nothing). False with why for a reduction code the
// model does not hold.
bool kitCellExecute(MirMemory& memory, const KitCellAccess& access, uint32_t result[4], std::vector<uint32_t>* effect,
                    bool* logged, std::string* why);

}  // namespace scmkit
