// Small stateless helpers of the VPP stages of both chip generations and of
// the VPP test harness: VPP format codes, chroma modes, alpha tests, API to
// hardware formats, rotations, fixed-point coefficients and slice units.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"

struct TIV2Server_krv;

#define VPP_FMT_UNSUPPORTED_TRB2 0xFFFFFFFFu

// Hardware format to TRB2 VPP code, or VPP_FMT_UNSUPPORTED_TRB2.
unsigned int VPP_Src_Format_Convert_TRB2(int hwFormat, int variant);
unsigned int VPP_SclDst_Format_Convert_TRB2(int hwFormat, int variant);
// Hardware format to TRB1 VPP code, 0 when not supported.
unsigned int VPP_Src_Format_Convert_TRB1(int hwFormat);
unsigned int VPP_SclDst_Format_Convert_TRB1(int hwFormat, int variant);

// Chroma mode of a TRB2 code: 2 for 4:2:0, 1 for 4:2:2, 0 otherwise.
int GetChmodeFromVPPFormat(int code);

// 1 when the format (code) carries alpha and noAlpha is 0.
int IsSrcAlphaFormat_hsf(unsigned int hwFormat, unsigned int noAlpha);
int IsSrcAlphaFormat_src_sf(int code, int noAlpha);

// API format (Direct3D 9 number or FOURCC, first character in the low byte)
// to hardware format; 0 for a format not in the table. A null out is ignored.
void vpmi9_D3DAPIFormatToHWFormat_krv(uint32_t apiFormat, Hw_Surf_Format* out);

// Blit rotation to the engine's rotation code (0 none, 1 90, 2 180, 3 270)
// and back. Unknown values are logged and give the identity.
unsigned int RotationDegreeTIV22VPP(TIV2_ROTATION rotation);
TIV2_ROTATION RotationDegreeVPP2TIV2(unsigned int code);

// x as a two's complement fixed-point number of I integer and F fraction
// bits plus a sign bit, truncated toward zero and saturated. I and F must be
// non-negative with I + F <= 31; other sizes are logged and give 0.
unsigned int GetFix(int I, int F, float x);

// Slice unit width in destination pixels for a destination code.
unsigned int unitgen_TRB2(unsigned int code, int wide, int minimal, unsigned int tiled);
unsigned int unitgen_TRB1(int code, int wide, int minimal);

// Surface reads shared by the stages. The allocation record that holds a
// sub-resource, the one its status bits 6-11 name (the first one when the
// resource keeps all sub-resources in one allocation), or null when the
// resource, its records or the sub-resource index are missing or the index
// is past the records.
MM_ALLOCATION_KRV* vppGetSubResAllocation(const RM_RESOURCE_KRV* res, uint32_t subRes);
// Row pitch in bytes of a sub-resource's layout record, 0 when missing.
uint32_t vppGetSubResPitch(const RM_RESOURCE_KRV* res, uint32_t subRes);
// 1 when the resource has the tiled layout.
uint32_t vppIsTiled(const RM_RESOURCE_KRV* res);

// Maps the allocation for writing and copies size bytes of data to its start
// (the luma-sum history of the HDR statistics). Nothing happens for a size
// of 0 or above 255, null data, or a mapping that fails.
void writeYSumData(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation, unsigned int size,
                   unsigned char* data);
