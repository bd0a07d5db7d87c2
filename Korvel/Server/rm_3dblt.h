// The 3D blit: one textured triangle that covers the destination box,
// drawn by a fixed 404-dword command image built once per server from the
// kernel driver's answer (private escape sub-code 36: the GPU addresses of
// the upload buffers and of the blit's pixel shaders). Per blit the image
// is copied into the command buffer and patched there: vertices, texture
// and sampler descriptors, render target and clip, colour key, ProcAmp and
// alpha blending.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_blt.h"

struct TIV2Server_krv;

#define BLT3D_DWORDS          404u
#define BLT3D_ANSWER_WORDS    31u

// Places in the image (dword indices).
#define BLT3D_VERTEX_SIZE     20u   // upload packet 1: size word, inline header at 21
#define BLT3D_VERTICES        22u
#define BLT3D_TEXTURE_SIZE    68u   // upload packet 2: size word, inline header at 69
#define BLT3D_TEXTURES        70u
#define BLT3D_SAMPLER_SIZE    92u   // upload packet 3
#define BLT3D_SAMPLERS        94u
#define BLT3D_CONSTANTS       106u  // room for the constant upload packet
#define BLT3D_COLORKEY        166u  // room for the colour-key upload packet
#define BLT3D_COLORKEY_INV    202u  // room for its range invalidate
#define BLT3D_RANGE_INV0      205u
#define BLT3D_RANGE_INV1      208u
#define BLT3D_B12_R0          227u  // values of block 12 registers 0-3
#define BLT3D_B12_R128        231u  // header; values from 232
#define BLT3D_B12_R192        236u  // header; values from 237
#define BLT3D_B12_R224        242u  // header; values from 243
#define BLT3D_B13_R0          247u
#define BLT3D_B13_R2          249u
#define BLT3D_B13_R5          251u
#define BLT3D_B16_R6          275u
#define BLT3D_B3_R0           277u
#define BLT3D_B3_R1           279u
#define BLT3D_B3_R3           283u
#define BLT3D_B3_R19          285u
#define BLT3D_B17_R11         299u
#define BLT3D_B18_R1          303u
#define BLT3D_B18_R2          305u
#define BLT3D_B18_R4          306u  // room: registers 4 and 24 (header, value each)
#define BLT3D_B18_R32         311u
#define BLT3D_B18_R33         313u
#define BLT3D_B18_R34         315u
#define BLT3D_B18_R35         317u
#define BLT3D_B18_R36         319u
#define BLT3D_B4_R8           330u
#define BLT3D_B5_R8           333u  // room: block 5 register 8 of the depth form
#define BLT3D_B7_R1           336u
#define BLT3D_TARGET          370u  // room for the render-target registers
#define BLT3D_DRAW            389u
#define BLT3D_FENCE           393u

// Client types whose orientation mode 3 is drawn as mode 1.
#define BLT3D_CLIENT_90000    0x90000u
#define BLT3D_CLIENT_90001    0x90001u
#define BLT3D_CLIENT_20000    0x20000u
#define BLT3D_CLIENT_KERNEL   0xA0000u

// The kernel-style blit description of Ke3DBlt_krv: two surfaces by size,
// pitch, address and format, and their boxes.
struct KE3DBLT_SURFACE_KRV {
    uint32_t Width, Height, Pitch;
    uint32_t GpuAddress;
    uint32_t Format;
    uint32_t Tiled;
    TIV2_BOX Box;
};
struct KE3DBLT_DESC_KRV {
    KE3DBLT_SURFACE_KRV Src, Dst;
    uint32_t Filter;
    uint8_t Flags[4];
};

extern "C" {

// sRGB formats (29, 71, 73, 75, 102, 103).
uint32_t __rmiIsSrgbFormat_krv(Hw_Surf_Format format);

// Render-target mode of a view format (bits 4-6 of the render-target word).
uint32_t rmi3DBltSurfFmtMode_krv(Hw_Surf_Format format);

void Init3DBltCmd_krv(uint32_t chipId, uint32_t* cmd, const uint32_t* answer);
QVRESULT _3DBlt_krv(uint32_t chipId, RMARG_BLT_KRV* blt, uint32_t* cmd, const uint32_t* answer,
                    uint32_t clientType);
void _3DBlt_SetVertexStream_krv(const RMARG_BLT_KRV* blt, uint32_t* cmd);
void _3DBlt_SetBltSrcDst_krv(uint32_t chipId, const RMARG_BLT_KRV* blt, uint32_t* cmd,
                             uint32_t clientType);
void _3DBlt_SetSrcColorKeyInPs_krv(uint32_t chipId, const RMARG_BLT_KRV* blt, uint32_t* cmd,
                                   const uint32_t* answer);
void _3DBlt_SetVideoProcAmp_krv(uint32_t chipId, const RMARG_BLT_KRV* blt, uint32_t* cmd,
                                const uint32_t* answer);
void _3DBlt_SetVideoDI_krv(uint32_t chipId, const RMARG_BLT_KRV* blt, uint32_t* cmd,
                           const uint32_t* answer);
void _3DBlt_SetAlphaBlend_krv(uint32_t chipId, const RMARG_BLT_KRV* blt, uint32_t* cmd,
                              const uint32_t* answer);
// Builds resource records from the description and patches the template at
// the cursor with client type 0xA0000; the cursor advances by 404 dwords.
QVRESULT Ke3DBlt_krv(uint32_t chipId, const KE3DBLT_DESC_KRV* desc, uint32_t** cursor,
                     const uint32_t* answer, uint32_t flag);

// The pixel shader (answer word 11-30) of a prepared blit.
uint32_t rmi3DBltShaderWord_krv(const RMARG_BLT_KRV* blt);

}  // extern "C"
