// Diagnostic dumps of a TRB2 VPP job (its command word and register image
// as CSV lines, appended to two files in the server's private dump
// directory), the query command pair builder and the empty TRB1 comment
// dump. None is on the playback road.
#pragma once

#include <cstdint>

#include "osdef.h"

struct TIV2Server_krv;
struct _Vpp_Global_regs_TRB1;
struct _Vpp_Global_regs_TRB2;
struct VPM9_VPP_SUBSTREAM_MAN_KRV;
struct _Cmd_Set_Register_Imm_TRB1;
typedef uint32_t _Cmd_Vpp_TRB1;
typedef uint32_t _Cmd_Vpp_TRB2;

#define VPP_DUMP_REG_FILE "c:\\TRB002VPPdump\\dri\\reg.csv"
#define VPP_DUMP_COV_FILE "c:\\TRB002VPPdump\\dri\\cov.csv"

// The command word's block, to the register file and then the coverage
// file; a file that cannot be opened is skipped.
void DumpCmdVPPStatus_TRB2(TIV2Server_krv* server, const _Cmd_Vpp_TRB2* word);
// The 609 fields of the image, to the register file.
void DumpRingbufferStatus_TRB2(TIV2Server_krv* server, const _Vpp_Global_regs_TRB2* image);
// A VPP query word and its address.
void DumpFilmPattern(unsigned int* words, unsigned int address, unsigned int a, int b);
void VppCteDumpComment_TRB1(const TIV2Server_krv* server, const _Cmd_Set_Register_Imm_TRB1* set,
                            const _Cmd_Vpp_TRB1* word, const VPM9_VPP_SUBSTREAM_MAN_KRV* streams,
                            const _Vpp_Global_regs_TRB1* image);
