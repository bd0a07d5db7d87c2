// The VPP status dumps.
#include "vpm9_vppdump.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "hwm_regoptions.h"
#include "os_file.h"
#include "tiv2_server.h"
#include "vpp_regs_trb2.h"

namespace {

// Writes diagnostic text about a TRB2 job, its command word bit by bit and its register image
// field by field, and builds a two-word query command. Both dumps open their file through one
// helper that appends below the server's private directory, write line by line and close it again.
// When no file can be opened they do nothing and report nothing.
constexpr size_t kPathBytes = 256;

// The named file below the private dump directory, opened for appending
// (created 0600, no symbolic link followed); null when there is no such
// directory, the path does not fit or the file cannot be opened.
OS_FILE* OpenDump(TIV2Server_krv* server, const char* name)
{
    if (!server) return nullptr;
    char dir[kPathBytes];
    if (hwmGetPrivateDumpDir_krv(server->RegOptions.DumpDirectory, dir, sizeof dir) != QV_OK) return nullptr;
    char path[kPathBytes];
    // The name is joined to the directory without adding a separator. A result of 256 or more
    // means the path was cut, and it is refused rather than opened under a shortened name.
    const int n = std::snprintf(path, sizeof path, "%s%s", dir, name);
    if (n < 0 || (size_t)n >= sizeof path) return nullptr;
    return osOpenFile(path, OS_FILE_APPEND, 0);
}

// The attribute lets the compiler check the arguments against the format string.
void Line(OS_FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(OS_FILE* f, const char* format, ...)
{
    // Longer text is cut to 159 characters, which would also lose its line break.
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    osWriteFile(f, 0, 0, line);
}

}  // namespace

void DumpCmdVPPStatus_TRB2(TIV2Server_krv* server, const _Cmd_Vpp_TRB2* word)
{
    if (!word) return;
    // The nine fields below cover all 32 bits without overlap. For 0x30008C05 they give Dwc 5,
    // Clear_Mode 3, Counter 2, Major_Opcode 3 and 0 for the rest.
    const uint32_t w = *word;
    for (const char* name : {VPP_DUMP_REG_FILE, VPP_DUMP_COV_FILE}) {
        OS_FILE* f = OpenDump(server, name);
        if (!f) continue;
        Line(f, "//Cmd_Vpp\n");
        Line(f, "value: 0x%x\n", w);
        Line(f, "Dwc,%d\n", (int)(w & 7u));
        Line(f, "Reserved,%d\n", (int)((w >> 3) & 0x7Fu));
        Line(f, "Clear_Mode,%d\n", (int)((w >> 10) & 7u));
        Line(f, "Color_Mode,%d\n", (int)((w >> 13) & 1u));
        Line(f, "Counter,%d\n", (int)((w >> 14) & 0x7FFu));
        Line(f, "Auto_Clear,%d\n", (int)((w >> 25) & 1u));
        Line(f, "Flush_Blc,%d\n", (int)((w >> 26) & 1u));
        Line(f, "Invalidate_Blc,%d\n", (int)((w >> 27) & 1u));
        Line(f, "Major_Opcode,%d\n", (int)(w >> 28));
        osCloseFile(f);
    }
}

void DumpRingbufferStatus_TRB2(TIV2Server_krv* server, const _Vpp_Global_regs_TRB2* image)
{
    if (!image) return;
    OS_FILE* f = OpenDump(server, VPP_DUMP_REG_FILE);
    if (!f) return;
    Line(f, "//Kick Off, all hex\n");
    // The count comes from the table itself, and the table index doubles as the field id passed to
    // the register read, so names and values stay paired.
    const unsigned n = sizeof g_VppFieldInfo_TRB2 / sizeof g_VppFieldInfo_TRB2[0];
    for (unsigned id = 0; id < n; ++id)
        Line(f, "%s,0x%x\n", g_VppFieldInfo_TRB2[id].Name, Vpp_Global_read_reg_TRB2(image, (int)id, 0));
    osCloseFile(f);
}

void DumpFilmPattern(unsigned int* words, unsigned int address, unsigned int a, int b)
{
    if (!words) return;
    // Only the low 8 bits of a and the low 13 bits of b are kept, so a negative b cannot spill
    // into the opcode. With a = 0x2E and b = 5 the word is 0x3B2E8005. The caller provides room
    // for two words.
    words[0] = 0x3B008000u | (a & 0xFFu) << 16 | ((unsigned)b & 0x1FFFu);
    words[1] = address;
}

void VppCteDumpComment_TRB1(const TIV2Server_krv*, const _Cmd_Set_Register_Imm_TRB1*, const _Cmd_Vpp_TRB1*,
                            const VPM9_VPP_SUBSTREAM_MAN_KRV*, const _Vpp_Global_regs_TRB1*)
{
}
