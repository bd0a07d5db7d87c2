// One thin wrapper per request of the "qv" kernel driver.
#include "qv_ioctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/ioctl.h>

namespace {

// 0 on success, the negated errno otherwise; an interrupted request is sent
// again.
int qviIoctl(int fd, unsigned long code, void* arg)
{
    int rc;
    do {
        // The same record is sent again after a signal, so callers of the wrappers built on this
        // function do not see -EINTR.
        rc = ioctl(fd, code, arg);
    } while (rc == -1 && errno == EINTR);
    return rc == -1 ? -errno : 0;
}

// For requests whose argument is a single 32-bit value. The kernel gets the address of a local
// copy, so anything it writes back is dropped.
int qviValue(int fd, unsigned long code, uint32_t value)
{
    uint32_t record = value;
    return qviIoctl(fd, code, &record);
}

// Upper bound of a mode list the kernel may announce (entries).
const uint32_t kMaxModeEntries = 1u << 16;
// Upper bound of the output-capability data block (bytes).
const uint32_t kMaxCapsData = 1u << 24;

}  // namespace

extern "C" {

// The record goes in as well as out: qvOpenByScreen sets its screen field beforehand and takes a 0
// answer as the sign that this node serves the screen.
int qvGetDisplayInfo(int fd, qv_display_info_t* info)
{
    return qviIoctl(fd, QV_IOCTL_GET_DISPLAY_INFO, info);
}

int qvGetIGAInfo(int fd, qv_iga_info_t* info)
{
    return qviIoctl(fd, QV_IOCTL_GET_IGA_INFO, info);
}

// The handle is stored only on success, so the caller's variable keeps its old value on failure. A
// null pointer is accepted, but then the new handle is not reported and cannot be passed to
// qvDestroyCtx.
int qvCreateCtx(int fd, uint32_t* handle)
{
    uint32_t record = 0;
    int rc = qviIoctl(fd, QV_IOCTL_CREATE_CTX, &record);
    if (rc == 0 && handle)
        *handle = record;
    return rc;
}

int qvDestroyCtx(int fd, uint32_t handle)
{
    return qviValue(fd, QV_IOCTL_DESTROY_CTX, handle);
}

// Blocks until the lock is granted, without a time limit. -EBUSY and -EAGAIN mean try again; any
// other error is returned at once, and the lock is then not held.
int qvLock(int fd, uint32_t context)
{
    // The kernel driver refuses while another client holds the lock; errors
    // that can never clear end the wait.
    for (;;) {
        int rc = qviValue(fd, QV_IOCTL_LOCK, context);
        if (rc == 0)
            return 0;
        if (rc != -EBUSY && rc != -EAGAIN)
            return rc;
        // Gives up the processor between attempts, so that the present holder can run and release
        // the lock.
        sched_yield();
    }
}

int qvUnlock(int fd, uint32_t context)
{
    uint32_t record = context;
    // Goes to ioctl directly: one attempt, and a failure is -1 with the reason in errno instead of
    // a negated errno.
    return ioctl(fd, QV_IOCTL_UNLOCK, &record) == -1 ? -1 : 0;
}

int qvClipNotify(int fd, qv_clip_notify_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CLIP_NOTIFY, record);
}

int qvAddDrawable(int fd, qv_drawable_reg_t* record)
{
    return qviIoctl(fd, QV_IOCTL_ADD_DRAWABLE, record);
}

// Takes the bare handle, while qvAddDrawable takes a whole registration record.
int qvRmDrawable(int fd, uint32_t handle)
{
    return qviValue(fd, QV_IOCTL_RM_DRAWABLE, handle);
}

int qvGetDrawableSize(int fd, qv_drawable_size_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_DRAWABLE_SIZE, record);
}

int qvQueryDisplayCaps(int fd, qv_display_caps_t* record)
{
    return qviIoctl(fd, QV_IOCTL_QUERY_DISPLAY_CAPS, record);
}

// Works in two rounds: the first request reports the counts, then buffers of those sizes are
// attached and the same request fills them. On success the caller owns modeList1, modeList2 and
// data, which come from calloc and must be released with free.
int qvQueryOutputCaps(int fd, qv_output_caps_t* record)
{
    if (!record)
        return -EINVAL;
    int rc = qviIoctl(fd, QV_IOCTL_QUERY_OUTPUT_CAPS, record);
    if (rc != 0)
        return rc;
    // Without entries in the first list there is no second round; no buffers are attached,
    // whatever the other two sizes say.
    if (record->modeCount1 == 0)
        return 0;

    void* list1 = nullptr;
    void* list2 = nullptr;
    void* data = nullptr;
    // The sizes come from the kernel and are checked before they reach calloc: 65536 entries per
    // list pass and 65537 do not; the data block may have up to 16 MiB.
    if (record->modeCount1 > kMaxModeEntries || record->modeCount2 > kMaxModeEntries ||
        record->dataSize > kMaxCapsData) {
        rc = -EINVAL;
    } else {
        list1 = calloc(record->modeCount1, QV_OUTPUT_MODE_ENTRY_SIZE);
        if (record->modeCount2)
            list2 = calloc(record->modeCount2, QV_OUTPUT_MODE_ENTRY_SIZE);
        if (record->dataSize)
            data = calloc(record->dataSize, 1);
        // A missing buffer counts as a failure only when its size is not zero; an empty second
        // list or data block keeps a null pointer.
        if (!list1 || (record->modeCount2 && !list2) || (record->dataSize && !data))
            rc = -ENOMEM;
    }
    if (rc == 0) {
        record->modeList1 = (uint64_t)(uintptr_t)list1;
        record->modeList2 = (uint64_t)(uintptr_t)list2;
        record->data = (uint64_t)(uintptr_t)data;
        rc = qviIoctl(fd, QV_IOCTL_QUERY_OUTPUT_CAPS, record);
        if (rc == 0)
            return 0;
    }
    // Shared exit for refused sizes, failed allocations and a failed second request. Buffers that
    // were not allocated are still null, which free accepts.
    free(list1);
    free(list2);
    free(data);
    // The addresses must go with the buffers, or the caller would find pointers to freed memory in
    // the record.
    record->modeList1 = 0;
    record->modeList2 = 0;
    record->data = 0;
    return rc;
}

int qvModeSet(int fd, qv_mode_set_t* record)
{
    return qviIoctl(fd, QV_IOCTL_MODE_SET, record);
}

int qvCursorSet(int fd, qv_cursor_set_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CURSOR_SET, record);
}

int qvGammaSet(int fd, qv_gamma_set_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GAMMA_SET, record);
}

int qvDpmsSet(int fd, qv_dpms_set_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DPMS_SET, record);
}

int qvGetModeTiming(int fd, qv_mode_timing_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_MODE_TIMING, record);
}

// The argument is untyped here and passed through unread; its layout is a matter between the
// caller and the kernel driver. The same holds for qvEnterVT.
int qvLeaveVT(int fd, void* argument)
{
    return qviIoctl(fd, QV_IOCTL_LEAVE_VT, argument);
}

int qvEnterVT(int fd, void* argument)
{
    return qviIoctl(fd, QV_IOCTL_ENTER_VT, argument);
}

int qvCheckDeviceCombination(int fd, qv_device_combination_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CHECK_DEVICE_COMBINATION, record);
}

int qvInit2D(int fd, qv_init_2d_t* record)
{
    return qviIoctl(fd, QV_IOCTL_INIT_2D, record);
}

int qvAcquireAperture(int fd, qv_acquire_aperture_t* record)
{
    return qviIoctl(fd, QV_IOCTL_ACQUIRE_APERTURE, record);
}

int qvReleaseAperture(int fd, qv_release_aperture_t* record)
{
    return qviIoctl(fd, QV_IOCTL_RELEASE_APERTURE, record);
}

int qvWaitChipIdle(int fd, void* argument)
{
    return qviIoctl(fd, QV_IOCTL_WAIT_CHIP_IDLE, argument);
}

// Only the header's address is passed on. Nothing in the header is read or checked here, so the
// caller must have filled it in completely.
int qvEscapeCall(int fd, qv_escape_header_t* header)
{
    return qviIoctl(fd, QV_IOCTL_ESCAPE, header);
}

int qvFlush2DDraw(int fd, qv_flush_2d_t* record)
{
    return qviIoctl(fd, QV_IOCTL_FLUSH_2D_DRAW, record);
}

// Shares its record type with qvDeInit2DScreen; only the request code tells setup from teardown.
int qvInit2DScreen(int fd, qv_init_2d_screen_t* record)
{
    return qviIoctl(fd, QV_IOCTL_INIT_2D_SCREEN, record);
}

int qvDeInit2DScreen(int fd, qv_init_2d_screen_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DEINIT_2D_SCREEN, record);
}

int qvCreateAllocation(int fd, qv_create_allocation_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CREATE_ALLOCATION, record);
}

// Needs only the handle, while locking, unlocking, opening and waiting for an allocation each take
// their own record.
int qvDestroyAllocation(int fd, uint32_t handle)
{
    return qviValue(fd, QV_IOCTL_DESTROY_ALLOCATION, handle);
}

int qvLockAllocation(int fd, qv_lock_allocation_t* record)
{
    return qviIoctl(fd, QV_IOCTL_LOCK_ALLOCATION, record);
}

int qvUnlockAllocation(int fd, qv_unlock_allocation_t* record)
{
    return qviIoctl(fd, QV_IOCTL_UNLOCK_ALLOCATION, record);
}

int qvOpenAllocation(int fd, qv_open_allocation_t* record)
{
    return qviIoctl(fd, QV_IOCTL_OPEN_ALLOCATION, record);
}

// A signal during the wait leads to the same request again, so a return of 0 comes from a request
// that completed.
int qvWaitAllocationIdle(int fd, qv_wait_allocation_idle_t* record)
{
    return qviIoctl(fd, QV_IOCTL_WAIT_ALLOCATION_IDLE, record);
}

// No buffer size is passed, so the caller must provide as many bytes as the request writes.
int qvGetVideoCaps(int fd, uint8_t* caps)
{
    return qviIoctl(fd, QV_IOCTL_GET_VIDEO_CAPS, caps);
}

int qvGetAddressConfig(int fd, qv_address_config_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_ADDRESS_CONFIG, record);
}

int qvBufferQueryInfo(int fd, qv_query_info_t* record)
{
    return qviIoctl(fd, QV_IOCTL_QUERY_INFO, record);
}

// Sends exactly the same request as qvBufferQueryInfo and qvConfigChip; the three differ in name
// only, and the record's content decides what is asked.
int qvQueryInfo(int fd, qv_query_info_t* record)
{
    return qvBufferQueryInfo(fd, record);
}

int qvConfigChip(int fd, qv_query_info_t* record)
{
    return qvBufferQueryInfo(fd, record);
}

int qvWaitFunc(int fd, qv_wait_func_t* record)
{
    return qviIoctl(fd, QV_IOCTL_WAIT_FUNC, record);
}

int qvFlip(int fd, qv_flip_t* record)
{
    return qviIoctl(fd, QV_IOCTL_FLIP, record);
}

int qvSetCec(int fd, qv_cec_t* record)
{
    return qviIoctl(fd, QV_IOCTL_SET_CEC, record);
}

int qvPresent(int fd, qv_present_t* record)
{
    return qviIoctl(fd, QV_IOCTL_PRESENT, record);
}

int qvGetDrawableSurface(int fd, qv_drawable_surface_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_DRAWABLE_SURFACE, record);
}

int qvGetVsyncInfo(int fd, qv_vsync_info_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_VSYNC_INFO, record);
}

// Follows the pattern of qvCreateCtx: the handle is written only on success, and a null pointer
// leaves the new device's handle unreported.
int qvCreateDevice(int fd, uint32_t* handle)
{
    uint32_t record = 0;
    int rc = qviIoctl(fd, QV_IOCTL_CREATE_DEVICE, &record);
    if (rc == 0 && handle)
        *handle = record;
    return rc;
}

int qvDestroyDevice(int fd, uint32_t handle)
{
    return qviValue(fd, QV_IOCTL_DESTROY_DEVICE, handle);
}

int qvBeginPerfEvent(int fd, qv_begin_perf_event_t* record)
{
    return qviIoctl(fd, QV_IOCTL_BEGIN_PERF_EVENT, record);
}

// Passes its value by copy, so the caller gets back nothing but the result code.
int qvEndPerfEvent(int fd, uint32_t value)
{
    return qviValue(fd, QV_IOCTL_END_PERF_EVENT, value);
}

int qvGetPerfEvent(int fd, qv_get_perf_event_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_PERF_EVENT, record);
}

int qvSendPerfEvent(int fd, qv_perf_event_t* record)
{
    return qviIoctl(fd, QV_IOCTL_SEND_PERF_EVENT, record);
}

int qvGetPerfStatus(int fd, qv_perf_status_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_PERF_STATUS, record);
}

// Takes a pointer, unlike qvEndPerfEvent, so whatever the request writes back lands in the
// caller's variable.
int qvBeginMiuDumpPerfEvent(int fd, uint32_t* value)
{
    return qviIoctl(fd, QV_IOCTL_BEGIN_MIU_DUMP_PERF_EVENT, value);
}

int qvEndMiuDumpPerfEvent(int fd, uint32_t* value)
{
    return qviIoctl(fd, QV_IOCTL_END_MIU_DUMP_PERF_EVENT, value);
}

int qvSetMiuRegListPerfEvent(int fd, qv_miu_reg_list_t* record)
{
    return qviIoctl(fd, QV_IOCTL_SET_MIU_REG_LIST_PERF_EVENT, record);
}

int qvGetMiuDumpPerfEvent(int fd, qv_miu_dump_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_MIU_DUMP_PERF_EVENT, record);
}

int qvDirectGetMiuDumpPerfEvent(int fd, qv_direct_miu_dump_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DIRECT_GET_MIU_DUMP_PERF_EVENT, record);
}

// Uses other request codes than qvCreateCtx and qvDestroyCtx, and both creation and destruction
// take records here instead of a bare handle.
int qvCreateContext(int fd, qv_create_context_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CREATE_CONTEXT, record);
}

int qvDestroyContext(int fd, qv_destroy_context_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DESTROY_CONTEXT, record);
}

int qvWaitContextIdle(int fd, uint32_t context)
{
    return qviValue(fd, QV_IOCTL_WAIT_CONTEXT_IDLE, context);
}

int qvRender(int fd, qv_render_t* record)
{
    return qviIoctl(fd, QV_IOCTL_RENDER, record);
}

int qvCreateFenceSyncObject(int fd, qv_fence_sync_object_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CREATE_FENCE_SYNC_OBJECT, record);
}

int qvDestroyFenceSyncObject(int fd, qv_destroy_fence_sync_object_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DESTROY_FENCE_SYNC_OBJECT, record);
}

// The caller's record is reused unchanged by this code if a signal interrupts the wait, so it must
// stay valid until the call returns.
int qvWaitFenceSyncObject(int fd, qv_wait_fence_sync_object_t* record)
{
    return qviIoctl(fd, QV_IOCTL_WAIT_FENCE_SYNC_OBJECT, record);
}

int qvFenceValue(int fd, qv_fence_value_t* record)
{
    return qviIoctl(fd, QV_IOCTL_FENCE_VALUE, record);
}

int qvCreateFenceFD(int fd, qv_fence_fd_create_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CREATE_FENCE_FD, record);
}

int qvFlipLimit(int fd, qv_flip_limit_t* record)
{
    return qviIoctl(fd, QV_IOCTL_FLIP_LIMIT, record);
}

int qvIpcOperation(int fd, qv_ipc_operation_t* record)
{
    return qviIoctl(fd, QV_IOCTL_IPC_OPERATION, record);
}

int qvCreateStream(int fd, qv_create_stream_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CREATE_STREAM, record);
}

int qvDestroyStream(int fd, qv_destroy_stream_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DESTROY_STREAM, record);
}

int qvDisplayFrame(int fd, qv_display_frame_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DISPLAY_FRAME, record);
}

// The setting travels as a plain 32-bit value; it is not reduced to 0 or 1 here.
int qvSetInteractive(int fd, uint32_t interactive)
{
    return qviValue(fd, QV_IOCTL_SET_INTERACTIVE, interactive);
}

int qvSendDsiCmd(int fd, qv_dsi_cmd_t* record)
{
    return qviIoctl(fd, QV_IOCTL_SEND_DSI_CMD, record);
}

int qvMhlCbusSendCmd(int fd, qv_mhl_cbus_cmd_t* record)
{
    return qviIoctl(fd, QV_IOCTL_MHL_CBUS_SEND_CMD, record);
}

int qvCreateDIContext(int fd, qv_di_context_t* record)
{
    return qviIoctl(fd, QV_IOCTL_CREATE_DI_CONTEXT, record);
}

int qvDestroyDIContext(int fd, qv_di_context_release_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DESTROY_DI_CONTEXT, record);
}

int qvRegisterMhlCallback(int fd, void* argument)
{
    return qviIoctl(fd, QV_IOCTL_REGISTER_MHL_CALLBACK, argument);
}

int qvSetPowerPerfMode(int fd, qv_power_perf_mode_t* record)
{
    return qviIoctl(fd, QV_IOCTL_SET_POWER_PERF_MODE, record);
}

int qvGetDeviceComb(int fd, qv_device_comb_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_DEVICE_COMB, record);
}

int qvGetHpdInfo(int fd, qv_hpd_info_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_HPD_INFO, record);
}

int qvGfxStm(int fd, uint32_t value)
{
    // The request takes two 32-bit words; the second is sent as 0, and neither is returned to the
    // caller.
    uint32_t record[2] = {value, 0};
    return qviIoctl(fd, QV_IOCTL_GFX_STM, record);
}

int qvGetHDMIAudioFormat(int fd, qv_hdmi_audio_format_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_HDMI_AUDIO_FORMAT, record);
}

int qvWaitEvent(int fd, qv_wait_event_t* record)
{
    return qviIoctl(fd, QV_IOCTL_WAIT_EVENT, record);
}

// Uses the same record type as qvFdToHandle for the opposite direction; the request code alone
// selects which way the conversion goes.
int qvHandleToFd(int fd, qv_handle_fd_t* record)
{
    return qviIoctl(fd, QV_IOCTL_HANDLE_TO_FD, record);
}

int qvFdToHandle(int fd, qv_handle_fd_t* record)
{
    return qviIoctl(fd, QV_IOCTL_FD_TO_HANDLE, record);
}

int qvGetUstMsc(int fd, qv_ust_msc_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_UST_MSC, record);
}

int qvGetAllocationState(int fd, qv_allocation_state_t* record)
{
    return qviIoctl(fd, QV_IOCTL_GET_ALLOCATION_STATE, record);
}

int qvVideoDamage(int fd, qv_video_damage_t* record)
{
    return qviIoctl(fd, QV_IOCTL_VIDEO_DAMAGE, record);
}

int qvIgaVirtualInfo(int fd, qv_iga_virtual_info_t* record)
{
    return qviIoctl(fd, QV_IOCTL_IGA_VIRTUAL_INFO, record);
}

int qvAccessAux(int fd, qv_access_aux_t* record)
{
    return qviIoctl(fd, QV_IOCTL_ACCESS_AUX, record);
}

// Sends no request: the descriptor and the record are ignored and the answer is success.
int qvSetPS(int /*fd*/, void* /*record*/)
{
    return 0;
}

// The request goes to the fence's own descriptor, not to the card node that most wrappers here
// address.
int qvFenceFDWait(int fenceFd, qv_fence_fd_wait_t* record)
{
    return qviIoctl(fenceFd, QV_IOCTL_FENCE_FD_WAIT, record);
}

int qvFenceFDMerge(int fenceFd, qv_fence_fd_merge_t* record)
{
    // Checked here because the record is read again after the request to obtain the result.
    if (!record)
        return -EINVAL;
    int rc = qviIoctl(fenceFd, QV_IOCTL_FENCE_FD_MERGE, record);
    // One return value carries both outcomes: a negated errno on failure, otherwise the merged
    // field that the request left in the record.
    return rc != 0 ? rc : record->merged;
}

// This and the following buffer wrappers address the buffer's descriptor. Read and write fences
// have separate get and set requests, so handling one kind does not fetch or replace the other
// through this layer.
int qvBufferGetReadFence(int bufferFd, qv_buffer_fence_t* fence)
{
    return qviIoctl(bufferFd, QV_IOCTL_BUFFER_GET_READ_FENCE, fence);
}

int qvBufferGetWriteFence(int bufferFd, qv_buffer_fence_t* fence)
{
    return qviIoctl(bufferFd, QV_IOCTL_BUFFER_GET_WRITE_FENCE, fence);
}

int qvBufferSetReadFence(int bufferFd, qv_buffer_fence_t* fence)
{
    return qviIoctl(bufferFd, QV_IOCTL_BUFFER_SET_READ_FENCE, fence);
}

int qvBufferSetWriteFence(int bufferFd, qv_buffer_fence_t* fence)
{
    return qviIoctl(bufferFd, QV_IOCTL_BUFFER_SET_WRITE_FENCE, fence);
}

int qvBufferGetPrivateData(int bufferFd, qv_buffer_private_data_t* record)
{
    return qviIoctl(bufferFd, QV_IOCTL_BUFFER_GET_PRIVATE_DATA, record);
}

int qvBufferSetPrivateData(int bufferFd, qv_buffer_private_data_t* record)
{
    return qviIoctl(bufferFd, QV_IOCTL_BUFFER_SET_PRIVATE_DATA, record);
}

// Driver detection calls this twice on one record: zeroed, to learn nameLength, and then with name
// pointing to a buffer of that length. The record is passed as it is, so the caller must keep
// length and buffer consistent.
int qvDrmVersion(int fd, qv_drm_version_t* record)
{
    return qviIoctl(fd, QV_IOCTL_DRM_VERSION, record);
}

}  // extern "C"
