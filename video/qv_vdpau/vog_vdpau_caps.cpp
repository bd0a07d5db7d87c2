// Capability answers: what surface creation, the puts and the renders of
// this driver accept on the chip generation found, and the decoder table.
#include "vog_chipdev.h"
#include "vog_decoder_caps.h"
#include "vog_log.h"
#include "vog_vdpau_drv.h"

namespace {

// These limits serve the video, output and bitmap surface answers. Decoder limits come from the
// capability table instead.
constexpr uint32_t kMaxWidth = 4096;
constexpr uint32_t kMaxHeight = 2160;

// A surface kind's answer: the largest size where supported, zeros where not.
int answer_size_cap(bool ok, VdpBool* supported, uint32_t* max_width, uint32_t* max_height)
{
    *supported = ok ? VDP_TRUE : VDP_FALSE;
    *max_width = ok ? kMaxWidth : 0;
    *max_height = ok ? kMaxHeight : 0;
    return 0;
}

}  // namespace

// The private chroma type of 10-bit 4:2:0 video surfaces (P010 resources).
#define VOG_CHROMA_TYPE_P010 0xF0000000u

// The three standard chroma types are accepted on every chip. The private 10-bit type also needs
// the VOG_HWINFO_10BIT flag, and the hardware information is read only when that type is asked
// for.
int vog_vdpau_drv::query_video_surface_cap(VdpChromaType chroma, VdpBool* supported,
                                           uint32_t* max_width, uint32_t* max_height)
{
    if (!supported || !max_width || !max_height) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    bool ok = chroma == VDP_CHROMA_TYPE_420 || chroma == VDP_CHROMA_TYPE_422 ||
              chroma == VDP_CHROMA_TYPE_444 ||
              (chroma == VOG_CHROMA_TYPE_P010 && (vog_chipdev_hw_info(block) & VOG_HWINFO_10BIT));
    return answer_size_cap(ok, supported, max_width, max_height);
}

// This is narrower than query_video_surface_cap: a 4:2:2 or 4:4:4 surface is reported as supported
// there, yet its put and get bits are refused here. The accepted pairs match the YV12 and NV12
// conversions in vog_put_bits. As in the other queries, -1 means a null pointer and not an
// unsupported format.
int vog_vdpau_drv::query_video_surface_get_put_bits_ycbcr_cap(VdpChromaType chroma,
                                                              VdpYCbCrFormat format,
                                                              VdpBool* supported)
{
    if (!supported) {
        VOG_LOG_ERROR("invalid pointer!");
        return -1;
    }
    // 4:2:0 surfaces (NV12 resources) put and get YV12 and NV12.
    bool ok = chroma == VDP_CHROMA_TYPE_420 &&
              (format == VDP_YCBCR_FORMAT_YV12 || format == VDP_YCBCR_FORMAT_NV12);
    if (!ok)
        VOG_LOG_DEBUG("unsupported cap: chroma %d-> ycbcr %d", int(chroma), int(format));
    *supported = ok ? VDP_TRUE : VDP_FALSE;
    return 0;
}

int vog_vdpau_drv::query_output_surface_cap(VdpRGBAFormat format, VdpBool* supported,
                                            uint32_t* max_width, uint32_t* max_height)
{
    if (!supported || !max_width || !max_height) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // Both accepted formats take four bytes a pixel. A8 is refused here, although
    // query_bitmap_surface_cap accepts it.
    bool ok = format == VDP_RGBA_FORMAT_B8G8R8A8 || format == VDP_RGBA_FORMAT_R8G8B8A8;
    if (!ok)
        VOG_LOG_DEBUG("unsupported cap: rgba %d", int(format));
    return answer_size_cap(ok, supported, max_width, max_height);
}

// Accepts the same two formats as query_output_surface_cap, so a change to one list calls for a
// look at the other. No size is reported, only the yes or no.
int vog_vdpau_drv::query_output_surface_get_put_bits_native_cap(VdpRGBAFormat format,
                                                                VdpBool* supported)
{
    if (!supported) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // Both are row copies of the 4-byte formats.
    bool ok = format == VDP_RGBA_FORMAT_B8G8R8A8 || format == VDP_RGBA_FORMAT_R8G8B8A8;
    if (!ok)
        VOG_LOG_DEBUG("unsupported cap: rgba %d", int(format));
    *supported = ok ? VDP_TRUE : VDP_FALSE;
    return 0;
}

// All three formats have to fit together. vog_put_indexed copies the low 24 bits of a table entry
// unchanged, so a B8G8R8X8 table gives the right channel order only on a B8G8R8A8 surface; on
// R8G8B8A8 red and blue would trade places. The two indexed formats are the ones that function
// converts.
int vog_vdpau_drv::query_output_surface_put_bits_indexed_cap(VdpRGBAFormat format,
                                                             VdpIndexedFormat indexed_format,
                                                             VdpColorTableFormat table_format,
                                                             VdpBool* supported)
{
    if (!supported) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // An unknown table format is logged as an error, but the query goes on and answers VDP_FALSE
    // with a return of 0.
    if (table_format != VDP_COLOR_TABLE_FORMAT_B8G8R8X8)
        VOG_LOG_ERROR("unsupported cap: color table %d", int(table_format));
    bool ok = format == VDP_RGBA_FORMAT_B8G8R8A8 &&
              (indexed_format == VDP_INDEXED_FORMAT_A8I8 ||
               indexed_format == VDP_INDEXED_FORMAT_I8A8) &&
              table_format == VDP_COLOR_TABLE_FORMAT_B8G8R8X8;
    *supported = ok ? VDP_TRUE : VDP_FALSE;
    return 0;
}

// No combination is supported, so the answer is VDP_FALSE whatever the formats are; they are used
// only for the log.
int vog_vdpau_drv::query_output_surface_put_bits_ycbcr_cap(VdpRGBAFormat format,
                                                           VdpYCbCrFormat ycbcr,
                                                           VdpBool* supported)
{
    if (!supported) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_LOG_DEBUG("unsupported cap: ycbcr %d-> rgba %d", int(ycbcr), int(format));
    *supported = VDP_FALSE;
    return 0;
}

// The list differs from the output surface one: A8 takes the place of R8G8B8A8.
int vog_vdpau_drv::query_bitmap_surface_cap(VdpRGBAFormat format, VdpBool* supported,
                                            uint32_t* max_width, uint32_t* max_height)
{
    if (!supported || !max_width || !max_height) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // The two formats a bitmap render accepts.
    bool ok = format == VDP_RGBA_FORMAT_B8G8R8A8 || format == VDP_RGBA_FORMAT_A8;
    return answer_size_cap(ok, supported, max_width, max_height);
}

// The answer is copied from one table lookup for this chip and profile. create_decoder makes the
// same lookup and enforces its width and height, so what is reported here and what can be created
// stay in step. Unlike answer_size_cap, nothing is zeroed here: the limits are passed on as the
// entry holds them, supported or not.
int vog_vdpau_drv::query_decoder_cap(VdpDecoderProfile profile, VdpBool* supported,
                                     uint32_t* max_level, uint32_t* max_macroblocks,
                                     uint32_t* max_width, uint32_t* max_height)
{
    if (!supported || !max_level || !max_macroblocks || !max_width || !max_height) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    const VOG_DECODER_CAP cap = vog_decoder_cap_of_device(block, profile);
    *supported = cap.supported ? VDP_TRUE : VDP_FALSE;
    *max_level = cap.max_level;
    *max_macroblocks = cap.max_macroblocks;
    *max_width = cap.max_width;
    *max_height = cap.max_height;
    return 0;
}
