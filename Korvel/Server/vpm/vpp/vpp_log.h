// Log output of the video device, the VPP programming and the video memory
// manager. Messages of the VPP code begin with VPP_LOG_ERR (":VPP:e:") or
// VPP_LOG_WARN (":VPP:w:") followed by the function name and a colon, as in
//     PrintLog(VPP_LOG_ERR "SetVPPLineBuffer_TRB2: no room for ...\n");
#pragma once

#define VPP_LOG_ERR ":VPP:e:"
#define VPP_LOG_WARN ":VPP:w:"

// Formats printf-style (up to 2047 bytes) and hands the text to the
// platform's print sink (osSetPrintSink); without a sink, as in the lower
// layers' own tools and tests, the text goes to standard output. An
// info-level message: while the sink's level query (osPrintLevelEnabled)
// refuses that level, nothing is formatted or written. Returns 0.
int PrintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same at debug level, for notices that may come every frame.
int PrintLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
