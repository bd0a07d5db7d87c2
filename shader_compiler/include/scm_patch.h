// Shader compiler: the draw-time patcher. At draw time the state manager turns
// a stage's state key into a patch mask (scmNeedRecompile_krv) and has the
// compiled code copied into a new instance with the patches of that mask
// applied (scmRecompile_krv). Also the instance record the patcher fills and
// the editing helpers the patch functions share.
#pragma once

#include "scm_records.h"
#include "scm_stm_shader.h"

// ---------------------------------------------------------------------------
// State keys. The bit fields are named by the accessors' constants; parts of
// a key not named here are carried unchanged.
// ---------------------------------------------------------------------------
struct STM_PS_STATEKEY_KRV {
    u16 word0;             // bit 0 aaLine, 1-2 aaLineMode, 4-5 shadeMode, 6-13 colorKeyMask,
                           // 14 polygonStipple, 15 pointCircle
    u16 reservedPad0;
    u8 rtWriteMask;        // byte 4 (the output key holds 0xFF)
    u8 alphaFog;           // byte 5: bit 0 alphaTest, 1-3 alphaFunc, 4-6 fogMode, 7 gammaCorrect
    u8 flags6;             // byte 6: bit 0 colorKey, 1 (carried), 2 dualOutput, 3 keepAlphaEmit,
                           // 4 spriteCoords, 5 nanColorClamp
    u8 flags7;             // byte 7: bit 6 texSwizzle
    u32 word2;             // bytes 8-11: bit 0 bitmap, bits 1-8 rtMask
    u16 word6;             // bytes 12-13: bits 6-13 rtAlphaOneMask
    u16 reservedPad1;
    u16 cubeDivMask;       // byte 16
    u16 texPostConvMask;
    u16 yuy2Mask;
    u16 nv12LMask;
    u16 nv12TMask;
    u16 fetch4Enable;
    u16 removeTex;
    u16 fetch4Mask;
    u16 fetch4Gather;      // byte 32
    u8 reservedPad2[6];
    u32 spriteChannels;    // byte 40
    u8 spriteCoordMask;
    u8 spriteCoordSkip;
    u16 reservedPad3;
    u16 depthClampMask;    // byte 48
    u16 depthCompare;
    u16 swizzle[16];       // byte 52
    u32 swizzleIntOne;     // byte 84
};
static_assert(sizeof(STM_PS_STATEKEY_KRV) == 88, "pixel-shader key is 88 bytes");

#define SCM_PSK_AALINE            0x0001u   // word0
#define SCM_PSK_SHADEMODE_SHIFT   4u
#define SCM_PSK_COLORKEY_SHIFT    6u        // colorKeyMask, 8 bits
#define SCM_PSK_POLYSTIPPLE       0x4000u
#define SCM_PSK_POINTCIRCLE       0x8000u
#define SCM_PSK_ALPHATEST         0x01u     // alphaFog
#define SCM_PSK_ALPHAFUNC_MASK    0x0Eu
#define SCM_PSK_FOG_SHIFT         4u
#define SCM_PSK_FOG_MASK          0x70u
#define SCM_PSK_GAMMA             0x80u
#define SCM_PSK_COLORKEY          0x01u     // flags6
#define SCM_PSK_OUTPUTS_CARRIED   0x02u
#define SCM_PSK_DUALOUTPUT        0x04u
#define SCM_PSK_KEEPALPHAEMIT     0x08u
#define SCM_PSK_SPRITECOORDS      0x10u
#define SCM_PSK_NANCLAMP          0x20u
#define SCM_PSK_TEXSWIZZLE        0x40u     // flags7
#define SCM_PSK_BITMAP            0x1u      // word2
#define SCM_PSK_RTMASK_SHIFT      1u
#define SCM_PSK_RTALPHAONE_SHIFT  6u        // word6

struct STM_VS_STATEKEY_KRV {
    u8 clip;               // bits 0-5 clipPlaneMask, 6 clipEnable, 7 clipOff
    u8 flags1;             // bit 0 edgeFlag, 1 vidCorrect, 2 texSwizzle
    u16 reservedPad0;
    u16 cubeDivMask;       // byte 4
    u16 reservedPad1;
    u32 nextStageInputs;   // byte 8: written by scmNeedRecompile_krv
    u16 depthClampMask;    // byte 12
    u16 depthCompare;
    u16 swizzle[16];       // byte 16
    u32 swizzleIntOne;     // byte 48
    u16 inputFormat[16];   // byte 52
};
static_assert(sizeof(STM_VS_STATEKEY_KRV) == 84, "vertex-shader key is 84 bytes");

#define SCM_VSK_CLIPPLANES        0x3Fu
#define SCM_VSK_CLIPENABLE        0x40u
#define SCM_VSK_CLIPOFF           0x80u
#define SCM_VSK_EDGEFLAG          0x01u
#define SCM_VSK_VIDCORRECT        0x02u
#define SCM_VSK_TEXSWIZZLE        0x04u

struct STM_GS_STATEKEY_KRV {
    u32 gsWord0;           // carried
    u32 gsWord1;           // copied to the output key only when a patch applies
    u32 wrapFlags;         // a nibble per texture-coordinate index
    u32 gbcOff;            // nonzero: no GBC patch
    u16 depthClampMask;
    u16 depthCompare;
};
static_assert(sizeof(STM_GS_STATEKEY_KRV) == 20, "geometry-shader key is 20 bytes");

// ---------------------------------------------------------------------------
// One compiled form of a shader, kept by the state manager per shader and
// draw state. Instance 0 is the one the compiler makes; the patcher fills
// further ones.
// ---------------------------------------------------------------------------
struct STM_EDGEFLAG_OUTPUT_KRV {
    u32 used, group, channel, usage;   // usage 15
};
struct STM_CLIP_OUTPUT_KRV {
    u32 enabled;
    u32 group0, valid0;     // distances 0-3
    u32 group1, valid1;     // distances 4-7
    u32 channelMask0, channelMask1;
};
struct STM_OUTPUT_RECORD_KRV {
    u32 used, group, channel, mask;
};

#define STM_INSTANCE_REGIMAGE_DWORDS 40u

struct STM_SHADER_INSTANCE_KRV {
    u64* code;              // the instance's EU words (owned by the instance)
    u32 codeSize;           // in bytes
    u32 inputSize;          // units of four registers
    u32 outputSize;
    u32 lastOutputGroup;
    u32 regGroups;          // temporary registers / 4
    u32 maxSamplerSlot;
    u32 outputsPatched;     // set by the patches that add outputs
    u32 outputWord;         // the word before the output mapping (copied with it)
    INPUT_MAPPING_KRV outputMap;    // vertex, hull, domain or geometry shader
    STM_EDGEFLAG_OUTPUT_KRV edgeFlag;
    STM_CLIP_OUTPUT_KRV clip;
    STM_OUTPUT_RECORD_KRV position, fog, pointSprite;
    INPUT_MAPPING_KRV inputMap;     // pixel shader
    u32 psFlags;            // bit 1 kills by the test mask, bit 2 by the point or bitmap mask
    u32 colorTargetMask;
    STM_PS_STATEKEY_KRV psKey;      // the kept keys of the instance
    STM_VS_STATEKEY_KRV vsKey;
    STM_GS_STATEKEY_KRV gsKey;
    u32 hsKey;
    STM_OUTPUT_RECORD_KRV edgeFlagInput[2];   // the edge-flag input: OpenGL, Direct3D 9

    // The state manager's part; the patcher leaves it as it finds it.
    SCM_SHADER_INFO_KRV* shaderInfo;
    u32 regImageDwords;                 // dwords of regImage in use
    u32 regImage[STM_INSTANCE_REGIMAGE_DWORDS];   // the instance's register packets
    u32 psFlags4;                       // pixel shader: the fourth flag byte (bit 5 depth output)
    u32 sampleFrequency;                // pixel shader: bit 0 per-sample execution
    u32 identity;                       // the shader record's identity word
    u32 uniqueId;                       // the instance cache's id of the instance
    u32 codeDirty;                      // the code must be uploaded again
    u32 reservedPad2;
    void* secondBuffer;                 // a second compiler-side buffer, or null
    STM_VIDMEM_KRV codeAllocation;      // the code in video memory
};

// ---------------------------------------------------------------------------
// The request.
// ---------------------------------------------------------------------------
struct SCMARG_RECOMPILESHADER_KRV {
    SCM_COMPILERINFO_KRV* compilerInfo;
    SCM_SHADER_INFO_KRV* vsInfo;     // previous stage of a geometry or pixel shader
    STM_VS_STATEKEY_KRV* vsKeyIn;
    STM_VS_STATEKEY_KRV* vsKeyOut;
    SCM_SHADER_INFO_KRV* gsInfo;     // next stage of a vertex shader, previous of a pixel shader
    STM_GS_STATEKEY_KRV* gsKeyIn;
    STM_GS_STATEKEY_KRV* gsKeyOut;
    SCM_SHADER_INFO_KRV* psInfo;
    STM_PS_STATEKEY_KRV* psKeyIn;
    STM_PS_STATEKEY_KRV* psKeyOut;
    SCM_SHADER_INFO_KRV* dsInfo;
    void* reserved[3];
    u64 linkSuppress;                // nonzero: vertex outputs are not matched to the next stage
    u32* hsKeyIn;
    u32* hsKeyOut;
    STM_SHADER_INSTANCE_KRV* newInstance;   // set by the caller before scmRecompile_krv
};

// The shader types of shaderType.
#define SCM_TYPE_PS 0xFFFFu
#define SCM_TYPE_VS 0xFFFEu
#define SCM_TYPE_GS 0xFFFDu
#define SCM_TYPE_HS 0xFFFCu
#define SCM_TYPE_DS 0xFFFBu

// Words the driver writes.
#define SCM_EU_END_WORD   0x03FEF00800000000ull   // appended after the patched code
#define SCM_EU_B_WORD     0x0064000000000200ull   // unconditional B (offset in bits 12-29)
#define SCM_EU_FMOV_WORD  0x00300004002F0000ull   // FMOV, source 1 VOID
#define SCM_EU_MOVIMM_WORD 0x007C000000000000ull

// The rows of the patch tables.
typedef i32 (*SCM_PFN_PATCH_ROW)(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                                 i32 rowCode);
#define SCM_PS_PATCH_ROWS 24u
#define SCM_VS_PATCH_ROWS 12u
#define SCM_GS_PATCH_ROWS 6u
// Rows of the tables built in their own units.
#define SCM_PATCH_ROW_DECL(name)                                                                                      \
    i32 name(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, i32 rowCode)
i32 scmAddEmitPackingToVS_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                              i32 rowCode);
i32 scmAddGammaCorrectionToPs_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                                  i32 rowCode);
i32 scmAddNaNColorClampToPs_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                                i32 rowCode);
i32 scmAddEmitRemovalToVS_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                              i32 rowCode);
i32 scmAddEmitRemovalToDS_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                              i32 rowCode);
SCM_PATCH_ROW_DECL(scmAddPolygonStippleToPS_krv);
SCM_PATCH_ROW_DECL(scmAddCirclePointToPS_krv);
SCM_PATCH_ROW_DECL(scmAddAlphaTestToPS_krv);
SCM_PATCH_ROW_DECL(scmAddFogComputationToPS_krv);
SCM_PATCH_ROW_DECL(scmAddBitmapToPS_krv);
SCM_PATCH_ROW_DECL(scmAddDuplicateEmitClrToPS_krv);
SCM_PATCH_ROW_DECL(scmAddRemoveEmitAlphaAndColorToPS_krv);
SCM_PATCH_ROW_DECL(scmAddRTAlphaToOneToPS_krv);
SCM_PATCH_ROW_DECL(scmAddTextureColorKeyToPS_krv);
SCM_PATCH_ROW_DECL(scmAddVideoNV12TilePatchToPS_krv);
SCM_PATCH_ROW_DECL(scmAddCubeDivConvToShader_krv);
SCM_PATCH_ROW_DECL(scmAddFetch4SupportToPS_krv);
SCM_PATCH_ROW_DECL(scmAddYUY2ConvToPS_krv);
SCM_PATCH_ROW_DECL(scmAddAALineToPS_krv);
SCM_PATCH_ROW_DECL(scmAddTexPostConvToPS_krv);
SCM_PATCH_ROW_DECL(scmAddRemoveTexToPS_krv);
SCM_PATCH_ROW_DECL(scmAddDepthTexClampPatch_krv);
SCM_PATCH_ROW_DECL(scmAddNV12LSplitToPS_krv);
SCM_PATCH_ROW_DECL(scmAddNV12TSplitToPS_krv);
SCM_PATCH_ROW_DECL(scmAddTexSwizzleConv_krv);
SCM_PATCH_ROW_DECL(scmAddEdgeFlagToVS_krv);
SCM_PATCH_ROW_DECL(scmAddFormatConvertToVS_krv);
SCM_PATCH_ROW_DECL(scmAddUserClipToVS_krv);
SCM_PATCH_ROW_DECL(scmAddEdgeFlagToVSDX9_krv);
SCM_PATCH_ROW_DECL(scmAddAdjacencyPassthroughToGS_krv);
SCM_PATCH_ROW_DECL(scmAddDummyGS_krv);
extern const SCM_PFN_PATCH_ROW patchPsRecompile_krv[SCM_PS_PATCH_ROWS];
extern const SCM_PFN_PATCH_ROW patchVsRecompile_krv[SCM_VS_PATCH_ROWS];
extern const SCM_PFN_PATCH_ROW patchGsRecompile_krv[SCM_GS_PATCH_ROWS];
extern const SCM_PFN_PATCH_ROW patchHsRecompile_krv[1];
extern const SCM_PFN_PATCH_ROW patchDsRecompile_krv[1];

// ---------------------------------------------------------------------------
// Entry points. Results: 0, 0x80000002 (memory), 0x80000008 (a patch failed or
// the request is refused: no compiled code, no new instance). On success the
// shader info's instance points at the new instance; on failure it is left as
// it was and nothing stays allocated.
// ---------------------------------------------------------------------------
u32 scmNeedRecompile_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info);
u32 scmRecompile_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info);

// Branch bookkeeping.
u32 scmCreateBranchListForPatch(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi);
void scmInitUpdatedFlagForBranch(PATCH_INFO_KRV* pi);
void scmUpdateBranchInfo_krv(PATCH_INFO_KRV* pi, u32 from, u32 to, u32 shift);
void scmUpdateBranchOffsetToEuCode(u64* code, PATCH_INFO_KRV* pi);
void scmSetCurrentPatchInfo_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                                u32 shaderType);

// Room: makes the code buffer hold at least words more than wordCount (and the
// end word), growing the work buffer and moving the code; 0 or 0x80000002.
// Every patch calls it before it writes past wordCount.
u32 scmPatchReserve_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 words);
// The code being patched and the save area (both hold workCapacity / 2 words).
u64* scmPatchCode_krv(PATCH_INFO_KRV* pi);
u64* scmPatchSave_krv(PATCH_INFO_KRV* pi);

// ---------------------------------------------------------------------------
// EU code editing helpers.
// ---------------------------------------------------------------------------
inline u32 scmEuOpcodeOf(u64 w) { return static_cast<u32>(((w >> 32) & 0xFFu) | (((w >> 50) & 0x1Fu) << 8)); }
u32 scmEuHasDest_krv(u32 op);
u32 scmEuHasSrc0_krv(u32 op);
u32 scmEuHasSrc1_krv(u32 op);
u32 scmEuHasSrc2_krv(u32 op);
void scmEuRegRename_krv(u64* first, u64* end, u32 lo, u32 hi, i32 shift);
void scmMultiRangeEuRegRename_krv(u64* first, u64* end, const u32* lo, const u32* hi, const i32* shift,
                                  u32 rangeCount);
void scmSetEuRecompileConstant_krv(u64* first, u64* end, u32 reg, u32 channel, u32 value);
void scmRelinkEmitMaskEucode(u64* code, u64* slot, i32 count, u32 limit);
u64* scmGetNextEmit_krv(u64* from, u64* end);
// Splice before an anchor (the editing pattern of the output patches): the
// snippet goes before word anchor (wordCount for none), the combination
// before it ends, its scratch registers 4-7 become the first free group
// (baseRegCount, at least 4) and its registers 0-3 the group at colorGroup;
// the words from the anchor on move behind it with the branch list; regCount
// covers the scratch group. 0 or 0x80000002.
u32 scmPatchSpliceBefore_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 anchor, const u64* snippet,
                             u32 length, u32 colorGroup);

// ---------------------------------------------------------------------------
// Combinations and forwarded values.
// ---------------------------------------------------------------------------
// The word reads IFWD or OPB (kind 2) or CC in source 0.
u32 scmEuReadsForwarded_krv(u64 w);
// w with source 0 = register reg, kind 0.
u64 scmEuReadReg_krv(u64 w, u32 reg);
// The FMOV template reading the 10-bit source-0 field srcField, writing dst.
u64 scmEuMoveWord_krv(u32 srcField, u32 dst, u32 dstKind);
// Makes the word at *word (an emit or a sample ending a combined group)
// read a register. 0: only registers changed (*word now reads it); 1: a move
// into freeReg took the word's slot and the caller writes the word, reading
// freeReg, at the next position. *used grows when freeReg was taken.
u32 scmBreakEmitSampleCombine_krv(u64* codeStart, u64* word, u32 freeReg, u32* used);
u32 scmIsINTPDependentCombine(u64* word);
// The walk back of plain-variant code from code[at] to the writer of the
// forwarded value it reads (an OPB writer is made to write IFWD); returns the
// source-0 field to read the value by.
u32 scmWalkBackForwarded_krv(u64* code, u32 at);
// A word at code[at] that reads a forwarded value inside a combination reads
// freeReg afterwards: plain variant by the walk back and a move, others by the
// break. Returns the words placed before it (0 or 1; code[at + 1] must have
// room); otherwise only the combination before it ends.
u32 scmPatchFixForwardedSource_krv(u32 hwVariant, u64* code, u32 at, u32 freeReg, u32* used);
u32 scmGetColorOutputFromEmitSrc(PATCH_INFO_KRV* pi, u64* dst, u64* src, u32 output, u32 freeReg, u32* dstCount,
                                 u32* srcCount);
u32 scmGetOutputFromEmitSrc(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u64* dst, u64* src, u32 group,
                            u32 freeReg, u32* dstCount, u32* srcCount);

// Stream rewrite: the code is saved, room for extra words is made, and the
// patch writes code[j++] from save[i], calling MoveWord before each saved
// word it writes so that the branch list follows.
struct SCM_PATCH_STREAM_KRV {
    PATCH_INFO_KRV* pi;
    u64* code;
    u64* save;
    u32 n;       // saved words
    u32 j;       // words written
    u32 limit;   // room of the code buffer
};
u32 scmPatchStreamBegin_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 extra, SCM_PATCH_STREAM_KRV* s);
void scmPatchStreamMoveWord_krv(SCM_PATCH_STREAM_KRV* s, u32 i);
void scmPatchStreamEnd_krv(SCM_PATCH_STREAM_KRV* s);

// Inputs the pixel-shader patches add (the instance's input mapping).
const STM_PS_STATEKEY_KRV* scmPatchPsKey_krv(const SCMARG_RECOMPILESHADER_KRV* args,
                                             const STM_SHADER_INSTANCE_KRV* inst);
i32 scmPatchFreeInputGroup_krv(const INPUT_MAPPING_KRV* map);
// An input of usage/index in the first free group on the channels given
// (register reg + channel); the group or -1.
i32 scmPatchAddInput_krv(INPUT_MAPPING_KRV* map, u32 usage, u32 index, i32 reg, u32 channels);
// Every used input moves up one register group; interpolations of the code
// read their input + 1.
void scmPatchShiftInputs_krv(INPUT_MAPPING_KRV* map, u64* code, u32 words);
// The position's first channel (input group 32), added when missing; its register.
i32 scmPatchPositionChannel0_krv(STM_SHADER_INSTANCE_KRV* inst, PATCH_INFO_KRV* pi);
// The screen-position input, added when missing; its register or -1.
i32 scmPatchPositionInput_krv(STM_SHADER_INSTANCE_KRV* inst, PATCH_INFO_KRV* pi);
// The fog blend of a fog mode (1-7) and its length.
const u64* scmFogSnippet_krv(u32 mode, u32* length);
// The antialiased-line coverage snippet and its length.
const u64* scmAaLineSnippet_krv(u32* length);

// Snippet builders of the texture patches (each returns the words written).
u32 scmTextureColorKeyCodeSnippet(SCM_SHADER_INFO_KRV* info, u64* at, u32 freeBase);
u32 scmCubeDivCodeSnippet_krv(u64* at, u32 coord, u32 freeBase, u32 repeat);
u32 scmYUY2CodeSnippet_krv(u64* at, u32 regCount);

// User clip distances: the output entry of distance index (0 when no group
// is free) and the five words of one plane at *pos.
u32 scmAddOutputToTableForClipPlane(SCM_SHADER_INFO_KRV* info, u32 index, u32* channel, u32* group);
void scmAddEmitClipPlane_krv(SCM_SHADER_INFO_KRV* info, u64* code, u32 channel, u32 group, u32 plane, u32 freeReg,
                             u32* pos);
// scmGetOutputFromEmitSrc over a stream rewrite: the saved words are copied
// into the stream, the branches following them.
u32 scmGetOutputFromEmitSrcStream_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, SCM_PATCH_STREAM_KRV* s,
                                      u32 group, u32 freeReg, u32* dstCount, u32* srcCount);
// 1 when some input's fix-up is in the wrong form for the previous stage
// bound now (the decision of the input fix-up row).
u32 scmNeedRedoIUCDivToPS_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info);
