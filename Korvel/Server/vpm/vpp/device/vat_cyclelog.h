// The cycle log of the vector-driven post-process blits: one line per
// logged frame in "Perf_<script>.<ext>" of the private dump directory.
#pragma once

#include <cstdint>

class TIV2VideoProcess9_krv;

// The script name as a file-name part: the last path component of name,
// one trailing backslash dropped, every character outside [A-Za-z0-9._-]
// replaced by '_'; at most outSize - 1 characters.
void vatScriptFileName(const char* name, char* out, uint32_t outSize);
// Reads the engine's start and end counts at the two byte offsets of
// QueryAlloc and writes "Frame %d:\t, ISVP process Cycle:  %d\t" (no line
// end) into the log, from the start at frame 0 and appended after. False
// when the file cannot be made or opened.
bool vatWriteCycleLog(TIV2VideoProcess9_krv* device, uint32_t startOffset, uint32_t endOffset, const char* ext);
