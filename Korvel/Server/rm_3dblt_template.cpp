// The 3D-blit command image and its per-blit patching.
#include <cmath>
#include <cstring>

#include "rm_3dblt.h"
#include "rm_format.h"
#include "rm_resource.h"
#include "vog_format.h"

namespace {

// Keeps calls short: bit is an index that rmFlagTest looks up in the record's Flags, not a mask.
bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }

// Builds a register-write header from the block at bit 10, the register's byte offset in the low
// bits and the count less one at bit 16. Hdr(12, 192, 5) gives 0x30043300 and must be followed by
// exactly five values. reg has to stay below 256, or reg * 4 runs into the block field; count must
// be at least 1, since 0 wraps.
uint32_t Hdr(uint32_t block, uint32_t reg, uint32_t count = 1)
{
    return 0x30000000u | ((count - 1) << 16) | (block << 10) | (reg * 4);
}

// Command dwords carry floats as raw bits, so 1.0f becomes 0x3F800000. memcpy does this without
// the undefined behaviour of a pointer cast.
uint32_t F2U(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A register write pair at p.
uint32_t* Put(uint32_t* p, uint32_t block, uint32_t reg, uint32_t value)
{
    p[0] = Hdr(block, reg);
    p[1] = value;
    return p + 2;
}

// An upload packet's register part and blit (the form of packets 2 and 3):
// target address, surface word, 2D origin and clip, blit command, source and
// destination points, size (n x 1) and the inline header of n dwords.
void UploadPacket(uint32_t* p, uint32_t target, uint32_t n)
{
    p[0] = 0x3001044Cu;
    p[1] = target;
    p[2] = 0x05000100u;
    p[3] = 0x30000400u;
    p[4] = 0;
    p[5] = 0x30000404u;
    p[6] = 0x3FFF3FFFu;
    p[7] = 0xBDCC3300u;
    p[8] = 0;
    p[9] = 0;
    p[10] = 0x00010000u | n;
    p[11] = 0xC0000000u | n;
}
// The size word and the inline header must carry the same count, so they are changed together. For
// n = 21 they become 0x00010015 and 0xC0000015. n has to fit in 16 bits.
void SetUploadCount(uint32_t* sizeWord, uint32_t n)
{
    sizeWord[0] = 0x00010000u | n;
    sizeWord[1] = 0xC0000000u | n;
}

// Indexed directly by format number, so it must keep 128 entries; rmi3DBltSurfFmtMode_krv answers
// 0 for formats beyond it.
const uint32_t kSurfFmtModeTable[128] = {
    0, 0, 0, 4, 2, 0, 0, 0, 0, 1, 1, 0, 5, 0, 3, 0, 0, 4, 2, 0, 2, 0, 2, 1, 1, 5, 1, 1, 1, 1, 5, 1,
    3, 1, 1, 0, 5, 0, 3, 0, 0, 0, 4, 2, 0, 2, 0, 2, 1, 1, 5, 1, 3, 0, 1, 0, 0, 5, 0, 3, 0, 1, 5, 1,
    3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 0, 0, 1, 1, 2, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0,
};

// Register writes of the image from dword 246 on: (dword, block, register,
// value or answer word).
constexpr uint32_t kRoom = 0xFFu;
// Dword is the place of the header, and the value goes to the dword after it. An Answer of 0 or
// more selects a word of the kernel driver's answer and overrides Value; -1 means Value is used.
struct RegInit {
    uint16_t Dword;
    uint8_t Block, Reg;
    uint32_t Value;
    int32_t Answer;
};
// Entries lie at least two dwords apart because each fills a pair. The kRoom entry at 306 only
// marks four dwords that stay zero until a blit needs registers 4 and 24 of block 18. The gaps at
// 333 and 335 are filled by other code.
const RegInit kRegInit[] = {
    {246, 13, 0, 0xA101F71Au, -1}, {248, 13, 2, 0x08204A20u, -1}, {250, 13, 5, 0, 4},
    {252, 13, 35, 0, -1},          {254, 20, 0, 0, -1},           {256, 21, 0, 0, -1},
    {258, 31, 0, 0, -1},           {260, 14, 0, 0, -1},           {262, 15, 0, 0x80000000u, -1},
    {264, 15, 22, 3, -1},          {266, 16, 0, 0x8221C000u, -1}, {268, 16, 1, 0x80, -1},
    {270, 16, 3, 3, -1},           {272, 16, 4, 0x04605400u, -1}, {274, 16, 6, 0, 7},
    {276, 3, 0, 1, -1},            {278, 3, 1, 0x3000, -1},       {280, 3, 2, 6, -1},
    {282, 3, 3, 0, -1},            {284, 3, 19, 0, -1},           {286, 3, 35, 0, -1},
    {288, 3, 51, 0x3F800000u, -1}, {290, 17, 0, 0x8021C000u, -1}, {292, 17, 1, 0x81, -1},
    {294, 17, 9, 3, -1},           {296, 17, 10, 0x00104000u, -1}, {298, 17, 11, 0, 8},
    {300, 18, 0, 0xA2000000u, -1}, {302, 18, 1, 0x04008000u, -1}, {304, 18, 2, 0, -1},
    {306, kRoom, 0, 0, -1},        {310, 18, 32, 0, -1},          {312, 18, 33, 0x02492490u, -1},
    {314, 18, 34, 0, 1},           {316, 18, 35, 0, 2},           {318, 18, 36, 0, -1},
    {321, 4, 1, 0xF, -1},          {323, 4, 2, 0xC8600002u, -1},  {325, 5, 11, 0, -1},
    {327, 6, 11, 0, -1},           {329, 4, 8, 0, -1},            {331, 7, 14, 0, -1},
    {344, 7, 19, 0x3C000000u, -1}, {346, 7, 35, 0, -1},           {348, 7, 27, 0, -1},
    {350, 10, 0, 0x10200001u, -1}, {352, 10, 1, 0x03030303u, -1}, {354, 10, 2, 0x00E00000u, -1},
    {356, 10, 3, 7, -1},           {358, 10, 4, 7, -1},           {360, 10, 5, 0x001FFFF8u, -1},
    {362, 8, 16, 0x00000FFFu, -1}, {364, 8, 17, 0x00FFF000u, -1}, {366, 8, 18, 0x0F000000u, -1},
    {368, 8, 19, 0xF0000000u, -1},
};

// In the last three rows the fourth column is an offset added to the weighted sum of the first
// three. The identity has weight 1 for one component per row and offset 0, so a surface that needs
// no colour conversion passes through.
const float kIdentity[16] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
const float kRgb601ToYuv601[16] = {1,      1,      1,      1,     -0.148f, -0.291f, 0.439f, 0.5f,
                                   0.257f, 0.504f, 0.098f, 0.0625f, 0.439f, -0.368f, -0.071f, 0.5f};
const float kYuv601ToRgb601[16] = {1, 1,        1, 1,        0,      1,        1.402f, -0.703749f,
                                   -0.34414f, 1, -0.71414f, 0.531215f, 1.772f, 1,     0,      -0.889475f};

// (float value, word) pairs of the colour-key shader's immediates.
const uint32_t kColorKeyImm[14] = {0x00000000u, 0x807C0400u, 0x00000000u, 0x007C0500u,
                                   0x00000000u, 0x807C0600u, 0x3F800000u, 0x007C0800u,
                                   0x3F800000u, 0x807C0900u, 0x3F800000u, 0x007C0A00u,
                                   0x3B400000u, 0x007C0700u};

// Depth codes to the depth formats the texture and target words use.
uint32_t DepthTextureFormat(uint32_t code)
{
    switch (code) {
    case HW_DEPTH_D16: return HW_FMT_D16_UNORM;
    case HW_DEPTH_D24_NOSTENCIL: case HW_DEPTH_D24S8: return HW_FMT_D24_UNORM_S8;
    case HW_DEPTH_D32F: case HW_DEPTH_D32F_S8: return HW_FMT_D32_FLOAT;
    default: return 0;
    }
}
// The target register has its own numbering, separate from the texture format. The 32-bit float
// codes take the default 0, the same value as an unknown code.
uint32_t DepthTargetCode(uint32_t code)
{
    switch (code) {
    case HW_DEPTH_D16: return 1;
    case HW_DEPTH_D24_NOSTENCIL: case HW_DEPTH_D24S8: return 2;
    default: return 0;
    }
}
uint32_t DepthCode(const RM_RESOURCE_KRV* r)
{
    return rmFlagField(r->Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4);
}
// True for quarter turns only, where the stored width and height trade places. Rotated also
// accepts 180 degrees, which leaves the sizes as they are.
bool Swapped(const RM_RESOURCE_KRV* r)
{
    return r->Rotation == TIV2_ROTATION_90 || r->Rotation == TIV2_ROTATION_270;
}
bool Rotated(const RM_RESOURCE_KRV* r)
{
    return r->Rotation == TIV2_ROTATION_90 || r->Rotation == TIV2_ROTATION_180 ||
           r->Rotation == TIV2_ROTATION_270;
}
// One low bit per sample: codes 0, 1, 2 and 3 give 1, 2, 4 and 8 bits set.
uint32_t SampleMask(uint32_t code) { return code == 0 ? 1u : code == 1 ? 3u : code == 2 ? 15u : 255u; }

struct Pt {
    float x, y;
};

}  // namespace

extern "C" {

uint32_t __rmiIsSrgbFormat_krv(Hw_Surf_Format f)
{
    return (f == 29 || f == 71 || f == 73 || f == 75 || f == 102 || f == 103) ? 1u : 0u;
}

uint32_t rmi3DBltSurfFmtMode_krv(Hw_Surf_Format f) { return f < 128 ? kSurfFmtModeTable[f] : 0u; }

// Writes the whole image from the answer words and does nothing if either pointer is null. The
// result is a template: the patching functions set bits with |= and fill rooms that they expect to
// be zero, so each blit must start from a fresh copy.
void Init3DBltCmd_krv(uint32_t /*chipId*/, uint32_t* c, const uint32_t* a)
{
    if (c == nullptr || a == nullptr) return;
    // The rooms for constants, colour key, depth register and target, and the spare values after
    // short register lists, count on this zero fill. A blit that does not use a room leaves it
    // zero.
    std::memset(c, 0, BLT3D_DWORDS * sizeof(uint32_t));
    const uint32_t head[6] = {0x64040C00u, 0x001FFFEDu, 0x75BFFFE1u,
                              0x64040C00u, 0x0000000Du, 0x75A00001u};
    std::memcpy(c, head, sizeof head);
    c[6] = 0x30000410u;
    c[7] = 0xFFFFFFFFu;
    c[8] = 0x3000040Cu;
    c[9] = 0;
    // 21 dwords are three vertices of seven floats. The next packet starts at 58, so this one has
    // room for 36 dwords, the count that the deinterlace setup uses.
    UploadPacket(c + 10, a[0], 21);
    // The counts cover one texture descriptor and one sampler of four dwords each. Both packets
    // have room for three, 12 dwords, before the next packet begins.
    UploadPacket(c + 58, a[1], 4);
    UploadPacket(c + 82, a[2], 4);
    c[94] = 0x00002480u;
    c[96] = 0x0000FFF0u;
    c[192] = 0xD0140000u;
    c[193] = 0x64040000u;
    c[194] = 0x0000002Du;
    c[195] = 0x75A00021u;
    c[196] = 0xEF000400u;
    c[205] = 0xDAA00000u;
    c[206] = a[0];
    c[207] = a[3];
    c[208] = 0xDAA00000u;
    c[216] = 0xD2701000u;
    c[217] = 0xD2700000u;
    c[218] = 0xD2501003u;
    c[219] = 0xD2500003u;
    // The chained pairs fill dwords 220 to 225, ending right before the block 12 header at 226.
    uint32_t* p = Put(c + 220, 0, 5, 0);
    p = Put(p, 0, 0, 0);
    Put(p, 2, 0, 0);
    // One header covers registers 0 to 3: the vertex buffer address, a zero, the byte length 0x54
    // (21 dwords times 4) and a word whose low bits hold the 28-byte vertex stride.
    c[226] = Hdr(12, 0, 4);
    c[227] = a[0];
    c[228] = 0;
    c[229] = 0x54;
    c[230] = 0x8000001Cu;
    // Only two values follow, but dwords 234 and 235 stay free so that the alpha and deinterlace
    // setups can raise the count to 4 in place.
    c[231] = Hdr(12, 128, 2);
    c[232] = 0x100;
    c[233] = 0;
    // Dwords 239 to 241 are spare for the same reason: a count of 5 fills the list exactly up to
    // the next header at 242.
    c[236] = Hdr(12, 192, 2);
    c[237] = 1;
    c[238] = 1;
    c[242] = Hdr(12, 224, 3);
    c[243] = 0;
    c[244] = 2;
    c[245] = 0;
    for (const RegInit& r : kRegInit) {
        if (r.Block == kRoom) continue;
        uint32_t* at = c + r.Dword;
        at[0] = Hdr(r.Block, r.Reg);
        // Addresses are known only from the answer, so the table stores an index for them instead
        // of a value.
        at[1] = r.Answer >= 0 ? a[r.Answer] : r.Value;
    }
    // One header for registers 1 to 8 of block 7. Only the first value, at BLT3D_B7_R1, is
    // replaced per blit with the real target format.
    c[335] = Hdr(7, 1, 8);
    for (uint32_t i = 0; i < 8; ++i) c[336 + i] = 0x1C;
    c[389] = 0x50300000u;
    c[390] = 3;
    c[391] = 0xD2701000u;
    c[392] = 0xD2700000u;
    c[394] = 0x0000004Du;
    c[395] = 0x75A00041u;
    c[396] = 0xD2501003u;
    c[397] = 0xD2500003u;
    Put(c + 402, 0, 5, 1);
}

// Writes three vertices of seven floats: x, y, 0, 1 and three texture coordinates. Positions are
// in target pixels, while texture coordinates are divided by the source size. It reads only the
// blit description, so it does not depend on the other patching steps.
void _3DBlt_SetVertexStream_krv(const RMARG_BLT_KRV* b, uint32_t* c)
{
    const RM_RESOURCE_KRV* S = b->pSrcResource;
    const RM_RESOURCE_KRV* D = b->pDstResource;
    const RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[b->SrcSubResource];
    const float ld = (float)b->DstBox.left, td = (float)b->DstBox.top;
    const float rd = (float)b->DstBox.right, bd = (float)b->DstBox.bottom;
    // The two far corners are pushed out to twice the box size, so the long edge passes through
    // the box's far corner. A box from (0, 0) to (100, 50) gives (0, 0), (200, 0) and (0, 100),
    // and (100, 50) is the midpoint of the last two. The clip registers cut off the rest.
    const Pt pos[3] = {{ld, td}, {2 * rd - ld, td}, {ld, 2 * bd - td}};
    const float L = (float)b->SrcBox.left, R = (float)b->SrcBox.right;
    // A source box with top below bottom means a vertical flip. T and B are sorted so that H is
    // never negative, and the flip is carried on by the choice of corner row below.
    const bool flipped = b->SrcBox.top > b->SrcBox.bottom;
    const float T = (float)(flipped ? b->SrcBox.bottom : b->SrcBox.top);
    const float B = (float)(flipped ? b->SrcBox.top : b->SrcBox.bottom);
    const float W = R - L, H = B - T;
    float wt = (float)s.Width;
    // NV12 heights are rounded up to a multiple of 16, so 1080 becomes 1088. The texture
    // descriptor rounds the same way; if the two differed, the normalised v would point at the
    // wrong line.
    float ht = (float)((uint32_t)b->SrcFormat == HW_FMT_NV12 ? (s.Height + 15u) & ~15u : s.Height);
    if (Swapped(S)) std::swap(wt, ht);
    uint32_t m = rmBltEffectiveOrientation(b);
    bool firstRow = false;
    // With a rotated destination and a source turned by 90 or 270 degrees, modes 2 and 4 trade
    // places and mode 3 stays. Every other mode takes the first corner row, even when the source
    // box is flipped.
    if (Rotated(D) && Swapped(S)) {
        if (m == 2) m = 4;
        else if (m == 4) m = 2;
        else if (m != 3) firstRow = true;
    }
    Pt tex[3];
    const bool rowA = firstRow || ((m == 0 || m == 7) && !flipped) || m == 1 || (m == 6 && flipped);
    // Texture corners are extended just like the positions, so interpolation reaches the true
    // source corner at the box's far corner. For a source of 64 x 32 at the origin the corners are
    // (0, 0), (128, 0) and (0, 64), whose last two average to (64, 32).
    if (rowA) {
        tex[0] = {L, T}; tex[1] = {R + W, T}; tex[2] = {L, B + H};
    } else if (m == 0 || m == 7 || m == 6) {
        tex[0] = {L, B}; tex[1] = {R + W, B}; tex[2] = {L, T - H};
    } else if (m == 2) {
        tex[0] = {R, T}; tex[1] = {R, B + H}; tex[2] = {L - W, T};
    } else if (m == 3) {
        tex[0] = {R, B}; tex[1] = {L - W, B}; tex[2] = {R, T - H};
    } else if (m == 4) {
        tex[0] = {L, B}; tex[1] = {L, T - H}; tex[2] = {R + W, B};
    } else {
        tex[0] = {R, T}; tex[1] = {L - W, T}; tex[2] = {R, B + H};
    }
    float r = 0;
    const bool oneD = S->Dimension == RM_DIMENSION_1D;
    // Volumes need a third coordinate. With RM_BLT_1_1 it is the centre of the destination slice,
    // so slice 1 of 4 gives 3/8; otherwise it is source slice over depth, so slice 1 of 4 gives
    // 1/4. A depth of 0 counts as 1 to avoid dividing by zero.
    if (S->Dimension == RM_DIMENSION_VOLUME) {
        const uint32_t sd = s.Depth ? s.Depth : 1u;
        const uint32_t dd = D->pSubResources[b->DstSubResource].Depth ? D->pSubResources[b->DstSubResource].Depth : 1u;
        r = rmBltFlag(b, RM_BLT_1_1) ? (2.0f * (float)b->DstSlice + 1) / (2.0f * (float)dd)
                                     : (float)b->SrcSlice / (float)sd;
    }
    for (uint32_t v = 0; v < 3; ++v) {
        uint32_t* o = c + BLT3D_VERTICES + 7 * v;
        o[0] = F2U(pos[v].x);
        o[1] = F2U(pos[v].y);
        o[2] = F2U(0.0f);
        o[3] = F2U(1.0f);
        o[4] = F2U(tex[v].x / wt);
        o[5] = F2U(oneD ? 0.0f : tex[v].y / ht);
        o[6] = F2U(oneD ? 0.0f : r);
    }
    // Only bits 14 to 19 are replaced, so the 0x100 set by Init3DBltCmd_krv survives.
    c[BLT3D_B12_R128 + 1] = (c[BLT3D_B12_R128 + 1] & ~(0x3Fu << 14)) | (4u << 14);
}

void _3DBlt_SetBltSrcDst_krv(uint32_t /*chipId*/, const RMARG_BLT_KRV* b, uint32_t* c,
                             uint32_t clientType)
{
    const RM_RESOURCE_KRV* S = b->pSrcResource;
    const RM_RESOURCE_KRV* D = b->pDstResource;
    const RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[b->SrcSubResource];
    const RM_SUBRESOURCEINFO_KRV& d = D->pSubResources[b->DstSubResource];
    const bool depth = rmBltFlag(b, RM_BLT_DEPTH_FORM);
    const bool paired = rmBltFlag(b, RM_BLT_SAME_LAYOUT);
    // In this mode the descriptor describes a single level by its own size, instead of the whole
    // resource with a level range.
    const bool perLevel = paired || Flag(S, RM_FLAG_SEPARATE_ALLOCS);
    const uint32_t mips = S->MipLevels ? S->MipLevels : 1u;
    const bool volume = S->Dimension == RM_DIMENSION_VOLUME;
    const uint32_t srcFormat = (uint32_t)b->SrcFormat;
    const uint32_t srcSlice = volume ? 0u : b->SrcSlice;
    // An out-of-range slice falls back to slice 0 rather than reading past pSlices. The offset is
    // added only for the paired layout; otherwise the descriptor's slice range selects the data.
    const uint32_t sliceOffset =
        paired ? s.pSlices[srcSlice < (s.Depth ? s.Depth : 1u) ? srcSlice : 0].Offset : 0u;

    // Texture descriptor.
    uint32_t fmt = srcFormat;
    if (depth) {
        fmt = (S->Hw_Surf_Format == HW_FMT_D16_UNORM && D->Hw_Surf_Format == 56u)
                  ? S->Hw_Surf_Format
                  : DepthTextureFormat(DepthCode(S));
    }
    uint32_t w = perLevel ? s.Width : S->Width, h = perLevel ? s.Height : S->Height;
    if (Swapped(S)) std::swap(w, h);
    if (srcFormat == HW_FMT_NV12) h = (s.Height + 15u) & ~15u;
    const uint32_t addr = S->pAllocations ? S->pAllocations[rmSubResAllocationIndex(s)].GpuAddress : 0u;
    uint32_t* t = c + BLT3D_TEXTURES;
    // The low 24 bits hold address bits 8 to 31, so the low 8 address bits are dropped and the
    // surface must start on a 256-byte boundary. Address 0x12345600 with format 28 gives
    // 0x1C123456.
    t[0] = (((addr + sliceOffset) >> 8) & 0xFFFFFFu) | ((fmt & 0x7Fu) << 24);
    // Sizes are stored as they are, 15 bits each: 1920 x 1080 gives 0x04380780. The top bit marks
    // sRGB and stays clear once RM_BLT_FORMATS_SETTLED is set.
    t[1] = (w & 0x7FFFu) | ((h & 0x7FFFu) << 16) |
           ((Flag(S, RM_FLAG_SRGB) && !rmBltFlag(b, RM_BLT_FORMATS_SETTLED)) ? 0x80000000u : 0u);
    const uint32_t dim = volume ? 3u : srcFormat == HW_FMT_NV12 ? 2u : 6u;
    // Subresources are numbered level first, then slice. Index 6 with 4 levels is level 2 of slice
    // 1.
    const uint32_t level = b->SrcSubResource % mips, slice = volume ? 0u : b->SrcSubResource / mips;
    t[2] = ((volume ? S->Depth : S->ArraySize) & 0xFFFu) | ((S->MsaaMode & 3u) << 12) | (dim << 15) |
           (Flag(S, RM_FLAG_TILED) ? 0u : (1u << 19));
    if (perLevel) {
        t[2] = (t[2] & ~0xFFFu) | 1u;
        // Level range 0 to 1 and slice range 0 to 1, with exclusive ends: the one level that the
        // size above describes.
        t[3] = 0x10u | (1u << 19);
    } else {
        // Both ranges have exclusive ends. Level 2 of slice 1 with 4 levels gives 0x80100132:
        // levels 2 to 3, slices 1 to 2 and the top bit for a mipmapped resource.
        t[3] = (level & 15u) | (((level + 1) & 15u) << 4) | ((slice & 0x7FFu) << 8) |
               (((volume ? S->Depth : slice + 1) & 0x7FFu) << 19) | (mips >= 2 ? 0x80000000u : 0u);
    }
    // Alpha blending adds the destination as a second texture. It starts as a copy of the source
    // descriptor, then takes the destination's own address, format, size and tiling; the remaining
    // fields stay as the source has them.
    if (rmBltFlag(b, RM_BLT_ALPHA_BLEND)) {
        uint32_t* t2 = t + 4;
        std::memcpy(t2, t, 16);
        const uint32_t daddr =
            D->pAllocations ? D->pAllocations[rmSubResAllocationIndex(d)].GpuAddress : 0u;
        uint32_t dfmt = b->DstFormat & 0x7Fu;
        if (daddr & 0x80000000u) dfmt |= 0x80u;
        t2[0] = ((daddr >> 8) & 0xFFFFFFu) | ((dfmt & 0x7Fu) << 24);
        t2[1] = (d.Width & 0x7FFFu) | ((d.Height & 0x7FFFu) << 16);
        t2[2] = (t2[2] & ~(1u << 19)) | (Flag(D, RM_FLAG_TILED) ? 0u : (1u << 19));
        SetUploadCount(c + BLT3D_TEXTURE_SIZE, 8);
    }

    // Samplers.
    uint32_t* smp = c + BLT3D_SAMPLERS;
    // The differences are signed, so a source box with top below bottom compares unequal to an
    // upright destination of the same height and takes the scaled setting. A colour-keyed blit
    // uses the unscaled setting whatever its size.
    const bool same = b->SrcBox.right - b->SrcBox.left == b->DstBox.right - b->DstBox.left &&
                      b->SrcBox.bottom - b->SrcBox.top == b->DstBox.bottom - b->DstBox.top;
    if (same || rmBltFlag(b, RM_BLT_SRC_COLORKEY) || b->Filter == 1) {
        smp[0] = (smp[0] & ~0x3Fu) | 16u;
        smp[1] &= ~(3u << 28);
    } else {
        smp[0] = (smp[0] & ~0x3Fu) | 37u;
        smp[1] |= 3u << 28;
    }
    if (clientType == BLT3D_CLIENT_90000 || clientType == BLT3D_CLIENT_90001)
        smp[0] = (smp[0] & 0x3FFFFFFFu) | 0x40000000u;
    if (srcFormat == HW_FMT_NV12) {
        // The copies must come after the filter and client patches so that all three samplers
        // share them. They differ only in bits 24 and 25 of the second word, which hold 0, 1 and
        // 2.
        for (uint32_t i = 1; i < 3; ++i) std::memcpy(smp + 4 * i, smp, 16);
        for (uint32_t i = 0; i < 3; ++i) smp[4 * i + 1] = (smp[4 * i + 1] & ~(3u << 24)) | (i << 24);
        SetUploadCount(c + BLT3D_SAMPLER_SIZE, 12);
    }

    // Output mode and render-target format.
    const uint32_t dstFormat = b->DstFormat;
    uint32_t mode = rmi3DBltSurfFmtMode_krv(dstFormat);
    if ((dstFormat == 28 || dstFormat == 80 || dstFormat == 81 || dstFormat == 87) && d.TileMode == 4)
        mode = 6;
    // Only bits 4 to 6 change. Starting from the template's 0x02492490, mode 6 gives 0x024924E0
    // and mode 1 leaves the word as it was.
    c[BLT3D_B18_R33] = (c[BLT3D_B18_R33] & ~(7u << 4)) | (mode << 4);
    // Four tile bits are joined from two fields: the low three from TileMode and bit 3 from
    // TileField.
    const uint32_t tileBits = (d.TileMode & 7u) | (d.TileField & 8u);
    c[BLT3D_B7_R1] = (dstFormat & 0xFFu) | (tileBits << 8) |
                     (__rmiIsSrgbFormat_krv(dstFormat) ? (1u << 19) : 0u);

    // Target.
    uint32_t* rt = c + BLT3D_TARGET;
    const uint32_t dslice = b->DstSlice < (d.Depth ? d.Depth : 1u) ? b->DstSlice : 0u;
    const uint32_t daddr = D->pAllocations ? D->pAllocations[rmSubResAllocationIndex(d)].GpuAddress : 0u;
    // The registers take a 256-byte aligned address, so the low 8 bits are cleared. The slice
    // index above was already limited to existing slices, with 0 as the fallback.
    const uint32_t address = (daddr + d.pSlices[dslice].Offset) & ~0xFFu;
    uint32_t pw = d.PitchInElements, ph = d.PaddedHeight;
    const uint32_t m = rmBltEffectiveOrientation(b);
    // A depth target fills the block 5 room and uses block 8 registers; a colour target uses block
    // 9. BLT3D_FENCE is zero in the template, so each branch has to write its own command there.
    if (depth) {
        c[BLT3D_B5_R8] = Hdr(5, 8);
        c[BLT3D_B5_R8 + 1] = DepthTargetCode(DepthCode(D));
        // Pitch in elements sits in the low 15 bits and the padded height in the next 15. 1920 x
        // 1088 gives 0x02200780.
        rt = Put(rt, 8, 11, (pw & 0x7FFFu) | ((ph & 0x7FFFu) << 15));
        Put(rt, 8, 12, address);
        c[BLT3D_FENCE] = 0x64441400u;
    } else {
        if ((m == 2 || m == 4) && (clientType == BLT3D_CLIENT_90000 || clientType == BLT3D_CLIENT_20000) &&
            !(Swapped(S) && Swapped(D)))
            std::swap(pw, ph);
        rt = Put(rt, 9, 10, (pw & 0x7FFFu) | ((ph & 0x7FFFu) << 15));
        rt = Put(rt, 9, 11, address);
        if (rmBltFlag(b, RM_BLT_1_3)) {
            // Adds four registers with the 16-byte clear value of slice 0, whichever slice is
            // drawn. With the two pairs before it this ends at dword 378, well inside the room
            // before the draw at 389.
            rt[0] = Hdr(9, 26, 4);
            std::memcpy(rt + 1, d.pSlices[0].FastClearValue, 16);
        }
        c[BLT3D_FENCE] = 0x64441C00u;
    }

    // Clip.
    const int32_t top = b->DstBox.top < b->DstBox.bottom ? b->DstBox.top : b->DstBox.bottom;
    const int32_t bottom = b->DstBox.top < b->DstBox.bottom ? b->DstBox.bottom : b->DstBox.top;
    // Clip bounds are inclusive, hence the minus 1: left 10 and right 110 give 0x006D000A. The
    // vertical pair is sorted first, because an upside-down destination box would otherwise give
    // an inverted range.
    c[BLT3D_B3_R3] = ((uint32_t)b->DstBox.left & 0xFFFFu) | ((uint32_t)(b->DstBox.right - 1) << 16);
    c[BLT3D_B3_R19] = ((uint32_t)top & 0xFFFFu) | ((uint32_t)(bottom - 1) << 16);
    if (!(b->DstBox.top < b->DstBox.bottom)) c[BLT3D_B3_R1] &= ~(1u << 12);

    // Samples.
    const uint32_t code = D->MsaaMode & 3u;
    // Clears bits 9 and 10 and the upper half, then stores the sample code and its mask. Code 2 on
    // the template's value 1 gives 0x000F0401.
    c[BLT3D_B3_R0] = (c[BLT3D_B3_R0] & 0x0000F9FFu) | (code << 9) | (SampleMask(code) << 16);
    c[BLT3D_B18_R1] = (c[BLT3D_B18_R1] & ~(7u << 7)) | (code << 7);
    c[BLT3D_B18_R36] = (c[BLT3D_B18_R36] & 0xFFFF0000u) | SampleMask(code);
}

// Builds an upload to a[14] with seven pairs of value and word. Together with its 12-dword head it
// fills the room from 166 to 191 exactly, so not one more pair fits before the fixed commands at
// 192.
void _3DBlt_SetSrcColorKeyInPs_krv(uint32_t /*chipId*/, const RMARG_BLT_KRV* b, uint32_t* c,
                                   const uint32_t* a)
{
    UploadPacket(c + BLT3D_COLORKEY, a[14], 14);
    uint32_t* imm = c + BLT3D_COLORKEY + 12;
    std::memcpy(imm, kColorKeyImm, sizeof kColorKeyImm);
    const uint32_t k = b->ColorKey;
    // n counts values from 1, so set(3, v) writes dword 4 and leaves the word paired with it
    // alone.
    auto set = [&](uint32_t n, float v) { imm[2 * (n - 1)] = F2U(v); };
    // Splits the key into channels scaled to 0..1 with the source format's own bit widths. In
    // format 82 the key 0xF800 gives 1, 0, 0. Other formats keep the table's values, so their key
    // is not used.
    switch ((uint32_t)b->SrcFormat) {
    case 80: case 81:
        set(1, (float)((k >> 16) & 255) / 255.0f);
        set(2, (float)((k >> 8) & 255) / 255.0f);
        set(3, (float)(k & 255) / 255.0f);
        set(5, 1.0f);
        set(6, 1.0f);
        imm[12] = 0x3AC00000u;
        break;
    case 82:
        set(1, (float)((k >> 11) & 31) / 31.0f);
        set(2, (float)((k >> 5) & 63) / 63.0f);
        set(3, (float)(k & 31) / 31.0f);
        set(5, 1.0f);
        set(6, 1.0f);
        imm[12] = 0x3BC00000u;
        break;
    case 61:
        set(1, (float)(k & 255) / 255.0f);
        set(2, 0.0f);
        set(3, 0.0f);
        set(5, 0.0f);
        set(6, 0.0f);
        imm[12] = 0x3A000000u;
        break;
    default:
        break;
    }
    // The range invalidate covers the buffer just written, with a[14] and a[15] as its two address
    // words.
    uint32_t* inv = c + BLT3D_COLORKEY_INV;
    inv[0] = 0xDAA00000u;
    inv[1] = a[14];
    inv[2] = a[15];
}

void _3DBlt_SetVideoProcAmp_krv(uint32_t /*chipId*/, const RMARG_BLT_KRV* b, uint32_t* c,
                                const uint32_t* a)
{
    // 48 dwords are three 4 x 4 matrices: source to YUV, adjustment, YUV to target. They end at
    // dword 165, right before the colour-key room.
    UploadPacket(c + BLT3D_CONSTANTS, a[3], 48);
    uint32_t* k = c + BLT3D_CONSTANTS + 12;
    const bool srcYuv = Flag(b->pSrcResource, RM_FLAG_PACKED_422) || Flag(b->pSrcResource, 8);
    const bool dstYuv = Flag(b->pDstResource, RM_FLAG_PACKED_422) || Flag(b->pDstResource, 8);
    const float* m1 = srcYuv ? kIdentity : kRgb601ToYuv601;
    const float* m3 = dstYuv ? kIdentity : kYuv601ToRgb601;
    const float bright = b->ProcAmp[0], con = b->ProcAmp[1], sat = b->ProcAmp[3];
    const float hue = 3.1415925f * b->ProcAmp[2] / 180.0f;
    const float cs = con * sat;
    // The last three rows are chroma, luma, chroma, with the offset in the fourth column. Hue
    // rotates the two chroma components, contrast scales all three and saturation scales chroma
    // only. Brightness 0, contrast 1, saturation 1 and hue 0 give unit weights with offsets 0.5,
    // 0.0625 and 0.5, the same three that open the first row.
    const float m2[16] = {0.5f, 0.0625f, 0.5f, 1.0f,
                          cs * std::cos(hue), 0.0f, cs * std::sin(hue), 0.5f,
                          0.0f, con, 0.0f, (16.0f + bright) / 256.0f,
                          -cs * std::sin(hue), 0.0f, cs * std::cos(hue), 0.5f};
    for (uint32_t i = 0; i < 16; ++i) {
        k[i] = F2U(m1[i]);
        k[16 + i] = F2U(m2[i]);
        k[32 + i] = F2U(m3[i]);
    }
    // The template's range ended with a[3], the address the constants are uploaded to. Its second
    // word moves on to a[4] now that this buffer is written.
    c[BLT3D_RANGE_INV0 + 2] = a[4];
    // The two pairs fill the four free dwords 306 to 309 and point register 4 at the constants.
    uint32_t* p = Put(c + BLT3D_B18_R4, 18, 4, a[3]);
    Put(p, 18, 24, 0);
}

// Has to run on an image that already went through _3DBlt_SetBltSrcDst_krv, which writes the
// second texture descriptor that the count of 8 uploads.
void _3DBlt_SetAlphaBlend_krv(uint32_t /*chipId*/, const RMARG_BLT_KRV* b, uint32_t* c,
                              const uint32_t* a)
{
    SetUploadCount(c + BLT3D_VERTEX_SIZE, 30);
    SetUploadCount(c + BLT3D_TEXTURE_SIZE, 8);
    // 120 is the byte length of the 30 dwords set above, and the 40 stored further down is a third
    // of it, the stride of one vertex.
    c[BLT3D_B12_R0 + 2] = 120;
    c[BLT3D_B12_R224 + 2] = 6;
    c[BLT3D_B12_R192] = Hdr(12, 192, 5);
    c[BLT3D_B12_R192 + 3] = 1;
    // Raising the count to 4 makes the two zero dwords after the list part of it; the value
    // patched by the vertex step stays in place.
    c[BLT3D_B12_R128] = Hdr(12, 128, 4);
    c[BLT3D_B12_R0 + 3] = (c[BLT3D_B12_R0 + 3] & ~0xFFFu) | 40u;
    c[BLT3D_B13_R5] = a[6];
    c[BLT3D_B17_R11] = a[10];
    uint32_t* p = Put(c + BLT3D_B18_R4, 18, 4, a[3]);
    Put(p, 18, 24, 0);
    c[BLT3D_B18_R32] |= 1u;
    c[BLT3D_B18_R1] = (c[BLT3D_B18_R1] & ~(0x7Fu << 15)) | (4u << 15);
    c[BLT3D_RANGE_INV0 + 2] = a[4];
    if (rmBltFlag(b, RM_BLT_CONST_ALPHA)) {
        // Eight constants are uploaded but only the first four are written, all with the same
        // alpha; the rest stay zero from the template. Alpha 128 gives about 0.502.
        UploadPacket(c + BLT3D_CONSTANTS, a[3], 8);
        const float v = (float)(b->Alpha & 255u) / 255.0f;
        for (uint32_t i = 0; i < 4; ++i) c[BLT3D_CONSTANTS + 12 + i] = F2U(v);
    }
}

// Copies the finished source descriptor, so it must run after _3DBlt_SetBltSrcDst_krv. It shares
// the constant room and the registers at 306 with the ProcAmp and alpha setups.
void _3DBlt_SetVideoDI_krv(uint32_t /*chipId*/, const RMARG_BLT_KRV* b, uint32_t* c,
                           const uint32_t* a)
{
    SetUploadCount(c + BLT3D_VERTEX_SIZE, 36);
    SetUploadCount(c + BLT3D_TEXTURE_SIZE, 12);
    for (uint32_t i = 1; i < 3; ++i) std::memcpy(c + BLT3D_TEXTURES + 4 * i, c + BLT3D_TEXTURES, 16);
    c[BLT3D_B12_R0 + 2] = 144;
    c[BLT3D_B12_R224 + 2] = 14;
    c[BLT3D_B12_R192] = Hdr(12, 192, 5);
    c[BLT3D_B12_R192 + 3] = 1;
    c[BLT3D_B12_R192 + 4] = 1;
    c[BLT3D_B12_R192 + 5] = 1;
    c[BLT3D_B12_R128] = Hdr(12, 128, 4);
    c[BLT3D_B13_R5] = a[5];
    c[BLT3D_B17_R11] = a[9];
    uint32_t* p = Put(c + BLT3D_B18_R4, 18, 4, a[3]);
    Put(p, 18, 24, 0);
    UploadPacket(c + BLT3D_CONSTANTS, a[3], 8);
    // The number of the last destination line, counted from 0: a box 480 lines high gives 479. It
    // fills the second group of four constants.
    const float lines = (float)(b->DstBox.bottom - b->DstBox.top - 1);
    for (uint32_t i = 4; i < 8; ++i) c[BLT3D_CONSTANTS + 12 + i] = F2U(lines);
    c[BLT3D_RANGE_INV0 + 2] = a[4];
}

QVRESULT _3DBlt_krv(uint32_t chipId, RMARG_BLT_KRV* b, uint32_t* c, const uint32_t* a,
                    uint32_t clientType)
{
    if (b == nullptr || c == nullptr || a == nullptr || b->pSrcResource == nullptr ||
        b->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    // Rewrites the caller's description, not a copy: bits 3 to 5 hold the mode, and 1 << 3 stores
    // mode 1. It has to happen before the two steps below, which both read the orientation.
    if ((clientType == BLT3D_CLIENT_90000 || clientType == BLT3D_CLIENT_20000) &&
        rmBltOrientationMode(b) == 3)
        b->Flags[0] = (uint8_t)((b->Flags[0] & ~0x38u) | (1u << 3));
    _3DBlt_SetVertexStream_krv(b, c);
    _3DBlt_SetBltSrcDst_krv(chipId, b, c, clientType);
    if (rmBltFlag(b, RM_BLT_SRC_COLORKEY)) _3DBlt_SetSrcColorKeyInPs_krv(chipId, b, c, a);
    if (rmBltFlag(b, RM_BLT_PROCAMP)) _3DBlt_SetVideoProcAmp_krv(chipId, b, c, a);
    if (rmBltFlag(b, RM_BLT_ALPHA_BLEND)) _3DBlt_SetAlphaBlend_krv(chipId, b, c, a);
    return QV_OK;
}

// Returns an index into the answer, not an address. The tests go by priority and the first match
// wins, so an NV12 source with ProcAmp gives 16 and not 22. A blend flag with neither pixel nor
// constant alpha falls through to the later tests.
uint32_t rmi3DBltShaderWord_krv(const RMARG_BLT_KRV* b)
{
    const RM_RESOURCE_KRV* S = b->pSrcResource;
    const RM_RESOURCE_KRV* D = b->pDstResource;
    const uint32_t f = (uint32_t)b->SrcFormat;
    if (rmBltFlag(b, RM_BLT_ALPHA_BLEND)) {
        if (rmBltFlag(b, RM_BLT_PIXEL_ALPHA)) return f == HW_FMT_AYUV ? 26u : 25u;
        if (rmBltFlag(b, RM_BLT_CONST_ALPHA))
            return f == HW_FMT_AYUV ? 28u : f == HW_FMT_YUY2_VIDEO ? 29u : f == HW_FMT_NV12 ? 30u : 27u;
    }
    if (rmBltFlag(b, RM_BLT_FORCE_3D)) return 24;
    if (rmBltFlag(b, RM_BLT_DEINTERLACE)) return (b->VideoMode & 1u) ? 17u : 18u;
    if (rmBltFlag(b, RM_BLT_PROCAMP)) return 16;
    if (rmBltFlag(b, RM_BLT_DEPTH_FORM)) return 12;
    if (Flag(S, RM_FLAG_SNORM) && Flag(D, RM_FLAG_UNORM)) return 13;
    if (rmBltFlag(b, RM_BLT_SRC_COLORKEY)) return 14;
    if (f == 100 || f == 101) return 15;
    if (rmBltFlag(b, RM_BLT_2_3)) return 20;
    if (rmBltFlag(b, RM_BLT_0_2) && !rmBltFlag(b, RM_BLT_FORMATS_SETTLED)) return 19;
    if (f == HW_FMT_UYVY || f == HW_FMT_YUY2 || f == HW_FMT_YUY2_VIDEO) return 21;
    if (f == HW_FMT_NV12) return 22;
    return 11;
}

// Wraps two plain surfaces in one-level, one-slice resource records on the stack and runs the
// normal patching on them. The records live only for this call; all that remains is what was
// written into the image, which must already stand at *cursor.
QVRESULT Ke3DBlt_krv(uint32_t chipId, const KE3DBLT_DESC_KRV* desc, uint32_t** cursor,
                     const uint32_t* answer, uint32_t /*flag*/)
{
    if (desc == nullptr || cursor == nullptr || *cursor == nullptr || answer == nullptr)
        return QV_E_INVALIDARG;
    RM_RESOURCE_KRV res[2] = {};
    RM_SUBRESOURCEINFO_KRV sub[2] = {};
    RM_SLICEINFO_KRV slice[2] = {};
    MM_ALLOCATION_KRV alloc[2] = {};
    const KE3DBLT_SURFACE_KRV* surf[2] = {&desc->Src, &desc->Dst};
    for (int i = 0; i < 2; ++i) {
        const KE3DBLT_SURFACE_KRV& s = *surf[i];
        // Formats 29 and 102 are replaced by 28 and 80, which __rmiIsSrgbFormat_krv does not list,
        // so the target word gets no sRGB bit. Their size is given as 32 bits without asking
        // rmGetFormatBits_krv.
        uint32_t fmt = s.Format == 29 ? 28u : s.Format == 102 ? 80u : s.Format;
        const uint32_t bpe = (s.Format == 29 || s.Format == 102) ? 32u : rmGetFormatBits_krv(s.Format);
        alloc[i].GpuAddress = s.GpuAddress;
        res[i].Dimension = RM_DIMENSION_2D;
        res[i].Width = s.Width;
        res[i].Height = s.Height;
        res[i].Depth = 1;
        res[i].MipLevels = 1;
        res[i].ArraySize = 1;
        res[i].SubResourceCount = 1;
        res[i].Hw_Surf_Format = fmt;
        res[i].BitsPerElement = bpe;
        res[i].pAllocations = &alloc[i];
        res[i].AllocationCount = 1;
        res[i].pSubResources = &sub[i];
        if (s.Tiled) rmFlagSet(res[i].Flags, RM_FLAG_TILED);
        sub[i].Width = s.Width;
        sub[i].Height = s.Height;
        sub[i].Depth = 1;
        sub[i].Pitch = s.Pitch;
        // Turns the byte pitch into elements: 7680 bytes at 32 bits give 1920. Below 8 bits per
        // element bpe / 8 would be 0, so the byte pitch is used instead of dividing by zero.
        sub[i].PitchInElements = bpe >= 8 ? s.Pitch / (bpe / 8) : s.Pitch;
        sub[i].PaddedHeight = s.Height;
        sub[i].pSlices = &slice[i];
    }
    RMARG_BLT_KRV b{};
    b.pSrcResource = &res[0];
    b.pDstResource = &res[1];
    b.SubResourceCount = 1;
    b.SrcBox = desc->Src.Box;
    b.DstBox = desc->Dst.Box;
    b.Filter = desc->Filter;
    std::memcpy(b.Flags, desc->Flags, 4);
    b.SrcFormat = (int32_t)res[0].Hw_Surf_Format;
    b.DstFormat = res[1].Hw_Surf_Format;
    const QVRESULT r = _3DBlt_krv(chipId, &b, *cursor, answer, BLT3D_CLIENT_KERNEL);
    *cursor += BLT3D_DWORDS;
    // The cursor has moved on by the full image whatever the result, so a caller that sees an
    // error must not expect it at its old place. Only the argument check at the top returns
    // without moving it.
    return r;
}

}  // extern "C"
