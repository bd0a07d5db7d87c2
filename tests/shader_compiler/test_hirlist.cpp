// The HIR listing: line prefixes, the DX10/11 and DX9 line forms as a table,
// the immediate constant buffer and its buffer, the bounds of the line, and
// every corpus program listing without an unknown name.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/hir_printer.h"
#include "kit/listing_kit.h"
#include "kit/scm_test_kit.h"
#include "scm_hir.h"

using namespace scmkit;

namespace {

// The high half of a version token selects the shader stage, and the low half holds the major and
// then the minor version byte. 0xFFFF0104 is therefore pixel shader 1.4 and 0xFFFE0300 vertex
// shader 3.0. The printer picks the DX9 or DX10/11 line form, the register names and the component
// letters from this token.
constexpr u32 kPs5 = 0xFFFF0500u, kVs5 = 0xFFFE0500u, kGs4 = 0xFFFD0400u, kCs5 = 0xFFFA0500u;
constexpr u32 kVs11 = 0xFFFE0101u, kVs3 = 0xFFFE0300u, kPs14 = 0xFFFF0104u, kPs2 = 0xFFFF0200u;

// A zeroed instruction with identity swizzles and full write masks.
struct Hir {
    // The descriptor has a single owner, so a Hir can be moved but not copied. The setters return
    // an lvalue reference, which is why the tables wrap a whole chain in std::move before storing
    // it.
    std::unique_ptr<INSTR_DESCRIPTOR> h{new INSTR_DESCRIPTOR()};
    explicit Hir(u32 opcode) {
        // Clears whatever a constructor may have set, so a field that no setter touches reads as
        // zero when the line is printed.
        memset(h.get(), 0, sizeof *h);
        h->opcode = opcode;
        // Component c reads channel c, which prints without a suffix. A swizzle left at zero would
        // read x four times and print as ".x" on the operand.
        for (VSSOURCE_tag& s : h->src)
            for (u32 c = 0; c < 4; ++c)
                s.swizzle[c] = c;
        // Only the first destination gets a mask. A test that wants a second destination has to
        // fill in dst[1] itself, including its mask.
        h->dst[0].writeMask = 15;
    }
    // Sets the presence bit together with the register, because the operand mask says which
    // operands the line has. Mask bits 1, 2, 4 and 8 stand for x, y, z and w, so 3 prints ".xy"
    // and 15 prints no suffix.
    Hir& dst(u32 kind, u32 reg, u32 mask = 15) {
        h->operandMask |= SCM_OPMASK_DST0;
        h->dst[0].regKind = kind;
        h->dst[0].regNum = reg;
        h->dst[0].writeMask = mask;
        return *this;
    }
    // A slot at or above SCM_HIR_SOURCES has no presence bit to set. The tables also put index
    // registers in slots 5 and 15, which the expected lines show inside brackets instead of as
    // operands. The slot is not checked against the array, so the caller must pass one that
    // exists.
    Hir& src(u32 slot, u32 kind, u32 reg, u32 modifier = 0) {
        if (slot < SCM_HIR_SOURCES)
            h->operandMask |= SCM_OPMASK_SRC(slot);
        h->src[slot].regKind = kind;
        h->src[slot].regNum = reg;
        h->src[slot].modifier = modifier;
        return *this;
    }
    // The four values are stored unchanged, so a DX9 row can add bit 0x80 to a component to get a
    // negated letter.
    Hir& swz(u32 slot, u32 x, u32 y, u32 z, u32 w) {
        u32 v[4] = {x, y, z, w};
        for (u32 c = 0; c < 4; ++c)
            h->src[slot].swizzle[c] = v[c];
        return *this;
    }
    // Writes only the literal words and leaves the register kind and the presence bit alone. A
    // printed literal operand needs src(slot, 37, 0) as well, while declarations read these words
    // without having an operand.
    Hir& imm(u32 slot, u32 a, u32 b = 0, u32 c = 0, u32 d = 0) {
        h->src[slot].imm[0] = a;
        h->src[slot].imm[1] = b;
        h->src[slot].imm[2] = c;
        h->src[slot].imm[3] = d;
        return *this;
    }
    // Takes a plain function pointer, so only a lambda without captures fits. It runs at once, in
    // its place in the chain.
    Hir& with(void (*f)(INSTR_DESCRIPTOR*)) {
        f(h.get());
        return *this;
    }
};

// Prints one instruction into a buffer that has 16 guard bytes behind the size the printer may
// use. A changed guard byte fails the running test, and the text is still returned for the
// comparison.
std::string line(const Hir& x, u32 version) {
    char buf[SCM_HIR_LINE_SIZE + 16];
    memset(buf + SCM_HIR_LINE_SIZE, 0xA5, 16);
    scmPrintHIRinst_krv(x.h.get(), buf, version);
    // The cast matters where char is signed: there the byte 0xA5 is negative and would never equal
    // 0xA5u.
    for (size_t i = SCM_HIR_LINE_SIZE; i < sizeof buf; ++i)
        EXPECT_EQ((unsigned char)buf[i], 0xA5u) << "canary overwritten";
    return buf;
}

}  // namespace

// A prefix is six characters wide: the number, a dot and blanks. The number gets four digits at
// most, so 12345 is cut to its leading digits and reads "1234. ".
TEST(ScmHirListing, LinePrefixes) {
    struct Case {
        u32 n;
        const char* prefix;
    } cases[] = {{7, "7.    "}, {42, "42.   "}, {999, "999.  "}, {1234, "1234. "}, {12345, "1234. "}, {0, "0.    "}};
    for (const Case& c : cases) {
        char p[SCM_HIR_PREFIX + 1];
        scmHirLinePrefix_krv(c.n, p);
        EXPECT_STREQ(p, c.prefix) << c.n;
    }
}

// Each row builds one instruction from raw opcode and register-kind numbers, so the table also
// pins those numbers to their names. The first field of a row goes into the failure message.
TEST(ScmHirListing, Dx10LineForms) {
    struct Case {
        const char* what;
        Hir hir;
        u32 version;
        const char* expect;
    };
    // The rows are pushed one at a time because an initializer list would have to copy its
    // elements, and a Case that holds a Hir can only be moved.
    std::vector<Case> cases;
    cases.push_back({"operands", std::move(Hir(128).dst(0, 1, 3).src(0, 0, 2).src(1, 1, 3)), kVs5, "add r1.xy, r2, v3"});
    // Pixel shaders use the letters rgba. Mask 5 is 1 + 4, so r and b, and the swizzle 1, 0, 3, 2
    // becomes "grab".
    cases.push_back({"pixel masks", std::move(Hir(182).dst(0, 0, 5).src(0, 0, 2).swz(0, 1, 0, 3, 2)), kPs5,
                     "mov r0.rb, r2.grab"});
    // Four equal components shrink to one letter, and a destination mask of 0 prints no mask at
    // all.
    cases.push_back({"broadcast swizzles", std::move(Hir(184).dst(0, 0, 0).src(0, 0, 1).swz(0, 0, 0, 0, 0).src(1, 0, 2).swz(1, 3, 3, 3, 3)),
                     kVs5, "mul r0, r1.x, r2.w"});
    // Modifier 1 negates, 11 takes the absolute value and 12 negates the absolute value. The third
    // source of this add is listed because its presence bit is set, whatever the opcode would
    // normally take.
    cases.push_back({"source modifiers", std::move(Hir(128).dst(0, 0).src(0, 0, 1, 11).src(1, 0, 2, 12).src(2, 0, 3, 1)), kVs5,
                     "add r0, abs(r1), -abs(r2), -r3"});
    cases.push_back({"not", std::move(Hir(187).dst(0, 0).src(0, 0, 1, 13)), kVs5, "not r0, !r1"});
    // Saturation shows up on the opcode and again behind each destination that carries it. The
    // second destination has no bit in operandMask here and is listed all the same.
    cases.push_back({"saturate and second destination",
                     std::move(Hir(205).dst(0, 0, 1).src(0, 0, 3).with([](INSTR_DESCRIPTOR* h) {
                         h->dst[0].resultMod = 1;
                         h->dst[1].regKind = 0;
                         h->dst[1].regNum = 2;
                         h->dst[1].writeMask = 2;
                         h->dst[1].resultMod = 1;
                     })),
                     kVs5, "sincos_sat r0.x_sat, r2.y, r3"});
    // Predicate registers are numbered from 4096, so 4096 + 2 prints as p2. The predicate swizzle
    // packs two bits per component: 0x55 is 01 four times, which is y broadcast.
    cases.push_back({"predicate", std::move(Hir(182).dst(0, 0).src(0, 0, 1).with([](INSTR_DESCRIPTOR* h) {
                         h->predFlags = SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE;
                         h->predReg = 4096 + 2;
                         h->predSwizzle = 0x55;
                     })),
                     kVs5, "(!p2.y)mov r0, r1"});
    // The zeroed control field already means "test for zero". The two rows below put 1 and 5 into
    // the field that starts at bit 7 and get "_nz" and "_na".
    cases.push_back({"test z", std::move(Hir(159).src(0, 0, 1).swz(0, 0, 0, 0, 0)), kVs5, "if_z r1.x"});
    cases.push_back({"test nz", std::move(Hir(131).src(0, 0, 1).with([](INSTR_DESCRIPTOR* h) { h->control = 1u << 7; })),
                     kVs5, "breakc_nz r1"});
    cases.push_back({"test na", std::move(Hir(191).src(0, 0, 1).with([](INSTR_DESCRIPTOR* h) { h->control = 5u << 7; })),
                     kVs5, "retc_na r1"});
    // Kind 37 is a literal operand. Its words are printed as raw hexadecimal, so 0x3F800000 does
    // not turn into 1.0.
    cases.push_back({"immediate", std::move(Hir(182).dst(0, 0).src(0, 37, 0).imm(0, 1, 0x3F800000, 0, 0xFFFFFFFF)), kVs5,
                     "mov r0, vec4(0x00000001, 0x3F800000, 0x00000000, 0xFFFFFFFF)"});
    cases.push_back({"resinfo", std::move(Hir(189).dst(0, 0).src(0, 37, 0).src(1, 3, 2).with([](INSTR_DESCRIPTOR* h) { h->resinfoReturn = 2; })),
                     kVs5, "resinfo_uint r0, vec4(0x00000000, 0x00000000, 0x00000000, 0x00000000), t2"});
    // The offsets sit in the spare field of the destination, four bits each with the first one
    // lowest: 0xF gives 15, the next nibble gives 2 and the empty third gives 0. The nibble is
    // printed unsigned.
    cases.push_back({"texel offsets", std::move(Hir(197).dst(0, 0).src(0, 0, 1).src(1, 3, 0).src(2, 10, 0).with([](INSTR_DESCRIPTOR* h) {
                         h->dst[0].spare = 0xF | (2u << 4);
                     })),
                     kPs5, "sample_aoffimmi(15,2,0) r0, r1, t0, s0"});
    // index2 selects the buffer and regNum the element, so 2 and 5 give cb[2][5]. The geometry
    // input row further down uses the same pair as vertex and register.
    cases.push_back({"constant buffer", std::move(Hir(182).dst(0, 0).src(0, 43, 5).with([](INSTR_DESCRIPTOR* h) { h->src[0].index2 = 2; })),
                     kVs5, "mov r0, cb[2][5]"});
    // The index register of a relative source is taken from slot 5, with its swizzle naming the
    // channel. The fixed register number 4 is appended as "+4".
    cases.push_back({"relative constant buffer",
                     std::move(Hir(182).dst(0, 0).src(0, 43, 4).src(5, 0, 3).swz(5, 1, 1, 1, 1).with([](INSTR_DESCRIPTOR* h) {
                         h->src[0].index2 = 1;
                         h->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
                     })),
                     kVs5, "mov r0, cb[1][r3.y+4]"});
    cases.push_back({"geometry input vertex", std::move(Hir(182).dst(0, 0).src(0, 1, 3).with([](INSTR_DESCRIPTOR* h) { h->src[0].index2 = 2; })),
                     kGs4, "mov r0, v[2][3]"});
    // A relative destination finds its index register in slot 15, not in slot 5 as a source does,
    // so both can be relative in one instruction.
    cases.push_back({"relative output", std::move(Hir(182).dst(41, 1).src(0, 0, 0).src(15, 0, 6).with([](INSTR_DESCRIPTOR* h) {
                         h->dst[0].relative = 1;
                         h->src[15].swizzle[0] = h->src[15].swizzle[1] = h->src[15].swizzle[2] = h->src[15].swizzle[3] = 0;
                     })),
                     kVs5, "mov o[r6.x+1], r0"});
    cases.push_back({"unknown kind", std::move(Hir(182).dst(0, 0).src(0, 99, 0)), kVs5, "mov r0, ???"});
    cases.push_back({"unknown opcode", std::move(Hir(336).dst(0, 0).src(0, 0, 1)), kVs5, "??? r0, r1"});
    cases.push_back({"extension opcode", std::move(Hir(642).dst(0, 0).src(0, 0, 1).src(1, 0, 2)), kVs5, "pow r0, r1, r2"});
    cases.push_back({"sources only", std::move(Hir(172).src(0, 18, 3)), kVs5, "label l3"});
    // Both operands are marked present, yet the line is only "ret": for this opcode the operand
    // mask is ignored.
    cases.push_back({"no operands", std::move(Hir(190).dst(0, 1).src(0, 0, 1)), kVs5, "ret"});
    // The first literal word is the resource dimension. The second packs the four return types,
    // one per nibble, and a zero nibble prints as Float, as the next row shows.
    cases.push_back({"dcl_resource", std::move(Hir(216).dst(3, 2).imm(0, 3, 0x5432)), kPs5,
                     "dcl_resource t2, Texture2D, Snorm, Unorm, Sint, Uint"});
    cases.push_back({"dcl_resource bad dimension", std::move(Hir(216).dst(3, 2).imm(0, 40, 0)), kPs5,
                     "dcl_resource t2, ?, Float, Float, Float, Float"});
    cases.push_back({"dcl_constantbuffer", std::move(Hir(217).dst(43, 0).imm(0, 1)), kPs5,
                     "dcl_constantbuffer cb[0][0], dynamicIndexed"});
    cases.push_back({"dcl_sampler", std::move(Hir(218).dst(10, 1).imm(0, 1)), kPs5, "dcl_sampler s1, comparison"});
    // The value 10 is listed as a patch of 3 control points, while the 6 in the next row is an
    // ordinary primitive with a name of its own.
    cases.push_back({"input patch", std::move(Hir(221).imm(0, 10)), kGs4, "dcl_input_prim_type, 3_control_point_patch"});
    cases.push_back({"input primitive", std::move(Hir(221).imm(0, 6)), kGs4, "dcl_input_prim_type, line_adj"});
    cases.push_back({"topology", std::move(Hir(220).imm(0, 5)), kGs4, "dcl_output_prim_topology, trianglestrip"});
    cases.push_back({"max vertices", std::move(Hir(222).imm(0, 12)), kGs4, "dcl_max_output_vertices 12"});
    // The system value comes from the second literal word. The two rows below give 257, which has
    // a name outside the ordinary range, and 200, which has none and prints "?".
    cases.push_back({"system value", std::move(Hir(231).dst(41, 2, 1).imm(0, 0, 11)), kVs5,
                     "dcl_output_siv o2.x, finalQuadUeq0EdgeTessFactor"});
    cases.push_back({"extension system value", std::move(Hir(231).dst(41, 2, 1).imm(0, 0, 257)), kVs5,
                     "dcl_output_siv o2.x, clipvertex"});
    cases.push_back({"bad system value", std::move(Hir(231).dst(41, 2, 1).imm(0, 0, 200)), kVs5, "dcl_output_siv o2.x, ?"});
    // Here the first literal word is the interpolation mode and the second the system value, so
    // both words are needed for a pixel input.
    cases.push_back({"pixel input", std::move(Hir(228).dst(1, 1, 3).imm(0, 4, 1)), kPs5,
                     "dcl_input_ps_siv v1.rg, linear_noperspective, position"});
    // 0x40800000 is the bit pattern of the float 4.0, and this declaration prints it as a decimal
    // number with five places.
    cases.push_back({"max tess factor", std::move(Hir(280).imm(0, 0x40800000)), kVs5, "dcl_hs_max_tessfactor 4.00000"});
    // The three sizes are the first words of source slots 0, 1 and 2, not three words of one slot.
    cases.push_back({"thread group", std::move(Hir(283).imm(0, 8).imm(1, 4).imm(2, 1)), kCs5, "dcl_thread_group 8, 4, 1"});
    cases.push_back({"tgsm struct", std::move(Hir(288).dst(78, 0).imm(0, 16).imm(1, 40)), kCs5, "dcl_tgsm_struct g0 16, 40"});
    cases.push_back({"uav", std::move(Hir(291).dst(0, 0).src(0, 0, 1).src(1, 77, 2)), kCs5, "ld_uav_typed r0, r1, u2"});
    for (const Case& c : cases)
        EXPECT_EQ(line(c.hir, c.version), c.expect) << c.what;
}

// The custom data is counted in single 32-bit values and listed in groups of four. The descriptor
// only points at the vector, which therefore has to outlive the calls.
TEST(ScmHirListing, ImmediateConstantBuffer) {
    std::vector<u32> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Hir icb(181);
    icb.h->customDataClass = SCM_CUSTOMDATA_ICB;
    icb.h->customData = data.data();
    icb.h->customDataCount = 8;
    EXPECT_EQ(line(icb, kPs5),
              "dcl_immediateConstantBuffer {{0x00000001, 0x00000002, 0x00000003, 0x00000004}, "
              "{0x00000005, 0x00000006, 0x00000007, 0x00000008}}");
    icb.h->customDataCount = 9;   // the incomplete group is not listed
    // A group is 48 characters: four values of 10, three separators of 2 and two braces. Two
    // groups, one separator and the outer braces give 2 + 96 + 2 after the name, the same length
    // as with eight values.
    EXPECT_EQ(line(icb, kPs5).size(), std::string("dcl_immediateConstantBuffer ").size() + 2 + 2 * 48 + 2);
    // Three values do not fill a group, so just the outer braces remain.
    icb.h->customDataCount = 3;
    EXPECT_EQ(line(icb, kPs5), "dcl_immediateConstantBuffer {}");
    // With another data class the line starts with a generic name, and only that start is
    // compared.
    icb.h->customDataClass = 0;
    EXPECT_EQ(line(icb, kPs5).substr(0, 11), "customData ");
    // The room of a line follows the count: 64 values fit the line buffer, more
    // take the large one, and 4,096 groups still fit theirs.
    icb.h->customDataCount = 64;
    EXPECT_EQ(scmHirLineRoom_krv(icb.h.get()), (size_t)SCM_HIR_LINE_SIZE);
    icb.h->customDataCount = 65;
    EXPECT_EQ(scmHirLineRoom_krv(icb.h.get()), (size_t)SCM_HIR_LARGE_LINE_SIZE);
    // The text for 4,096 groups is 28 characters of name, 2 outer braces, 4,096 x 48 for the
    // groups and 4,095 x 2 for the separators, 204,828 in all.
    std::vector<u32> big(4096 * 4, 0xFFFFFFFFu);
    icb.h->customDataClass = SCM_CUSTOMDATA_ICB;
    icb.h->customData = big.data();
    icb.h->customDataCount = (u32)big.size();
    size_t room = scmHirLineRoom_krv(icb.h.get());
    std::vector<char> buf(room);
    size_t n = scmPrintHIRinst_n_krv(icb.h.get(), buf.data(), room, kPs5);
    // A text that was cut has exactly room - 1 characters, with the terminator in the last byte. A
    // smaller length therefore proves that the whole line fitted.
    EXPECT_LT(n, room - 1);   // not cut
    EXPECT_EQ(std::string(buf.data() + n - 3), "F}}");
}

TEST(ScmHirListing, Dx9LineForms) {
    struct Case {
        const char* what;
        Hir hir;
        u32 version;
        const char* expect;
    };
    // Builds a DX9 declaration whose usage token is the first literal word: the usage in the low
    // bits and its index from bit 16, so 5 | (2 << 16) reads texcoord2. The lambda returns by
    // value, so the descriptor moves out before the temporary goes away.
    auto dcl = [](u32 kind, u32 reg, u32 token) { return std::move(Hir(31).dst(kind, reg).imm(0, token)); };
    std::vector<Case> cases;
    cases.push_back({"vertex input", dcl(1, 0, 0x80000000u | 5u | (2u << 16)), kVs3, "dcl_texcoord2 v0"});
    cases.push_back({"pixel texture coordinate", dcl(3, 1, 5u | (1u << 16)), kPs2, "dcl_texcoord1 t1"});
    // The token says usage 10, but a pixel shader 2.0 input register is listed without any usage
    // name.
    cases.push_back({"pixel input register", dcl(1, 0, 10u), kPs2, "dcl v0"});
    // For a sampler the texture type is read from bit 27 upwards, and 3 there means a cube map.
    cases.push_back({"sampler", dcl(10, 2, 3u << 27), kPs2, "dcl_cube s2"});
    cases.push_back({"usage without a name", dcl(1, 0, 14u), kVs3, "dcl_?0 v0"});
    // DX9 has modifiers that DX10 lines lack: 6 prints as the complement "1-r1" and 5 as the
    // negated "_bx2" form.
    cases.push_back({"modifiers", std::move(Hir(2).dst(0, 0, 7).src(0, 0, 1, 6).src(1, 3, 2, 5)), kPs14,
                     "add r0.rgb, 1-r1, -t2_bx2"});
    cases.push_back({"negated letters", std::move(Hir(1).dst(0, 0).src(0, 0, 1).swz(0, 0x80 | 1, 0, 2, 0x80 | 3)), kVs3,
                     "mov r0, r1.-yxz-w"});
    // The same modifier 11 prints as "abs(r1)" in a DX10 line and as a suffix here.
    cases.push_back({"abs and dz", std::move(Hir(1).dst(0, 0).src(0, 0, 1, 11)), kPs2, "mov r0, r1_abs"});
    // The shift is a signed four-bit number, so 15 is -1 and the result is halved, written "_d2".
    // It comes before "_sat".
    cases.push_back({"shift and saturate", std::move(Hir(1).dst(0, 0).src(0, 0, 1).with([](INSTR_DESCRIPTOR* h) {
                         h->dst[0].shift = 15;
                         h->dst[0].resultMod = 1;
                     })),
                     kPs14, "mov_d2_sat r0, r1"});
    // The predicate comes first and the co-issue sign after it. The swizzle 0xE4 is the identity
    // and is still written out as rgba, whereas an identity swizzle on a source operand is left
    // out.
    cases.push_back({"co-issue with predicate", std::move(Hir(1).dst(0, 0, 8).src(0, 0, 1).with([](INSTR_DESCRIPTOR* h) {
                         h->instFlags = SCM_HIRF_COISSUE;
                         h->predFlags = SCM_HIRPRED_PRESENT;
                         h->predReg = 4096;
                         h->predSwizzle = 0xE4;
                     })),
                     kPs14, "(p0.rgba)+mov r0.a, r1"});
    // Shader model 1.1 has a single address register, so a0.x is printed although no index
    // register was filled in. The next row, for model 3.0, takes it from slot 5 instead.
    cases.push_back({"relative constant, vs 1.1", std::move(Hir(1).dst(0, 0).src(0, 2, 3).with([](INSTR_DESCRIPTOR* h) {
                         h->src[0].relFlags = SCM_REL_RELATIVE;
                     })),
                     kVs11, "mov r0, c[a0.x+3]"});
    cases.push_back({"relative constant, vs 3.0", std::move(Hir(1).dst(0, 0).src(0, 2, 0).src(5, 15, 0).swz(5, 0, 0, 0, 0).with([](INSTR_DESCRIPTOR* h) {
                         h->src[0].relFlags = SCM_REL_RELATIVE;
                     })),
                     kVs3, "mov r0, c[aL.x]"});
    // Integer and boolean constants are listed as float constants with an offset: 4096 + 1 for the
    // integer register and 6144 + 2 for the boolean one.
    cases.push_back({"integer and boolean constants", std::move(Hir(1).dst(0, 0).src(0, 12, 1).src(1, 13, 2)), kVs3,
                     "mov r0, c4097, c6146"});
    // Register kind 6 is oT in vertex shader 1.1 and plain o in 3.0, as the next row shows, so a
    // kind cannot be named without the version.
    cases.push_back({"output registers", std::move(Hir(1).dst(6, 3).src(0, 4, 1)), kVs11, "mov oT3, oFog"});
    cases.push_back({"outputs of model 3", std::move(Hir(1).dst(6, 3).src(0, 17, 1)), kVs3, "mov o3, vFace"});
    // Kind 3 is the address register in a vertex shader, while the pixel rows of this table print
    // it as a texture coordinate t.
    cases.push_back({"vertex address register", std::move(Hir(46).dst(3, 0, 1).src(0, 0, 1)), kVs11, "mova a0.x, r1"});
    cases.push_back({"unknown kind keeps its suffix", std::move(Hir(1).dst(0, 0).src(0, 30, 1, 9).swz(0, 2, 2, 2, 2)), kPs2,
                     "mov r0, _dz.b"});
    // Opcode 66 without a source is the old one-operand "tex". With sources, as in the next row,
    // it becomes "texld", and control 1 adds the "p".
    cases.push_back({"short texture form", std::move(Hir(66).dst(3, 0)), kPs14, "tex t0"});
    cases.push_back({"texld projected", std::move(Hir(66).dst(0, 0).src(0, 3, 0).src(1, 10, 0).with([](INSTR_DESCRIPTOR* h) { h->control = 1; })),
                     kPs2, "texldp r0, t0, s0"});
    cases.push_back({"texcrd", std::move(Hir(64).dst(0, 0).src(0, 3, 1)), kPs14, "texcrd r0, t1"});
    // In DX9 the comparison code is the control value itself, 5 for "_ne", without the shift by 7
    // that the DX10 tests use.
    cases.push_back({"compare", std::move(Hir(41).src(0, 0, 1).src(1, 0, 2).with([](INSTR_DESCRIPTOR* h) { h->control = 5; })),
                     kVs3, "if_ne r1, r2"});
    // The words are float bit patterns: 0xBF000000 is -0.5 and 0x3E800000 is 0.25. The next row
    // prints its words as signed integers instead, so all ones become -1.
    cases.push_back({"def", std::move(Hir(81).dst(2, 3).imm(0, 0x3F800000, 0xBF000000, 0x3E800000, 0)), kVs3,
                     "def c3, 1.00000, -0.50000, 0.25000, 0.00000"});
    cases.push_back({"defi", std::move(Hir(48).dst(7, 1).imm(0, 4, (u32)-1, 2, 0)), kVs3, "defi i1, 4, -1, 2, 0"});
    cases.push_back({"defb", std::move(Hir(47).dst(14, 0).imm(0, 1)), kVs3, "defb b0, true"});
    cases.push_back({"predicate register", std::move(Hir(94).dst(19, 4096 + 1).src(0, 0, 1).src(1, 0, 2).with([](INSTR_DESCRIPTOR* h) { h->control = 4; })),
                     kVs3, "setp_lt p1, r1, r2"});
    cases.push_back({"phase", std::move(Hir(65533)), kPs14, "phase"});
    cases.push_back({"unknown opcode", std::move(Hir(50).dst(0, 0).src(0, 0, 1)), kVs3, "??? r0, r1"});
    cases.push_back({"immediate", std::move(Hir(1).dst(0, 0).src(0, 37, 0).imm(0, 1, 2, 3, 4)), kVs3,
                     "mov r0, vec4(0x00000001, 0x00000002, 0x00000003, 0x00000004)"});
    for (const Case& c : cases)
        EXPECT_EQ(line(c.hir, c.version), c.expect) << c.what;
}

TEST(ScmHirListing, BoundedLinesCutAndIndexRegistersAreNotIndexed) {
    Hir h(128);
    // The large register number makes the line longer than the eight bytes it is cut to below.
    h.dst(0, 12345).src(0, 0, 1).src(1, 0, 2);
    std::string full = line(h, kVs5);
    char small[10];
    memset(small, 'x', sizeof small);
    // A room of 8 holds seven characters and the terminator, "add r12" here. The return value
    // counts the characters written, and the byte behind the room keeps its 'x'.
    EXPECT_EQ(scmPrintHIRinst_n_krv(h.h.get(), small, 8, kVs5), 7u);
    EXPECT_EQ(std::string(small), full.substr(0, 7));
    EXPECT_EQ(small[8], 'x');
    // An index register that claims to be relative is printed plainly (no walk
    // past the sixteen slots).
    Hir r(1);
    r.dst(0, 0).src(0, 2, 1).src(5, 2, 2).with([](INSTR_DESCRIPTOR* x) {
        x->src[0].relFlags = SCM_REL_RELATIVE;
        x->src[5].relFlags = SCM_REL_RELATIVE;
    });
    EXPECT_EQ(line(r, kVs3), "mov r0, c[c2+1]");
}

// Instruction numbers, the large buffer for more than 64 custom data values and
// the stop when that buffer cannot be had.
TEST(ScmHirListing, DumpListsEveryInstructionAndStopsWithoutMemory) {
    // A custom data block starts with two header tokens: the opcode with its data class in the
    // bits from 11 up, and the length in tokens, which counts the header too. That is why 2 is
    // added to the 68 values.
    std::vector<u32> icb = {0x35u | (3u << 11), 2 + 68};
    for (u32 i = 0; i < 68; ++i)
        icb.push_back(i);
    Dx10Program p(0, 5, 0);
    p.raw(icb).op(62);
    FakeCompilerInfo fake;
    std::string listed, refused;
    u32 lines = 0, linesRefused = 0;
    i32 result = 0, resultRefused = 0;
    DecodeOutcome o = decodeShader(&fake.ci, p.finish(), [&](SCM_SHADER_INFO_KRV* sh) {
        // The sink receives one line at a time without a line break and adds it here, so the
        // result can be compared with the kit's own listing below.
        auto sink = [](void* ctx, const char* text) { *static_cast<std::string*>(ctx) += std::string(text) + "\n"; };
        lines = scmDumpHir_krv(sh, sink, &listed, &result);
        // From here the next allocation of the fake compiler fails. That is the large line buffer,
        // needed because 68 values are more than 64. Setting 0 afterwards lifts the failure, so
        // the rest of the decode run is not affected.
        fake.failAt(1);
        linesRefused = scmDumpHir_krv(sh, sink, &refused, &resultRefused);
        fake.failAt(0);
    });
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(result, SCM_OK);
    EXPECT_EQ(listed.substr(0, 35), "0.    dcl_immediateConstantBuffer {");
    EXPECT_NE(listed.find("{0x00000040, 0x00000041, 0x00000042, 0x00000043}}\n1.    ret\n"), std::string::npos)
        << listed;
    EXPECT_EQ(listed, o.hirListing);
    // The first instruction already needs the large buffer, so the dump stops before its first
    // line: no lines, no text and the memory error as the result.
    EXPECT_EQ(linesRefused, 0u);
    EXPECT_EQ(resultRefused, SCM_E_OUTOFMEMORY);
    EXPECT_EQ(refused, "");
    // Neither the full dump nor the refused one may leave a block behind.
    EXPECT_EQ(fake.liveBlocks(), 0u);
    DumpHIR(nullptr);   // nothing to list
}

// Every program of the corpus lists one line per instruction, with no unknown
// opcode or register kind.
TEST(ScmHirListing, EveryCorpusProgramLists) {
    size_t programs = 0;
    // The string serves both as the corpus folder and, with a dot in front, as the file extension.
    for (const char* sub : {"dxbc", "d3d9"}) {
        std::vector<std::string> files = corpusFiles(sub, std::string(".") + sub);
        ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
        for (const std::string& f : files) {
            std::vector<uint32_t> t = corpusProgram(f);
            if (t.empty())
                continue;
            FakeCompilerInfo fake;
            DecodeOutcome o = decodeShader(&fake.ci, t);
            if (!o.decoded)
                continue;   // refused before decoding (shader model 5.1, invalid streams)
            ++programs;
            size_t count = 0;
            // Every listed line ends in a line break, so the breaks must number the same as the
            // decoded instructions.
            for (char ch : o.hirListing)
                count += ch == '\n';
            EXPECT_EQ(count, o.hirCount) << f;
            EXPECT_EQ(o.hirListing.find("???"), std::string::npos) << f << "\n" << o.hirListing;
        }
    }
    // Programs that are empty or refused are skipped above, so without this floor the test could
    // pass having listed hardly anything.
    EXPECT_GT(programs, 100u);
}
