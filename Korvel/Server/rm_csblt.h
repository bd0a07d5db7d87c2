// The compute-shader blit: a whole sub-resource copied into a 3D-tiled
// volume (texture form), or a whole buffer into a tiled structured buffer
// (buffer form), by a compute shader the kernel driver provides. A fixed
// 192-dword command image is built once per server from the kernel driver's
// answer (private escape sub-code 40: the constant area, two descriptor
// slots and the shader addresses); per blit it is copied into the command
// buffer and patched there: source descriptor, constants, destination as
// render target 0, thread groups and shader.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_blt.h"

struct TIV2Server_krv;

#define CSBLT_DWORDS         192u
#define CSBLT_ANSWER_WORDS   8u
#define CSBLT_RESERVE_DWORDS 1007u
#define CSBLT_ESCAPE_SUBCODE 40u

// Answer words.
#define CSBLT_ANSWER_CONSTANTS   0u   // constant area (64 dwords)
#define CSBLT_ANSWER_SRC_DESC    1u   // source-descriptor slot (4 dwords)
#define CSBLT_ANSWER_DESC2       2u   // second descriptor slot (4 dwords)
#define CSBLT_ANSWER_TILED_SHADER 3u  // tiled source into a 3D-tiled destination
#define CSBLT_ANSWER_BUF_SHADER  7u   // buffer form

// Places in the image (dword indices).
#define CSBLT_CONSTANTS      14u   // 64 constants
#define CSBLT_SRC_DESC       90u   // source texture descriptor (4 dwords)
#define CSBLT_FENCE_WAIT     112u  // slot of a fence-wait pair (8 dwords)
#define CSBLT_SRC_RANGE      123u  // range invalidate of the source: header, start, end
#define CSBLT_RT_CONTROL     138u
#define CSBLT_RT_SIZE        140u
#define CSBLT_RT_ADDRESS     142u
#define CSBLT_RT_B7_R35      145u
#define CSBLT_RT_B7_R27      147u
#define CSBLT_B13_R2         159u
#define CSBLT_GROUP_CONTROL  161u
#define CSBLT_GROUP_SIZE     163u
#define CSBLT_SHADER         167u
#define CSBLT_GROUPS         179u  // x, y, z
#define CSBLT_FENCE          182u  // slot of the compute-shader-blit fence (4 dwords)
#define CSBLT_WAIT           188u  // slot of a wait (2 dwords)

// Allocation-reference classes of the blit.
#define CSBLT_REF_SOURCE     64u
#define CSBLT_REF_TARGET     65u

// Flags byte 2 bit 4 selects the buffer form.
#define RM_BLT_CS_BUFFER     RM_BLT_2_4

extern "C" {

// Sends escape sub-code 40 and builds the server's template from the answer.
// The escape's result; on failure the template stays as it was and the
// compute-shader blits stay off.
QVRESULT rmInitCsBlt_krv(TIV2Server_krv* server);
// Writes all 192 dwords of the template (answer words 0-2 where it names them).
void InitCsBltCmd_krv(uint32_t chipId, uint32_t* cmd, const uint32_t* answer);

// 1 when the texture form applies (3D tiling on, a whole sub-resource of at
// least 32 bits per element into a 3D-tiled volume of the same size and
// element size, neither block-compressed, the template built), else 0.
uint32_t rmiCanUseCsBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
QVRESULT rmiPrepareCsBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                             const RMARG_BLT_KRV* args);
QVRESULT rmiPrepareCsBufBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                                const RMARG_BLT_KRV* args);
QVRESULT rmiEndupCsBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared, const RMARG_BLT_KRV* args);
QVRESULT rmiEndupCsBufBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                              const RMARG_BLT_KRV* args);
// Patches a copy of the template for the request; 0, or 0x80000008 with
// nothing patched for an element size other than 32, 64 or 128 bits
// (texture form) or unequal buffer widths (buffer form).
QVRESULT _CsBlt_krv(const RMARG_BLT_KRV* args, uint32_t* cmd, uint32_t chipId, uint32_t tileWidth,
                    uint32_t tileHeight, uint32_t tileBytes);

}  // extern "C"
