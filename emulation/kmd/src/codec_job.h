// The codec engine's job as the codec-engine model reads it from memory: the
// job block the codec devices place beside their slice records, and the
// DXVA picture buffers it carries (the published DXVA layouts for H.264 and
// MPEG-2 and its MPEG-4 meanings, the HEVC record of this system). The
// model's own definitions, written from those layouts; all packed,
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvemu {
namespace codec {

#pragma pack(push, 1)

// Gives fixed byte layouts for data read straight from job memory, so field order, field width and
// the one-byte packing are all part of the format. A job starts with JobHeader, whose offset and
// byte-count pairs locate the picture parameters, matrices and slice entries, and whose surface
// table describes the pictures. The selector names the codec and with it which of the later
// structures those regions hold. Each static_assert pins a size, so an edit that shifts the layout
// stops the build.
constexpr uint32_t kRecordBytes = 64;
// Little-endian memory holds the bytes 51 56 4A 42, which read Q, V, J, B in address order.
constexpr uint32_t kJobMagic = 0x424A5651u;  // "QVJB"
constexpr uint32_t kJobVersion = 1;
constexpr uint32_t kSlotBitstream = 0;
constexpr uint32_t kSlotTarget = 1;
// Reference slot n is surfaces[2 + n]; with 34 slots in all, n runs from 0 to 31.
constexpr uint32_t kSlotReference = 2;       // + reference slot
constexpr uint32_t kSlots = 34;
constexpr uint32_t kSurfaceRegister = 96;    // the register set of the surface words

// The NV12 and P010 values equal those CheckLayout accepts in SurfaceLayout::format; it refuses
// the other two as picture targets.
enum : uint32_t { kFormatNone = 0, kFormatNv12 = 1, kFormatP010 = 2, kFormatBytes = 3 };

// Job selectors and decoder types.
enum : uint32_t {
    kSelectorMpeg2 = 0,
    kSelectorMpeg4 = 1,
    kSelectorVc1 = 2,
    kSelectorH264Cavlc = 3,
    kSelectorH264Cabac = 4,
    kSelectorHevc = 10,
};

struct JobSurface {
    uint32_t format;
    uint32_t tiled;
    uint32_t width;
    uint32_t height;
    // In bytes, not samples, so a P010 row needs at least twice its width. CheckLayout wants a
    // tiled pitch to be a nonzero multiple of 128, the tile width.
    uint32_t pitch;
    // For a 1080-row NV12 picture of pitch 2048, a linear surface needs at least 1080 * 2048 =
    // 2211840 here. A tiled one needs a row number that is a multiple of 16 and not below 1080, so
    // 1088 is the smallest.
    uint32_t chroma;   // linear: byte offset of the chroma plane; tiled: its first row
};

struct JobHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t selector;
    uint32_t decoderType;
    uint32_t paramsOffset;
    uint32_t paramsBytes;
    uint32_t matrixOffset;
    uint32_t matrixBytes;
    uint32_t slicesOffset;
    uint32_t slicesBytes;
    uint32_t sliceCount;
    // The stride between entries depends on the codec: 10 bytes for H.264 and HEVC, 22 for MPEG-2,
    // 38 for MPEG-4.
    uint32_t sliceEntryBytes;
    uint32_t bitstreamBytes;
    uint32_t surfaceCount;
    // Fills the fixed part up to 16 words, so that the surface table starts at byte 64.
    uint32_t reserved[2];
    JobSurface surfaces[kSlots];
};
static_assert(sizeof(JobHeader) == 64 + 24 * kSlots, "job header");

// --- H.264 -------------------------------------------------------------------
struct PicParamsH264 {
    // Counts 16-pixel macroblocks less one: 1920 pixels are 120 macroblocks, stored as 119.
    uint16_t wFrameWidthInMbsMinus1;
    uint16_t wFrameHeightInMbsMinus1;
    uint8_t CurrPic;
    uint8_t num_ref_frames;
    uint16_t wBitFields;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint16_t Reserved16Bits;
    uint32_t StatusReportFeedbackNumber;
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
    // Two bits for each of the 16 RefFrameList entries, one per field, which fills the 32 bits
    // exactly.
    uint32_t UsedForReferenceFlags;
    uint16_t NonExistingFrameFlags;
    uint16_t frame_num;
    uint8_t log2_max_frame_num_minus4;
    uint8_t pic_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    uint8_t direct_8x8_inference_flag;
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
static_assert(sizeof(PicParamsH264) == 1040, "H.264 picture parameters");
// wBitFields bits.
enum : unsigned {
    // These are shift counts, not masks; the two-bit fields need & 3 after the shift. With
    // wBitFields 0x3010, bits 4, 12 and 13 are set: chroma format 1 (4:2:0), frame macroblocks
    // only, 8x8 transform on.
    kH264FieldPic = 0,
    kH264Mbaff = 1,
    kH264ChromaFormat = 4,   // 2 bits
    kH264ConstrainedIntra = 7,
    kH264WeightedPred = 8,
    kH264WeightedBipred = 9, // 2 bits
    kH264FrameMbsOnly = 12,
    kH264Transform8x8 = 13,
};

struct QmatrixH264 {
    uint8_t lists4x4[6][16];
    uint8_t lists8x8[2][64];
};
static_assert(sizeof(QmatrixH264) == 224, "H.264 matrices");

// Also the HEVC slice entry.
struct SliceH264 {
    // Packing matters here: with natural alignment the entry would grow from 10 to 12 bytes and
    // every entry after the first would be misread.
    uint32_t location;
    uint32_t bytes;
    uint16_t badSliceChopping;
};
static_assert(sizeof(SliceH264) == 10, "H.264 slice entry");

// --- HEVC ----------------------------------------------------------------------
struct PicParamsHevc {
    // In units of the smallest coding block, so pixels are this value <<
    // (log2_min_luma_coding_block_size_minus3 + 3): 240 with a minus3 value of 0 gives 240 << 3 =
    // 1920.
    uint16_t PicWidthInMinCbsY;
    uint16_t PicHeightInMinCbsY;
    uint16_t wFormatAndSequenceInfoFlags;
    uint8_t CurrPic;
    uint8_t sps_max_dec_pic_buffering_minus1;
    uint8_t log2_min_luma_coding_block_size_minus3;
    // Added to the minimum's log2 size to give the coding tree block: 3 + 0 + 3 = 6, or 64 x 64.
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
    // Room for 20 tile columns and 22 tile rows, as the last of each has no entry: its size is
    // what remains of the picture.
    uint16_t column_width_minus1[19];
    uint16_t row_height_minus1[21];
    uint8_t diff_cu_qp_delta_depth;
    int8_t pps_beta_offset_div2;
    int8_t pps_tc_offset_div2;
    uint8_t log2_parallel_merge_level_minus2;
    int32_t CurrPicOrderCntVal;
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
static_assert(sizeof(PicParamsHevc) == 232, "HEVC picture parameters");

struct QmatrixHevc {
    uint8_t lists0[6][16];
    uint8_t lists1[6][64];
    uint8_t lists2[6][64];
    uint8_t lists3[2][64];
    // The 16x16 and 32x32 lists carry only 8x8 weights that are spread over the larger block, so
    // their DC weights are kept apart, one per list.
    uint8_t dc16[6];
    uint8_t dc32[2];
};
static_assert(sizeof(QmatrixHevc) == 1000, "HEVC matrices");

// --- MPEG-2 --------------------------------------------------------------------
struct PictureParameters {
    uint16_t wDecodedPictureIndex;
    uint16_t wDeblockedPictureIndex;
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
    // Four 4-bit codes from the top down: forward horizontal, forward vertical, backward
    // horizontal, backward vertical. 0x33FF means forward 3 and 3, with 15 marking the backward
    // pair as unused.
    uint16_t wBitstreamFcodes;
    uint16_t wBitstreamPCEelements;
    uint8_t bBitstreamConcealmentNeed;
    uint8_t bBitstreamConcealmentMethod;
};
static_assert(sizeof(PictureParameters) == 44, "picture parameters");

struct QmatrixMpeg2 {
    uint8_t newMatrix[4];
    // Weights take 16 bits each, unlike the byte matrices of H.264 and HEVC: 4 + 4 * 64 * 2 = 516
    // bytes.
    uint16_t matrix[4][64];   // zig-zag order
};
static_assert(sizeof(QmatrixMpeg2) == 516, "MPEG-2 matrices");

struct SliceMpeg2 {
    uint16_t wHorizontalPosition;
    uint16_t wVerticalPosition;
    // Counted in bits, while dwSliceDataLocation beside it is in bytes.
    uint32_t dwSliceBitsInBuffer;
    uint32_t dwSliceDataLocation;
    uint8_t bStartCodeBitOffset;
    uint8_t bReservedBits;
    uint16_t wMBbitOffset;
    uint16_t wNumberMBsInSlice;
    uint16_t wQuantizerScaleCode;
    uint16_t wBadSliceChopping;
};
static_assert(sizeof(SliceMpeg2) == 22, "MPEG-2 slice entry");

// The MPEG-4 Part 2 slice entry: DXVA_SliceInfo's first 20 bytes in its
// order, then the VOP flags and room.
struct SliceMpeg4 {
    uint16_t wHorizontalPosition;
    uint16_t wVerticalPosition;
    uint32_t dwSliceBitsInBuffer;
    uint32_t dwSliceDataLocation;
    uint8_t bStartCodeBitOffset;
    uint8_t bReserved[3];
    uint16_t wNumberMBsInSlice;
    uint16_t wQuantizerScaleCode;
    // Worked example: 0x248 has bits 3, 6 and 9 set, giving threshold 0, both fcodes 1 and coding
    // type 1, a P-VOP.
    uint16_t wFlags;   // intra_dc_vlc_thr 0-2, vop_fcode_forward 3-5, backward 6-8, vop_coding_type 9-10
    uint8_t bReserved2[16];
};
static_assert(sizeof(SliceMpeg4) == 38, "MPEG-4 slice entry");
// The MPEG-4 meanings of PictureParameters: the picture's width and height
// in pixels in wPicWidthInMBminus1 and wPicHeightInMBminus1, and in the low
// byte of wBitstreamPCEelements:
enum : unsigned {
    // Bit numbers, to be shifted before testing: a low byte of 0x0A has bits 1 and 3 set, meaning
    // interlaced with quarter-sample motion.
    kMpeg4ShortHeader = 0,
    kMpeg4Interlaced = 1,
    kMpeg4QuantType = 2,
    kMpeg4QuarterSample = 3,
    kMpeg4AlternateScan = 6,
};

#pragma pack(pop)

}  // namespace codec
}  // namespace qvemu
