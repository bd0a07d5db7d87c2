// Request codes of the kernel driver against the Linux ioctl encoding, and
// every wrapper against the request it must issue.
#include <gtest/gtest.h>

#include <asm/ioctl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/qv_emul_fixture.h"
#include "qv_ioctl.h"

namespace {

// Pins the library's kernel interface from two sides. The first test rebuilds each request code in
// a table from direction, type, number and size with the Linux macros and compares the size with
// the library's record. The remaining tests run the wrappers against an emulated kernel that logs
// requests and can fail a chosen one: each wrapper must issue its own code, and the call list is
// checked against the same table so that no code goes uncovered. Error returns, the retrying lock
// and the two-pass output query follow. The tests share the emulator's request log and fault list,
// so these are cleared before counting.
const unsigned kNone = _IOC_NONE;
// Directions are seen from user space: write means the caller passes data in, and read means the
// kernel passes data back.
const unsigned kW = _IOC_WRITE;
const unsigned kR = _IOC_READ;
const unsigned kRW = _IOC_READ | _IOC_WRITE;

// One expected request. The fields after the code are stated independently of the library's
// constant, so a wrong constant cannot confirm itself.
struct CodeCase {
    const char* name;
    uint32_t code;
    // Part of a code's identity, not just a hint: CreateCtx and BufferSetWriteFence share type,
    // number 0x03 and size 4, and differ in direction alone.
    unsigned dir;
    unsigned type;
    // Not unique within a type. Number 0x00 with type 's' serves GetBusid, FenceFDWait and
    // BufferGetReadFence, which are told apart by their sizes 16, 24 and 4.
    unsigned nr;
    unsigned size;        // the record's size
    size_t recordSize;    // sizeof the library's record (0: no record)
};

// Fills in the type 's' that all rows but DrmVersion share; that row uses 'd' and is written out
// in full. The macro is dropped right after the table.
#define S(name, code, dir, nr, size, record) {name, code, dir, 's', nr, size, record}

// To add a request, add its row here and a call in EveryWrapperIssuesItsRequest, which fails for a
// code that no call reaches. The numbers have gaps, for example after 0x1C and 0x3D, so a row's
// position says nothing about its number. In the generic Linux layout GetBusid comes to
// 0xC0107300: direction 3 in the top two bits, size 0x10, type 0x73 and number 0x00.
const CodeCase kCodes[] = {
    S("GetBusid", QV_IOCTL_GET_BUSID, kRW, 0x00, 16, sizeof(qv_busid_t)),
    S("GetDisplayInfo", QV_IOCTL_GET_DISPLAY_INFO, kRW, 0x01, 36, sizeof(qv_display_info_t)),
    S("GetIGAInfo", QV_IOCTL_GET_IGA_INFO, kRW, 0x02, 36, sizeof(qv_iga_info_t)),
    S("CreateCtx", QV_IOCTL_CREATE_CTX, kRW, 0x03, 4, sizeof(uint32_t)),
    S("DestroyCtx", QV_IOCTL_DESTROY_CTX, kRW, 0x04, 4, sizeof(uint32_t)),
    S("Lock", QV_IOCTL_LOCK, kRW, 0x05, 4, sizeof(uint32_t)),
    S("Unlock", QV_IOCTL_UNLOCK, kRW, 0x06, 4, sizeof(uint32_t)),
    S("ClipNotify", QV_IOCTL_CLIP_NOTIFY, kRW, 0x07, 64, sizeof(qv_clip_notify_t)),
    S("AddDrawable", QV_IOCTL_ADD_DRAWABLE, kRW, 0x08, 288, sizeof(qv_drawable_reg_t)),
    S("RmDrawable", QV_IOCTL_RM_DRAWABLE, kRW, 0x09, 4, sizeof(uint32_t)),
    S("GetDrawableSize", QV_IOCTL_GET_DRAWABLE_SIZE, kRW, 0x0A, 32, sizeof(qv_drawable_size_t)),
    S("QueryDisplayCaps", QV_IOCTL_QUERY_DISPLAY_CAPS, kRW, 0x0B, 20, sizeof(qv_display_caps_t)),
    S("QueryOutputCaps", QV_IOCTL_QUERY_OUTPUT_CAPS, kRW, 0x0C, 112, sizeof(qv_output_caps_t)),
    S("ModeSet", QV_IOCTL_MODE_SET, kRW, 0x0D, 172, sizeof(qv_mode_set_t)),
    S("CursorSet", QV_IOCTL_CURSOR_SET, kRW, 0x0E, 48, sizeof(qv_cursor_set_t)),
    S("GammaSet", QV_IOCTL_GAMMA_SET, kRW, 0x0F, 16, sizeof(qv_gamma_set_t)),
    S("DpmsSet", QV_IOCTL_DPMS_SET, kRW, 0x10, 8, sizeof(qv_dpms_set_t)),
    S("GetModeTiming", QV_IOCTL_GET_MODE_TIMING, kRW, 0x11, 60, sizeof(qv_mode_timing_t)),
    S("LeaveVT", QV_IOCTL_LEAVE_VT, kNone, 0x12, 0, 0),
    S("EnterVT", QV_IOCTL_ENTER_VT, kNone, 0x13, 0, 0),
    S("CheckDeviceCombination", QV_IOCTL_CHECK_DEVICE_COMBINATION, kRW, 0x14, 8,
      sizeof(qv_device_combination_t)),
    S("Init2D", QV_IOCTL_INIT_2D, kW, 0x15, 20, sizeof(qv_init_2d_t)),
    S("AcquireAperture", QV_IOCTL_ACQUIRE_APERTURE, kW, 0x16, 8, sizeof(qv_acquire_aperture_t)),
    S("ReleaseAperture", QV_IOCTL_RELEASE_APERTURE, kW, 0x17, 12, sizeof(qv_release_aperture_t)),
    S("WaitChipIdle", QV_IOCTL_WAIT_CHIP_IDLE, kNone, 0x18, 0, 0),
    // The one exception: the escape code's size field reads 8, the header
    // it carries is 24 bytes.
    S("EscapeCall", QV_IOCTL_ESCAPE, kW, 0x19, 8, sizeof(qv_escape_header_t)),
    S("Flush2DDraw", QV_IOCTL_FLUSH_2D_DRAW, kW, 0x1A, 8, sizeof(qv_flush_2d_t)),
    S("Init2DScreen", QV_IOCTL_INIT_2D_SCREEN, kW, 0x1B, 88, sizeof(qv_init_2d_screen_t)),
    S("DeInit2DScreen", QV_IOCTL_DEINIT_2D_SCREEN, kW, 0x1C, 88, sizeof(qv_init_2d_screen_t)),
    S("CreateAllocation", QV_IOCTL_CREATE_ALLOCATION, kRW, 0x1F, 104,
      sizeof(qv_create_allocation_t)),
    S("DestroyAllocation", QV_IOCTL_DESTROY_ALLOCATION, kW, 0x20, 4, sizeof(uint32_t)),
    S("LockAllocation", QV_IOCTL_LOCK_ALLOCATION, kRW, 0x21, 24, sizeof(qv_lock_allocation_t)),
    S("UnlockAllocation", QV_IOCTL_UNLOCK_ALLOCATION, kW, 0x22, 8,
      sizeof(qv_unlock_allocation_t)),
    S("OpenAllocation", QV_IOCTL_OPEN_ALLOCATION, kRW, 0x23, 84, sizeof(qv_open_allocation_t)),
    S("WaitAllocationIdle", QV_IOCTL_WAIT_ALLOCATION_IDLE, kW, 0x24, 8,
      sizeof(qv_wait_allocation_idle_t)),
    S("GetVideoCaps", QV_IOCTL_GET_VIDEO_CAPS, kRW, 0x25, 1, sizeof(uint8_t)),
    S("GetAddressConfig", QV_IOCTL_GET_ADDRESS_CONFIG, kRW, 0x26, 8, sizeof(qv_address_config_t)),
    S("BufferQueryInfo", QV_IOCTL_QUERY_INFO, kRW, 0x27, 24, sizeof(qv_query_info_t)),
    S("WaitFunc", QV_IOCTL_WAIT_FUNC, kRW, 0x28, 32, sizeof(qv_wait_func_t)),
    S("Flip", QV_IOCTL_FLIP, kW, 0x29, 64, sizeof(qv_flip_t)),
    S("SetCec", QV_IOCTL_SET_CEC, kRW, 0x2A, 40, sizeof(qv_cec_t)),
    S("Present", QV_IOCTL_PRESENT, kRW, 0x2B, 56, sizeof(qv_present_t)),
    S("GetDrawableSurface", QV_IOCTL_GET_DRAWABLE_SURFACE, kRW, 0x2C, 16,
      sizeof(qv_drawable_surface_t)),
    S("GetVsyncInfo", QV_IOCTL_GET_VSYNC_INFO, kRW, 0x2D, 32, sizeof(qv_vsync_info_t)),
    S("CreateDevice", QV_IOCTL_CREATE_DEVICE, kRW, 0x2E, 4, sizeof(uint32_t)),
    S("DestroyDevice", QV_IOCTL_DESTROY_DEVICE, kRW, 0x2F, 4, sizeof(uint32_t)),
    S("BeginPerfEvent", QV_IOCTL_BEGIN_PERF_EVENT, kW, 0x30, 260, sizeof(qv_begin_perf_event_t)),
    S("EndPerfEvent", QV_IOCTL_END_PERF_EVENT, kW, 0x31, 4, sizeof(uint32_t)),
    S("GetPerfEvent", QV_IOCTL_GET_PERF_EVENT, kRW, 0x32, 56, sizeof(qv_get_perf_event_t)),
    S("SendPerfEvent", QV_IOCTL_SEND_PERF_EVENT, kW, 0x33, 552, sizeof(qv_perf_event_t)),
    S("GetPerfStatus", QV_IOCTL_GET_PERF_STATUS, kRW, 0x34, 8, sizeof(qv_perf_status_t)),
    S("BeginMiuDumpPerfEvent", QV_IOCTL_BEGIN_MIU_DUMP_PERF_EVENT, kRW, 0x35, 4, sizeof(uint32_t)),
    S("EndMiuDumpPerfEvent", QV_IOCTL_END_MIU_DUMP_PERF_EVENT, kRW, 0x36, 4, sizeof(uint32_t)),
    S("SetMiuRegListPerfEvent", QV_IOCTL_SET_MIU_REG_LIST_PERF_EVENT, kRW, 0x37, 16,
      sizeof(qv_miu_reg_list_t)),
    S("GetMiuDumpPerfEvent", QV_IOCTL_GET_MIU_DUMP_PERF_EVENT, kRW, 0x38, 40,
      sizeof(qv_miu_dump_t)),
    S("DirectGetMiuDumpPerfEvent", QV_IOCTL_DIRECT_GET_MIU_DUMP_PERF_EVENT, kRW, 0x39, 24,
      sizeof(qv_direct_miu_dump_t)),
    S("CreateContext", QV_IOCTL_CREATE_CONTEXT, kRW, 0x3A, 80, sizeof(qv_create_context_t)),
    S("DestroyContext", QV_IOCTL_DESTROY_CONTEXT, kRW, 0x3B, 8, sizeof(qv_destroy_context_t)),
    S("WaitContextIdle", QV_IOCTL_WAIT_CONTEXT_IDLE, kRW, 0x3C, 4, sizeof(uint32_t)),
    S("Render", QV_IOCTL_RENDER, kRW, 0x3D, 72, sizeof(qv_render_t)),
    S("CreateFenceSyncObject", QV_IOCTL_CREATE_FENCE_SYNC_OBJECT, kRW, 0x41, 24,
      sizeof(qv_fence_sync_object_t)),
    S("DestroyFenceSyncObject", QV_IOCTL_DESTROY_FENCE_SYNC_OBJECT, kRW, 0x42, 8,
      sizeof(qv_destroy_fence_sync_object_t)),
    S("WaitFenceSyncObject", QV_IOCTL_WAIT_FENCE_SYNC_OBJECT, kRW, 0x43, 40,
      sizeof(qv_wait_fence_sync_object_t)),
    S("FenceValue", QV_IOCTL_FENCE_VALUE, kRW, 0x44, 40, sizeof(qv_fence_value_t)),
    S("CreateFenceFD", QV_IOCTL_CREATE_FENCE_FD, kRW, 0x45, 32, sizeof(qv_fence_fd_create_t)),
    S("FlipLimit", QV_IOCTL_FLIP_LIMIT, kRW, 0x46, 28, sizeof(qv_flip_limit_t)),
    S("IpcOperation", QV_IOCTL_IPC_OPERATION, kRW, 0x47, 40, sizeof(qv_ipc_operation_t)),
    S("CreateStream", QV_IOCTL_CREATE_STREAM, kRW, 0x48, 20, sizeof(qv_create_stream_t)),
    S("DestroyStream", QV_IOCTL_DESTROY_STREAM, kW, 0x49, 8, sizeof(qv_destroy_stream_t)),
    S("DisplayFrame", QV_IOCTL_DISPLAY_FRAME, kRW, 0x4A, 428, sizeof(qv_display_frame_t)),
    S("SetInteractive", QV_IOCTL_SET_INTERACTIVE, kRW, 0x4B, 4, sizeof(uint32_t)),
    S("SendDsiCmd", QV_IOCTL_SEND_DSI_CMD, kRW, 0x4C, 56, sizeof(qv_dsi_cmd_t)),
    S("MhlCbusSendCmd", QV_IOCTL_MHL_CBUS_SEND_CMD, kRW, 0x4D, 268, sizeof(qv_mhl_cbus_cmd_t)),
    S("CreateDIContext", QV_IOCTL_CREATE_DI_CONTEXT, kRW, 0x4E, 16, sizeof(qv_di_context_t)),
    S("DestroyDIContext", QV_IOCTL_DESTROY_DI_CONTEXT, kRW, 0x4F, 8,
      sizeof(qv_di_context_release_t)),
    S("RegisterMhlCallback", QV_IOCTL_REGISTER_MHL_CALLBACK, kNone, 0x50, 0, 0),
    S("SetPowerPerfMode", QV_IOCTL_SET_POWER_PERF_MODE, kRW, 0x51, 12,
      sizeof(qv_power_perf_mode_t)),
    S("GetDeviceComb", QV_IOCTL_GET_DEVICE_COMB, kRW, 0x52, 16, sizeof(qv_device_comb_t)),
    S("GetHpdInfo", QV_IOCTL_GET_HPD_INFO, kRW, 0x53, 8, sizeof(qv_hpd_info_t)),
    S("GfxStm", QV_IOCTL_GFX_STM, kRW, 0x54, 8, 2 * sizeof(uint32_t)),
    S("GetHDMIAudioFormat", QV_IOCTL_GET_HDMI_AUDIO_FORMAT, kR, 0x55, 260,
      sizeof(qv_hdmi_audio_format_t)),
    S("WaitEvent", QV_IOCTL_WAIT_EVENT, kW, 0x56, 32, sizeof(qv_wait_event_t)),
    S("HandleToFd", QV_IOCTL_HANDLE_TO_FD, kW, 0x57, 12, sizeof(qv_handle_fd_t)),
    S("FdToHandle", QV_IOCTL_FD_TO_HANDLE, kW, 0x58, 12, sizeof(qv_handle_fd_t)),
    S("GetUstMsc", QV_IOCTL_GET_UST_MSC, kRW, 0x59, 24, sizeof(qv_ust_msc_t)),
    S("GetAllocationState", QV_IOCTL_GET_ALLOCATION_STATE, kRW, 0x5A, 12,
      sizeof(qv_allocation_state_t)),
    S("VideoDamage", QV_IOCTL_VIDEO_DAMAGE, kW, 0x5B, 16, sizeof(qv_video_damage_t)),
    S("IgaVirtualInfo", QV_IOCTL_IGA_VIRTUAL_INFO, kW, 0x5C, 24, sizeof(qv_iga_virtual_info_t)),
    S("AccessAux", QV_IOCTL_ACCESS_AUX, kRW, 0x5D, 32, sizeof(qv_access_aux_t)),
    S("FenceFDWait", QV_IOCTL_FENCE_FD_WAIT, kRW, 0x00, 24, sizeof(qv_fence_fd_wait_t)),
    S("FenceFDMerge", QV_IOCTL_FENCE_FD_MERGE, kRW, 0x01, 40, sizeof(qv_fence_fd_merge_t)),
    S("BufferGetReadFence", QV_IOCTL_BUFFER_GET_READ_FENCE, kRW, 0x00, 4,
      sizeof(qv_buffer_fence_t)),
    S("BufferGetWriteFence", QV_IOCTL_BUFFER_GET_WRITE_FENCE, kRW, 0x01, 4,
      sizeof(qv_buffer_fence_t)),
    S("BufferSetReadFence", QV_IOCTL_BUFFER_SET_READ_FENCE, kR, 0x02, 4,
      sizeof(qv_buffer_fence_t)),
    S("BufferSetWriteFence", QV_IOCTL_BUFFER_SET_WRITE_FENCE, kR, 0x03, 4,
      sizeof(qv_buffer_fence_t)),
    S("BufferGetPrivateData", QV_IOCTL_BUFFER_GET_PRIVATE_DATA, kRW, 0x04, 24,
      sizeof(qv_buffer_private_data_t)),
    S("BufferSetPrivateData", QV_IOCTL_BUFFER_SET_PRIVATE_DATA, kRW, 0x05, 24,
      sizeof(qv_buffer_private_data_t)),
    {"DrmVersion", QV_IOCTL_DRM_VERSION, kRW, 'd', 0x00, 64, sizeof(qv_drm_version_t)},
};
#undef S

// Checks constants and record sizes alone; no request is issued and no emulator is needed.
TEST(QvIoctlCodes, FollowTheLinuxEncoding)
{
    for (const CodeCase& c : kCodes) {
        // The cast brings the macro's result to the 32 bits in which the library keeps its codes.
        EXPECT_EQ(c.code, (uint32_t)_IOC(c.dir, c.type, c.nr, c.size)) << c.name;
        // Taking the code apart again guards the table itself: _IOC only shifts and combines its
        // parts, so a number too large for its field would spill into the next one and could still
        // yield a matching code.
        EXPECT_EQ(c.dir, _IOC_DIR(c.code)) << c.name;
        EXPECT_EQ(c.nr, _IOC_NR(c.code)) << c.name;
        // The escape request is held to its two literal sizes, 8 in the code and 24 for the
        // header, so that a change to either is noticed although they disagree.
        if (c.code == QV_IOCTL_ESCAPE) {
            EXPECT_EQ(8u, _IOC_SIZE(c.code));
            EXPECT_EQ(24u, c.recordSize);
        } else {
            // The size is part of the code, so a field added to a record, or padding that changes
            // its length, shows up here as a mismatch. Requests without a record have 0 on both
            // sides.
            EXPECT_EQ(c.size, c.recordSize) << c.name;
        }
    }
}

// Every wrapper issues its own request with the record it was given.
class QvIoctlWrappers : public qvtest::EmulatedKernelTest {};

// Each entry pairs a wrapper call with the code it must produce. The loop runs the calls one at a
// time against an emptied log and looks at the single request found there.
TEST_F(QvIoctlWrappers, EveryWrapperIssuesItsRequest)
{
    // All calls go to minor 0, which is why each logged request must name card 0.
    int fd = qvOpenMinor(0);
    ASSERT_GE(fd, 0);
    // One buffer stands in for each record type in turn. The largest record in the table has 552
    // bytes, so 1024 is enough, and the alignment suits records with 64-bit fields.
    alignas(8) uint8_t record[1024];
    // Shared by the calls that take a plain number or a pointer to one. Unlike the record it is
    // not reset between calls, so what a create call stores is what the matching destroy call
    // passes on.
    uint32_t value = 0;
    // Wrappers whose records have no typed form in a generic call are called
    // through the typed pointer to a zeroed scratch record.
#define R(type) reinterpret_cast<type*>(record)
    // A code may occur more than once: three wrappers issue QV_IOCTL_QUERY_INFO, and each has its
    // own entry.
    struct Call {
        uint32_t code;
        // The lambdas capture by reference, so they see the descriptor, value and record as they
        // are when the loop calls them, not as they were when the array was built.
        std::function<int()> call;
    } calls[] = {
        {QV_IOCTL_GET_DISPLAY_INFO, [&] { return qvGetDisplayInfo(fd, R(qv_display_info_t)); }},
        {QV_IOCTL_GET_IGA_INFO, [&] { return qvGetIGAInfo(fd, R(qv_iga_info_t)); }},
        {QV_IOCTL_CREATE_CTX, [&] { return qvCreateCtx(fd, &value); }},
        {QV_IOCTL_DESTROY_CTX, [&] { return qvDestroyCtx(fd, value); }},
        {QV_IOCTL_LOCK, [&] { return qvLock(fd, 1); }},
        {QV_IOCTL_UNLOCK, [&] { return qvUnlock(fd, 1); }},
        {QV_IOCTL_CLIP_NOTIFY, [&] { return qvClipNotify(fd, R(qv_clip_notify_t)); }},
        {QV_IOCTL_ADD_DRAWABLE, [&] { return qvAddDrawable(fd, R(qv_drawable_reg_t)); }},
        {QV_IOCTL_RM_DRAWABLE, [&] { return qvRmDrawable(fd, 7); }},
        {QV_IOCTL_GET_DRAWABLE_SIZE, [&] { return qvGetDrawableSize(fd, R(qv_drawable_size_t)); }},
        {QV_IOCTL_QUERY_DISPLAY_CAPS, [&] { return qvQueryDisplayCaps(fd, R(qv_display_caps_t)); }},
        {QV_IOCTL_QUERY_OUTPUT_CAPS, [&] { return qvQueryOutputCaps(fd, R(qv_output_caps_t)); }},
        {QV_IOCTL_MODE_SET, [&] { return qvModeSet(fd, R(qv_mode_set_t)); }},
        {QV_IOCTL_CURSOR_SET, [&] { return qvCursorSet(fd, R(qv_cursor_set_t)); }},
        {QV_IOCTL_GAMMA_SET, [&] { return qvGammaSet(fd, R(qv_gamma_set_t)); }},
        {QV_IOCTL_DPMS_SET, [&] { return qvDpmsSet(fd, R(qv_dpms_set_t)); }},
        {QV_IOCTL_GET_MODE_TIMING, [&] { return qvGetModeTiming(fd, R(qv_mode_timing_t)); }},
        {QV_IOCTL_LEAVE_VT, [&] { return qvLeaveVT(fd, nullptr); }},
        {QV_IOCTL_ENTER_VT, [&] { return qvEnterVT(fd, nullptr); }},
        {QV_IOCTL_CHECK_DEVICE_COMBINATION,
         [&] { return qvCheckDeviceCombination(fd, R(qv_device_combination_t)); }},
        {QV_IOCTL_INIT_2D, [&] { return qvInit2D(fd, R(qv_init_2d_t)); }},
        {QV_IOCTL_ACQUIRE_APERTURE, [&] { return qvAcquireAperture(fd, R(qv_acquire_aperture_t)); }},
        {QV_IOCTL_RELEASE_APERTURE, [&] { return qvReleaseAperture(fd, R(qv_release_aperture_t)); }},
        {QV_IOCTL_WAIT_CHIP_IDLE, [&] { return qvWaitChipIdle(fd, nullptr); }},
        {QV_IOCTL_ESCAPE, [&] { return qvEscapeCall(fd, R(qv_escape_header_t)); }},
        {QV_IOCTL_FLUSH_2D_DRAW, [&] { return qvFlush2DDraw(fd, R(qv_flush_2d_t)); }},
        {QV_IOCTL_INIT_2D_SCREEN, [&] { return qvInit2DScreen(fd, R(qv_init_2d_screen_t)); }},
        {QV_IOCTL_DEINIT_2D_SCREEN, [&] { return qvDeInit2DScreen(fd, R(qv_init_2d_screen_t)); }},
        {QV_IOCTL_CREATE_ALLOCATION,
         [&] { return qvCreateAllocation(fd, R(qv_create_allocation_t)); }},
        {QV_IOCTL_DESTROY_ALLOCATION, [&] { return qvDestroyAllocation(fd, 9); }},
        {QV_IOCTL_LOCK_ALLOCATION, [&] { return qvLockAllocation(fd, R(qv_lock_allocation_t)); }},
        {QV_IOCTL_UNLOCK_ALLOCATION,
         [&] { return qvUnlockAllocation(fd, R(qv_unlock_allocation_t)); }},
        {QV_IOCTL_OPEN_ALLOCATION, [&] { return qvOpenAllocation(fd, R(qv_open_allocation_t)); }},
        {QV_IOCTL_WAIT_ALLOCATION_IDLE,
         [&] { return qvWaitAllocationIdle(fd, R(qv_wait_allocation_idle_t)); }},
        {QV_IOCTL_GET_VIDEO_CAPS, [&] { return qvGetVideoCaps(fd, record); }},
        {QV_IOCTL_GET_ADDRESS_CONFIG, [&] { return qvGetAddressConfig(fd, R(qv_address_config_t)); }},
        {QV_IOCTL_QUERY_INFO, [&] { return qvBufferQueryInfo(fd, R(qv_query_info_t)); }},
        {QV_IOCTL_QUERY_INFO, [&] { return qvQueryInfo(fd, R(qv_query_info_t)); }},
        {QV_IOCTL_QUERY_INFO, [&] { return qvConfigChip(fd, R(qv_query_info_t)); }},
        {QV_IOCTL_WAIT_FUNC, [&] { return qvWaitFunc(fd, R(qv_wait_func_t)); }},
        {QV_IOCTL_FLIP, [&] { return qvFlip(fd, R(qv_flip_t)); }},
        {QV_IOCTL_SET_CEC, [&] { return qvSetCec(fd, R(qv_cec_t)); }},
        {QV_IOCTL_PRESENT, [&] { return qvPresent(fd, R(qv_present_t)); }},
        {QV_IOCTL_GET_DRAWABLE_SURFACE,
         [&] { return qvGetDrawableSurface(fd, R(qv_drawable_surface_t)); }},
        {QV_IOCTL_GET_VSYNC_INFO, [&] { return qvGetVsyncInfo(fd, R(qv_vsync_info_t)); }},
        {QV_IOCTL_CREATE_DEVICE, [&] { return qvCreateDevice(fd, &value); }},
        {QV_IOCTL_DESTROY_DEVICE, [&] { return qvDestroyDevice(fd, value); }},
        {QV_IOCTL_BEGIN_PERF_EVENT, [&] { return qvBeginPerfEvent(fd, R(qv_begin_perf_event_t)); }},
        {QV_IOCTL_END_PERF_EVENT, [&] { return qvEndPerfEvent(fd, 0); }},
        {QV_IOCTL_GET_PERF_EVENT, [&] { return qvGetPerfEvent(fd, R(qv_get_perf_event_t)); }},
        {QV_IOCTL_SEND_PERF_EVENT, [&] { return qvSendPerfEvent(fd, R(qv_perf_event_t)); }},
        {QV_IOCTL_GET_PERF_STATUS, [&] { return qvGetPerfStatus(fd, R(qv_perf_status_t)); }},
        {QV_IOCTL_BEGIN_MIU_DUMP_PERF_EVENT, [&] { return qvBeginMiuDumpPerfEvent(fd, &value); }},
        {QV_IOCTL_END_MIU_DUMP_PERF_EVENT, [&] { return qvEndMiuDumpPerfEvent(fd, &value); }},
        {QV_IOCTL_SET_MIU_REG_LIST_PERF_EVENT,
         [&] { return qvSetMiuRegListPerfEvent(fd, R(qv_miu_reg_list_t)); }},
        {QV_IOCTL_GET_MIU_DUMP_PERF_EVENT,
         [&] { return qvGetMiuDumpPerfEvent(fd, R(qv_miu_dump_t)); }},
        {QV_IOCTL_DIRECT_GET_MIU_DUMP_PERF_EVENT,
         [&] { return qvDirectGetMiuDumpPerfEvent(fd, R(qv_direct_miu_dump_t)); }},
        {QV_IOCTL_CREATE_CONTEXT, [&] { return qvCreateContext(fd, R(qv_create_context_t)); }},
        {QV_IOCTL_DESTROY_CONTEXT, [&] { return qvDestroyContext(fd, R(qv_destroy_context_t)); }},
        {QV_IOCTL_WAIT_CONTEXT_IDLE, [&] { return qvWaitContextIdle(fd, 3); }},
        {QV_IOCTL_RENDER, [&] { return qvRender(fd, R(qv_render_t)); }},
        {QV_IOCTL_CREATE_FENCE_SYNC_OBJECT,
         [&] { return qvCreateFenceSyncObject(fd, R(qv_fence_sync_object_t)); }},
        {QV_IOCTL_DESTROY_FENCE_SYNC_OBJECT,
         [&] { return qvDestroyFenceSyncObject(fd, R(qv_destroy_fence_sync_object_t)); }},
        {QV_IOCTL_WAIT_FENCE_SYNC_OBJECT,
         [&] { return qvWaitFenceSyncObject(fd, R(qv_wait_fence_sync_object_t)); }},
        {QV_IOCTL_FENCE_VALUE, [&] { return qvFenceValue(fd, R(qv_fence_value_t)); }},
        {QV_IOCTL_CREATE_FENCE_FD, [&] { return qvCreateFenceFD(fd, R(qv_fence_fd_create_t)); }},
        {QV_IOCTL_FLIP_LIMIT, [&] { return qvFlipLimit(fd, R(qv_flip_limit_t)); }},
        {QV_IOCTL_IPC_OPERATION, [&] { return qvIpcOperation(fd, R(qv_ipc_operation_t)); }},
        {QV_IOCTL_CREATE_STREAM, [&] { return qvCreateStream(fd, R(qv_create_stream_t)); }},
        {QV_IOCTL_DESTROY_STREAM, [&] { return qvDestroyStream(fd, R(qv_destroy_stream_t)); }},
        {QV_IOCTL_DISPLAY_FRAME, [&] { return qvDisplayFrame(fd, R(qv_display_frame_t)); }},
        {QV_IOCTL_SET_INTERACTIVE, [&] { return qvSetInteractive(fd, 1); }},
        {QV_IOCTL_SEND_DSI_CMD, [&] { return qvSendDsiCmd(fd, R(qv_dsi_cmd_t)); }},
        {QV_IOCTL_MHL_CBUS_SEND_CMD, [&] { return qvMhlCbusSendCmd(fd, R(qv_mhl_cbus_cmd_t)); }},
        {QV_IOCTL_CREATE_DI_CONTEXT, [&] { return qvCreateDIContext(fd, R(qv_di_context_t)); }},
        {QV_IOCTL_DESTROY_DI_CONTEXT,
         [&] { return qvDestroyDIContext(fd, R(qv_di_context_release_t)); }},
        {QV_IOCTL_REGISTER_MHL_CALLBACK, [&] { return qvRegisterMhlCallback(fd, nullptr); }},
        {QV_IOCTL_SET_POWER_PERF_MODE,
         [&] { return qvSetPowerPerfMode(fd, R(qv_power_perf_mode_t)); }},
        {QV_IOCTL_GET_DEVICE_COMB, [&] { return qvGetDeviceComb(fd, R(qv_device_comb_t)); }},
        {QV_IOCTL_GET_HPD_INFO, [&] { return qvGetHpdInfo(fd, R(qv_hpd_info_t)); }},
        {QV_IOCTL_GFX_STM, [&] { return qvGfxStm(fd, 5); }},
        {QV_IOCTL_GET_HDMI_AUDIO_FORMAT,
         [&] { return qvGetHDMIAudioFormat(fd, R(qv_hdmi_audio_format_t)); }},
        {QV_IOCTL_WAIT_EVENT, [&] { return qvWaitEvent(fd, R(qv_wait_event_t)); }},
        {QV_IOCTL_HANDLE_TO_FD, [&] { return qvHandleToFd(fd, R(qv_handle_fd_t)); }},
        {QV_IOCTL_FD_TO_HANDLE, [&] { return qvFdToHandle(fd, R(qv_handle_fd_t)); }},
        {QV_IOCTL_GET_UST_MSC, [&] { return qvGetUstMsc(fd, R(qv_ust_msc_t)); }},
        {QV_IOCTL_GET_ALLOCATION_STATE,
         [&] { return qvGetAllocationState(fd, R(qv_allocation_state_t)); }},
        {QV_IOCTL_VIDEO_DAMAGE, [&] { return qvVideoDamage(fd, R(qv_video_damage_t)); }},
        {QV_IOCTL_IGA_VIRTUAL_INFO, [&] { return qvIgaVirtualInfo(fd, R(qv_iga_virtual_info_t)); }},
        {QV_IOCTL_ACCESS_AUX, [&] { return qvAccessAux(fd, R(qv_access_aux_t)); }},
        {QV_IOCTL_FENCE_FD_WAIT, [&] { return qvFenceFDWait(fd, R(qv_fence_fd_wait_t)); }},
        {QV_IOCTL_FENCE_FD_MERGE, [&] { return qvFenceFDMerge(fd, R(qv_fence_fd_merge_t)); }},
        {QV_IOCTL_BUFFER_GET_READ_FENCE, [&] { return qvBufferGetReadFence(fd, R(int32_t)); }},
        {QV_IOCTL_BUFFER_GET_WRITE_FENCE, [&] { return qvBufferGetWriteFence(fd, R(int32_t)); }},
        {QV_IOCTL_BUFFER_SET_READ_FENCE, [&] { return qvBufferSetReadFence(fd, R(int32_t)); }},
        {QV_IOCTL_BUFFER_SET_WRITE_FENCE, [&] { return qvBufferSetWriteFence(fd, R(int32_t)); }},
        {QV_IOCTL_BUFFER_GET_PRIVATE_DATA,
         [&] { return qvBufferGetPrivateData(fd, R(qv_buffer_private_data_t)); }},
        {QV_IOCTL_BUFFER_SET_PRIVATE_DATA,
         [&] { return qvBufferSetPrivateData(fd, R(qv_buffer_private_data_t)); }},
        {QV_IOCTL_DRM_VERSION, [&] { return qvDrmVersion(fd, R(qv_drm_version_t)); }},
    };
#undef R
    // Collects the codes whose calls have run, for the comparison with kCodes at the end.
    std::vector<uint32_t> covered;
    for (const Call& c : calls) {
        // Zeroing keeps one call's data out of the next. It also matters for the count below: a
        // zero modeCount1 makes qvQueryOutputCaps stop after one request instead of sending a
        // second.
        memset(record, 0, sizeof record);
        // Emptied before the call, so the log holds what this wrapper sent and nothing earlier.
        qvemu::ClearRecords();
        int rc = c.call();
        std::vector<qvemu::Request> requests = qvemu::Requests();
        // Fatal on purpose of the next lines: they read the first entry, which must exist. It also
        // catches a wrapper that retries or sends an extra request on success.
        ASSERT_EQ(1u, requests.size()) << std::hex << c.code;
        EXPECT_EQ(c.code, (uint32_t)requests[0].code) << std::hex << c.code;
        EXPECT_EQ(0, requests[0].card);
        // These two wrappers are exempt from the comparison of results; what the unlock wrapper
        // returns is checked in FailedRequestsReturnTheNegatedErrno.
        if (c.code != QV_IOCTL_UNLOCK && c.code != QV_IOCTL_FENCE_FD_MERGE) {
            EXPECT_EQ(requests[0].result, rc) << std::hex << c.code;
        }
        covered.push_back(c.code);
    }
    // The calls above reach every request of the table except the bus-id
    // request, which qvGetBusid issues (twice).
    qvemu::ClearRecords();
    char* busId = qvGetBusid(fd);
    ASSERT_NE(nullptr, busId);
    qvFreeBusid(busId);
    std::vector<qvemu::Request> requests = qvemu::Requests();
    // The first request comes before the text buffer is filled and the second fills it, so one
    // call makes two log entries. That breaks the loop's rule of one request per call and keeps
    // this wrapper out of the array.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(QV_IOCTL_GET_BUSID, (uint32_t)requests[0].code);
    covered.push_back(QV_IOCTL_GET_BUSID);
    // Closes the circle between the two lists: a row in kCodes without a call above fails here
    // under its name.
    for (const CodeCase& c : kCodes)
        EXPECT_NE(covered.end(), std::find(covered.begin(), covered.end(), c.code)) << c.name;
    // qvSetPS has no row in the table, so its zero answer is all that is checked.
    EXPECT_EQ(0, qvSetPS(fd, record));
    qvClose(fd);
}

TEST_F(QvIoctlWrappers, FailedRequestsReturnTheNegatedErrno)
{
    int fd = qvOpenMinor(0);
    ASSERT_GE(fd, 0);
    uint8_t caps = 0;
    // The second argument picks which request fails, counted from 1. The first call below
    // therefore gets the error and the one after it goes through again.
    qvemu::FailIoctl(QV_IOCTL_GET_VIDEO_CAPS, 1, EPERM);
    // The wrapper turns the -1 and errno of a failed request into one negative number, so callers
    // need not read errno.
    EXPECT_EQ(-EPERM, qvGetVideoCaps(fd, &caps));
    EXPECT_EQ(0, qvGetVideoCaps(fd, &caps));

    qvemu::FailIoctl(QV_IOCTL_DESTROY_DEVICE, 1, ENODEV);
    EXPECT_EQ(-ENODEV, qvDestroyDevice(fd, 1));

    // The unlock wrapper answers the request's own result.
    qvemu::FailIoctl(QV_IOCTL_UNLOCK, 1, EINVAL);
    // A plain -1, not -EINVAL: a caller that compares with negated error codes will not recognise
    // a failed unlock.
    EXPECT_EQ(-1, qvUnlock(fd, 1));

    // The lock wrapper waits while the kernel driver is busy, and gives up
    // on errors that cannot clear.
    qvemu::FailIoctl(QV_IOCTL_LOCK, 1, EBUSY);
    // Together with the fault before it, this makes the first two lock requests fail with the two
    // errors the wrapper waits out.
    qvemu::FailIoctl(QV_IOCTL_LOCK, 2, EAGAIN);
    qvemu::ClearRecords();
    EXPECT_EQ(0, qvLock(fd, 1));
    // One request ended with EBUSY, one with EAGAIN and the third succeeded, all within a single
    // qvLock call.
    EXPECT_EQ(3u, qvemu::Requests().size());
    // Removes the two busy faults, so that the one set next is the only one in force.
    qvemu::ClearFaults();
    qvemu::FailIoctl(QV_IOCTL_LOCK, 1, EBADF);
    // A bad descriptor stays bad however long one waits, so retrying on this error would never
    // end.
    EXPECT_EQ(-EBADF, qvLock(fd, 1));
    qvClose(fd);

    // The wrapper passes even a negative descriptor on and reports EBADF, unlike qvMap, which
    // answers -EINVAL for -1.
    EXPECT_EQ(-EBADF, qvGetVideoCaps(-1, &caps));
}

// qvQueryOutputCaps works in two passes: one request to learn the counts, then buffers of that
// size and a second request to fill them. modeCount1 decides whether the second pass happens.
// Since the emulator does not change the record, the counts set before each call act as the
// kernel's first answer.
TEST_F(QvIoctlWrappers, OutputCapsSendsOneRequestForAnEmptyFirstList)
{
    int fd = qvOpenMinor(0);
    ASSERT_GE(fd, 0);
    // The emulated driver leaves the record as it is, so what the record
    // holds is what the "kernel" answered.
    qv_output_caps_t caps;
    memset(&caps, 0, sizeof caps);
    // The second list and the data block are announced while modeCount1 stays 0, which shows that
    // they alone do not start a second pass.
    caps.modeCount2 = 3;
    caps.dataSize = 10;
    qvemu::ClearRecords();
    EXPECT_EQ(0, qvQueryOutputCaps(fd, &caps));
    EXPECT_EQ(1u, qvemu::Requests().size());
    // With no second pass nothing is allocated, so the caller has nothing to free.
    EXPECT_EQ(0u, caps.modeList1);
    EXPECT_EQ(0u, caps.modeList2);
    EXPECT_EQ(0u, caps.data);

    caps.modeCount1 = 2;
    // dataSize keeps its 10 from above, which is why a data block is expected below although this
    // step does not set it.
    caps.modeCount2 = 0;
    qvemu::ClearRecords();
    EXPECT_EQ(0, qvQueryOutputCaps(fd, &caps));
    // One request for the counts and one with the buffers in place.
    EXPECT_EQ(2u, qvemu::Requests().size());
    EXPECT_NE(0u, caps.modeList1);
    EXPECT_EQ(0u, caps.modeList2);  // second list not announced
    EXPECT_NE(0u, caps.data);
    // After success the buffers belong to the caller. The record keeps their addresses as
    // integers, hence the casts, and they are released with free().
    free(reinterpret_cast<void*>(caps.modeList1));
    free(reinterpret_cast<void*>(caps.data));

    // A failed second pass releases and clears the lists.
    memset(&caps, 0, sizeof caps);
    caps.modeCount1 = 1;
    // Both counts are set, so two lists are at stake when the second request fails. dataSize is 0
    // after the memset, so no data block is involved.
    caps.modeCount2 = 1;
    qvemu::FailIoctl(QV_IOCTL_QUERY_OUTPUT_CAPS, 2, EIO);
    EXPECT_EQ(-EIO, qvQueryOutputCaps(fd, &caps));
    // Zeroed addresses matter as much as the release: a caller that frees whatever the record
    // holds would otherwise free the lists a second time.
    EXPECT_EQ(0u, caps.modeList1);
    EXPECT_EQ(0u, caps.modeList2);
    EXPECT_EQ(0u, caps.data);

    // Absurd counts from the kernel are refused before anything is allocated.
    memset(&caps, 0, sizeof caps);
    // That is 2147483647 entries, almost 2 GiB even at one byte each. The refusal is the wrapper's
    // own, since no fault is set for this request and the emulator's answer succeeds.
    caps.modeCount1 = 0x7FFFFFFF;
    EXPECT_EQ(-EINVAL, qvQueryOutputCaps(fd, &caps));
    // Still the zero from the memset, so this error path too leaves nothing to free.
    EXPECT_EQ(0u, caps.modeList1);
    qvClose(fd);
}

}  // namespace
