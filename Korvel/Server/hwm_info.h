// What the hardware manager knows about the chip: the process-wide hardware
// information and capability records (created with the first server of the
// process, released with the last), the device-id to chip-id map, the tile
// tables and the slice test.
#pragma once

#include <cstdint>

#include "tiv2_server.h"

extern "C" {

// Process-wide records and their reference count (number of live servers
// that created them).
extern HWM_INFO_KRV* g_pHWM_Info;
extern TIV2_HWCAPS_KRV* g_pHWCaps;
extern uint32_t TIV2_HWM_ReferenceCount;
extern uint32_t g_bNULLHW;              // null hardware; never set

// Tile table: 1, 1, 1, 16384, seven tile widths, seven tile heights.
extern const uint32_t hwmTileInfo_krv[HWM_TILEINFO_WORDS];
#define HWM_TILEINFO_WIDTHS  4u
#define HWM_TILEINFO_HEIGHTS 11u
#define HWM_TILE_SIZES       7u

// Device id 1 -> 18, 2 and 3 -> 22, 4 -> 23, anything else -> 22.
uint32_t hwmMapDeviceID2ChipID_krv(uint16_t deviceId);

// The revision bit of a chip id and PCI revision; `previous` for chips the
// rule does not know.
uint32_t hwmRevisionBitFor_krv(uint32_t chipId, uint32_t revision, uint32_t previous);

// Creates (first server) or refreshes the process-wide records from the PCI
// image (null: chip 22, revision 1) and points the server at them; zeroes
// the server's sync state. 0, or 0x80000002 when a record cannot be
// allocated (the reference count then stays as it was).
QVRESULT hwmCreate_krv(TIV2Server_krv* server, const HWM_PCI_CONFIG_SPACE* pci);

// Drops the server's reference; the last one frees the records. The
// server's pointers are cleared.
void hwmReleaseInfo_krv(TIV2Server_krv* server);

void hwmInitHWCaps_krv(TIV2Server_krv* server, TIV2_HWCAPS_KRV* caps);
const uint32_t* hwmSetCaps_krv(HWM_CAPSINFO_KRV* capsInfo);

// Tile width in pixels and height in rows for a bits-per-pixel value and an
// MSAA mode; 0 when the combination is outside the table (bits 0 or above
// 256, or index + MSAA mode above 6).
uint32_t hwmCalcTileWidth_krv(const TIV2Server_krv* server, uint32_t bitsPerPixel,
                              uint32_t msaaMode);
uint32_t hwmCalcTileHeight_krv(const TIV2Server_krv* server, uint32_t bitsPerPixel,
                               uint32_t msaaMode);

// Non-zero when two or more slices are enabled.
uint32_t hwmIsMultiSlice_krv(const TIV2Server_krv* server);

// Number of slices the caps record names (1 without caps).
uint32_t hwmSliceCount_krv(const TIV2Server_krv* server);

}  // extern "C"
