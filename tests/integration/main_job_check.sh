#!/bin/sh
# Runs the main job on an existing build and checks that vdpauinfo exited 0
# and printed the version, the information string and every table.
# usage: main_job_check.sh SOURCE_DIR BUILD_DIR
set -u
OUT=$("$1/scripts/main-job.sh" --build-dir "$2" --no-setup 2>&1)
RC=$?
echo "$OUT"
[ "$RC" -eq 0 ] || { echo "main_job_check: vdpauinfo exited $RC"; exit 1; }
for want in "API version: 257" "Information string: vog vdpau drvier. libvdpau version 1.1" \
    "Video surface:" "Decoder capabilities:" "Output surface:" "Bitmap surface:" \
    "Video mixer:" "feature name" "parameter name" "attribute name" \
    "LUMA_KEY_MAX_LUMA"; do
    echo "$OUT" | grep -qF "$want" || { echo "main_job_check: missing \"$want\""; exit 1; }
done
# Without the codec engine's microcode image no decoder profile is offered,
# and the driver says why once.
decoders=$(echo "$OUT" | sed -n '/^Decoder capabilities:/,/^Output surface:/p' |
    grep -E '^[A-Z0-9_]+ +' | grep -v 'not supported' | grep -v '^name ')
[ -z "$decoders" ] || { echo "main_job_check: decoders offered without an image: $decoders"; exit 1; }
echo "$OUT" | grep -q 'codec microcode image ".*" cannot be opened' ||
    { echo "main_job_check: no line names the missing image"; exit 1; }
echo "main_job_check: ok"
