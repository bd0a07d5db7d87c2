// One submitted buffer being carried out: what the executors of its packet
// kinds (submission.cpp, copy_engine.cpp) share while the walk passes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "state.h"

namespace qvemu {

constexpr uint32_t kNoOffset = 0xFFFFFFFFu;

// Byte offset a patch entry names (0xFFFFFFFF: the allocation's start).
inline uint32_t EntryOffset(const PatchListEntry& p) { return p.allocationOffset == kNoOffset ? 0 : p.allocationOffset; }

struct Retire {
    State& s;
    int card;
    Submission& sub;
    Context* context;                                    // the submitting context
    std::map<uint32_t, const PatchListEntry*> patchAt;  // byte position -> last entry there

    // The allocation and byte offset the patch entry of the dword at word
    // index names; false without an entry (or with a freed slot's).
    bool PatchOf(size_t word, uint32_t* allocation, uint32_t* offset) const {
        auto it = patchAt.find(static_cast<uint32_t>(word * 4));
        if (it == patchAt.end() || it->second->allocationIndex == 0)
            return false;
        *allocation = sub.allocations[it->second->allocationIndex].handle;
        *offset = EntryOffset(*it->second);
        return true;
    }
};

// Copy-engine executors (copy_engine.cpp): register writes and masked
// register writes (block 1 reaches the context's register file) and blit
// commands.
void CopyEngineRegisters(Retire& r, size_t at);
void CopyEngineMaskedRegisters(Retire& r, size_t at);
void CopyEngineBlit(Retire& r, size_t at);

// VPP engine executors (vpp_block.cpp): register chunks into the card's
// register file (available: the words the buffer still holds), the command
// word that runs a job, the query and PWM words.
void VppRegisterChunk(Retire& r, size_t at, size_t available);
void VppCommandWord(Retire& r, size_t at);
void VppQueryWord(Retire& r, size_t at);
void VppPwmWord(Retire& r, size_t at);

}  // namespace qvemu
