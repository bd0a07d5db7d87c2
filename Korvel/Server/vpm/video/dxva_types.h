// The DXVA buffers the VDPAU decoders write and the codec devices read: the
// published DXVA layouts for H.264, MPEG-2 (and the MPEG-4 and VC-1 meanings
// of its picture parameters), the slice entries, the quantisation matrices,
// and this system's own HEVC picture parameters. All packed, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// --- H.264 -----------------------------------------------------------------
// wBitFields of DXVA_PicParams_H264, by bit.
#define DXVA_H264_FIELD_PIC         0u
#define DXVA_H264_MBAFF             1u
// The H.264 bit numbers here are shift counts, not masks. A two-bit field also takes the next bit,
// so a chroma format of 1 is stored as 1 << 4 = 0x10 and the next free bit is 6.
#define DXVA_H264_CHROMA_FORMAT     4u   // 2 bits
#define DXVA_H264_REF_PIC           6u
#define DXVA_H264_CONSTRAINED_INTRA 7u
#define DXVA_H264_WEIGHTED_PRED     8u
// Covers bits 9 and 10, so a value of 2 is stored as 2 << 9 = 0x400.
#define DXVA_H264_WEIGHTED_BIPRED   9u   // 2 bits
#define DXVA_H264_MBS_CONSECUTIVE   11u
#define DXVA_H264_FRAME_MBS_ONLY    12u
#define DXVA_H264_TRANSFORM_8X8     13u
#define DXVA_H264_MIN_BIPRED_8X8    14u
#define DXVA_H264_INTRA_PIC         15u

// The decode device copies this block byte for byte into the job and also reads single fields
// through offsetof, so a field moved here changes both what the engine receives and what
// ReferenceMask and Selector see.
struct DXVA_PicParams_H264 {
    // Sizes are macroblock counts less one: 1920x1088 is 120x68 macroblocks, stored as 119 and 67.
    uint16_t wFrameWidthInMbsMinus1;
    uint16_t wFrameHeightInMbsMinus1;
    uint8_t CurrPic;                 // index in bits 0-6, associated flag bit 7
    uint8_t num_ref_frames;
    uint16_t wBitFields;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint16_t Reserved16Bits;
    uint32_t StatusReportFeedbackNumber;
    // A whole byte of 0xFF marks an unused entry. ReferenceMask goes by the position of an entry,
    // not by the surface index stored in it.
    uint8_t RefFrameList[16];
    int32_t CurrFieldOrderCnt[2];
    int32_t FieldOrderCntList[16][2];
    int8_t pic_init_qs_minus26;
    int8_t chroma_qp_index_offset;
    int8_t second_chroma_qp_index_offset;
    uint8_t ContinuationFlag;
    int8_t pic_init_qp_minus26;
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t num_ref_idx_l1_active_minus1;
    uint8_t Reserved8BitsA;
    uint16_t FrameNumList[16];
    uint32_t UsedForReferenceFlags;
    uint16_t NonExistingFrameFlags;
    uint16_t frame_num;
    uint8_t log2_max_frame_num_minus4;
    uint8_t pic_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    uint8_t direct_8x8_inference_flag;
    // Nonzero selects the CABAC program in TIV2DecodeDevice_H264::Selector, zero the CAVLC one.
    uint8_t entropy_coding_mode_flag;
    uint8_t pic_order_present_flag;
    uint8_t num_slice_groups_minus1;
    uint8_t slice_group_map_type;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t redundant_pic_cnt_present_flag;
    uint8_t Reserved8BitsB;
    uint16_t slice_group_change_rate_minus1;
    uint8_t SliceGroupMap[810];
};
// Like the asserts below, this stops the build when a field is added, dropped or resized. Two
// fields of equal size that change places still pass, so the order needs checking by hand.
static_assert(sizeof(DXVA_PicParams_H264) == 1040, "DXVA_PicParams_H264");

// Six 4x4 lists and two 8x8 lists of single bytes: 6 * 16 + 2 * 64 = 224.
struct DXVA_Qmatrix_H264 {
    uint8_t bScalingLists4x4[6][16];
    uint8_t bScalingLists8x8[2][64];
};
static_assert(sizeof(DXVA_Qmatrix_H264) == 224, "DXVA_Qmatrix_H264");

// Also the HEVC short slice entry (DXVA_Slice_HEVC_Short).
struct DXVA_Slice_H264_Short {
    // Byte offset of the slice from the start of the bitstream buffer's data.
    uint32_t BSNALunitDataLocation;
    // Counted in bytes, unlike dwSliceBitsInBuffer in the MPEG entries. The Layout methods tell
    // the two apart with their last value.
    uint32_t SliceBytesInBuffer;
    uint16_t wBadSliceChopping;
};
// Natural alignment would pad this to 12 bytes. At a stride of 10, the second entry's 32-bit
// fields start at bytes 10 and 14, which is why they are read through memcpy.
static_assert(sizeof(DXVA_Slice_H264_Short) == 10, "DXVA_Slice_H264_Short");
typedef DXVA_Slice_H264_Short DXVA_Slice_HEVC_Short;

// --- HEVC (this system's picture parameters) --------------------------------
struct VOG_PicParams_HEVC {
    // Counted in minimum coding blocks, not pixels or macroblocks: with 8x8 minimum blocks, a
    // width of 1920 is stored as 240.
    uint16_t PicWidthInMinCbsY;
    uint16_t PicHeightInMinCbsY;
    uint16_t wFormatAndSequenceInfoFlags;
    uint8_t CurrPic;
    uint8_t sps_max_dec_pic_buffering_minus1;
    uint8_t log2_min_luma_coding_block_size_minus3;
    uint8_t log2_diff_max_min_luma_coding_block_size;
    uint8_t log2_min_transform_block_size_minus2;
    uint8_t log2_diff_max_min_transform_block_size;
    uint8_t max_transform_hierarchy_depth_inter;
    uint8_t max_transform_hierarchy_depth_intra;
    uint8_t ucNumDeltaPocsOfRefRpsIdx;
    uint8_t num_short_term_ref_pic_sets;
    uint8_t num_long_term_ref_pics_sps;
    uint8_t num_ref_idx_l0_default_active_minus1;
    uint8_t num_ref_idx_l1_default_active_minus1;
    int8_t init_qp_minus26;
    uint32_t dwCodingParamToolFlags;
    uint32_t dwCodingSettingPicturePropertyFlags;
    int8_t pps_cb_qp_offset;
    int8_t pps_cr_qp_offset;
    uint8_t num_tile_columns_minus1;
    uint8_t num_tile_rows_minus1;
    // A list of 20 columns or 22 rows needs one entry less, because the last size follows from the
    // picture size and the others.
    uint16_t column_width_minus1[19];
    uint16_t row_height_minus1[21];
    uint8_t diff_cu_qp_delta_depth;
    int8_t pps_beta_offset_div2;
    int8_t pps_tc_offset_div2;
    uint8_t log2_parallel_merge_level_minus2;
    int32_t CurrPicOrderCntVal;
    // Position i belongs to reference slot i, and 0xFF means unused. ReservedRef fills the list up
    // to 16 bytes, which keeps the picture order counts after it on a multiple of four.
    uint8_t RefPicList[15];
    uint8_t ReservedRef;
    int32_t PicOrderCntValList[15];
    uint32_t Reserved1;
    uint8_t RefPicSetStCurrBefore[8];
    uint8_t RefPicSetStCurrAfter[8];
    uint8_t RefPicSetLtCurr[8];
    uint32_t Reserved2;
    uint32_t StatusReportFeedbackNumber;
};
static_assert(sizeof(VOG_PicParams_HEVC) == 232, "HEVC picture parameters");

struct DXVA_Qmatrix_HEVC {
    uint8_t ucScalingLists0[6][16];
    uint8_t ucScalingLists1[6][64];
    uint8_t ucScalingLists2[6][64];
    uint8_t ucScalingLists3[2][64];
    // DC values exist only for the 16x16 and 32x32 lists. The total is 96 + 384 + 384 + 128 + 6 +
    // 2 = 1000 bytes.
    uint8_t ucScalingListDCCoefSizeID2[6];
    uint8_t ucScalingListDCCoefSizeID3[2];
};
static_assert(sizeof(DXVA_Qmatrix_HEVC) == 1000, "DXVA_Qmatrix_HEVC");

// --- MPEG-2, MPEG-4 Part 2, VC-1 --------------------------------------------
struct DXVA_PictureParameters {
    uint16_t wDecodedPictureIndex;
    uint16_t wDeblockedPictureIndex;
    // 0xFFFF in this or the backward index means there is no such reference; the base
    // ReferenceMask depends on that value.
    uint16_t wForwardRefPictureIndex;
    uint16_t wBackwardRefPictureIndex;
    uint16_t wPicWidthInMBminus1;
    uint16_t wPicHeightInMBminus1;
    uint8_t bMacroblockWidthMinus1;
    uint8_t bMacroblockHeightMinus1;
    uint8_t bBlockWidthMinus1;
    uint8_t bBlockHeightMinus1;
    uint8_t bBPPminus1;
    uint8_t bPicStructure;
    uint8_t bSecondField;
    uint8_t bPicIntra;
    // This byte is at offset 20, and the 16 bytes up to and including bPicBinPB (offset 35) are
    // the ones MPEG-4 reinterprets. Inserting a field before or among them breaks that overlay.
    uint8_t bPicBackwardPrediction;
    uint8_t bBidirectionalAveragingMode;
    uint8_t bMVprecisionAndChromaRelation;
    uint8_t bChromaFormat;
    uint8_t bPicScanFixed;
    uint8_t bPicScanMethod;
    uint8_t bPicReadbackRequests;
    uint8_t bRcontrol;
    uint8_t bPicSpatialResid8;
    uint8_t bPicOverflowBlocks;
    uint8_t bPicExtrapolation;
    uint8_t bPicDeblocked;
    uint8_t bPicDeblockConfined;
    uint8_t bPic4MVallowed;
    uint8_t bPicOBMC;
    uint8_t bPicBinPB;
    uint8_t bMV_RPS;
    uint8_t bReservedBits;
    uint16_t wBitstreamFcodes;
    uint16_t wBitstreamPCEelements;
    uint8_t bBitstreamConcealmentNeed;
    uint8_t bBitstreamConcealmentMethod;
};
static_assert(sizeof(DXVA_PictureParameters) == 44, "DXVA_PictureParameters");
// The MPEG-4 meaning of the 16 bytes from bPicBackwardPrediction on.
#define DXVA_MPEG4_TR_OFFSET offsetof(DXVA_PictureParameters, bPicBackwardPrediction)

// The matrix entries are 16 bits wide here, against 8 in the H.264 and HEVC matrices: 4 + 4 * 64 *
// 2 = 516 bytes.
struct DXVA_QmatrixData {
    uint8_t bNewQmatrix[4];
    uint16_t wQmatrix[4][64];
};
static_assert(sizeof(DXVA_QmatrixData) == 516, "DXVA_QmatrixData");

struct DXVA_SliceInfo {
    uint16_t wHorizontalPosition;
    uint16_t wVerticalPosition;
    // Counted in bits, while the location after it is in bytes. A length of 1001 bits occupies
    // (1001 + 7) / 8 = 126 bytes.
    uint32_t dwSliceBitsInBuffer;
    uint32_t dwSliceDataLocation;
    uint8_t bStartCodeBitOffset;
    uint8_t bReservedBits;
    uint16_t wMBbitOffset;
    uint16_t wNumberMBsInSlice;
    uint16_t wQuantizerScaleCode;
    uint16_t wBadSliceChopping;
};
static_assert(sizeof(DXVA_SliceInfo) == 22, "DXVA_SliceInfo");

// The MPEG-4 slice entry: DXVA_SliceInfo's first 20 bytes in its order,
// with the VOP flags and room after.
struct VOG_SliceInfo_MPEG4 {
    uint16_t wHorizontalPosition;
    uint16_t wVerticalPosition;
    uint32_t dwSliceBitsInBuffer;
    uint32_t dwSliceDataLocation;
    uint8_t bStartCodeBitOffset;
    // Stands in for bReservedBits and wMBbitOffset of DXVA_SliceInfo, so that wNumberMBsInSlice
    // stays at offset 16.
    uint8_t bReserved[3];
    uint16_t wNumberMBsInSlice;
    uint16_t wQuantizerScaleCode;
    // For example, a threshold of 2, both fcodes 1 and type 1 give 2 + (1 << 3) + (1 << 6) + (1 <<
    // 9) = 0x24A.
    uint16_t wFlags;                 // intra_dc_vlc_thr 0-2, fcode fwd 3-5, bwd 6-8, type 9-10
    uint8_t bReserved2[16];
};
static_assert(sizeof(VOG_SliceInfo_MPEG4) == 38, "MPEG-4 slice entry");

#pragma pack(pop)
