// The bitstream headers a software decoder needs, rebuilt from a codec job's
// picture parameters: MPEG-2 sequence, sequence-extension, picture and
// picture-coding-extension headers with the quantiser matrices; the MPEG-4
// Part 2 video object layer; H.264 SPS and PPS; HEVC VPS, SPS and PPS. Each builder appends the headers (start
// codes included) and answers null, or why the parameters cannot make
// headers (a value out of its range, or a feature whose contents the
// parameters do not carry).
#pragma once

#include <cstdint>
#include <vector>

#include "codec_job.h"

namespace qvemu {
namespace codec {

// What an MPEG-2 sequence keeps from picture to picture: its height (the
// frame's, from the first picture) and progressive_sequence.
struct Mpeg2Sequence {
    bool known = false;
    uint32_t width = 0;
    uint32_t height = 0;
    bool progressive = false;
    uint32_t temporalReference = 0;
};

// targetHeight: the render target's luma rows (0: unknown); lastSliceRow:
// the largest vertical position of the picture's slices.
const char* BuildMpeg2(const PictureParameters& pp, const QmatrixMpeg2* matrices, uint32_t targetHeight,
                       uint32_t lastSliceRow, Mpeg2Sequence* sequence, std::vector<uint8_t>* out);

// What an H.264 stream keeps: mb_adaptive_frame_field_flag once a frame
// picture showed it.
struct H264Sequence {
    bool mbaff = false;
};
const char* BuildH264(const PicParamsH264& pp, const QmatrixH264* matrices, uint32_t ppsId, H264Sequence* sequence,
                      std::vector<uint8_t>* out);

// The MPEG-4 Part 2 video object layer of a picture: bitstream is the
// picture's data from its VOP start code on and firstMbBit the bit position
// of its first macroblock there (the first slice entry's), from which the
// VOP header gives the size of vop_time_increment. matrices: intra then
// non-intra, in raster order (for quant_type 1).
const char* BuildMpeg4(const PictureParameters& pp, const uint8_t* matrices, const uint8_t* bitstream, size_t bytes,
                       uint64_t firstMbBit, std::vector<uint8_t>* out);

const char* BuildHevc(const PicParamsHevc& pp, const QmatrixHevc* matrices, uint32_t ppsId,
                      std::vector<uint8_t>* out);

// The raster positions of the HEVC up-right diagonal scan of an n x n block
// (n = 4 or 8), in scan order.
void DiagonalScan(unsigned n, uint8_t* positions);

}  // namespace codec
}  // namespace qvemu
