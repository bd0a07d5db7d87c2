// Test-vector records of the VPP auto-test harness: the register pool of
// named field overrides, the TRB2 and TRB1 test vectors and the vector blocks
// that the test application sends as the parameter of a post-process run.
// All words are little-endian 32-bit values; the layouts are fixed by the
// test application and checked below offset by offset.
#pragma once

#include <cstddef>
#include <cstdint>

// One named override: the field name (NUL-terminated within its 68 bytes),
// the value and a skip flag (non-zero: the entry is ignored).
struct VPP_REGPOOL_ENTRY {
    char RegName[68];
    int32_t Value;
    uint32_t Skip;
};

#define VPP_REGPOOL_MAX_ENTRIES 256

// The register pool: Count entries in use from the first; 0 or less: none.
struct VPP_REGPOOL_tag {
    VPP_REGPOOL_ENTRY Entry[VPP_REGPOOL_MAX_ENTRIES];
    int32_t Count;
};

// TRB2 test vector, 114 words. Words not named here are not read.
struct VPP_ISPVECTOR_tag_TRB2 {
    uint32_t HInitPhase;          // 0: low 15 bits; manual gb_hs_error
    uint32_t VInitPhase;          // 1: low 15 bits; manual gb_vs_error
    uint32_t Reserved2[3];        // 2-4
    uint32_t RedundantEdgeWidth;  // 5: manual gb_redundant_edge_width
    uint32_t Reserved6[4];        // 6-9
    uint32_t SclFilter;           // 10: 1 bicubic, 0 bilinear; manual gb_scl_mode
    uint32_t Ds24X;               // 11: manual gb_ds_24_x
    uint32_t Ds24Y;               // 12: manual gb_ds_24_y
    uint32_t Reserved13;          // 13
    uint32_t SignatSelIo;         // 14: bits 0-3 gb_signat_sel_io, bit 4 gb_sig_enaddr_io
    uint32_t SignatSelOo;         // 15: gb_signat_sel_oo when at most 2
    uint32_t Reserved16[2];       // 16-17
    uint32_t FixColorCtl;         // 18: bits 0-1 fix-colour mode, bit 2 load compression
    uint32_t FixColorValue;       // 19
    uint32_t Reserved20;          // 20
    float Brightness;             // 21
    float Hue;                    // 22: degrees
    float Saturation;             // 23
    float Contrast;               // 24
    uint32_t SrcColorSpace;       // 25: 0 RGB, 1 BT.709 YCbCr, 2 BT.601 YCbCr
    uint32_t DstColorSpace;       // 26: same codes
    uint32_t CscRound;            // 27
    uint32_t Reserved28[2];       // 28-29
    uint32_t ManualColor;         // 30: words 21-27 apply
    uint32_t Reserved31[2];       // 31-32
    uint32_t TintAngleGiven;      // 33: tint angle in word 81
    uint32_t CmCtlGiven;          // 34: control values in words 91-96
    uint32_t Reserved35[4];       // 35-38
    uint32_t SignatManual;        // 39: 1: selectors from words 14 and 15
    uint32_t Reserved40[4];       // 40-43
    uint32_t Slicing;             // 44: 1: slicing flag of the blit
    uint32_t SliceWidth;          // 45: manual gb_slice_width and _1st
    uint32_t SlicePixelNum;       // 46: manual gb_slice_pixel_num
    uint32_t Reserved47[2];       // 47-48
    uint32_t EnHscl;              // 49: manual gb_en_hscl
    uint32_t EnVscl;              // 50: manual gb_en_vscl
    uint32_t SdWidthRatio;        // 51
    uint32_t SdHeightRatio;       // 52
    uint32_t DsWidthRatio;        // 53
    uint32_t DsHeightRatio;       // 54
    uint32_t SlicePixelNum1st;    // 55
    uint32_t ManualScaling;       // 56: words 0, 1, 5, 10-12, 45-55 apply
    uint32_t Reserved57[10];      // 57-66
    uint32_t LbWidth;             // 67: manual line-buffer width, 0 automatic
    uint32_t DstSliceWidth;       // 68: manual destination slice width; forces multipass
    uint32_t MtdEn;               // 69: gb_mtd_en
    uint32_t Reserved70[3];       // 70-72
    uint32_t CcmCsc;              // 73: colour conversion through the CCM stage
    uint32_t CcmYuv2Rgb;          // 74: written by the colour-space step
    uint32_t CcmSrc709;           // 75: written by the colour-space step
    uint32_t InCurve;             // 76: 0 none, 1 2.2, 2 BT.601, 3 BT.1886, 4 ST 2084, 5 HLG
    uint32_t OutCurve;            // 77: same codes
    uint32_t MetadataEn;          // 78: gb_metadata_en
    uint32_t CmLutEn;             // 79
    uint32_t TintEn;              // 80
    uint32_t TintAngle;           // 81: degrees
    uint32_t Reserved82[9];       // 82-90
    float CmCtl[6];               // 91-96
    uint32_t HueAdjEn;            // 97
    uint32_t SatAdjEn;            // 98
    uint32_t HdrEn;               // 99: gb_hdr_en
    uint32_t HdrCurve;            // 100: gb_hdr_curve_en
    uint32_t Reserved101;         // 101
    uint8_t YSumData[8];          // 102-103
    uint32_t Reserved104[3];      // 104-106
    uint32_t NoSrcAlpha;          // 107: non-zero: the source has no alpha
    uint32_t BlendEn;             // 108
    uint32_t BlendMethod;         // 109
    uint32_t BlendMode;           // 110: cleared when the alpha it needs is missing
    uint32_t DstAlphaMode;        // 111: cleared likewise
    uint32_t BlendRounding;       // 112
    uint32_t Reserved113;         // 113
};

// TRB1 test vector, 117 words.
struct VPP_ISPVECTOR_tag_TRB1 {
    uint32_t Reserved0[15];       // 0-14
    uint32_t HInitPhase;          // 15: low 15 bits; manual gb_hs_error
    uint32_t VInitPhase;          // 16: low 15 bits; manual gb_vs_error
    uint32_t Reserved17[3];       // 17-19
    uint32_t RedundantEdgeWidth;  // 20: base of gb_redundant_edge_width
    uint32_t Reserved21[4];       // 21-24
    uint32_t SclFilter;           // 25: 1 bicubic, 0 bilinear; manual gb_scl_mode
    uint32_t Ds24X;               // 26
    uint32_t Ds24Y;               // 27
    uint32_t Reserved28;          // 28
    uint32_t SignatSelIo;         // 29: bits 0-3 gb_signat_sel_io, rest >> 4 gb_sig_enaddr_io
    uint32_t SignatSelOo;         // 30: gb_signat_sel_oo when 1 or 2
    uint32_t Reserved31[2];       // 31-32
    uint32_t FixColorMode;        // 33: fix-colour mode when bits 0-1 are set
    uint32_t FixColorValue;       // 34
    uint32_t Reserved35;          // 35
    uint32_t SharpnessTh;         // 36
    uint32_t SharpThMax;          // 37
    uint32_t SharpDiffTh;         // 38
    uint32_t SharpFilterS1;       // 39
    uint32_t SharpFilterS2;       // 40
    uint32_t SharpUvFilterReduce; // 41
    uint32_t ManualSharp;         // 42: words 36-41 apply
    uint32_t Reserved43[22];      // 43-64
    float Brightness;             // 65
    float Hue;                    // 66: degrees
    float Saturation;             // 67
    float Contrast;               // 68
    uint32_t SrcColorSpace;       // 69
    uint32_t DstColorSpace;       // 70
    uint32_t CscRound;            // 71: bit 0 gb_csc_round
    uint32_t Reserved72[2];       // 72-73
    uint32_t ManualColor;         // 74: words 65-71 apply
    uint32_t Reserved75[12];      // 75-86
    uint32_t FirstSlice;          // 87: manual gb_first_slice; 1 also asks for a driver cut
    uint32_t SliceWidth;          // 88
    uint32_t SlicePixelNum;       // 89
    uint32_t SclLeftEdgeWidth;    // 90
    uint32_t SclRightEdgeWidth;   // 91
    uint32_t EnHscl;              // 92
    uint32_t EnVscl;              // 93
    uint32_t SdWidthRatio;        // 94
    uint32_t SdHeightRatio;       // 95
    uint32_t DsWidthRatio;        // 96
    uint32_t DsHeightRatio;       // 97
    uint32_t SlicePixelNum1st;    // 98
    uint32_t ManualScaling;       // 99: words 15, 16, 20, 25-27, 87-98 apply
    uint32_t Reserved100[10];     // 100-109
    uint32_t ManualLb;            // 110: manual line-buffer width; no pre-downscale
    uint32_t LbWidth;             // 111
    uint32_t Reserved112[3];      // 112-114
    uint32_t EmptyMark;           // 115: 1 in an empty vector
    uint32_t CmdBit3;             // 116: bit 0: command bit 3 with deinterlacing or film detection
};

// The vector block of a TRB2 post-process run (5,032 words).
struct VPP_VECTOR_BLOCK_TRB2 {
    VPP_ISPVECTOR_tag_TRB2 Vector;
    uint8_t Unused456[48];
    VPP_REGPOOL_tag RegPool;
    uint8_t Unused19964[4];
    uint8_t CmTable[128];         // address kept by the device; not read
    uint32_t VectorWord0;         // destination top-left: x bits 0-15, y bits 16-31
    uint32_t VectorWord1;         // destination bottom-right (exclusive)
    uint32_t VectorCtl0;          // rotation code 0..3
    uint32_t VectorCtl1;          // 0: gb_ds4_lsb2force and the load-compression correction
    uint32_t VectorCtl2;          // non-zero: every blit is a first frame
    uint8_t Unused20116[8];
    uint32_t VectorCtl3;          // compression control of the limitation check
};

// The vector block of a TRB1 post-process run (5,034 words).
struct VPP_VECTOR_BLOCK_TRB1 {
    VPP_ISPVECTOR_tag_TRB1 Vector;
    uint8_t Unused468[48];
    VPP_REGPOOL_tag RegPool;
    uint8_t Unused19976[128];
    uint32_t VectorWord0;
    uint32_t VectorWord1;
    uint32_t VectorCtl0;
    uint32_t VectorCtl1;
    uint32_t VectorCtl2;
    uint8_t Unused20124[12];
};

#define VPP_VECTOR_BLOCK_WORDS_TRB2 5032u
#define VPP_VECTOR_BLOCK_WORDS_TRB1 5034u

#define VPP_CHECK_AT(rec, field, off) \
    static_assert(offsetof(rec, field) == (off), #rec "." #field " offset")

static_assert(sizeof(VPP_REGPOOL_ENTRY) == 76, "register pool entry size");
VPP_CHECK_AT(VPP_REGPOOL_ENTRY, Value, 68);
VPP_CHECK_AT(VPP_REGPOOL_ENTRY, Skip, 72);
static_assert(sizeof(VPP_REGPOOL_tag) == 19460, "register pool size");
VPP_CHECK_AT(VPP_REGPOOL_tag, Count, 19456);

static_assert(sizeof(VPP_ISPVECTOR_tag_TRB2) == 114 * 4, "TRB2 vector size");
#define VPP_CHECK_WORD2(field, word) VPP_CHECK_AT(VPP_ISPVECTOR_tag_TRB2, field, (word) * 4)
VPP_CHECK_WORD2(HInitPhase, 0);
VPP_CHECK_WORD2(VInitPhase, 1);
VPP_CHECK_WORD2(RedundantEdgeWidth, 5);
VPP_CHECK_WORD2(SclFilter, 10);
VPP_CHECK_WORD2(Ds24X, 11);
VPP_CHECK_WORD2(Ds24Y, 12);
VPP_CHECK_WORD2(SignatSelIo, 14);
VPP_CHECK_WORD2(SignatSelOo, 15);
VPP_CHECK_WORD2(FixColorCtl, 18);
VPP_CHECK_WORD2(FixColorValue, 19);
VPP_CHECK_WORD2(Brightness, 21);
VPP_CHECK_WORD2(Hue, 22);
VPP_CHECK_WORD2(Saturation, 23);
VPP_CHECK_WORD2(Contrast, 24);
VPP_CHECK_WORD2(SrcColorSpace, 25);
VPP_CHECK_WORD2(DstColorSpace, 26);
VPP_CHECK_WORD2(CscRound, 27);
VPP_CHECK_WORD2(ManualColor, 30);
VPP_CHECK_WORD2(TintAngleGiven, 33);
VPP_CHECK_WORD2(CmCtlGiven, 34);
VPP_CHECK_WORD2(SignatManual, 39);
VPP_CHECK_WORD2(Slicing, 44);
VPP_CHECK_WORD2(SliceWidth, 45);
VPP_CHECK_WORD2(SlicePixelNum, 46);
VPP_CHECK_WORD2(EnHscl, 49);
VPP_CHECK_WORD2(EnVscl, 50);
VPP_CHECK_WORD2(SdWidthRatio, 51);
VPP_CHECK_WORD2(SdHeightRatio, 52);
VPP_CHECK_WORD2(DsWidthRatio, 53);
VPP_CHECK_WORD2(DsHeightRatio, 54);
VPP_CHECK_WORD2(SlicePixelNum1st, 55);
VPP_CHECK_WORD2(ManualScaling, 56);
VPP_CHECK_WORD2(LbWidth, 67);
VPP_CHECK_WORD2(DstSliceWidth, 68);
VPP_CHECK_WORD2(MtdEn, 69);
VPP_CHECK_WORD2(CcmCsc, 73);
VPP_CHECK_WORD2(CcmYuv2Rgb, 74);
VPP_CHECK_WORD2(CcmSrc709, 75);
VPP_CHECK_WORD2(InCurve, 76);
VPP_CHECK_WORD2(OutCurve, 77);
VPP_CHECK_WORD2(MetadataEn, 78);
VPP_CHECK_WORD2(CmLutEn, 79);
VPP_CHECK_WORD2(TintEn, 80);
VPP_CHECK_WORD2(TintAngle, 81);
VPP_CHECK_WORD2(CmCtl, 91);
VPP_CHECK_WORD2(HueAdjEn, 97);
VPP_CHECK_WORD2(SatAdjEn, 98);
VPP_CHECK_WORD2(HdrEn, 99);
VPP_CHECK_WORD2(HdrCurve, 100);
VPP_CHECK_WORD2(YSumData, 102);
VPP_CHECK_WORD2(NoSrcAlpha, 107);
VPP_CHECK_WORD2(BlendEn, 108);
VPP_CHECK_WORD2(BlendMethod, 109);
VPP_CHECK_WORD2(BlendMode, 110);
VPP_CHECK_WORD2(DstAlphaMode, 111);
VPP_CHECK_WORD2(BlendRounding, 112);
#undef VPP_CHECK_WORD2

static_assert(sizeof(VPP_ISPVECTOR_tag_TRB1) == 117 * 4, "TRB1 vector size");
#define VPP_CHECK_WORD1(field, word) VPP_CHECK_AT(VPP_ISPVECTOR_tag_TRB1, field, (word) * 4)
VPP_CHECK_WORD1(HInitPhase, 15);
VPP_CHECK_WORD1(VInitPhase, 16);
VPP_CHECK_WORD1(RedundantEdgeWidth, 20);
VPP_CHECK_WORD1(SclFilter, 25);
VPP_CHECK_WORD1(Ds24X, 26);
VPP_CHECK_WORD1(Ds24Y, 27);
VPP_CHECK_WORD1(SignatSelIo, 29);
VPP_CHECK_WORD1(SignatSelOo, 30);
VPP_CHECK_WORD1(FixColorMode, 33);
VPP_CHECK_WORD1(FixColorValue, 34);
VPP_CHECK_WORD1(SharpnessTh, 36);
VPP_CHECK_WORD1(SharpThMax, 37);
VPP_CHECK_WORD1(SharpDiffTh, 38);
VPP_CHECK_WORD1(SharpFilterS1, 39);
VPP_CHECK_WORD1(SharpFilterS2, 40);
VPP_CHECK_WORD1(SharpUvFilterReduce, 41);
VPP_CHECK_WORD1(ManualSharp, 42);
VPP_CHECK_WORD1(Brightness, 65);
VPP_CHECK_WORD1(Hue, 66);
VPP_CHECK_WORD1(Saturation, 67);
VPP_CHECK_WORD1(Contrast, 68);
VPP_CHECK_WORD1(SrcColorSpace, 69);
VPP_CHECK_WORD1(DstColorSpace, 70);
VPP_CHECK_WORD1(CscRound, 71);
VPP_CHECK_WORD1(ManualColor, 74);
VPP_CHECK_WORD1(FirstSlice, 87);
VPP_CHECK_WORD1(SliceWidth, 88);
VPP_CHECK_WORD1(SlicePixelNum, 89);
VPP_CHECK_WORD1(SclLeftEdgeWidth, 90);
VPP_CHECK_WORD1(SclRightEdgeWidth, 91);
VPP_CHECK_WORD1(EnHscl, 92);
VPP_CHECK_WORD1(EnVscl, 93);
VPP_CHECK_WORD1(SdWidthRatio, 94);
VPP_CHECK_WORD1(SdHeightRatio, 95);
VPP_CHECK_WORD1(DsWidthRatio, 96);
VPP_CHECK_WORD1(DsHeightRatio, 97);
VPP_CHECK_WORD1(SlicePixelNum1st, 98);
VPP_CHECK_WORD1(ManualScaling, 99);
VPP_CHECK_WORD1(ManualLb, 110);
VPP_CHECK_WORD1(LbWidth, 111);
VPP_CHECK_WORD1(EmptyMark, 115);
VPP_CHECK_WORD1(CmdBit3, 116);
#undef VPP_CHECK_WORD1

static_assert(sizeof(VPP_VECTOR_BLOCK_TRB2) == VPP_VECTOR_BLOCK_WORDS_TRB2 * 4, "TRB2 block size");
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB2, RegPool, 504);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB2, CmTable, 19968);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB2, VectorWord0, 20096);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB2, VectorWord1, 20100);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB2, VectorCtl0, 20104);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB2, VectorCtl1, 20108);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB2, VectorCtl2, 20112);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB2, VectorCtl3, 20124);

static_assert(sizeof(VPP_VECTOR_BLOCK_TRB1) == VPP_VECTOR_BLOCK_WORDS_TRB1 * 4, "TRB1 block size");
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB1, RegPool, 516);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB1, VectorWord0, 20104);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB1, VectorWord1, 20108);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB1, VectorCtl0, 20112);
VPP_CHECK_AT(VPP_VECTOR_BLOCK_TRB1, VectorCtl2, 20120);
#undef VPP_CHECK_AT
