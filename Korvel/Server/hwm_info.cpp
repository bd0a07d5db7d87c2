// Process-wide hardware information and capabilities, chip map, tile tables.
#include "hwm_info.h"

#include <cstring>

#include "cm_api.h"
#include "os_mem.h"
#include "vog_format.h"

extern "C" {

// Keeps one pair of hardware records for the whole process and answers tile-size and slice
// questions from them. hwmCreate_krv allocates the pair when the reference count is 0, rewrites
// its contents on each successful call and points the server at it; hwmReleaseInfo_krv clears
// those pointers and frees the pair when the count returns to 0. The queries read through the
// server's pointers and fall back to the built-in table or a single slice when given a null
// server.
HWM_INFO_KRV* g_pHWM_Info = nullptr;
TIV2_HWCAPS_KRV* g_pHWCaps = nullptr;
uint32_t TIV2_HWM_ReferenceCount = 0;
uint32_t g_bNULLHW = 0;

// Tile area halves with each index, from 128x128 down to 16x16, while the index rises by one per
// doubling of pixel size. Without MSAA a tile is therefore 16384 bytes: 128x128 at 8 bits, 64x64
// at 32.
const uint32_t hwmTileInfo_krv[HWM_TILEINFO_WORDS] = {
    1, 1, 1, 16384,
    128, 128, 64, 64, 32, 32, 16,   // widths
    128, 64, 64, 32, 32, 16, 16,    // heights
};

uint32_t hwmMapDeviceID2ChipID_krv(uint16_t deviceId)
{
    switch (deviceId) {
    case 1: return HWM_CHIP_ID_W2UMA;
    case 2:
    case 3: return HWM_CHIP_ID_TRB001;
    case 4: return HWM_CHIP_ID_TRB001B;
    default: return HWM_CHIP_ID_TRB001;
    }
}

uint32_t hwmRevisionBitFor_krv(uint32_t chipId, uint32_t revision, uint32_t previous)
{
    // Five bits keep the shift count below 32, so revision 33 counts as 1, which for
    // HWM_CHIP_ID_TRB001 gives 16 << 1 = 32.
    const uint32_t r = revision & 31u;
    switch (chipId) {
    case HWM_CHIP_ID_W2UMA: return 1u << r;
    case HWM_CHIP_ID_TRB001: return 16u << r;
    case HWM_CHIP_ID_TRB001B: return 256u << r;
    default: return previous;
    }
}

void hwmInitHWCaps_krv(TIV2Server_krv* /*server*/, TIV2_HWCAPS_KRV* caps)
{
    if (!caps)
        return;
    static const uint32_t kFirst[22] = {8,   16,  4,  4,  8,  320,     256,     16,
                                        16,  128, 224, 16, 16, 256,    40,      16,
                                        6,   16,  0x20000, 0x20000, 8192, 8192};
    uint32_t* v = caps->Value;
    for (uint32_t i = 0; i < 22; ++i)
        v[i] = kFirst[i];
    // Position 22 is left as it is. Position 23: byte 0 gets bit 6, byte 1
    // becomes (previous & 0x06) | 0x81, byte 2 (previous | 0x12) & 0xFE.
    uint32_t w = v[23];
    // Repeating this on its own result changes nothing, which matters because hwmCreate_krv runs
    // it on the shared record again for later servers. A previous value of 0 becomes 0x00128140.
    uint32_t b0 = (w & 0xFFu) | 0x40u;
    uint32_t b1 = (((w >> 8) & 0xFFu) & 0x06u) | 0x81u;
    uint32_t b2 = ((((w >> 16) & 0xFFu) | 0x12u) & 0xFEu);
    v[23] = (w & 0xFF000000u) | (b2 << 16) | (b1 << 8) | b0;
    v[24] = 1;
    v[25] = 1;
    v[26] = 64;
    v[27] = 28;
    v[28] = 5;
    v[29] = 4;
}

const uint32_t* hwmSetCaps_krv(HWM_CAPSINFO_KRV* capsInfo)
{
    if (capsInfo) {
        capsInfo->pTileTable = hwmTileInfo_krv;
        capsInfo->TileBytes = 256;
        capsInfo->OffsetX = -0.5f;
        capsInfo->OffsetY = -0.5f;
    }
    return hwmTileInfo_krv;
}

QVRESULT hwmCreate_krv(TIV2Server_krv* server, const HWM_PCI_CONFIG_SPACE* pci)
{
    if (!server)
        return QV_E_INVALIDARG;
    // The globals are set only once both allocations succeed, and the count rises later still, so
    // after a failure the next call starts over.
    if (TIV2_HWM_ReferenceCount == 0) {
        void* info = nullptr;
        void* caps = nullptr;
        if (osAllocMem(sizeof(HWM_INFO_KRV), TAG_DQ71, &info) != OS_MEM_OK) {
            OS_PRINT(1, "hwmCreate_krv: no memory for the hardware information\n");
            return QV_E_OUTOFMEMORY;
        }
        if (osAllocMem(sizeof(TIV2_HWCAPS_KRV), TAG_DQ71, &caps) != OS_MEM_OK) {
            osFreeMem(info);
            OS_PRINT(1, "hwmCreate_krv: no memory for the hardware caps\n");
            return QV_E_OUTOFMEMORY;
        }
        g_pHWM_Info = static_cast<HWM_INFO_KRV*>(info);
        g_pHWCaps = static_cast<TIV2_HWCAPS_KRV*>(caps);
    }
    HWM_INFO_KRV* hw = g_pHWM_Info;
    uint32_t revision;
    if (pci) {
        memcpy(hw->PciCopy, pci->Bytes, HWM_PCI_CONFIG_COPY_BYTES);
        hw->ChipId = hwmMapDeviceID2ChipID_krv(pci->Bytes[2]);
        revision = pci->Bytes[8];
    } else {
        hw->ChipId = HWM_CHIP_ID_TRB001;
        revision = 1;
    }
    TIV2_HWM_ReferenceCount += 1;
    hw->FeatureFlags = 5;
    server->pHWInfo = hw;
    server->pCapsInfo = &hw->CapsInfo[0];
    server->pHWCaps = g_pHWCaps;
    hw->RevisionBit = hwmRevisionBitFor_krv(hw->ChipId, revision, hw->RevisionBit);

    hwmInitHWCaps_krv(server, g_pHWCaps);
    for (uint32_t i = 0; i < HWM_CAPSINFO_COUNT; ++i)
        hwmSetCaps_krv(&hw->CapsInfo[i]);

    // Without a command manager there is no query, and FlagBufferDisable keeps the value it had in
    // the shared record.
    if (server->hCmdManager) {
        uint32_t payload[10] = {2, 6, 0, 0, 0, 0, 0, 0, 0, 0};
        TIV2ARG_ESCAPE esc{};
        esc.hService = server->hCmdManager;
        esc.Engine = 0;
        esc.pPayload = payload;
        esc.PayloadSize = sizeof(payload);
        if (TIV2Escape(&esc) != QV_OK)
            payload[4] = 0;  // no answer: flag buffers stay allowed
        hw->FlagBufferDisable = payload[4] != 0 ? 1u : 0u;
    }

    memset(&server->Sync, 0, sizeof(server->Sync));
    // Has to follow the memset, which clears the type as well.
    server->Sync.CsBltFence.Type = HWM_CSBLT_FENCE_TYPE;
    return QV_OK;
}

void hwmReleaseInfo_krv(TIV2Server_krv* server)
{
    // A null pHWInfo marks a server that has already let go, so calling twice does not drop the
    // count twice.
    if (!server || !server->pHWInfo)
        return;
    server->pHWInfo = nullptr;
    server->pCapsInfo = nullptr;
    server->pHWCaps = nullptr;
    if (TIV2_HWM_ReferenceCount == 0)
        return;
    TIV2_HWM_ReferenceCount -= 1;
    if (TIV2_HWM_ReferenceCount == 0) {
        osFreeMem(g_pHWCaps);
        osFreeMem(g_pHWM_Info);
        g_pHWCaps = nullptr;
        g_pHWM_Info = nullptr;
    }
}

static uint32_t TileIndex(uint32_t bitsPerPixel, uint32_t msaaMode, bool* ok)
{
    *ok = false;
    if (bitsPerPixel == 0)
        return 0;
    uint32_t k = 0;
    if (bitsPerPixel > 8) {
        uint32_t p = 1;
        uint32_t lg = 0;
        // Rounds up to a power of two: 24 bits is treated as 32, giving lg 5 and k 2. The limit on
        // lg ends the loop for values above 2^31, where p would otherwise shift to 0.
        while (p < bitsPerPixel && lg < 31) {
            p <<= 1;
            ++lg;
        }
        k = lg - 3;
    }
    // Testing msaaMode alone first stops a huge value from wrapping the sum back into range.
    if (msaaMode > HWM_TILE_SIZES || k + msaaMode >= HWM_TILE_SIZES)
        return 0;
    *ok = true;
    return k + msaaMode;
}

static const uint32_t* TileTable(const TIV2Server_krv* server)
{
    if (server && server->pCapsInfo && server->pCapsInfo->pTileTable)
        return server->pCapsInfo->pTileTable;
    return hwmTileInfo_krv;
}

uint32_t hwmCalcTileWidth_krv(const TIV2Server_krv* server, uint32_t bitsPerPixel,
                              uint32_t msaaMode)
{
    bool ok;
    uint32_t i = TileIndex(bitsPerPixel, msaaMode, &ok);
    // 32 bits with mode 1 gives index 3, hence a width of 64; the same index gives a height of 32.
    return ok ? TileTable(server)[HWM_TILEINFO_WIDTHS + i] : 0;
}

uint32_t hwmCalcTileHeight_krv(const TIV2Server_krv* server, uint32_t bitsPerPixel,
                               uint32_t msaaMode)
{
    bool ok;
    uint32_t i = TileIndex(bitsPerPixel, msaaMode, &ok);
    return ok ? TileTable(server)[HWM_TILEINFO_HEIGHTS + i] : 0;
}

uint32_t hwmSliceCount_krv(const TIV2Server_krv* server)
{
    if (!server || !server->pHWCaps)
        return 1;
    return server->pHWCaps->Value[HWM_CAPS_SLICE_BITS];
}

uint32_t hwmIsMultiSlice_krv(const TIV2Server_krv* server)
{
    if (!server)
        return 0;
    uint32_t bits = hwmSliceCount_krv(server);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case.
    uint32_t lim = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
    uint32_t m = server->RegOptions.VOGDW_SliceEnableMask & lim;
    // Clears the lowest set bit: 0101 leaves 0100, while 0100 or 0 leaves 0. The result is a
    // leftover mask, not necessarily 1.
    return m & (m - 1u);
}

}  // extern "C"
