# Run by scripts/main-job.sh (MAIN_JOB_MPV_MARK_DEVICE=1) around mpv 0.35.
#
# mpv 0.35's --vo=vdpau hands its VDPAU device to the decoder without the
# device's hardware image format (the hw_imgfmt field of its mp_hwdec_ctx
# stays 0), so --hwdec=vdpau finds no device of format IMGFMT_VDPAU ("Could
# not create device") and decodes in software; the driver is never asked.
# This sets the field the VO leaves out, once, when mpv initialises the
# libavutil device it wraps, and only when the layout is the expected one:
# the AVHWDeviceContext's user_opaque is mpv's mp_vdpau_ctx, whose
# hwctx.av_device_ref (offset 32) is the AVBufferRef being initialised and
# whose hwctx.hw_imgfmt (offset 48) is still 0. IMGFMT_VDPAU is 1021 in
# mpv 0.35's enum mp_imgfmt.
set pagination off
set confirm off
set breakpoint pending on
break av_hwdevice_ctx_init
commands
  silent
  set $ref = (char *)$rdi
  set $dev = *(char **)($ref + 8)
  set $ctx = *(char **)($dev + 40)
  if $ctx != 0 && *(char **)($ctx + 32) == $ref && *(int *)($ctx + 48) == 0
    set *(int *)($ctx + 48) = 1021
    printf "mark-vdpau-device: hw_imgfmt 0 set to %d\n", *(int *)($ctx + 48)
  else
    printf "mark-vdpau-device: unexpected layout, left alone\n"
  end
  continue
end
run
# mpv's own exit status (a signal's end counts as a failure).
if $_isvoid($_exitcode)
  quit 1
end
quit $_exitcode
