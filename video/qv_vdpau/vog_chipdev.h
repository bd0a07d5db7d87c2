// The front end's one road to the chip device placed in the driver's memory
// block. Every chip-device operation the front end needs goes through here,
// so that the device interface can grow underneath without the driver
// methods changing.
//
// The block holds the chip device followed by its server (ChipDevice sizes
// it and creates the device in it); the operations the front end does not
// reach through here stay unused, and the video process device, which the
// chip device does not offer yet, answers 0x80000001.
#pragma once

#include <cstdint>

#include "osdef.h"

struct __VOG_VPP_BLT_ARG;

#define VOG_HWINFO_10BIT  0x2u  // the chip decodes and shows 10-bit video
#define VOG_HWINFO_SHADOW 0x4u  // output surfaces need a shadow for 3D alpha blending

class TIV2Device9_krv;
// The chip device in the block, or null when none was installed in it.
TIV2Device9_krv* vog_chipdev_device_of(void* block);

// Bytes of the block that holds the chip device and its server.
uint32_t vog_chipdev_private_size(void);
// Places and creates the chip device in the zeroed block. Negative on
// failure.
QVRESULT vog_chipdev_create(void* block, void* service, const void* create_answer,
                            uint32_t engine_count);
// The device's teardown (nothing is freed: the block is the caller's).
void vog_chipdev_destroy(void* block);
// Capability mask of the chip (VOG_HWINFO_*).
uint32_t vog_chipdev_hw_info(void* block);
// Chip id: the generation the device drives (22 TRB1, 23 TRB2).
uint32_t vog_chipdev_chip_id(void* block);
// The video process device (bob, 640 x 480, A8R8G8B8); negative when the
// device cannot make one.
QVRESULT vog_chipdev_create_video_process_device(void* block, void** handle);
void vog_chipdev_destroy_video_process_device(void* block, void* handle);
// Present (slot 33): the kernel handle of the allocation that holds the
// presented picture. PostPresent (slot 48). Negative on failure.
QVRESULT vog_chipdev_present(void* block, void* resource, uint32_t* km_handle);
QVRESULT vog_chipdev_post_present(void* block, void* resource);
// Resources (slots 3 and 4): format is a chip-device format (D3DDDIFORMAT or
// FOURCC), flags D3DDDI resource flags, options the creation option word.
QVRESULT vog_chipdev_create_resource(void* block, uint32_t format, uint32_t width,
                                     uint32_t height, uint32_t flags, uint32_t options,
                                     void** resource);
QVRESULT vog_chipdev_destroy_resource(void* block, void* resource);
// CPU access (slots 7 and 8) to one sub-resource; a read-only lock tells the
// device that nothing is written (a tiled surface's linear view is then not
// put back at the unlock).
QVRESULT vog_chipdev_lock(void* block, void* resource, uint32_t sub_resource, void** data,
                          uint32_t* pitch, bool read_only = false);
QVRESULT vog_chipdev_unlock(void* block, void* resource, uint32_t sub_resource);
// Width, height and row pitch of a resource's first sub-resource (slot 42).
QVRESULT vog_chipdev_resource_info(void* block, void* resource, uint32_t* width, uint32_t* height,
                                   uint32_t* pitch);
// The surface index a resource carries (slot 42) and setting it (slot 56).
QVRESULT vog_chipdev_surface_index(void* block, void* resource, uint32_t* index);
QVRESULT vog_chipdev_set_surface_index(void* block, void* resource, uint32_t index);
// The VPP blit (slot 43). Negative on failure.
QVRESULT vog_chipdev_vpp_blt(void* block, __VOG_VPP_BLT_ARG* arg);

// Decoding (slots 13-15, 18, 50, 51). The codec engine's microcode image
// decides whether the chip device decodes at all.
struct VPM9_GUID;
struct D3DDDIARG_DECODECOMPRESSEDBUFFERDESC;
bool vog_chipdev_decoding_available(void* block);
// A decode device for the mode, the picture size and the render-target
// count; negative on failure (nothing is left then).
QVRESULT vog_chipdev_create_decode_device(void* block, const VPM9_GUID* guid, uint32_t width,
                                          uint32_t height, uint32_t render_targets, void** decoder);
QVRESULT vog_chipdev_destroy_decode_device(void* block, void* decoder);
// word: kind in bits 28-29, reference slot in bits 16-27.
QVRESULT vog_chipdev_set_decode_render_target(void* block, void* decoder, void* resource,
                                              uint32_t word);
QVRESULT vog_chipdev_get_bits_allocation(void* block, void* decoder, uint32_t size, void** data,
                                         void** allocation, uint64_t* capacity);
QVRESULT vog_chipdev_release_bits_allocation(void* block, void* decoder);
QVRESULT vog_chipdev_decode_execute(void* block, void* decoder, uint32_t count,
                                    const D3DDDIARG_DECODECOMPRESSEDBUFFERDESC* buffers);
