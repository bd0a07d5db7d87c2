// Field descriptors shared by the VPP register images of both chip
// generations, and the table-driven field access behind the id- and
// name-based functions of vpp_regs_trb2.h / vpp_regs_trb1.h.
#pragma once

#include <cstdint>

// One place of a field: Width bits at Lsb of register Reg (element 0 of an
// array field) hold the field's value bits ValueShift .. ValueShift+Width-1.
struct VPP_FIELD_PIECE {
    uint16_t Reg;
    uint8_t Lsb;
    uint8_t Width;
    uint8_t ValueShift;
};

// A field: its name, value width, element count (1 unless an array field)
// and one or two places. Two places are either the two halves of a split
// field or, when their value bits overlap, two copies of the same value
// (written to both, read as the OR of both).
struct VPP_FIELD_INFO {
    const char* Name;
    uint8_t Width;
    uint8_t ElementCount;
    uint8_t PieceCount;
    VPP_FIELD_PIECE Piece[2];
};

// Table-driven access over an image of regCount registers. The write
// returns 1, or 0 (nothing written) for a null image, an id outside the
// table or an element index outside the field. The read returns the value,
// or 0 for the same refusals, with a ":VPP:e:" line (report selects the
// message the TRB2 vector tools expect for an unknown id). fn names the
// caller in the messages.
int vppFieldWrite(uint32_t* regs, unsigned regCount, const VPP_FIELD_INFO* table,
                  unsigned fieldCount, int id, int index, uint32_t value, const char* fn);
uint32_t vppFieldRead(const uint32_t* regs, unsigned regCount, const VPP_FIELD_INFO* table,
                      unsigned fieldCount, int id, int index, const char* fn, bool report);
// Id of the first field whose name equals name (whole string, byte for
// byte), or -1; with report, an unknown name is printed.
int vppFieldFind(const VPP_FIELD_INFO* table, unsigned fieldCount, const char* name,
                 bool report);
