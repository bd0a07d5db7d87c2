// The static combine stage of every opcode of the EU opcode table: the
// listed ranges, the neighbours just outside them, and the opcodes the
// combining pass alone places.

#include <gtest/gtest.h>

#include "scm_opcodes.gen.h"
#include "scm_scheduler.h"

TEST(ScmStaticCombine, StagesOfTheOpcodes) {
    struct Case {
        u32 word;
        u32 stage;
    } cases[] = {
        {EU_OP_MOV, 1},     {EU_OP_CLD, 1},      {0x1007, 1},         {0x1008, 0},        {EU_OP_BFREV, 2},
        {EU_OP_FFB, 2},     {EU_OP_DEALI, 3},    {EU_OP_REPL, 3},     {EU_OP_MOVIMM, 3},  {EU_OP_FMAD, 4},
        {EU_OP_FMAD2, 4},   {EU_OP_IMUL32, 4},   {0x0500, 4},         {EU_OP_FMAC, 4},    {EU_OP_ISUBC, 4},
        {EU_OP_SHR, 4},     {EU_OP_AVE, 4},      {EU_OP_FMOV, 4},     {EU_OP_ROUND_NI, 4}, {EU_OP_SHRI, 4},
        {EU_OP_ENUM, 4},    {EU_OP_FFTP, 5},     {0x0C0B, 5},         {EU_OP_CLAMP, 6},   {EU_OP_FCMP, 6},
        {EU_OP_XOR, 6},     {EU_OP_LPCMP, 6},    {EU_OP_BFI, 6},      {0x0C93, 6},        {EU_OP_LPCMPI, 6},
        {EU_OP_UNPACKH, 6}, {EU_OP_CULLKILL, 6}, {EU_OP_SWAPIDX, 6},  {EU_OP_GBCSTAT, 6}, {EU_OP_TRIVKILL, 6},
        {EU_OP_SEL, 7},     {EU_OP_BLR, 7},      {0x1906, 7},         {EU_OP_IBLPC, 7},   {EU_OP_IFALLI, 7},
        {0x1915, 0},        {0x1924, 0},         {EU_OP_MOVLN, 0},    {EU_OP_SETSR, 0},   {EU_OP_SETOI, 0},
        {EU_OP_SETOWI, 0},  {EU_OP_SEEDC, 0},    {EU_OP_PACKFLG, 0},  {EU_OP_RCP, 0},     {EU_OP_SAMP, 0},
        {EU_OP_NOP, 0},     {EU_OP_JUMP, 0},     {0x0892 | 0xFFFF0000u, 4},   // the attribute bits are ignored
    };
    for (const Case& c : cases)
        EXPECT_EQ(scmStaticCombineType_krv(c.word), c.stage) << std::hex << c.word;
}
