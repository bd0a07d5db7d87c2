#include "vpp_field_info.h"

#include <cstring>

#include "Korvel/Server/vpm/vpp/vpp_log.h"

namespace {

inline uint32_t lowMask(unsigned width) {
    return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
}

// Checks id and element index; returns the field or null.
const VPP_FIELD_INFO* fieldFor(const VPP_FIELD_INFO* table, unsigned regCount, int id,
                               int index, const char* fn) {
    const VPP_FIELD_INFO* f = &table[id];
    unsigned element = f->ElementCount > 1 ? (unsigned)index : 0u;
    if (f->ElementCount > 1 && element >= f->ElementCount) {
        PrintLog(":VPP:e:%s: element index %d out of range for %s (%u elements).\n", fn, index,
                 f->Name, (unsigned)f->ElementCount);
        return nullptr;
    }
    for (unsigned p = 0; p < f->PieceCount; ++p) {
        if (f->Piece[p].Reg + element >= regCount) return nullptr;  // table fault
    }
    return f;
}

}  // namespace

int vppFieldWrite(uint32_t* regs, unsigned regCount, const VPP_FIELD_INFO* table,
                  unsigned fieldCount, int id, int index, uint32_t value, const char* fn) {
    if (regs == nullptr || (unsigned)id >= fieldCount) return 0;
    const VPP_FIELD_INFO* f = fieldFor(table, regCount, id, index, fn);
    if (f == nullptr) return 0;
    unsigned element = f->ElementCount > 1 ? (unsigned)index : 0u;
    value &= lowMask(f->Width);
    for (unsigned p = 0; p < f->PieceCount; ++p) {
        const VPP_FIELD_PIECE& pc = f->Piece[p];
        uint32_t m = lowMask(pc.Width) << pc.Lsb;
        uint32_t bits = ((value >> pc.ValueShift) << pc.Lsb) & m;
        uint32_t& reg = regs[pc.Reg + element];
        reg = (reg & ~m) | bits;
    }
    return 1;
}

uint32_t vppFieldRead(const uint32_t* regs, unsigned regCount, const VPP_FIELD_INFO* table,
                      unsigned fieldCount, int id, int index, const char* fn, bool report) {
    if ((unsigned)id >= fieldCount) {
        if (report)
            PrintLog("Error! There is no register named as %d, please check vector setting!\n", id);
        else
            PrintLog(":VPP:e:%s: no field with id %d.\n", fn, id);
        return 0;
    }
    if (regs == nullptr) return 0;
    const VPP_FIELD_INFO* f = fieldFor(table, regCount, id, index, fn);
    if (f == nullptr) return 0;
    unsigned element = f->ElementCount > 1 ? (unsigned)index : 0u;
    uint32_t value = 0;
    for (unsigned p = 0; p < f->PieceCount; ++p) {
        const VPP_FIELD_PIECE& pc = f->Piece[p];
        uint32_t bits = (regs[pc.Reg + element] >> pc.Lsb) & lowMask(pc.Width);
        value |= bits << pc.ValueShift;
    }
    return value;
}

int vppFieldFind(const VPP_FIELD_INFO* table, unsigned fieldCount, const char* name,
                 bool report) {
    if (name == nullptr) return -1;
    for (unsigned i = 0; i < fieldCount; ++i) {
        if (std::strcmp(table[i].Name, name) == 0) return (int)i;
    }
    if (report)
        PrintLog("Error! There is no register named as %s, please check vector setting!\n", name);
    return -1;
}
