// The initial chip state and the small state-manager writers around it.
#include "stm_chipstate.h"

#include <cstring>

#include "hwm_cmd_encode.h"
#include "hwm_ffc.h"
#include "hwm_info.h"
#include "utl_instcache.h"
#include "vog_format.h"

namespace {

// __func__ expands inside the calling function, so the message names the function that failed. The
// ## drops the comma when a call passes no arguments after the format.
#define STM_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

// Format whose mode the pixel-shader output fields of the image carry.
constexpr uint32_t kImageModeFormat = HW_FMT_R8G8B8A8_UNORM;

constexpr uint32_t kAppIdFewThreads = 70;  // fewer threads, smaller scheduling fields
constexpr uint32_t kAppIdAfBit3 = 68;

bool IsOgl(uint32_t t) { return t == TIV2_CLIENT_TYPE_OGL; }
bool IsNineOrTwo(uint32_t t)
{
    return t == TIV2_CLIENT_TYPE_90000 || t == TIV2_CLIENT_TYPE_90001 ||
           t == TIV2_CLIENT_TYPE_20000;
}

// Everything the variable fields of the image depend on.
struct ImageInputs {
    uint32_t clientType;
    uint32_t appId;
    uint32_t sliceMask;     // enabled slices
    uint32_t modeBits;      // client mode bits after this image
    const TIV2_REGISTRYOPTIONS_KRV* o;
};

// Limits the option to slices the chip has: with 3 slices an option of 0xFFFFFFFF becomes 7. A
// count of 32 or more is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t EnabledSliceMask(const TIV2Server_krv* server)
{
    const uint32_t slices = hwmSliceCount_krv(server);
    const uint32_t all = slices >= 32 ? 0xFFFFFFFFu : ((1u << slices) - 1u);
    return server->RegOptions.VOGDW_SliceEnableMask & all;
}

// Known client types get a fixed value. Any other type keeps the low two bits already stored in
// the server, and since stmInitChipState_krv stores the result back, a repeated run gives the same
// value.
uint32_t ClientModeBits(const TIV2Server_krv* server)
{
    const uint32_t t = server->ClientType;
    if (IsOgl(t)) return 3;
    if (IsNineOrTwo(t)) return 2;
    if (t == TIV2_CLIENT_TYPE_A0000) return server->ClientSubVersion != 12 ? 1 : 0;
    return server->ClientModeBits & 3u;
}

// Block 22 register 0: the anisotropic-filter controls. (The OpenGL-style
// client's zero ratio levels come from its option defaults.)
uint32_t AnisoWord(const ImageInputs& in)
{
    // Quality levels are cut to 4 bits so that a large option can't spill into the next field. The
    // enable options are inverted: a bit is set when its option is 0. With every option 0 and an
    // application id other than kAppIdAfBit3, the word is 0x03C03000.
    const TIV2_REGISTRYOPTIONS_KRV& o = *in.o;
    uint32_t v = 0;
    if (in.appId == kAppIdAfBit3) v |= 1u << 3;
    v |= (o.VOGDW_AF_TRI_Ratio_Quality_Level & 15u) << 4;
    v |= (o.VOGDW_AF_TRI_Angle_Quality_Level & 15u) << 8;
    if (o.VOGDW_Enable_AF_TRI_Angle_Opt == 0) v |= 1u << 12;
    if (o.VOGDW_Enable_AF_TRI_Odd_Opt == 0) v |= 1u << 13;
    v |= (o.VOGDW_AF_BL_Ratio_Quality_Level & 15u) << 14;
    v |= (o.VOGDW_AF_BL_ANGLE_Quality_Level & 15u) << 18;
    if (o.VOGDW_Enable_AF_BL_Angle_Opt == 0) v |= 1u << 22;
    if (o.VOGDW_Enable_AF_BL_Odd_Opt == 0) v |= 1u << 23;
    if (o.VOGDW_Enable_AF_BL_Ratio_Opt == 0) v |= 1u << 24;
    if (o.VOGDW_Enable_AF_TRI_Ratio_Opt == 0) v |= 1u << 25;
    return v;
}

// Writes the image packets; `p` advances past them.
class ImageWriter {
public:
    // Nothing here checks for room, so the caller must provide a buffer large enough for the whole
    // image. The writer moves its own copy of the pointer; the caller reads the new position from
    // End().
    explicit ImageWriter(uint32_t* p) : p_(p) {}

    void Raw(uint32_t v) { *p_++ = v; }
    void Write(uint32_t block, uint32_t reg, uint32_t value)
    {
        Raw(hwmRegWriteHeader_krv(block, reg, 1));
        Raw(value);
    }
    // One header covers all count registers, so 128 zeros take 129 dwords.
    void WriteZeros(uint32_t block, uint32_t reg, uint32_t count)
    {
        Raw(hwmRegWriteHeader_krv(block, reg, count));
        for (uint32_t i = 0; i < count; ++i) Raw(0);
    }
    void Masked(uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
    {
        MaskedN(block, reg, 1, value, mask);
    }
    // count consecutive registers, each written with the same value/mask.
    void MaskedN(uint32_t block, uint32_t reg, uint32_t count, uint32_t value, uint32_t mask)
    {
        // Each register takes its own value and mask pair after the shared header, so 8 registers
        // take 17 dwords.
        Raw(hwmMaskedWriteHeader_krv(block, reg, count));
        for (uint32_t i = 0; i < count; ++i) {
            Raw(value);
            Raw(mask);
        }
    }
    uint32_t* End() const { return p_; }

private:
    uint32_t* p_;
};

}  // namespace

extern "C" {

// Formats 0-127 as the 3D pipeline knows them; the rows the format table
// has beyond them (128-135) have no render-target mode.
const uint32_t __SurfFmtModeTable[HW_FORMAT_COUNT] = {
    0, 0, 0, 4, 2, 0, 0, 0, 0, 1, 1, 0, 5, 0, 3, 0,  // 0-15
    0, 4, 2, 0, 2, 0, 2, 1, 1, 5, 1, 1, 1, 1, 5, 1,  // 16-31
    3, 1, 1, 0, 5, 0, 3, 0, 0, 0, 4, 2, 0, 2, 0, 2,  // 32-47
    1, 1, 5, 1, 3, 0, 1, 0, 0, 5, 0, 3, 0, 1, 5, 1,  // 48-63
    3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 64-79
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 80-95
    1, 1, 1, 1, 0, 0, 1, 1, 2, 1, 1, 1, 0, 0, 1, 1,  // 96-111
    0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0,  // 112-127
    0, 0, 0, 0, 0, 0, 0, 0,                          // 128-135
};
// A longer array would be filled up with zeros without a compile error, so a change of the format
// count has to stop the build here.
static_assert(HW_FORMAT_COUNT == 136, "the mode table is written for 136 formats");

// The server can be ignored because stmInitChipState_krv emits the same packets for every client;
// options change only the values in them. Adding or removing a packet there means adjusting this
// constant.
uint32_t stmCalcInitHardwareCmdSize_krv(const TIV2Server_krv* /*server*/)
{
    return STM_INIT_HW_CMD_DWORDS;
}

// Writes the image at *cursor and moves the cursor only at the end. The caller must have reserved
// stmCalcInitHardwareCmdSize_krv dwords. Besides the commands, it updates ClientModeBits, RegImage
// and Block13Reg0Shadow in the server.
void stmInitChipState_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (!server || !cursor || !*cursor) {
        STM_LOG_ERROR("no server or command cursor");
        return;
    }
    const TIV2_REGISTRYOPTIONS_KRV& o = server->RegOptions;
    ImageInputs in{};
    in.clientType = server->ClientType;
    in.appId = hwmGetAppId_krv(server);
    in.sliceMask = EnabledSliceMask(server);
    in.modeBits = ClientModeBits(server);
    in.o = &o;
    // Stored so that the server's copy agrees with the mode bits written to block 3 register 0
    // below.
    server->ClientModeBits = in.modeBits;

    const uint32_t t = in.clientType;
    const bool ogl = IsOgl(t);
    const bool a0000 = t == TIV2_CLIENT_TYPE_A0000;
    const bool app70 = in.appId == kAppIdFewThreads;
    // Covers the lowest three slices only: an enabled mask of 5 gives 2.
    const uint32_t disabledSlices = ~in.sliceMask & 7u;
    const uint32_t sched = app70 ? 1u : 4u;          // 3-bit scheduling fields
    const uint32_t ila = o.VOGDW_ILACounterMode;
    // The 7-bit limit matters because the fields sit directly below other bits. In block 18
    // register 0 the count starts at bit 21, so a larger option would run into bit 28.
    auto threads = [app70](uint32_t option) { return app70 ? 16u : (option & 127u); };

    // Spreads the slice mask to every second bit, slice k going to bit 2k. Mask 5 becomes 0x11 and
    // mask 7 becomes 0x15; six slices fill at most the low 12 bits that the block 10 mask covers.
    uint32_t sliceBits = 0;
    for (uint32_t k = 0; k < 6; ++k)
        if (in.sliceMask & (1u << k)) sliceBits |= 1u << (2 * k);

    ImageWriter w(*cursor);
    w.Write(0, 5, 1);
    w.Write(0, 0, ((ila >> 4) & 7u) << 1);
    w.Masked(2, 0, (ogl || IsNineOrTwo(t)) ? 0u : 1u, 0x3);
    w.Write(2, 7, ogl ? 0u : 0xFFFFFFFFu);
    w.Write(25, 144, disabledSlices);
    w.Masked(10, 0, 0x10200000u | sliceBits, 0xFFE00FFFu);
    w.Masked(10, 1, 0x03030303u, 0xFFFFFFFFu);
    w.Masked(10, 2, 0x00E00000u, 0x00FFFFFFu);
    w.Masked(10, 3, 0x00000007u, 0x00FFFFFFu);
    w.Masked(10, 4, 0x00000007u, 0x00FFFFFFu);
    w.Masked(10, 5, 0x001FFFF8u, 0x00FFFFFFu);
    w.WriteZeros(10, 6, 2);
    w.WriteZeros(12, 0, 128);
    w.Masked(12, 226, (ogl || a0000) ? 0u : 1u, 0x1);
    // This word is copied as it stands, so server->Cmd must be filled in before the image is
    // built.
    w.Raw(server->Cmd.Word[HWM_CW_PIPE_SYNC]);
    w.Write(13, 39, 0x00000080u);
    w.Write(13, 40, 0x44020100u);
    w.Write(13, 41, 0x00000000u);
    w.Write(13, 42, 0x00060080u);

    // ILACounterMode is split: its low three bits go here at bit 5, and bits 4-6 went to block 0
    // register 0. With all these options 0 and sched 4 the value is 0x84007210. It is kept in a
    // variable because the register image needs it again at the end.
    const uint32_t b13Value = 0x80007210u | ((o.VOGDW_AntiLockForceKickoff & 1u) << 3) |
                              ((ila & 7u) << 5) | ((o.VOGDW_AntiLockTimeOut & 1u) << 15) |
                              ((o.VOGDW_AutoDrain & 1u) << 16) | (sched << 24);
    const uint32_t b13Mask = 0xFFF1FFFFu;
    w.Masked(13, 0, b13Value, b13Mask);
    w.Masked(13, 36, 0, 0xF0000000u);
    w.Masked(13, 6, 0, 0x000F3FFFu);
    w.Masked(14, 0, 0x00700000u | (sched << 27), 0xFFF80003u);
    w.Masked(14, 34, 0, 0xF0000000u);
    w.Masked(14, 4, 0, 0x00003FFFu);
    w.Masked(15, 0, ogl ? (1u << 19) : 0u, 0xC0080000u);
    // For kAppIdFewThreads the count is 16 whatever the option says, which gives 0x0221C000.
    w.Masked(16, 0, 0x0201C000u | (threads(o.VOGDW_SsMaxThreads) << 17), 0xFFFFE000u);
    w.Masked(16, 4, (IsNineOrTwo(t) ? (1u << 3) : 0u) | (ogl ? (1u << 9) : 0u), 0x00000209u);
    w.Masked(16, 12, 0, 0xF0000000u);
    w.Masked(17, 0, 0x0001C000u | (threads(o.VOGDW_AsMaxThreads) << 17), 0xFFFFE000u);
    w.Masked(17, 16, 0, 0xF0000000u);
    w.Masked(3, 0, in.modeBits, 0x00000003u);
    w.WriteZeros(3, 72, 2);
    w.Masked(18, 0,
             0x80000000u | (threads(o.VOGDW_PsMaxThreads) << 21) |
                 ((ogl || a0000) ? 0u : (1u << 28)),
             0xFFE00000u);
    // Repeats one 3-bit mode in eight fields from bit 4 to bit 27. A mode of 1 would give
    // 0x02492490.
    uint32_t psModes = 0;
    const uint32_t mode = __SurfFmtModeTable[kImageModeFormat] & 7u;
    for (uint32_t f = 0; f < 8; ++f) psModes |= mode << (4 + 3 * f);
    w.Masked(18, 33, psModes, 0xFFFFFFF0u);
    w.Masked(18, 3, 0, 0x00003FFFu);
    w.Masked(4, 8, disabledSlices | ((o.VOGDW_ZL1EndPipe & 1u) << 9), 0x0000027Fu);
    w.WriteZeros(4, 9, 2);
    w.Masked(5, 10, 0, 0x00000007u);
    // The four values split the 32 bits into 12, 12, 4 and 4 without overlap.
    w.Write(8, 16, 0x00000FFFu);
    w.Write(8, 17, 0x00FFF000u);
    w.Write(8, 18, 0x0F000000u);
    w.Write(8, 19, 0xF0000000u);
    w.WriteZeros(8, 20, 2);
    w.WriteZeros(9, 32, 2);
    w.Masked(20, 0, 0x00700000u | (sched << 27), 0xFFF80000u);
    w.Masked(20, 35, 0, 0xF0000000u);
    w.Masked(31, 0, 0, 0x0C000000u);
    w.Masked(21, 0, 0x00700000u | (sched << 27), 0xFFF80000u);
    w.Masked(21, 35, 0, 0xF0000000u);
    w.Masked(22, 0, AnisoWord(in), 0x03FFFFFFu);
    w.MaskedN(7, 1, 8, 0x0000001Cu, 0x000700FFu);
    w.MaskedN(7, 19, 8, 0x00000000u, 0xC0000000u);

    // The register image keeps the bits of block 13 register 0 that its
    // select mask names, as this image set them.
    const uint32_t keep = b13Mask & server->RegImage[1];
    server->RegImage[0] = (server->RegImage[0] & ~keep) | (b13Value & keep);
    server->Block13Reg0Shadow = server->RegImage[0];
    *cursor = w.End();
}

// Builds the packets once so that stmSetPrimitiveClass_krv can copy them as a block; it must
// therefore run before the first such call.
void stmInitPrimitiveClassCmd_krv(TIV2Server_krv* server)
{
    if (!server) return;
    static const uint32_t kMasked3_2[STM_PRIMCLASS_COUNT] = {0x00, 0x01, 0x22};
    for (uint32_t c = 0; c < STM_PRIMCLASS_COUNT; ++c) {
        uint32_t* p = server->PrimClassCmd[c];
        // Classes count from 1 while the array counts from 0, and stmSetPrimitiveClass_krv
        // subtracts 1 to match.
        const uint32_t cls = c + 1;
        p[0] = hwmRegWriteHeader_krv(16, 3, 1);
        p[1] = cls;
        p[2] = hwmMaskedWriteHeader_krv(17, 9, 1);
        p[3] = cls;
        p[4] = 0x3;
        p[5] = hwmMaskedWriteHeader_krv(3, 2, 1);
        // The mask 0x23 below limits the write to bits 0, 1 and 5. Class 3 sets bits 1 and 5,
        // class 2 sets bit 0, and class 1 clears all three.
        p[6] = kMasked3_2[c];
        p[7] = 0x23;
    }
}

QVRESULT stmSetPrimitiveClass_krv(TIV2Server_krv* server, uint32_t primitiveClass,
                                  uint32_t** cursor)
{
    if (!server || primitiveClass < STM_PRIMCLASS_FIRST || primitiveClass > STM_PRIMCLASS_NONE) {
        STM_LOG_ERROR("bad primitive class %u", primitiveClass);
        return QV_E_INVALIDARG;
    }
    // Succeeds before the cursor is looked at, so a null cursor is allowed here. CurrentPrimClass
    // keeps the previous class.
    if (primitiveClass == STM_PRIMCLASS_NONE) return QV_OK;
    if (!cursor || !*cursor) {
        STM_LOG_ERROR("no command cursor");
        return QV_E_INVALIDARG;
    }
    server->CurrentPrimClass = primitiveClass;
    std::memcpy(*cursor, server->PrimClassCmd[primitiveClass - 1],
                sizeof(server->PrimClassCmd[0]));
    *cursor += STM_PRIMCLASS_DWORDS;
    return QV_OK;
}

// Changes only the render-target words, one flag bit and the four packets. The other words keep
// what the caller put there, so the record needs its contents before this call.
void stmInitOmState_krv(TIV2Server_krv* /*server*/, STM_OM_STATE_KRV* omState)
{
    if (!omState) return;
    for (uint32_t i = 0; i < STM_OM_RT_WORDS; ++i)
        omState->Word[STM_OM_RT_FIRST_WORD + i] = STM_OM_RT_INIT;
    omState->Word[STM_OM_FLAG_WORD] &= ~0x80u;
    const uint32_t h5_11 = hwmMaskedWriteHeader_krv(5, 11, 1);
    const uint32_t h4_1 = hwmMaskedWriteHeader_krv(4, 1, 1);
    // Packets 0 and 1 clear and set bit 1 of the same register. Packets 2 and 3 run the other way
    // round: 2 sets bit 3 and 3 clears it.
    omState->Packet[0] = {h5_11, 0x0, 0x2};
    omState->Packet[1] = {h5_11, 0x2, 0x2};
    omState->Packet[2] = {h4_1, 0x8, 0x8};
    omState->Packet[3] = {h4_1, 0x0, 0x8};
}

QVRESULT stmSendPerDrawCounter_krv(TIV2Server_krv* server, uint32_t kind, uint32_t** cursor)
{
    if (!server || kind >= STM_PERDRAW_COUNTERS) {
        STM_LOG_ERROR("bad per-draw counter kind %u", kind);
        return QV_E_INVALIDARG;
    }
    // With the option off, nothing is written, the counter stands still and a null cursor is
    // accepted.
    if (server->RegOptions.VOGDW_SendPerDrawCounter == 0) return QV_OK;
    if (!cursor || !*cursor) {
        STM_LOG_ERROR("no command cursor");
        return QV_E_INVALIDARG;
    }
    uint32_t* p = *cursor;
    // Sends the low 32 bits of the count before it is raised: a counter at 5 sends 5 and is left
    // at 6.
    const uint32_t value = (uint32_t)server->PerDrawCounter[kind];
    p[0] = STM_PERDRAW_COUNTER_HEADER;
    p[1] = kind == 0 ? 0u : 8u;
    p[2] = value;
    p[3] = kind == 0 ? 0u : 0xFFFFFFFFu;
    *cursor = p + STM_PERDRAW_DWORDS;
    server->PerDrawCounter[kind] += 1;
    return QV_OK;
}

// Builds a row number from 0 to 15, one bit per condition. A non-zero low byte in
// omState->Word[1], status 0x40 and bit 5 set in Word0 give 1 + 2 = 3. Null records are tolerated,
// and two null records give row 0.
uint32_t stmCalcFfcRow_krv(const STM_ZLX_STATE_KRV* zlxState, const STM_OM_STATE_KRV* omState)
{
    uint32_t status = 0;
    // Without a cache or an instance the status stays 0, so row bits 1 and 2 stay clear.
    if (zlxState && zlxState->pInstanceCache) {
        const auto* inst = static_cast<const STM_ZLX_INSTANCE_KRV*>(
            utlGetInstance(zlxState->pInstanceCache, zlxState->InstanceIndex));
        if (inst) status = inst->Status & 0xFFu;
    }
    uint32_t row = 0;
    if (omState && (omState->Word[1] & 0xFFu) != 0) row |= 1u;
    if (status & (1u << 6)) row |= 2u;
    if (status & (1u << 7)) row |= 4u;
    // This condition is inverted: a clear bit 5 adds 8. A null zlxState adds nothing.
    if (zlxState && (zlxState->Word0 & (1u << 5)) == 0) row |= 8u;
    return row;
}

// Stricter than stmCalcFfcRow_krv, which would turn a missing record into a valid-looking row. The
// cursor is not checked here but handed on, and the result of stmSetFfcConfig_krv is returned
// unchanged.
QVRESULT stmUpdateFfcConfig_krv(TIV2Server_krv* server, const STM_ZLX_STATE_KRV* zlxState,
                                const STM_OM_STATE_KRV* omState, uint32_t** cursor)
{
    if (!server || !zlxState || !omState) {
        STM_LOG_ERROR("no server or state record");
        return QV_E_INVALIDARG;
    }
    return stmSetFfcConfig_krv(server, stmCalcFfcRow_krv(zlxState, omState), cursor);
}

}  // extern "C"
