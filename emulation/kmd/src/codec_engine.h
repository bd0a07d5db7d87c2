// The codec-engine model: the codec engines' program kick-offs carried out
// on the allocations' memory (codec_engine.cpp).
#pragma once

#include <cstddef>

#include "retire.h"

namespace qvemu {

// The executor of a codec engine's program kick-off {0xF0..., record
// address, 0}: the first record of a job decodes its picture.
void CodecKickoff(Retire& r, size_t at);
// Drops every software decoder, decoded-picture mark and job record (Reset).
void ResetCodecEngines();
// Drops the job records (ClearRecords).
void ClearCodecJobs();

}  // namespace qvemu
