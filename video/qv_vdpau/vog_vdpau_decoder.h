// The VDPAU decoders: the base that owns what the five codec classes share
// (the DXVA buffer list and its host buffers, the decode device made for the
// codec's mode, render targets, the bitstream buffer, the resource check)
// and the codec classes, which turn a VdpPictureInfo and its bitstream
// buffers into DXVA buffers (vog_decoder_<codec>.cpp).
//
// A decoder reaches the chip device only through vog_chipdev.h; every
// method returns 0 or -1 (or the failing step's code) after logging its
// error line. A picture that cannot be described whole is refused: nothing
// of a refused picture, and nothing of an earlier one, is submitted.
#pragma once

#include <vdpau/vdpau.h>

#include <cstdint>

#include "Korvel/Server/vpm/video/dxva_types.h"
#include "Korvel/Server/vpm/video/tiv2_decode_device.h"
#include "vog_bit_reader.h"
#include "vog_vdpau_types.h"

// Compressed buffer types (D3DDDIFORMAT values of the DXVA DDI).
#define VOG_BUF_PICTURE_PARAMS 150u
#define VOG_BUF_IQ_MATRIX      154u
#define VOG_BUF_SLICE_CONTROL  155u
#define VOG_BUF_BITSTREAM      156u

enum SET_RT_TYPE : uint32_t {
    SET_RT_TARGET = 0,
    SET_RT_REFERENCE = 1,
};

typedef int (*VOG_GET_SURFACE_FUNC)(uint32_t handle, VOG_VDPAU_SURFACE_HANDLE** surface);

typedef struct _VOG_VDPAU_DECODER_RENDER_PICTURE_ARG {
    uint32_t target;
    const VdpPictureInfo* picture_info;
    uint32_t bitstream_buffer_count;
    const VdpBitstreamBuffer* bitstream_buffers;
} VOG_VDPAU_DECODER_RENDER_PICTURE_ARG;

typedef struct _VOG_VDPAU_DECODER_INIT_DECODER_ARG {
    void* chip_device;
    uint32_t width, height;
    uint32_t max_references;     // not used
    uint32_t profile;
    VOG_GET_SURFACE_FUNC get_surface;
} VOG_VDPAU_DECODER_INIT_DECODER_ARG;

typedef struct _VOG_VDPAU_DECODER_CHECK_DECODE_RESOURCE_ARG {
    uint32_t target;
    uint32_t chroma_type;
    uint32_t width, height;
    uint32_t alignment;
} VOG_VDPAU_DECODER_CHECK_DECODE_RESOURCE_ARG;

#define VOG_DECODER_BUFFERS 4u
#define VOG_BITS_PADDING    128u      // slices and pictures padded to this
#define VOG_RT_LARGE        10u       // render targets of a large picture
#define VOG_RT_SMALL        20u

class vog_bitstream_writer;

class vog_vdpau_decoder {
public:
    vog_vdpau_decoder() = default;
    virtual ~vog_vdpau_decoder();
    vog_vdpau_decoder(const vog_vdpau_decoder&) = delete;
    vog_vdpau_decoder& operator=(const vog_vdpau_decoder&) = delete;

    /* 2 */ virtual int initialize_decoder_internal() = 0;
    /* 3 */ virtual int deinitialize_decoder_internal();
    /* 4 */ virtual int render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg) = 0;

    int initialize_decoder(VOG_VDPAU_DECODER_INIT_DECODER_ARG* arg);
    int deinitialize_decoder();
    int initialize_buffer_list(uint32_t slice_size, uint32_t params_size, uint32_t matrix_size);
    int create_decode_device(const VPM9_GUID* guid);
    int destroy_decode_device();
    int set_render_target(uint32_t surface, uint32_t index, SET_RT_TYPE type, bool field);
    // The decode device's current bitstream buffer with room for `size`
    // bytes from its start; every lock of one picture gives the same buffer
    // (moved when it grew, with what was written).
    int lock_bitstream_buffer(uint8_t** data, void** allocation, uint32_t size);
    int unlock_bitstream_buffer();
    int decode_execute(uint32_t target);
    int check_decode_resource(VOG_VDPAU_DECODER_CHECK_DECODE_RESOURCE_ARG* arg);

    // The start of every codec's picture: the null-information and
    // no-bitstream checks (each with its log line) and the buffer sizes of
    // the previous picture cleared. 0 or -1.
    int begin_picture(const VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg);
    // create_decode_device with the codec's log line.
    int open_decode_device(const VPM9_GUID* mode);
    // Binds the forward (slot 0) and backward (slot 1) references of the
    // MPEG-2, MPEG-4 and VC-1 pictures; their index fields get 0, or 0xFFFF
    // without the reference. 0 or -1.
    int bind_references(VdpVideoSurface forward, VdpVideoSurface backward, DXVA_PictureParameters* pp);

    // initialize_buffer_list with the codec's log line.
    int make_buffers(uint32_t slice_size, uint32_t params_size, uint32_t matrix_size);
    // set_render_target of the picture's target (index 0) with its log line.
    int bind_target(uint32_t target, bool field);
    // The end of every codec's picture: the buffer list describes the
    // bitstream written and the slice entries, and the bitstream buffer is
    // released (a failed release leaves nothing described). 0 or -1.
    int finish_picture(vog_bitstream_writer& out, uint32_t slice_bytes);

    // Sets the per-picture sizes of entries 0 and 1.
    void set_picture_sizes(void* bitstream_allocation, uint32_t bitstream_bytes, uint32_t slice_bytes);
    // Clears them (a picture that is refused leaves nothing to submit).
    void clear_picture_sizes();

    D3DDDIARG_DECODECOMPRESSEDBUFFERDESC buffers[VOG_DECODER_BUFFERS] = {};
    uint32_t buffer_count = 0;
    uint32_t width = 0, height = 0;
    uint32_t render_target_count = 0;
    uint32_t profile = 0;
    uint8_t* picture_params = nullptr;
    uint8_t* matrix = nullptr;
    uint8_t* slice_control = nullptr;
    vog_bit_reader* codec_state = nullptr;
    void* chip_device = nullptr;
    void* decode_device = nullptr;
    VOG_GET_SURFACE_FUNC get_surface = nullptr;
    VOG_VDPAU_SURFACE_HANDLE* last_target = nullptr;
    uint32_t picture_params_size = 0, matrix_size = 0, slice_control_size = 0;

protected:
    int render_target_count_for_size() const
    {
        return width >= 1921 && height > 1080 ? VOG_RT_LARGE : VOG_RT_SMALL;
    }
};

// Appends a picture's data to the locked bitstream buffer, asking the decode
// device for room for everything it writes (data, padding, start codes)
// before it writes it.
class vog_bitstream_writer {
public:
    explicit vog_bitstream_writer(vog_vdpau_decoder* decoder) : decoder_(decoder) {}
    ~vog_bitstream_writer() { unlock(); }
    // Room for `more` bytes after what is written; -1 after the lock's log line.
    int reserve(uint32_t more);
    // Copies n bytes (reserve first).
    void put(const void* bytes, uint32_t n);
    // Zero bytes up to a multiple of `align` (reserve first).
    void pad(uint32_t align);
    uint32_t size() const { return size_; }
    uint8_t* data() const { return data_; }
    void* allocation() const { return allocation_; }
    bool locked() const { return locked_; }
    // Unlocks when locked; -1 when the unlock fails.
    int unlock();

private:
    vog_vdpau_decoder* decoder_;
    uint8_t* data_ = nullptr;
    void* allocation_ = nullptr;
    uint32_t size_ = 0;
    uint32_t room_ = 0;
    bool locked_ = false;
};

// The decoder class of a profile (null for one without a class).
vog_vdpau_decoder* vog_make_decoder(uint32_t profile);

// Scan tables.
extern const uint8_t ZZ_SCAN[16];
extern const uint8_t ZZ_SCAN8[64];
extern const uint8_t INV_DIAGONAL_4X4[16];
extern const uint8_t INV_DIAGONAL_8X8[64];

class vog_vdpau_decoder_h264 : public vog_vdpau_decoder {
public:
    int initialize_decoder_internal() override;
    int render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg) override;
};

class vog_vdpau_decoder_hevc : public vog_vdpau_decoder {
public:
    int initialize_decoder_internal() override;
    int render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg) override;
};

class vog_vdpau_decoder_mpeg2 : public vog_vdpau_decoder {
public:
    int initialize_decoder_internal() override;
    int render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg) override;
    // Moves p to the next slice start code (00 00 01 01..AF) at or after it;
    // size is what is left from there. 0, or -1 with p at the end, size 0.
    int find_slice_header(const uint8_t*& p, uint32_t& size);

    uint32_t field_parity = 0;
    uint32_t mb_width = 0;
};

// macroblock_address_increment of ISO/IEC 13818-2 Table B.1 at the reader:
// increment - 1 (0-32), 33 escape, 34 stuffing, 35 eight zero bits, -1 for
// an invalid code or one cut by the end; the reader moves past the code.
int vog_mpeg2_mb_increment(vog_bit_reader* reader);

class vog_vdpau_decoder_mpeg4 : public vog_vdpau_decoder {
public:
    int initialize_decoder_internal() override;
    int render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg) override;
    // Moves p to the first two zero bytes before end - 4; 0, or -1 at end.
    int find_marker(const uint8_t*& p, const uint8_t* end);
    uint32_t get_video_packet_prefix_length(const VdpPictureInfoMPEG4Part2* info);

    uint32_t mb_width = 0, mb_height = 0, mb_count = 0, mb_bits = 0;
};

class vog_vdpau_decoder_vc1 : public vog_vdpau_decoder {
public:
    int initialize_decoder_internal() override;
    int render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg) override;
};
