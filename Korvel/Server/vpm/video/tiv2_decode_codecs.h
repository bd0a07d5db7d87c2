// The codec devices by codec, and the factory that makes them.
//
// The engine's microcode is the one image of the chip device (vpm_vcp_image.h);
// no command-record format of the engine is known, so a decoder sends one
// placeholder record per slice, 64 bytes: word 0 the slice's byte offset in
// the bitstream, word 1 its size in bytes, word 2 its index, word 3 the codec
// selector, word 4 the byte offset of the job block (below) in the record
// allocation, word 5 the job block's size, the rest zero.
//
// The job block is this system's own layout (a real engine would need its
// own): the picture's DXVA buffers as the device received them, and what the
// engine needs to know of its surfaces. It lies in the record allocation at
// VPM9_VCP_JOB_OFFSET: a VPM9_VCP_JOB header, then the picture parameters,
// the inverse-quantisation matrices (where the codec has them) and the
// slice-control entries at the offsets the header gives (from the block's
// start). The surfaces reach the engine by allocation: the job's register set
// VCP_REG_SURFACES holds one patched address word per surface slot (slot 0
// the bitstream at its data offset, slot 1 the render target, slot 2 + r
// reference slot r), and the header describes each slot's layout.
//
// Decoders whose codec the VDPAU side never reaches (AVS, AVS2, VP8, JPEG,
// H.263) are made and created, and refuse every picture with 0x80000003.
// Encoders are made and created, keep their buffers and refuse to encode.
#pragma once

#include "dxva_types.h"
#include "tiv2_decode_device.h"
#include "vpm_vcp_image.h"

#define VPM9_VCP_RECORD_BYTES   64u
#define VPM9_VCP_RECORD_WORDS   (VPM9_VCP_RECORD_BYTES / 4u)
#define VPM9_VCP_STATUS_TYPE    0u        // the internal buffer of the engine status
#define VPM9_VCP_STATUS_SIZE    4096u
#define VPM9_VCP_POOL           2u        // local video memory
#define VPM9_ENC_LENGTH_BYTES   0x10000u  // 128 lengths, 512 bytes apart
#define VPM9_ENC_LENGTH_STRIDE  512u

#define VPM9_VCP_JOB_OFFSET     (VCP_MAX_RECORDS * VPM9_VCP_RECORD_BYTES)
#define VPM9_VCP_JOB_BYTES      0x8000u
#define VPM9_VCP_RECORDS_BYTES  (VPM9_VCP_JOB_OFFSET + VPM9_VCP_JOB_BYTES)
#define VPM9_VCP_JOB_MAGIC      0x424A5651u  // "QVJB"
#define VPM9_VCP_JOB_VERSION    1u
#define VPM9_VCP_SLOT_BITSTREAM 0u
#define VPM9_VCP_SLOT_TARGET    1u
#define VPM9_VCP_SLOT_REFERENCE 2u            // + reference slot
#define VPM9_VCP_SLOTS          (VPM9_VCP_SLOT_REFERENCE + VPM9_DECODE_REF_SLOTS)
#define VPM9_VCP_PARAMS_MAX     1040u         // the largest picture parameters (H.264)
#define VPM9_VCP_MATRIX_MAX     1024u
static_assert(VPM9_VCP_SLOTS == VCP_MAX_SURFACES, "a surface word per slot");

// A surface slot's layout.
#define VPM9_VCP_FORMAT_NONE    0u
#define VPM9_VCP_FORMAT_NV12    1u
#define VPM9_VCP_FORMAT_P010    2u            // 16-bit samples, the value in bits 6-15
#define VPM9_VCP_FORMAT_BYTES   3u            // the bitstream
struct VPM9_VCP_SURFACE {
    uint32_t Format;
    uint32_t Tiled;        // 1: the video engines' tiled NV12 layout
    uint32_t Width;        // pixels (bytes for the bitstream)
    uint32_t Height;       // luma rows
    uint32_t Pitch;        // bytes per row
    // Linear: bytes from the surface's start to the chroma plane; tiled: the
    // row of the row space that holds chroma row 0.
    uint32_t Chroma;
};
static_assert(sizeof(VPM9_VCP_SURFACE) == 24, "job surface");

struct VPM9_VCP_JOB {
    uint32_t Magic;
    uint32_t Version;
    uint32_t Selector;            // VIDEO_TYPE_VSQ
    uint32_t DecoderType;         // VPM9_DECODER_*
    uint32_t PictureParamsOffset;
    uint32_t PictureParamsBytes;
    uint32_t MatrixOffset;
    uint32_t MatrixBytes;         // 0: none received
    uint32_t SliceControlOffset;
    uint32_t SliceControlBytes;
    uint32_t SliceCount;
    uint32_t SliceEntryBytes;
    uint32_t BitstreamBytes;      // data bytes from slot 0's address
    uint32_t SurfaceCount;        // VPM9_VCP_SLOTS
    uint32_t Reserved[2];
    VPM9_VCP_SURFACE Surfaces[VPM9_VCP_SLOTS];
};
static_assert(sizeof(VPM9_VCP_JOB) == 64 + 24 * VPM9_VCP_SLOTS, "job header");
#define VPM9_VCP_JOB_HEADER_BYTES 1024u
static_assert(sizeof(VPM9_VCP_JOB) <= VPM9_VCP_JOB_HEADER_BYTES, "job header room");
static_assert(VPM9_VCP_JOB_HEADER_BYTES + VPM9_VCP_PARAMS_MAX + VPM9_VCP_MATRIX_MAX +
                  VCP_MAX_RECORDS * sizeof(VOG_SliceInfo_MPEG4) <= VPM9_VCP_JOB_BYTES,
              "job block room");

// Where a codec's slice entries keep the slice's place in the bitstream.
struct VPM9_SLICE_LAYOUT {
    uint32_t EntryBytes;
    uint32_t LocationAt;   // u32: byte offset
    uint32_t SizeAt;       // u32: size
    bool SizeInBits;
};

// A codec device on the codec engine: Create adds the microcode allocation
// (the image at program offset 0), the command-record allocation (512
// records), one registered internal buffer and the job record; without an
// image it refuses (0x80000003) before allocating. DecodePicture checks the
// received buffers and slices, fills the job and kicks it off.
class TIV2DecodeDevice_Vcp : public TIV2DecodeDevice {
public:
    QVRESULT Create(TIV2Server_krv* server, _D3DDDIARG_CREATEDECODEDEVICE* arg) override;
    QVRESULT Destroy() override;
    QVRESULT DecodePicture() override;

    // The codec's selector for the current picture; the slice-entry layout.
    virtual VIDEO_TYPE_VSQ Selector() const = 0;
    virtual VPM9_SLICE_LAYOUT Layout() const = 0;
    // The picture parameters' least size.
    virtual uint32_t PictureParamsBytes() const = 0;
    // The reference slots the current picture parameters name (bit r: slot
    // r); only those go into the job, as the others may hold surfaces of
    // earlier pictures that are gone. MPEG-2, MPEG-4 and VC-1: slot 0 the
    // forward, slot 1 the backward reference.
    virtual uint32_t ReferenceMask() const;

    MM_ALLOCATION_KRV m_Microcode = {};
    MM_ALLOCATION_KRV m_Records = {};
    MM_ALLOCATION_KRV m_Internal = {};
    uint32_t m_JobsKicked = 0;

protected:
    ~TIV2DecodeDevice_Vcp() = default;
    // The checked parts of the current picture.
    QVRESULT CheckBuffers(uint32_t* sliceCount) const;
    const void* HostData(uint32_t kind) const;
    // Writes the job block into the record allocation (mapped at records)
    // and the surface slots into the kick-off record.
    void FillJob(uint8_t* records, uint32_t sliceCount, _VCP_Kickoff_Param& job) const;
};

// A codec the VDPAU side does not reach: made, created, refusing pictures.
class TIV2DecodeDevice_Refusing : public TIV2DecodeDevice_Vcp {
public:
    QVRESULT DecodePicture() override;
    VIDEO_TYPE_VSQ Selector() const override { return m_Selector; }
    VPM9_SLICE_LAYOUT Layout() const override { return {10, 0, 4, false}; }
    uint32_t PictureParamsBytes() const override { return 1; }
    VIDEO_TYPE_VSQ m_Selector = VIDEO_TYPE_MPEG2;

protected:
    ~TIV2DecodeDevice_Refusing() = default;
};

class TIV2DecodeDevice_MPEG2 : public TIV2DecodeDevice_Vcp {
public:
    VIDEO_TYPE_VSQ Selector() const override { return VIDEO_TYPE_MPEG2; }
    VPM9_SLICE_LAYOUT Layout() const override;
    uint32_t PictureParamsBytes() const override { return sizeof(DXVA_PictureParameters); }
};
class TIV2DecodeDevice_VC1 : public TIV2DecodeDevice_Vcp {
public:
    VIDEO_TYPE_VSQ Selector() const override { return VIDEO_TYPE_VC1; }
    VPM9_SLICE_LAYOUT Layout() const override;
    uint32_t PictureParamsBytes() const override { return sizeof(DXVA_PictureParameters); }
};
class TIV2DecodeDevice_MPEG4 : public TIV2DecodeDevice_Vcp {
public:
    VIDEO_TYPE_VSQ Selector() const override { return VIDEO_TYPE_MPEG4; }
    VPM9_SLICE_LAYOUT Layout() const override;
    uint32_t PictureParamsBytes() const override { return sizeof(DXVA_PictureParameters); }
};
class TIV2DecodeDevice_H264 : public TIV2DecodeDevice_Vcp {
public:
    // 4 (CABAC) when the picture parameters' entropy_coding_mode_flag is set.
    VIDEO_TYPE_VSQ Selector() const override;
    VPM9_SLICE_LAYOUT Layout() const override;
    uint32_t PictureParamsBytes() const override { return sizeof(DXVA_PicParams_H264); }
    uint32_t ReferenceMask() const override;
};
class TIV2DecodeDevice_HEVC : public TIV2DecodeDevice_Vcp {
public:
    VIDEO_TYPE_VSQ Selector() const override { return VIDEO_TYPE_HEVC; }
    VPM9_SLICE_LAYOUT Layout() const override;
    uint32_t PictureParamsBytes() const override { return sizeof(VOG_PicParams_HEVC); }
    uint32_t ReferenceMask() const override;
};
class TIV2DecodeDevice_AVS : public TIV2DecodeDevice_Refusing {};
class TIV2DecodeDevice_AVS2 : public TIV2DecodeDevice_Refusing {};
class TIV2DecodeDevice_VP8 : public TIV2DecodeDevice_Refusing {};
class TIV2DecodeDevice_JPEG : public TIV2DecodeDevice_Refusing {};
class TIV2DecodeDevice_H263 : public TIV2DecodeDevice_Refusing {};

// Render-target words of an encoder: bit 30 the surface field holds an
// RM_RESOURCE_KRV (the reconstruction buffer, index in bits 0-15); kind 3
// (bits 28-29) the bitstream buffer; else a source render target by index.
#define VPM9_ENC_RT_RESOURCE 0x40000000u
#define VPM9_ENC_RT_KIND_BITSTREAM 3u
#define VPM9_ENC_RECON_SLOTS 16u

// An encoder: Create (with its output-length allocation), its render
// targets, its output and bit lengths; DecodeExecute checks its three
// descriptors and refuses to encode (0x80000003).
class TIV2DecodeDevice_Encoder : public TIV2DecodeDevice_Vcp {
public:
    QVRESULT Create(TIV2Server_krv* server, _D3DDDIARG_CREATEDECODEDEVICE* arg) override;
    QVRESULT Destroy() override;
    QVRESULT SetRenderTarget(const _D3DDDIARG_SETDECODERENDERTARGET* arg) override;
    QVRESULT DecodeExecute(const _D3DDDIARG_DECODEEXECUTE* arg) override;
    // arg: null for the length of the whole output, else an array of `count`
    // slice indices (each below 128) whose lengths are summed. 0, 0x80000003
    // for a bad index or a null length, 0x80000008 when the lengths cannot be
    // mapped.
    QVRESULT GetEncBitsLength(void* arg, int32_t count, int32_t unused, int32_t* length) override;
    QVRESULT DecodePicture() override;
    VIDEO_TYPE_VSQ Selector() const override { return m_Selector; }
    VPM9_SLICE_LAYOUT Layout() const override { return {10, 0, 4, false}; }
    uint32_t PictureParamsBytes() const override { return 1; }

    VIDEO_TYPE_VSQ m_Selector = VIDEO_TYPE_ENCODE_FIRST;
    MM_ALLOCATION_KRV m_Lengths = {};
    RM_RESOURCE_KRV* m_Reconstruction[VPM9_ENC_RECON_SLOTS] = {};
    D3D9DRV_RESOURCE* m_Bitstream = nullptr;

protected:
    ~TIV2DecodeDevice_Encoder() = default;
};
class TIV2DecodeDevice_H264_Encode : public TIV2DecodeDevice_Encoder {};
class TIV2DecodeDevice_HEVC_Encode : public TIV2DecodeDevice_Encoder {};
class TIV2DecodeDevice_JPEG_Encode : public TIV2DecodeDevice_Encoder {};

// Decoder types of the factory.
#define VPM9_DECODER_MPEG2       3u
#define VPM9_DECODER_VC1         8u
#define VPM9_DECODER_H264        14u
#define VPM9_DECODER_AVS         20u
#define VPM9_DECODER_MPEG4       22u
#define VPM9_DECODER_H264_ENC    23u
#define VPM9_DECODER_VP8         29u
#define VPM9_DECODER_JPEG        33u
#define VPM9_DECODER_H263        36u
#define VPM9_DECODER_HEVC        37u
#define VPM9_DECODER_JPEG_ENC    40u
#define VPM9_DECODER_HEVC_ENC    42u
#define VPM9_DECODER_AVS2        43u
#define VPM9_DECODER_NONE        0u

// The decoder type of a decode-mode GUID (field by field against the 17
// recognised modes, in their order); VPM9_DECODER_NONE for any other.
VPM9_DECODEDEVICETYPE_VSQ vpm9DecoderTypeOfGuid(const VPM9_GUID* guid);

// The recognised decode-mode GUIDs (for callers and tests).
extern const VPM9_GUID DXVADDI_ModeMPEG2_VLD;
extern const VPM9_GUID DXVADDI_ModeVC1_D;
extern const VPM9_GUID DXVADDI_ModeH264_E;
extern const VPM9_GUID DXVADDI_ModeH264_F;
extern const VPM9_GUID Q7_ModeAVS_VLD;
extern const VPM9_GUID Q7_ModeAVS2_VLD;
extern const VPM9_GUID Q7_ModeVP8_VLD;
extern const VPM9_GUID PYX_MPEG4_VLD;
extern const VPM9_GUID PYX_ModeMPEG4_VLD;
extern const VPM9_GUID Q7_Encode_H264;
extern const VPM9_GUID Q7_Jpeg_Dec;
extern const VPM9_GUID Q7_Jpeg422_Dec;
extern const VPM9_GUID Q7_Jpeg444_Dec;
extern const VPM9_GUID Q7_H263VLD;
extern const VPM9_GUID DXVA_ModeHEVC_VLD_Main;
extern const VPM9_GUID DXVA_ModeHEVC_VLD_Main10;
extern const VPM9_GUID Q7_Encode_HEVC;
extern const VPM9_GUID Q7_Encode_Jpeg;

bool vpm9GuidEqual(const VPM9_GUID& a, const VPM9_GUID& b);
