// The VDPAU decoder base: buffer list, decode device, render targets,
// bitstream buffer and the resource check.
#include <cstdlib>
#include <cstring>

#include "vog_chipdev.h"
#include "vog_log.h"
#include "vog_vdpau_decoder.h"
#include "vog_vdpau_drv.h"
#include "vog_vpp.h"

// Frees host memory and leaves the decode device untouched: deinitialize_decoder is the one that
// destroys it, so that must run first. After it the pointers here are null and these calls do
// nothing.
vog_vdpau_decoder::~vog_vdpau_decoder()
{
    std::free(slice_control);
    std::free(picture_params);
    std::free(matrix);
    delete codec_state;
}

int vog_vdpau_decoder::deinitialize_decoder_internal()
{
    return 0;
}

// Stores the stream's size and callback, then lets the codec size its buffers. No decode device is
// made here; open_decode_device does that on a picture, because the codec may still change the
// size before then.
int vog_vdpau_decoder::initialize_decoder(VOG_VDPAU_DECODER_INIT_DECODER_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    chip_device = arg->chip_device;
    width = arg->width;
    height = arg->height;
    profile = arg->profile;
    get_surface = arg->get_surface;
    return initialize_decoder_internal();
}

int vog_vdpau_decoder::deinitialize_decoder()
{
    destroy_decode_device();
    const int r = deinitialize_decoder_internal();
    std::free(slice_control);
    std::free(picture_params);
    std::free(matrix);
    // Null here keeps the destructor from freeing twice and lets host_buffer allocate afresh after
    // a new initialize_decoder.
    slice_control = picture_params = matrix = nullptr;
    delete codec_state;
    codec_state = nullptr;
    return r;
}

namespace {

// One host buffer of the list: made once, entry filled.
int host_buffer(uint8_t** buffer, uint32_t size, D3DDDIARG_DECODECOMPRESSEDBUFFERDESC* entry,
                uint32_t type, bool keep_size)
{
    // Size 0 means the codec has no such buffer: the entry keeps a null hBuffer, and the packing
    // step drops it.
    if (!size)
        return 0;
    // A buffer from an earlier call is kept as it is, so a later call must not ask for a larger
    // size.
    if (!*buffer) {
        *buffer = static_cast<uint8_t*>(std::calloc(1, size));
        if (!*buffer) {
            VOG_LOG_ERROR("malloc failed!");
            return -1;
        }
    }
    entry->hBuffer = *buffer;
    entry->CompressedBufferType = type;
    entry->BufferIndex = 1;
    entry->DataOffset = 0;
    // Parameters and matrix have a fixed length; slice control starts at 0 since its length
    // depends on the slices of a picture.
    entry->DataSize = keep_size ? size : 0;
    return 0;
}

}  // namespace

int vog_vdpau_decoder::initialize_buffer_list(uint32_t s, uint32_t p, uint32_t m)
{
    std::memset(buffers, 0, sizeof buffers);
    buffer_count = 0;
    buffers[0].CompressedBufferType = VOG_BUF_BITSTREAM;
    if (host_buffer(&slice_control, s, &buffers[1], VOG_BUF_SLICE_CONTROL, false) ||
        host_buffer(&picture_params, p, &buffers[2], VOG_BUF_PICTURE_PARAMS, true) ||
        host_buffer(&matrix, m, &buffers[3], VOG_BUF_IQ_MATRIX, true))
        return -1;
    slice_control_size = s;
    picture_params_size = p;
    matrix_size = m;
    // The list holds the bitstream and the host buffers in order.
    buffer_count = 1;
    // The bitstream entry is copied by hand because its hBuffer is still null and the loop's test
    // would drop it. With no matrix (m = 0) the result is bitstream, slice control, parameters,
    // and buffer_count is 3.
    D3DDDIARG_DECODECOMPRESSEDBUFFERDESC packed[VOG_DECODER_BUFFERS] = {buffers[0]};
    for (uint32_t i = 1; i < VOG_DECODER_BUFFERS; ++i)
        if (buffers[i].hBuffer)
            packed[buffer_count++] = buffers[i];
    std::memcpy(buffers, packed, sizeof buffers);
    return 0;
}

int vog_vdpau_decoder::begin_picture(const VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg)
{
    if (!arg->picture_info) {
        VOG_LOG_ERROR("input invalid!");
        return -1;
    }
    if (arg->bitstream_buffer_count == 0) {
        VOG_LOG_ERROR("no bitstream!");
        return -1;
    }
    clear_picture_sizes();
    return 0;
}

int vog_vdpau_decoder::make_buffers(uint32_t s, uint32_t p, uint32_t m)
{
    if (initialize_buffer_list(s, p, m)) {
        VOG_LOG_ERROR("initialize_buffer_list failed!");
        return -1;
    }
    return 0;
}

int vog_vdpau_decoder::bind_target(uint32_t target, bool field)
{
    if (set_render_target(target, 0, SET_RT_TARGET, field)) {
        VOG_LOG_ERROR("set_render_target failed!");
        return -1;
    }
    return 0;
}

int vog_vdpau_decoder::finish_picture(vog_bitstream_writer& out, uint32_t slice_bytes)
{
    // Sizes are recorded first and taken back if the release fails, so decode_execute does not
    // find lengths for a bitstream that was not handed over.
    set_picture_sizes(out.allocation(), out.size(), slice_bytes);
    if (out.unlock()) {
        clear_picture_sizes();
        VOG_LOG_ERROR("unlock_bitstream_buffer failed!");
        return -1;
    }
    return 0;
}

int vog_vdpau_decoder::open_decode_device(const VPM9_GUID* mode)
{
    if (create_decode_device(mode)) {
        VOG_LOG_ERROR("create_decode_device failed!");
        return -1;
    }
    return 0;
}

// Forward goes to slot 0 and backward to slot 1. An index becomes 0 once its surface is bound and
// stays 0xFFFF for VDP_INVALID_HANDLE, so a picture with no references has 0xFFFF in both.
int vog_vdpau_decoder::bind_references(VdpVideoSurface forward, VdpVideoSurface backward,
                                       DXVA_PictureParameters* pp)
{
    const VdpVideoSurface refs[2] = {forward, backward};
    uint16_t* index[2] = {&pp->wForwardRefPictureIndex, &pp->wBackwardRefPictureIndex};
    for (uint32_t k = 0; k < 2; ++k) {
        *index[k] = 0xFFFF;
        if (refs[k] == VDP_INVALID_HANDLE)
            continue;
        if (set_render_target(refs[k], k, SET_RT_REFERENCE, false)) {
            VOG_LOG_ERROR("set_render_target failed!");
            return -1;
        }
        *index[k] = 0;
    }
    return 0;
}

void vog_vdpau_decoder::set_picture_sizes(void* allocation, uint32_t bitstream_bytes,
                                          uint32_t slice_bytes)
{
    buffers[0].hBuffer = allocation;
    buffers[0].DataSize = bitstream_bytes;
    // The slice entry is found by type, because packing may have put another buffer at position 1.
    // Parameter and matrix lengths stay as they were.
    for (uint32_t i = 1; i < buffer_count; ++i)
        if (buffers[i].CompressedBufferType == VOG_BUF_SLICE_CONTROL)
            buffers[i].DataSize = slice_bytes;
}

void vog_vdpau_decoder::clear_picture_sizes()
{
    set_picture_sizes(nullptr, 0, 0);
}

int vog_vdpau_decoder::create_decode_device(const VPM9_GUID* guid)
{
    // An existing device is kept whatever guid is asked for; a new size takes effect here because
    // check_decode_resource has destroyed the old device.
    if (decode_device)
        return 0;
    void* made = nullptr;
    if (vog_chipdev_create_decode_device(chip_device, guid, width, height, render_target_count,
                                         &made) < 0) {
        VOG_LOG_ERROR("CreateDecodeDevice failed!");
        return -1;
    }
    decode_device = made;
    return 0;
}

int vog_vdpau_decoder::destroy_decode_device()
{
    if (!decode_device)
        return 0;
    if (vog_chipdev_destroy_decode_device(chip_device, decode_device) < 0) {
        VOG_LOG_ERROR("DestroyDecodeDevice failed!");
        return -1;
    }
    decode_device = nullptr;
    return 0;
}

int vog_vdpau_decoder::set_render_target(uint32_t surface, uint32_t index, SET_RT_TYPE type,
                                         bool field)
{
    VOG_VDPAU_SURFACE_HANDLE* s = nullptr;
    if (!get_surface || get_surface(surface, &s) != 0 || !s) {
        VOG_LOG_ERROR("get_resource_func failed!");
        return -1;
    }
    // Type sits in bits 28 to 29, the slot in bits 16 to 27, and the low half is zero: type value
    // 1 with index 5 gives 0x10050000.
    const uint32_t word = (uint32_t(type) & 3u) << 28 | (index & 0xFFFu) << 16;
    if (vog_chipdev_set_decode_render_target(chip_device, decode_device, s->resource, word) < 0) {
        VOG_LOG_ERROR("SetDecodeRenderTarget failed!");
        return -1;
    }
    // field_order is set when the target changes, so the second field of a frame keeps the first
    // one's value: top then bottom into one surface leaves 1, bottom then top leaves 0.
    if (type == SET_RT_TARGET && s != last_target) {
        s->field_order = field ? 1u : 0u;
        last_target = s;
    }
    return 0;
}

int vog_vdpau_decoder::lock_bitstream_buffer(uint8_t** data, void** allocation, uint32_t size)
{
    void* cpu = nullptr;
    void* alloc = nullptr;
    if (vog_chipdev_get_bits_allocation(chip_device, decode_device, size, &cpu, &alloc, nullptr) < 0 ||
        !cpu) {
        VOG_LOG_ERROR("GetBitsAllocation failed!");
        return -1;
    }
    *data = static_cast<uint8_t*>(cpu);
    *allocation = alloc;
    return 0;
}

int vog_vdpau_decoder::unlock_bitstream_buffer()
{
    if (vog_chipdev_release_bits_allocation(chip_device, decode_device) < 0) {
        VOG_LOG_ERROR("ReleaseBitsAllocation failed!");
        return -1;
    }
    return 0;
}

// Submits the list that finish_picture completed, then sets the target's content_kind to 1. A
// failed lookup is reported after the decode has already gone out.
int vog_vdpau_decoder::decode_execute(uint32_t target)
{
    if (vog_chipdev_decode_execute(chip_device, decode_device, buffer_count, buffers) < 0) {
        VOG_LOG_ERROR("DecodeExecute failed!");
        return -1;
    }
    VOG_VDPAU_SURFACE_HANDLE* s = nullptr;
    if (int r = get_surface ? get_surface(target, &s) : -1) {
        VOG_LOG_ERROR("get_surface_hanle_fun failed!");
        return r;
    }
    if (s)
        s->content_kind = 1;
    return 0;
}

int vog_vdpau_decoder::check_decode_resource(VOG_VDPAU_DECODER_CHECK_DECODE_RESOURCE_ARG* arg)
{
    if (arg->width != width || arg->height != height) {
        VOG_LOG_DEBUG("destory decode device, w:%d h:%d -> w:%d h:%d", int(width), int(height),
                      int(arg->width), int(arg->height));
        destroy_decode_device();
        width = arg->width;
        height = arg->height;
    }
    VOG_VDPAU_SURFACE_HANDLE* s = nullptr;
    if (int r = get_surface ? get_surface(arg->target, &s) : -1) {
        VOG_LOG_ERROR("get_surface_hanle_fun failed!");
        return r;
    }
    if (!s) {
        VOG_LOG_ERROR("get_surface_hanle_fun failed!");
        return -1;
    }
    const uint32_t a = arg->alignment ? arg->alignment : 1u;
    // Sizes match when they round up to the same multiple: with alignment 16, 1080 and 1088 both
    // give 1088, so the surface is kept. Alignment 0 counts as 1 to avoid dividing by zero.
    auto up = [a](uint32_t v) { return (v + a - 1u) / a * a; };
    if (s->chroma_type == arg->chroma_type && up(s->width) == up(arg->width) &&
        up(s->height) == up(arg->height))
        return 0;
    VOG_LOG_DEBUG("vdp surface f:%x w:%d h:%d ->f: %x w: %d h: %d", s->chroma_type, int(s->width),
                  int(s->height), arg->chroma_type, int(arg->width), int(arg->height));
    VOG_VDPAU_SURFACE_HANDLE wanted = *s;
    wanted.chroma_type = arg->chroma_type;
    VOG_OP_SURFACE_ARG op;
    std::memset(&op, 0, sizeof op);
    op.chip_device = chip_device;
    op.resource = s->resource;
    op.width = arg->width;
    op.height = arg->height;
    op.format = map_surface_format_to_vog(&wanted);
    op.decode_target = 1;
    if (int r = VOG_UpdateSurface(&op)) {
        VOG_LOG_ERROR("VOG_CheckSurface failed!");
        return r;
    }
    // Takes over the resource the update leaves in op, with the requested size, not the rounded
    // one. content_kind drops to 0 until decode_execute sets it again.
    s->resource = op.resource;
    s->chroma_type = arg->chroma_type;
    s->width = arg->width;
    s->height = arg->height;
    s->content_kind = 0;
    return 0;
}

// ---------------------------------------------------------------------------

int vog_bitstream_writer::reserve(uint32_t more)
{
    const uint64_t need = uint64_t(size_) + more;
    if (need > 0x7FFFFFFFu) {
        VOG_LOG_ERROR("lock_bitstream_buffer failed!");
        return -1;
    }
    if (locked_ && need <= room_)
        return 0;
    uint8_t* data = nullptr;
    void* allocation = nullptr;
    // Growing locks again for the whole length, not just the extra part. size_ stays, so writing
    // goes on at the same offset and counts on the earlier bytes being there.
    if (decoder_->lock_bitstream_buffer(&data, &allocation, uint32_t(need)) != 0) {
        VOG_LOG_ERROR("lock_bitstream_buffer failed!");
        return -1;
    }
    data_ = data;
    allocation_ = allocation;
    room_ = uint32_t(need);
    locked_ = true;
    return 0;
}

void vog_bitstream_writer::put(const void* bytes, uint32_t n)
{
    if (!n)
        return;
    // No room check here: the caller must have reserved n bytes first.
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
}

void vog_bitstream_writer::pad(uint32_t align)
{
    // Size 300 with align 128 becomes 384 with 84 zero bytes; a size already on the boundary gains
    // none. The gap must be reserved beforehand.
    const uint32_t to = (size_ + align - 1u) / align * align;
    std::memset(data_ + size_, 0, to - size_);
    size_ = to;
}

int vog_bitstream_writer::unlock()
{
    if (!locked_)
        return 0;
    locked_ = false;
    return decoder_->unlock_bitstream_buffer();
}
