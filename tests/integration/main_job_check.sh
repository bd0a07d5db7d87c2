#!/bin/sh
# Runs the main job on an existing build and checks that vdpauinfo exited 0
# and printed the version, the information string and every table.
# usage: main_job_check.sh SOURCE_DIR BUILD_DIR
set -u
TMP=$(mktemp -d "${TMPDIR:-/tmp}/qv-main-check.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
# The driver's log into a file of the check's own: nothing of it may reach
# vdpauinfo's standard streams.
OUT=$(VOG_LOG_TO_SYSLOG=0 VOG_LOG_FILE="$TMP/vog.log" \
    "$1/scripts/main-job.sh" --build-dir "$2" --no-setup 2>&1)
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
# and the driver's log says why.
decoders=$(echo "$OUT" | sed -n '/^Decoder capabilities:/,/^Output surface:/p' |
    grep -E '^[A-Z0-9_]+ +' | grep -v 'not supported' | grep -v '^name ')
[ -z "$decoders" ] || { echo "main_job_check: decoders offered without an image: $decoders"; exit 1; }
grep -q 'codec microcode image ".*" cannot be opened' "$TMP/vog.log" ||
    { echo "main_job_check: no log line names the missing image"; cat "$TMP/vog.log"; exit 1; }
if echo "$OUT" | grep -E '\[vog video|:VPP:|codec microcode'; then
    echo "main_job_check: driver text in vdpauinfo's output"
    exit 1
fi
echo "main_job_check: ok"
