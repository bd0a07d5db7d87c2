// The vector-driven blits' cycle log, in the private dump directory.
#include "vat_cyclelog.h"

#include <cstdio>
#include <cstring>

#include "hwm_regoptions.h"
#include "os_file.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"

namespace {

// Computes one frame's cycle count from the two counters the engine left in QueryAlloc and writes
// it as a text line to a file named after the running script. vatScriptFileName reduces the script
// path to a plain name first, so that it cannot add directories to the path.
constexpr uint32_t kNameBytes = 128;
constexpr uint32_t kPathBytes = 512;

bool Allowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

void vatScriptFileName(const char* name, char* out, uint32_t outSize)
{
    if (!out || outSize == 0) return;
    out[0] = '\0';
    if (!name) return;
    size_t n = std::strlen(name);
    // "tv\case 1\" becomes "case_1". A trailing forward slash is not dropped, so "tv/" gives an
    // empty name.
    if (n && name[n - 1] == '\\') --n;
    size_t start = 0;
    for (size_t k = 0; k < n; ++k)
        if (name[k] == '/' || name[k] == '\\') start = k + 1;
    uint32_t o = 0;
    // Keeps one byte for the terminator: outSize 8 yields at most 7 characters.
    for (size_t k = start; k < n && o + 1 < outSize; ++k) out[o++] = Allowed(name[k]) ? name[k] : '_';
    out[o] = '\0';
}

bool vatWriteCycleLog(TIV2VideoProcess9_krv* d, uint32_t startOffset, uint32_t endOffset, const char* ext)
{
    uint32_t cycles = 0;
    void* cpu = nullptr;
    d->m_MemMan.GetAllocationBuffer(&d->QueryAlloc, &cpu, 0, 0);
    // Without a mapped buffer the line is still written, with 0 cycles.
    if (cpu) {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, static_cast<const char*>(cpu) + startOffset, 4);
        std::memcpy(&b, static_cast<const char*>(cpu) + endOffset, 4);
        // Unsigned, so a counter that wrapped once still gives the right difference: 0x10 -
        // 0xFFFFFFF0 = 0x20.
        cycles = b - a;
        d->m_MemMan.ReleaseAllocationBuffer(&d->QueryAlloc);
    }
    char line[96];
    std::snprintf(line, sizeof line, "Frame %d:\t, ISVP process Cycle:  %d\t", (int)d->FrameCounter, (int)cycles);
    char raw[kNameBytes];
    d->GetScriptName(raw);
    char name[kNameBytes];
    vatScriptFileName(raw, name, sizeof name);
    char dir[kPathBytes];
    if (hwmGetPrivateDumpDir_krv(d->m_pServer->RegOptions.DumpDirectory, dir, sizeof dir) != 0) return false;
    char path[kPathBytes + kNameBytes + 16];
    // dir must already end in a separator, as none is added.
    std::snprintf(path, sizeof path, "%sPerf_%s.%s", dir, name, ext);
    OS_FILE* f = osOpenFile(path, d->FrameCounter ? OS_FILE_APPEND : OS_FILE_DUMP, 0);
    if (!f) return false;
    osWriteFile(f, 0, 0, line);
    osCloseFile(f);
    return true;
}
