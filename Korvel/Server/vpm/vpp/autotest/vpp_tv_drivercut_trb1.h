// The driver cut of the TRB1 vector-driven post-process blit: a stream that
// does not fit the line buffer split into vertical cuts, each its own VPP
// job with its clip window, edges, phase and destination bases. The record
// is vpp_drivercut.h's (inputs 0-19, the per-cut arrays, the count).
#pragma once

#include "Korvel/Server/vpm/vpp/vpp_drivercut.h"

struct TIV2Server_krv;

// Fills the record's outputs from its inputs: per cut the left and right
// edge widths, the clip start and end, the source and destination widths,
// the phase, the two destination bases (2-byte units), the chroma base
// (32-byte units), and the count (0 to 79). Without horizontal scaling,
// downscaling and upscaling have their cut geometries; mode 1 has none and
// gives no cut. A cut that would go negative ends the list before it (a
// message says so). server is not read.
void regsetDriverCut(TIV2Server_krv* server, VPPDRIVERCUTPARA_tag* cut);
