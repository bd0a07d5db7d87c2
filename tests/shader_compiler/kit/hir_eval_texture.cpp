// The HIR evaluator's texture reads (see hir_eval_texture.h).
#include "kit/hir_eval_texture.h"

#include <vector>

#include "kit/mir_interpreter.h"
#include "scm_texture.h"

namespace scmkit {

namespace {

// HIR opcodes of the texture reads.
enum : uint32_t {
    kLd = 173, kSample = 197, kSampleC = 198, kSampleCLz = 199, kSampleL = 200, kSampleD = 201, kSampleB = 202,
    kGather4 = 237, kGather4C = 254, kGather4Po = 255, kGather4PoC = 256,
};
enum : uint32_t { kTex9 = 66, kTexldd9 = 93, kTexldl9 = 95 };
// The pixel shader 1.x addressing forms.
enum : uint32_t {
    kTexreg2ar = 69, kTexreg2gb = 70, kTexm3x2pad = 71, kTexm3x2tex = 72, kTexm3x3pad = 73, kTexm3x3tex = 74,
    kTexreg2rgb = 82, kTexdp3tex = 83,
};
// The pixel-shader 1.x texture-coordinate input kind.
constexpr uint32_t kTextureCoordinateKind = 39;
// The DX9 sampler types the address size depends on.
constexpr uint32_t kSampler2D = 2, kSamplerCube = 3, kSamplerVolume = 4, kSamplerRect = 5;
constexpr uint32_t kWords = 8;   // address words a query holds (the sample word's and one SAMP_EX register's)

uint32_t alu(uint32_t op, uint32_t a, uint32_t b = 0) { return hirTexAlu(op, a, b); }

// Address components of a DX10 resource by its dimension: one per axis,
// one more for the array slice (a cube address is a direction, three).
uint32_t dx10Coordinates(uint32_t dim) {
    switch (dim) {
    case SCM_RESDIM_BUFFER: case SCM_RESDIM_1D: return 1;
    case SCM_RESDIM_2D: case SCM_RESDIM_2DMS: case SCM_RESDIM_1DARRAY: case SCM_RESDIM_RECT: return 2;
    case SCM_RESDIM_3D: case SCM_RESDIM_CUBE: case SCM_RESDIM_2DARRAY: case SCM_RESDIM_2DMSARRAY: return 3;
    // A cube array lands here: three words of direction and one for the slice. The raw and
    // structured dimensions would too, but hirTextureRead refuses them before it asks for the
    // count.
    default: return 4;
    }
}

// Tells the gradient read to leave the slice out of its axes. Multisampled arrays are not listed;
// hirTextureRead turns them away earlier.
bool isArray(uint32_t dim) {
    return dim == SCM_RESDIM_1DARRAY || dim == SCM_RESDIM_2DARRAY || dim == SCM_RESDIM_CUBEARRAY;
}

// The address divided by its major axis: x, y, z times 1 / max(|x|, |y|, |z|).
void cubeAddress(uint32_t a[4]) {
    // Clearing the sign bit gives the magnitude. For (2, -4, 1) the major axis is 4 and its
    // reciprocal 0.25, so the address becomes (0.5, -1, 0.25). Channel w is left alone, which
    // keeps the slice of a cube array. The reciprocal and the products are separate interpreter
    // operations; a direct float division could round differently.
    const uint32_t major = alu(EU_OP_MAX, a[2] & 0x7FFFFFFFu, alu(EU_OP_MAX, a[0] & 0x7FFFFFFFu, a[1] & 0x7FFFFFFFu));
    const uint32_t inverse = alu(EU_OP_RCP, major);
    for (uint32_t k = 0; k < 3; ++k)
        a[k] = alu(EU_OP_FMUL, a[k], inverse);
}


// The address of a pixel shader 1.x addressing form of stage m (its
// coordinate count into *n); false with *why where it cannot be formed.
bool addressingForm(const INSTR_DESCRIPTOR* h, uint32_t m, const HirTextureAccess& access, uint32_t address[4],
                    uint32_t* n, std::string* why) {
    uint32_t s[4];
    if (!access.source(0, s))
        return false;
    auto coordinate = [&](uint32_t stage, uint32_t out[4]) {
        // Reads the stage's coordinates straight from the register file, since these forms name a
        // stage by number and have no operand for it.
        for (uint32_t k = 0; k < 4; ++k)
            out[k] = access.reg(kTextureCoordinateKind, stage, k, 0);
    };
    switch (h->opcode) {
    case kTexreg2ar: address[0] = s[3]; address[1] = s[0]; *n = 2; return true;
    case kTexreg2gb: address[0] = s[1]; address[1] = s[2]; *n = 2; return true;
    case kTexreg2rgb: address[0] = s[0]; address[1] = s[1]; address[2] = s[2]; *n = 3; return true;
    case kTexdp3tex: {
        uint32_t t[4];
        coordinate(m, t);
        // The dot product of stage m's own coordinates with the source is the single useful
        // coordinate; y and z are passed as zeros so that the read still gets three words.
        address[0] = hirTexDot3(t, s);
        address[1] = address[2] = 0;
        *n = 3;
        return true;
    }
    default:   // texm3x2tex, texm3x3tex: the pads' rows, then the source
        *n = h->opcode == kTexm3x2tex ? 2u : 3u;
        // The pads have stored the earlier rows, so the source of this closing instruction serves
        // as the last one. The call also uses up the pads.
        return hirTexMatrixRows(m, *n, access, s, address, why);
    }
}

// The texel offsets of an offset gather (source 1) packed into the one
// address word the sampler takes them in: the x offset's word with the low
// 8 bits of the y offset in bits 8-15 and, for a resource of three axes, of
// the z offset in bits 16-23. A resource of one axis takes the x offset as
// it stands.
bool offsetWord(uint32_t dim, const HirTextureAccess& access, uint32_t* word) {
    uint32_t o[4];
    if (!access.source(1, o))
        return false;
    // Two-dimensional arrays stay at two axes because the slice takes no offset.
    uint32_t axes = 2;
    if (dim == SCM_RESDIM_BUFFER || dim == SCM_RESDIM_1D || dim == SCM_RESDIM_1DARRAY)
        axes = 1;
    else if (dim == SCM_RESDIM_3D || dim == SCM_RESDIM_CUBE || dim == SCM_RESDIM_CUBEARRAY)
        axes = 3;
    *word = o[0];
    // Each pass replaces one byte and keeps the rest of the x word. With two axes, x = 3 and y =
    // -2 give 0xFE03; x = -1 and y = -2 give 0xFFFFFEFF, the upper bits still those of x.
    for (uint32_t k = 1; k < axes; ++k)
        *word = (*word & ~(0xFFu << (8u * k))) | ((o[k] & 0xFFu) << (8u * k));
    return true;
}

}  // namespace

// Runs one scalar operation through the interpreter, so address arithmetic follows the same
// evaluation as MIR code. The operands are spread over all four channels and channel 0 is taken.
// The status is not looked at: r starts as zeros, so an operation that writes nothing returns 0.
uint32_t hirTexAlu(uint32_t op, uint32_t a, uint32_t b, uint32_t c, uint32_t compare) {
    uint32_t s[3][4] = {{a, a, a, a}, {b, b, b, b}, {c, c, c, c}};
    uint32_t r[4] = {};
    MirInterpreter::evaluate(op, false, compare, 0, r, s);
    return r[0];
}

// Computes (x * x' + y * y') + z * z' with each product and each sum as its own operation. The
// order and the separate steps decide the last bits of the result, so neither fusing nor
// reordering them is neutral. Channel w is ignored.
uint32_t hirTexDot3(const uint32_t a[4], const uint32_t b[4]) {
    uint32_t p = hirTexAlu(EU_OP_FMUL, a[0], b[0]);
    for (uint32_t k = 1; k < 3; ++k)
        p = hirTexAlu(EU_OP_FADD, p, hirTexAlu(EU_OP_FMUL, a[k], b[k]));
    return p;
}

// Multiplies the coordinates of consecutive stages ending at m by the matrix rows. With rows = 3
// and m = 3, stages 1 and 2 take pads 0 and 1 and stage 3 takes `last`. Only the first `rows`
// channels of out are written.
bool hirTexMatrixRows(uint32_t m, uint32_t rows, const HirTextureAccess& access,
                      const uint32_t last[4], uint32_t out[4], std::string* why) {
    // The pad count must match exactly, and m must be at least rows - 1, or the unsigned stage
    // number in the loop would wrap below zero.
    if (access.pads == nullptr || access.pads->size() != rows - 1 || m < rows - 1) {
        *why = "a texture matrix without its pad rows";
        return false;
    }
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t t[4];
        for (uint32_t k = 0; k < 4; ++k)
            t[k] = access.reg(kTextureCoordinateKind, m - (rows - 1) + r, k, 0);
        out[r] = hirTexDot3(t, r + 1 < rows ? (*access.pads)[r].data() : last);
    }
    // Empties the list so that the next matrix collects its own rows; left full, it would make the
    // next pad or closing instruction fail its count.
    access.pads->clear();
    return true;
}

// A plain sample with stage m as both resource and sampler, all four channels in order. The caller
// provides n readable words at address.
void hirTexStageRead(const MirMemory& memory, uint32_t m, const uint32_t* address, uint32_t n, uint32_t result[4]) {
    KitSampleQuery q;
    (void)kitSampleMeaning(EU_OP_SAMP & 0xFFFFu, &q);
    q.resource = q.sampler = m;
    q.coords.assign(address, address + n);
    for (uint32_t k = 0; k < 4; ++k)
        result[k] = kitSampleValue(memory, q, k);
}

// The opcode numbers are looked up in one of two separate sets, so dx9 must match the shader the
// instruction came from. The matrix pads count as texture reads although they write no result.
bool hirIsTextureRead(uint32_t opcode, bool dx9) {
    if (dx9)
        return opcode == kTex9 || opcode == kTexldd9 || opcode == kTexldl9 || opcode == kTexreg2ar ||
               opcode == kTexreg2gb || opcode == kTexreg2rgb || opcode == kTexdp3tex || opcode == kTexm3x2pad ||
               opcode == kTexm3x2tex || opcode == kTexm3x3pad || opcode == kTexm3x3tex || hirIsPs1xForm(opcode);
    switch (opcode) {
    case kLd: case kSample: case kSampleC: case kSampleCLz: case kSampleL: case kSampleD: case kSampleB:
    case kGather4: case kGather4C: case kGather4Po: case kGather4PoC:
        return true;
    default:
        return false;
    }
}

// Both API branches translate the instruction into the same pieces: coordinates in address,
// trailing words in extra, a sample opcode in euOp and a channel swizzle. The common tail turns
// these into one query. The ps 1.x forms and the matrix pads return earlier. A true return with
// *writes false means the destination must be left untouched.
bool hirTextureRead(const INSTR_DESCRIPTOR* h, const SCM_SHADER_INFO_KRV* sh, bool dx9, const MirMemory& memory,
                    HirTextureAccess& access, uint32_t result[4], bool* writes, std::string* why) {
    *writes = true;
    auto refuse = [&](const std::string& w) {
        *why = w;
        return false;
    };
    const uint32_t op = h->opcode;
    KitSampleQuery q;
    uint32_t address[4] = {}, swizzle[4] = {0, 1, 2, 3};
    std::vector<uint32_t> extra;   // the words after the coordinates
    uint32_t n = 0;
    uint32_t euOp = 0;   // the sample word the read asks for (its meaning below)
    auto lane = [&](uint32_t slot, uint32_t l, uint32_t* v) {
        uint32_t s[4];
        if (!access.source(slot, s))
            return false;
        *v = s[l];
        return true;
    };
    if (dx9 && hirIsPs1xForm(op))
        return hirPs1xForm(h, memory, access, result, writes, why);
    if (!dx9) {
        // The offset gathers name the offsets in source 1, the resource and
        // the sampler after them.
        const bool po = op == kGather4Po || op == kGather4PoC;
        // An offset gather's sources run address, offsets, resource, sampler, so both operands sit
        // one slot later than in the other reads.
        const VSSOURCE_tag& res = h->src[po ? 2 : 1];
        const VSSOURCE_tag& smp = h->src[po ? 3 : 2];
        if ((res.relFlags & SCM_REL_RELATIVE) || (smp.relFlags & SCM_REL_RELATIVE))
            return refuse("a texture read through an indexed resource or sampler (not modelled)");
        // The range check has to come before the declaration table is indexed with this register
        // number.
        if (res.regKind != SCM_HK_ADDR_TEXTURE || res.regNum >= SCM_RESOURCE_DECLS)
            return refuse("a texture read of a resource other than a t# (not modelled)");
        const uint32_t dim = sh->resourceDecl[res.regNum].dimension;
        if (dim == SCM_RESDIM_RECT)
            return refuse("a rectangle texture read (its size constants are not modelled)");
        if (dim == SCM_RESDIM_2DMS || dim == SCM_RESDIM_2DMSARRAY || dim == SCM_RESDIM_RAW || dim == SCM_RESDIM_STRUCTURED)
            return refuse("a texture read of a multisampled, raw or structured resource (not modelled)");
        n = dx10Coordinates(dim);
        q.resource = res.regNum;
        q.sampler = op == kLd ? 0u : smp.regNum;
        q.offsets = h->dst[0].spare & 0xFFFu;
        if (!access.source(0, address))
            return false;
        const bool cube = dim == SCM_RESDIM_CUBE || dim == SCM_RESDIM_CUBEARRAY;
        if (cube && (op == kSampleD || op == kLd))
            return refuse("the gradients or a load of a cube texture (not modelled)");
        // Normalised before the coordinates are queued; only x, y and z change.
        if (cube)
            cubeAddress(address);
        for (uint32_t k = 0; k < 4; ++k)
            swizzle[k] = res.swizzle[k] & 3u;
        uint32_t v = 0;
        switch (op) {
        case kSample: euOp = EU_OP_SAMP; break;
        case kSampleB: euOp = EU_OP_SAMP_B; break;
        case kSampleL: euOp = EU_OP_SAMP_L; break;
        case kSampleC: euOp = EU_OP_SAMP_C; break;
        case kSampleCLz: euOp = EU_OP_SAMP_C_LZ; break;
        case kSampleD: euOp = EU_OP_SAMP_G; break;
        case kLd: euOp = EU_OP_SAMP_LD; break;
        case kGather4: euOp = EU_OP_SAMP_GTH4; break;
        case kGather4C: euOp = EU_OP_SAMP_GTH4_C; break;
        case kGather4Po: euOp = EU_OP_SAMP_GTH4_PO; break;
        case kGather4PoC: euOp = EU_OP_SAMP_GTH4_PO_C; break;
        default: return refuse("a texture read the evaluator does not model");
        }
        // Source 3 is a bias, a level or a comparison value depending on the opcode. Only the
        // level is converted by kitLod5Dot8; the others are passed on as raw bits.
        if (op == kSampleB || op == kSampleL || op == kSampleC || op == kSampleCLz || op == kGather4C) {
            if (!lane(3, 0, &v))
                return false;
            extra.push_back(op == kSampleL ? static_cast<uint32_t>(kitLod5Dot8(scmBitsFloat_krv(v))) : v);
        } else if (op == kLd && dim != SCM_RESDIM_BUFFER) {
            extra.push_back(address[3]);   // the level, in channel w of the address
        } else if (op == kSampleD) {
            // The slice has no gradient. A 2D array has n = 3 and d = 2, so the query gets u, v,
            // slice, then two x and two y derivatives: seven words.
            const uint32_t d = isArray(dim) ? n - 1 : n;
            uint32_t dx[4], dy[4];
            if (!access.source(3, dx) || !access.source(4, dy))
                return false;
            for (uint32_t k = 0; k < d; ++k)
                extra.push_back(dx[k]);
            for (uint32_t k = 0; k < d; ++k)
                extra.push_back(dy[k]);
        }
        // The packed offsets go in front of the comparison value, which is source 4 here because
        // of the shifted operands.
        if (po) {
            uint32_t word = 0;
            if (!offsetWord(dim, access, &word))
                return false;
            extra.push_back(word);
            if (op == kGather4PoC) {
                if (!lane(4, 0, &v))
                    return false;
                extra.push_back(v);
            }
        }
        // A gather returns one component of several texels; the first channel of the sampler
        // operand's swizzle names it.
        if (op == kGather4 || op == kGather4C || po)
            q.gather = smp.swizzle[0] & 3u;
    } else {
        const uint32_t v = sh->versionToken;
        // The token's high half is 0xFFFF for pixel shaders and the low half is the version, major
        // in the upper byte: 0x0104 is 1.4.
        const bool pixel = (v >> 16) == 0xFFFFu;
        const bool old = pixel && (v & 0xFFFFu) < 0x0104u, ps14 = pixel && (v & 0xFFFFu) == 0x0104u;
        uint32_t unit = 0;
        // Up to two pads are held, since the closing instruction supplies the third row itself.
        // The row is stored as the source reads now, so later writes to that register do not alter
        // it.
        if (op == kTexm3x2pad || op == kTexm3x3pad) {
            // A matrix row for the closing instruction: nothing is written.
            if (access.pads == nullptr || access.pads->size() >= 2)
                return refuse("a texture matrix of more than three rows");
            std::array<uint32_t, 4> row{};
            if (!access.source(0, row.data()))
                return false;
            access.pads->push_back(row);
            *writes = false;
            return true;
        }
        if (op != kTex9 && op != kTexldl9 && op != kTexldd9) {
            // The addressing forms: stage m at the address they form, read whole.
            const uint32_t m = h->dst[0].regNum;
            if (!addressingForm(h, m, access, address, &n, why))
                return false;
            hirTexStageRead(memory, m, address, n, result);
            return true;
        }
        // In 1.x the destination register number doubles as the stage; later versions name a
        // sampler operand.
        if (old || ps14) {
            if (op != kTex9)
                return refuse("a pixel shader 1.x texture form other than tex (not modelled)");
            unit = h->dst[0].regNum;
        } else {
            if (h->src[1].regKind != SCM_HK_SAMPLER)
                return refuse("a DX9 texture read without a sampler operand");
            unit = h->src[1].regNum;
        }
        q.resource = q.sampler = unit;
        // The test keeps the lookup inside the sixteen entries; a higher unit gets type 0 and,
        // like any type not named below, four coordinates.
        const uint32_t type = unit < 16 ? sh->dx9SamplerTypes[unit] : 0u;
        if (type == kSamplerRect)
            return refuse("a rectangle texture read (its size constants are not modelled)");
        n = type == kSampler2D ? 2u : (type == kSamplerCube || type == kSamplerVolume) ? 3u : 4u;
        // Before 1.4 the address is the stage's own coordinate register; from 1.4 on it is source
        // 0.
        if (old) {
            for (uint32_t k = 0; k < 4; ++k)
                address[k] = access.reg(kTextureCoordinateKind, unit, k, 0);
        } else if (!access.source(0, address)) {
            return false;
        }
        const uint32_t original[4] = {address[0], address[1], address[2], address[3]};
        const bool projected = pixel && op == kTex9 && h->control == 1 && !old && !ps14;
        const bool biased = op == kTex9 && h->control == 2 && !old && !ps14;
        // Applies to vertex shaders too, as only the version half is compared. Earlier versions
        // pass the cube direction undivided.
        if ((v & 0xFFFFu) >= 0x0300u && type == kSamplerCube) {
            if (op == kTexldd9)
                return refuse("the gradients of a cube texture (not modelled)");
            cubeAddress(address);
        }
        if (projected) {
            // The address (2, 4, 0, 2) has the inverse 0.5 and becomes (1, 2, 0, 0.5): w ends up
            // holding the reciprocal, not 1.
            const uint32_t inverse = alu(EU_OP_RCP, address[3]);
            for (uint32_t k = 0; k < 3; ++k)
                address[k] = alu(EU_OP_FMUL, address[k], inverse);
            address[3] = inverse;
        }
        euOp = op == kTexldl9 ? EU_OP_SAMP_L : op == kTexldd9 ? EU_OP_SAMP_G : biased ? EU_OP_SAMP_B : EU_OP_SAMP;
        if (op == kTexldl9)
            extra.push_back(static_cast<uint32_t>(kitLod5Dot8(scmBitsFloat_krv(original[3]))));
        else if (biased)
            extra.push_back(original[3]);
        else if (op == kTexldd9) {
            // One derivative per coordinate, x before y: a 2D sampler gives u, v, two x and two y
            // derivatives, six words in all.
            uint32_t dx[4], dy[4];
            if (!access.source(2, dx) || !access.source(3, dy))
                return false;
            for (uint32_t k = 0; k < n; ++k)
                extra.push_back(dx[k]);
            for (uint32_t k = 0; k < n; ++k)
                extra.push_back(dy[k]);
        }
        // Pixel and vertex shaders 3.0 (and texldl, texldd anywhere) read
        // the texel through the sampler's swizzle; earlier forms take it whole.
        if ((pixel && (v & 0xFFFFu) >= 0x0300u) || op == kTexldl9 || op == kTexldd9)
            for (uint32_t k = 0; k < 4; ++k)
                swizzle[k] = h->src[1].swizzle[k] & 3u;
    }
    if (!kitSampleMeaning(euOp & 0xFFFFu, &q))
        return refuse("a texture read the model does not hold");
    // The query tells its words apart by position, so the coordinates come first and the extra
    // words keep the order in which they were pushed.
    for (uint32_t k = 0; k < n; ++k)
        q.coords.push_back(address[k]);
    for (uint32_t w : extra)
        q.coords.push_back(w);
    if (q.coords.size() > kWords)
        q.coords.resize(kWords);
    // The swizzle selects from the texel, not the address: with swizzle[0] = 2, result x is the
    // texel's third channel.
    for (uint32_t k = 0; k < 4; ++k)
        result[k] = kitSampleValue(memory, q, swizzle[k]);
    return true;
}

}  // namespace scmkit
