// The compute-shader-blit command image and its per-blit patching: source
// descriptor, constants, destination written as render target 0, thread
// groups and group counts.
#include <cstring>

#include "rm_csblt.h"

namespace {

// Builds a fixed command image from the driver's answer words and patches copies of it for single
// blits. InitCsBltCmd_krv lays down packet headers, register writes and addresses at fixed dword
// places; _CsBlt_krv then hands a copy to PatchBuffer or PatchTexture, which fill in the values
// that depend on the request. Put merges bits into words that are already there, so the patchers
// need a copy of a built image and not blank memory. The CSBLT_ indices tie both halves together:
// moving a register pair in the image means moving its index too.
inline uint32_t Reg(uint32_t block, uint32_t reg) { return 0x30000000u | (block << 10) | (reg << 2); }

// Sets `width` bits of *w at `shift`; the other bits stay.
inline void Put(uint32_t* w, unsigned shift, unsigned width, uint32_t value)
{
    // A width of 32 is handled apart because shifting a 32-bit 1 by 32 is undefined. Value bits
    // above the field are masked off, so an oversized value cannot spill into a neighbouring
    // field.
    const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    *w = (*w & ~mask) | ((value << shift) & mask);
}

inline uint32_t FloatBits(float f)
{
    uint32_t v;
    // Copies the bit pattern, not the number: 1.0f gives 0x3F800000.
    std::memcpy(&v, &f, 4);
    return v;
}

// Halvings down to 1 (log2 of a power of two; 0 for 1).
uint32_t Log2(uint32_t v)
{
    uint32_t n = 0;
    // Rounds down for other values: 12 goes 6, 3, 1 and gives 3. Zero skips the loop and gives 0.
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Smallest n with 2^n >= v (0 for 0 and 1).
uint32_t CeilLog2(uint32_t v)
{
    uint32_t n = 0;
    while (n < 32 && ((uint64_t)1 << n) < v) ++n;
    return n;
}

// A copy of `count` inline dwords to a GPU address (the dwords follow).
uint32_t* InlineCopy(uint32_t* p, uint32_t address, uint32_t count)
{
    // The last two words carry the dword count, so it must match the payload the caller keeps room
    // for. The payload starts 12 dwords after p, which is why a copy placed at dword 2 has its
    // data at 14.
    const uint32_t words[12] = {0x3001044Cu, address, 0x05000100u, Reg(1, 0), 0, Reg(1, 1),
                                0x3FFF3FFFu, 0xBDCC3300u, 0, 0, 0x00010000u | count, 0xC0000000u | count};
    std::memcpy(p, words, sizeof words);
    return p + 12;
}

uint32_t SliceAddress(const RM_RESOURCE_KRV* r, uint32_t sub)
{
    // The first slice of the sub-resource inside the first allocation, so both records must exist.
    return r->pAllocations[0].GpuAddress + r->pSubResources[sub].pSlices[0].Offset;
}

// Source descriptor words 0 and, for the destination, the address word.
void PatchAddresses(const RMARG_BLT_KRV* a, uint32_t* cmd, uint32_t format)
{
    uint32_t* d = cmd + CSBLT_SRC_DESC;
    // The address goes in as 256-byte units: 0x12345600 is stored as 0x123456, which fits the 24
    // bits.
    Put(&d[0], 0, 24, SliceAddress(a->pSrcResource, a->SrcSubResource) >> 8);
    Put(&d[0], 24, 7, format);
    uint32_t& address = cmd[CSBLT_RT_ADDRESS];
    // The low byte of the register word keeps what the image holds; the address gives up its own
    // low 8 bits and so has to be 256-byte aligned.
    address = (SliceAddress(a->pDstResource, a->DstSubResource) & ~0xFFu) | (address & 0xFFu);
}

QVRESULT PatchTexture(const RMARG_BLT_KRV* a, uint32_t* cmd, uint32_t tw, uint32_t th, uint32_t tileBytes)
{
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    uint32_t f;
    // Elements travel as raw data in a format of the same size; 42, 17 and 3 are also the
    // CopyFormat values the format table uses for such sizes. Other sizes leave before a word of
    // the image is changed.
    switch (S->BitsPerElement) {
    case 32: f = 42; break;
    case 64: f = 17; break;
    case 128: f = 3; break;
    default: return QV_E_INVALIDARG;
    }
    const RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[a->SrcSubResource];
    const RM_SUBRESOURCEINFO_KRV& d = D->pSubResources[a->DstSubResource];
    PatchAddresses(a, cmd, f);
    uint32_t* desc = cmd + CSBLT_SRC_DESC;
    Put(&desc[1], 0, 15, s.PitchInElements);
    Put(&desc[1], 16, 15, s.PaddedHeight);
    Put(&desc[2], 0, 12, S->Depth);
    Put(&desc[2], 15, 4, 3);  // volume
    Put(&desc[3], 0, 4, 0);
    Put(&desc[3], 4, 4, S->MipLevels);
    Put(&desc[3], 8, 11, 0);
    Put(&desc[3], 19, 11, S->Depth - 2u * (S->PropertyBits & 1u));
    Put(&desc[3], 31, 1, S->MipLevels > 1 ? 1u : 0u);

    Put(&cmd[CSBLT_RT_CONTROL], 0, 8, f);
    // The size in dwords is split over two 15-bit fields. For V = 0x40000 the dword count is
    // 65536: the low field gets 0 and the high field 2, as 2 * 32768 = 65536.
    const uint32_t V = d.VolumeSize;
    Put(&cmd[CSBLT_RT_SIZE], 0, 15, (V >> 2) & 0x7FFFu);
    Put(&cmd[CSBLT_RT_SIZE], 15, 15, (V >> 17) & 0x7FFFu);
    Put(&cmd[CSBLT_RT_B7_R35], 0, 30, V >> 2);

    // The constants describe the tiled side. A tiled source wins; otherwise the destination's
    // pitch, height and depth are used, also for the group counts below.
    const bool srcTiled = rmFlagTest(S->Flags, RM_FLAG_3D_TILED);
    const RM_RESOURCE_KRV* T = srcTiled ? S : D;
    const RM_SUBRESOURCEINFO_KRV& t = srcTiled ? s : d;
    const uint32_t W = t.PitchInElements, H = t.PaddedHeight, Z = t.Depth ? t.Depth : 1u;
    // Rounded up, so a partly used tile counts: W = 100 with tiles 64 wide gives 2. A tile size of
    // 0 gives 0 instead of a division by zero.
    const uint32_t across = tw ? (W + tw - 1) / tw : 0u, down = th ? (H + th - 1) / th : 0u;
    // The position in this array is the constant's index for the shader, so entries cannot be
    // reordered or removed. With 32-bit elements entry 3 is log2(4) = 2.
    const float k[20] = {(float)W,
                         (float)H,
                         (float)Z,
                         (float)Log2(S->BitsPerElement / 8),
                         (float)Log2(tileBytes),
                         8.0f,
                         (float)((t.pSlices[0].Status >> 2) & 3u),
                         (float)T->MsaaMode,
                         (float)CeilLog2(W),
                         (float)CeilLog2(H),
                         (float)Log2(tw),
                         (float)Log2(th),
                         0.0f,
                         (t.Status & 0x8u) ? 1.0f : 0.0f,
                         Z > 2 ? 1.0f : 0.0f,
                         0.0f,
                         (float)across,
                         (float)down,
                         (float)across * (float)down,
                         0.0f};
    // These constants are float bit patterns, while PatchBuffer stores plain integers in constants
    // 0 and 1.
    for (uint32_t i = 0; i < 20; ++i) cmd[CSBLT_CONSTANTS + i] = FloatBits(k[i]);

    // Groups are at most 16 x 16; a narrower surface shrinks the group to its own size.
    const uint32_t gw = W < 16 ? W : 16u, gh = H < 16 ? H : 16u;
    cmd[CSBLT_GROUP_SIZE] = (gw << 21) | (gh << 10) | 8u;
    const uint32_t threads = gw * gh;
    // Threads are counted in batches of 32, rounded up: 16 x 16 = 256 threads give (255 >> 5) + 1
    // = 8.
    Put(&cmd[CSBLT_GROUP_CONTROL], 1, 7, (threads ? ((threads - 1) >> 5) + 1 : 1u));
    // Rounded up so that the right edge is covered: W = 100 with groups of 16 gives 115 / 16 = 7
    // groups.
    cmd[CSBLT_GROUPS + 0] = gw ? (W - 1 + gw) / gw : 0u;
    cmd[CSBLT_GROUPS + 1] = gh ? (H - 1 + gh) / gh : 0u;
    cmd[CSBLT_GROUPS + 2] = Z;
    return QV_OK;
}

QVRESULT PatchBuffer(const RMARG_BLT_KRV* a, uint32_t* cmd)
{
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    // The zero test also protects the division by the stride below.
    if (S->Width != D->Width || D->StructureStride == 0) return QV_E_INVALIDARG;
    const uint32_t width = S->Width, stride = D->StructureStride;
    const uint32_t n = width / stride;
    PatchAddresses(a, cmd, 42);
    uint32_t* desc = cmd + CSBLT_SRC_DESC;
    // Width in dwords, split into 15 low bits and the rest: 1 MiB is 262144 dwords, stored as 0
    // and 8.
    Put(&desc[1], 0, 15, (width >> 2) & 0x7FFFu);
    Put(&desc[1], 16, 15, width >> 17);
    Put(&desc[2], 0, 12, S->Depth);
    Put(&desc[2], 15, 4, 0);  // buffer
    desc[3] = 0;

    uint32_t& control = cmd[CSBLT_RT_CONTROL];
    Put(&control, 0, 8, 42);
    Put(&control, 21, 3, 1);
    Put(&control, 30, 1, 1);
    const RM_SUBRESOURCEINFO_KRV& d = D->pSubResources[a->DstSubResource];
    Put(&cmd[CSBLT_RT_SIZE], 0, 15, stride & 0x7FFFu);
    Put(&cmd[CSBLT_RT_SIZE], 15, 15, (d.PitchInElements >> 15) & 0x7FFFu);
    Put(&cmd[CSBLT_RT_B7_R35], 0, 30, n);
    Put(&cmd[CSBLT_RT_B7_R27], 0, 15, stride & 0x7FFFu);
    Put(&cmd[CSBLT_RT_B7_R27], 15, 15, 0);

    // One group per record, but at most 65535 in x. For n = 100000, x is 65535 and y is 165534 /
    // 65535 = 2, so the grid may hold more groups than there are records.
    const uint32_t x = n <= 65535u ? n : 65535u;
    const uint32_t y = n <= 65535u ? 1u : (n + 65534u) / 65535u;
    cmd[CSBLT_GROUPS + 0] = x;
    cmd[CSBLT_GROUPS + 1] = y;
    cmd[CSBLT_GROUPS + 2] = 1;
    cmd[CSBLT_CONSTANTS + 0] = x;
    cmd[CSBLT_CONSTANTS + 1] = stride / 4;
    Put(&cmd[CSBLT_GROUP_CONTROL], 1, 7, 1);
    cmd[CSBLT_GROUP_SIZE] = (1u << 21) | (1u << 10) | 8u;
    return QV_OK;
}

}  // namespace

extern "C" {

void InitCsBltCmd_krv(uint32_t /*chipId*/, uint32_t* cmd, const uint32_t* answer)
{
    if (cmd == nullptr || answer == nullptr) return;
    // Everything not written below must read as zero, among it the constants, the descriptors and
    // the fence and wait slots.
    std::memset(cmd, 0, CSBLT_DWORDS * sizeof(uint32_t));
    cmd[0] = Reg(1, 4);
    cmd[1] = 0xFFFFFFFFu;
    InlineCopy(cmd + 2, answer[CSBLT_ANSWER_CONSTANTS], 64);    // constants at 14-77
    InlineCopy(cmd + 78, answer[CSBLT_ANSWER_SRC_DESC], 4);     // descriptor at 90-93
    InlineCopy(cmd + 94, answer[CSBLT_ANSWER_DESC2], 4);        // zeros at 106-109
    cmd[110] = 0xD0140000u;
    cmd[111] = 0xEF000400u;
    cmd[120] = 0xDAA00000u;
    cmd[121] = answer[CSBLT_ANSWER_CONSTANTS];
    cmd[122] = answer[CSBLT_ANSWER_DESC2];
    // Just the header is set; the start and end words after it depend on the source of a blit and
    // stay zero in the image.
    cmd[CSBLT_SRC_RANGE] = 0xDAA00000u;
    cmd[131] = 0xD0D02000u;
    cmd[132] = 0xD2701000u;
    // Each pair is a register header and its value. The order fixes the places: the third pair
    // puts its value at dword 138, which is CSBLT_RT_CONTROL.
    const uint32_t regs[][2] = {
        {Reg(0, 5), 0},           {Reg(0, 0), 0},           {Reg(7, 1), 0x00100000u},
        {Reg(9, 10), 0},          {Reg(9, 11), 0},
    };
    uint32_t at = 133;
    for (const auto& r : regs) {
        cmd[at++] = r[0];
        cmd[at++] = r[1];
    }
    at = 144;  // dword 143 stays 0
    // Pair k, counted from 0, has its value at dword 145 + 2k: Reg(13, 4) is pair 9 and lands at
    // 163, CSBLT_GROUP_SIZE. A pair inserted here shifts the later patch places.
    const uint32_t regs2[][2] = {
        {Reg(7, 35), 0},
        {Reg(7, 27), 0},
        {Reg(10, 0), 0x04200001u},
        {Reg(10, 3), 3},
        {Reg(10, 4), 0xC},
        {Reg(10, 5), 0xFFFC},
        {Reg(13, 0), 0x00010001u},
        {Reg(13, 2), 0xB00},
        {Reg(13, 3), 0},
        {Reg(13, 4), 0},
        {Reg(13, 36), 0},
        {Reg(13, 5), 0},
        {Reg(13, 37), answer[CSBLT_ANSWER_SRC_DESC]},
        {Reg(13, 38), answer[CSBLT_ANSWER_DESC2]},
        {Reg(13, 7), answer[CSBLT_ANSWER_CONSTANTS]},
        {Reg(13, 27), 0xF},
        {Reg(13, 35), 1},
    };
    for (const auto& r : regs2) {
        cmd[at++] = r[0];
        cmd[at++] = r[1];
    }
    cmd[178] = 0xE0000006u;
    cmd[186] = 0xD0D02000u;
    cmd[187] = 0xD2701000u;
    cmd[190] = Reg(0, 5);
    cmd[191] = 1;
}

QVRESULT _CsBlt_krv(const RMARG_BLT_KRV* a, uint32_t* cmd, uint32_t /*chipId*/, uint32_t tw, uint32_t th,
                    uint32_t tileBytes)
{
    if (a == nullptr || cmd == nullptr || a->pSrcResource == nullptr || a->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    // The flag is tested first because the buffer form ignores the tile sizes.
    if (rmBltFlag(a, RM_BLT_CS_BUFFER)) return PatchBuffer(a, cmd);
    return PatchTexture(a, cmd, tw, th, tileBytes);
}

}  // extern "C"
