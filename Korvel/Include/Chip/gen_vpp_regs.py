#!/usr/bin/env python3
"""Generates the VPP register-image headers and field tables.

Input:  vpp_fields_trb2.txt, vpp_fields_trb1.txt (format: see their heads).
Output: vpp_regs_trb2.h/.cpp, vpp_regs_trb1.h/.cpp next to this script.

    gen_vpp_regs.py            write the outputs
    gen_vpp_regs.py --check    regenerate in memory and compare with the
                               committed outputs; exit status 1 on a mismatch

The generator refuses an input in which a register's fields do not cover
bits 0-31 exactly once, a split field's pieces do not add up to its value
bits, a name is used twice, or the recomputed first field id of a register
differs from the one written in the table.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATIONS = ("trb2", "trb1")
# TRB2 test vectors name fields and expect a report for unknown names and ids;
# the TRB1 lookups stay silent (a TRB1 refusal of a read id is still logged).
REPORT_UNKNOWN = {"trb2": True, "trb1": False}


class TableError(Exception):
    pass


class Piece:
    def __init__(self, reg, lsb, width, vshift, mirror):
        self.reg = reg
        self.lsb = lsb
        self.width = width
        self.vshift = vshift
        self.mirror = mirror


class Field:
    def __init__(self, name, count):
        self.name = name
        self.count = count
        self.pieces = []
        self.fid = None
        self.first_bit = None  # (register, bit) of its lowest image bit

    @property
    def width(self):
        return max(p.vshift + p.width for p in self.pieces)

    @property
    def split(self):
        return len([p for p in self.pieces if not p.mirror]) > 1

    @property
    def mirrored(self):
        return any(p.mirror for p in self.pieces)


ITEM_RE = re.compile(r"^(\d+)(?:-(\d+))? ([A-Za-z_][A-Za-z0-9_]*)(\[\])?(?:([@=])(\d+))?$")


def parse(path):
    struct = suffix = None
    nregs = nfields = None
    fields = {}
    order = []
    declared_first = {}
    covered = {}
    with open(path) as f:
        lines = f.readlines()
    for lineno, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        where = "%s:%d" % (os.path.basename(path), lineno)
        if line.startswith("image "):
            parts = line.split()
            if len(parts) != 5:
                raise TableError(where + ": bad image line")
            struct, suffix = parts[1], parts[2]
            nregs, nfields = int(parts[3]), int(parts[4])
            continue
        cols = [c.strip() for c in line.split("|")]
        if len(cols) != 3:
            raise TableError(where + ": expected three columns")
        m = re.match(r"^(\d+)(?:x(\d+))?$", cols[0])
        if not m:
            raise TableError(where + ": bad register column")
        reg0 = int(m.group(1))
        count = int(m.group(2)) if m.group(2) else 1
        declared_first[reg0] = int(cols[1])
        bits = [0] * 32
        for item in cols[2].split(";"):
            item = item.strip()
            mi = ITEM_RE.match(item)
            if not mi:
                raise TableError("%s: bad field item '%s'" % (where, item))
            lo = int(mi.group(1))
            hi = int(mi.group(2)) if mi.group(2) is not None else lo
            name, arr, kind, vs = mi.group(3), mi.group(4), mi.group(5), mi.group(6)
            if not (0 <= lo <= hi <= 31):
                raise TableError("%s: bad bit range in '%s'" % (where, item))
            if bool(arr) != (count > 1):
                raise TableError("%s: array marks must match the register range ('%s')" % (where, item))
            for b in range(lo, hi + 1):
                bits[b] += 1
            vshift = int(vs) if vs is not None else 0
            piece = Piece(reg0, lo, hi - lo + 1, vshift, kind == "=")
            fld = fields.get(name)
            if fld is None:
                if kind == "=":
                    raise TableError("%s: copy of '%s' before its own place" % (where, name))
                fld = Field(name, count)
                fld.first_bit = (reg0, lo)
                fields[name] = fld
                order.append(fld)
            else:
                if kind is None or fld.count != 1 or count != 1:
                    raise TableError("%s: field name '%s' used twice" % (where, name))
            fld.pieces.append(piece)
        if bits != [1] * 32:
            bad = [b for b in range(32) if bits[b] != 1]
            raise TableError("%s: bits %s are not covered exactly once" % (where, bad))
        for r in range(reg0, reg0 + count):
            if r in covered:
                raise TableError("%s: register %d listed twice" % (where, r))
            covered[r] = True
    if struct is None:
        raise TableError(path + ": no image line")
    if sorted(covered) != list(range(nregs)):
        raise TableError(path + ": registers 0..%d are not all listed" % (nregs - 1))

    # Split pieces must tile the value bits; copies must lie inside them.
    for fld in order:
        own = [p for p in fld.pieces if not p.mirror]
        vbits = [0] * 32
        for p in own:
            for b in range(p.vshift, p.vshift + p.width):
                vbits[b] += 1
        w = max(p.vshift + p.width for p in own)
        if vbits[:w] != [1] * w:
            raise TableError("%s: pieces of '%s' do not cover its value bits" % (path, fld.name))
        for p in fld.pieces:
            if p.mirror and p.vshift + p.width > w:
                raise TableError("%s: copy of '%s' is wider than the field" % (path, fld.name))
        if len(fld.pieces) > 2:
            raise TableError("%s: '%s' has more than two places" % (path, fld.name))

    # Ids in the order of each field's lowest image bit.
    order.sort(key=lambda f: f.first_bit)
    for i, fld in enumerate(order):
        fld.fid = i
    if len(order) != nfields:
        raise TableError("%s: %d fields, expected %d" % (path, len(order), nfields))
    for reg0, first in declared_first.items():
        starting = [f.fid for f in order if f.first_bit[0] == reg0]
        if not starting or starting[0] != first:
            raise TableError("%s: register %d: first id %s, table says %d"
                             % (path, reg0, starting[0] if starting else None, first))
    return struct, suffix, nregs, order


def mask(width, lsb=0):
    return ((1 << width) - 1) << lsb


def hexu(v):
    return "0x%08Xu" % v


def gen_header(gen, struct, suffix, nregs, fields):
    pfx = "Trb" + suffix[3:]  # Trb2 / Trb1
    n = len(fields)
    out = []
    w = out.append
    w("// Generated by gen_vpp_regs.py from vpp_fields_%s.txt: do not edit by hand." % gen)
    w("//")
    w("// The %s VPP register image: %d registers, %d fields (ids 0..%d)." % (suffix, nregs, n, n - 1))
    w("// %sSet_<field>/%sGet_<field> write and read one field; values are cut to" % (pfx, pfx))
    w("// the field width. Array fields take the element index after the image; an")
    w("// element index out of range writes nothing and reads 0.")
    w("#pragma once")
    w("")
    w("#include <cstdint>")
    w("")
    w('#include "vpp_field_info.h"')
    w("")
    w("struct %s {" % struct)
    w("    uint32_t reg[%d];" % nregs)
    w("};")
    w("static_assert(sizeof(%s) == %d, \"%s register image size\");" % (struct, nregs * 4, suffix))
    w("")
    w("#define VPP_%s_REG_COUNT %d" % (suffix, nregs))
    w("#define VPP_%s_FIELD_COUNT %d" % (suffix, n))
    w("")
    w("// Field ids.")
    w("enum VPP_%s_FIELD_ID : int {" % suffix)
    for f in fields:
        w("    %s_FID_%s = %d," % (suffix, f.name, f.fid))
    w("};")
    w("")
    w("// The whole field table, indexed by field id.")
    w("extern const VPP_FIELD_INFO g_VppFieldInfo_%s[%d];" % (suffix, n))
    w("")
    w("// Id- and name-based access (test vectors, dumps, overrides). Ids outside")
    w("// 0..%d and element indices outside the field's element count are refused:" % (n - 1))
    w("// the write returns 0 and changes nothing, the read returns 0.")
    w("int Vpp_Global_write_reg_%s(%s* image, int id, int index, int value);" % (suffix, struct))
    w("unsigned int Vpp_Global_read_reg_%s(const %s* image, int id, int index);" % (suffix, struct))
    w("// Id of the field of that name (whole string, case-sensitive), or -1.")
    w("int Vpp_Global_get_reg_index_%s(const char* name);" % suffix)
    w("// Name of a field id, or null for an id out of range.")
    w("const char* Vpp_Global_get_reg_name_%s(int id);" % suffix)
    w("// Table entry of a field id, or null for an id out of range.")
    w("const VPP_FIELD_INFO* Vpp_Global_get_field_info_%s(int id);" % suffix)
    if not any(f.count > 1 for f in fields):
        w("// Without array fields the element index means nothing: short forms.")
        w("inline int Vpp_Global_write_reg_%s(%s* image, int id, int value) {" % (suffix, struct))
        w("    return Vpp_Global_write_reg_%s(image, id, 0, value);" % suffix)
        w("}")
        w("inline unsigned int Vpp_Global_read_reg_%s(const %s* image, int id) {" % (suffix, struct))
        w("    return Vpp_Global_read_reg_%s(image, id, 0);" % suffix)
        w("}")
    w("")
    w("// X-macro lists of the fields: X(name, id) for single fields,")
    w("// X(name, id, elements) for array fields.")
    scal = [f for f in fields if f.count == 1]
    arrs = [f for f in fields if f.count > 1]
    w("#define VPP_%s_SCALAR_FIELDS(X) \\" % suffix)
    for f in scal:
        w("    X(%s, %d) \\" % (f.name, f.fid))
    w("")
    w("#define VPP_%s_ARRAY_FIELDS(X) \\" % suffix)
    for f in arrs:
        w("    X(%s, %d, %d) \\" % (f.name, f.fid, f.count))
    w("")
    w("// Field accessors.")
    for f in fields:
        w("")
        desc = "// %d: %s, %d bit%s" % (f.fid, f.name, f.width, "" if f.width == 1 else "s")
        places = []
        for p in f.pieces:
            pl = "reg %d%s bits %d-%d" % (p.reg, (" + i" if f.count > 1 else ""), p.lsb, p.lsb + p.width - 1)
            if f.split or f.mirrored:
                pl += " (value bits %d-%d%s)" % (p.vshift, p.vshift + p.width - 1, ", copy" if p.mirror else "")
            places.append(pl)
        w(desc + ": " + "; ".join(places))
        if f.count > 1:
            args_set = "%s* r, unsigned i, uint32_t v" % struct
            args_get = "const %s* r, unsigned i" % struct
        else:
            args_set = "%s* r, uint32_t v" % struct
            args_get = "const %s* r" % struct
        w("static inline void %sSet_%s(%s) {" % (pfx, f.name, args_set))
        if f.count > 1:
            w("    if (i >= %du) return;" % f.count)
        if f.width < 32:
            w("    v &= %s;" % hexu(mask(f.width)))
        for p in f.pieces:
            m = mask(p.width, p.lsb)
            idx = "%d + i" % p.reg if f.count > 1 else "%d" % p.reg
            val = "v"
            if p.vshift:
                val = "(v >> %d)" % p.vshift
            if m == 0xFFFFFFFF:
                w("    r->reg[%s] = %s;" % (idx, val))
            else:
                shifted = "(%s << %d)" % (val, p.lsb) if p.lsb else val
                w("    r->reg[%s] = (r->reg[%s] & %s) | (%s & %s);"
                  % (idx, idx, hexu(~m & 0xFFFFFFFF), shifted, hexu(m)))
        w("}")
        w("static inline uint32_t %sGet_%s(%s) {" % (pfx, f.name, args_get))
        if f.count > 1:
            w("    if (i >= %du) return 0;" % f.count)
        terms = []
        for p in f.pieces:
            m = mask(p.width, p.lsb)
            idx = "%d + i" % p.reg if f.count > 1 else "%d" % p.reg
            t = "r->reg[%s]" % idx
            if m != 0xFFFFFFFF:
                t = "(%s & %s)" % (t, hexu(m))
            if p.lsb:
                t = "(%s >> %d)" % (t, p.lsb)
            if p.vshift:
                t = "(%s << %d)" % (t, p.vshift)
            terms.append(t)
        w("    return %s;" % " | ".join(terms))
        w("}")
    w("")
    return "\n".join(out)


def gen_source(gen, struct, suffix, nregs, fields):
    n = len(fields)
    out = []
    w = out.append
    w("// Generated by gen_vpp_regs.py from vpp_fields_%s.txt: do not edit by hand." % gen)
    w("#include \"vpp_regs_%s.h\"" % gen)
    w("")
    w("// {name, width, elements, places, {{register, lsb, width, value shift}, ...}}")
    w("const VPP_FIELD_INFO g_VppFieldInfo_%s[%d] = {" % (suffix, n))
    for f in fields:
        ps = ["{%d, %d, %d, %d}" % (p.reg, p.lsb, p.width, p.vshift) for p in f.pieces]
        while len(ps) < 2:
            ps.append("{0, 0, 0, 0}")
        w("    {\"%s\", %d, %d, %d, {%s}}," % (f.name, f.width, f.count, len(f.pieces), ", ".join(ps)))
    w("};")
    w("")
    w("int Vpp_Global_get_reg_index_%s(const char* name) {" % suffix)
    w("    return vppFieldFind(g_VppFieldInfo_%s, VPP_%s_FIELD_COUNT, name, %s);"
      % (suffix, suffix, "true" if REPORT_UNKNOWN[gen] else "false"))
    w("}")
    w("")
    w("int Vpp_Global_write_reg_%s(%s* image, int id, int index, int value) {" % (suffix, struct))
    w("    return vppFieldWrite(image ? image->reg : nullptr, VPP_%s_REG_COUNT, g_VppFieldInfo_%s," % (suffix, suffix))
    w("                         VPP_%s_FIELD_COUNT, id, index, (uint32_t)value, \"Vpp_Global_write_reg_%s\");"
      % (suffix, suffix))
    w("}")
    w("")
    w("unsigned int Vpp_Global_read_reg_%s(const %s* image, int id, int index) {" % (suffix, struct))
    w("    return vppFieldRead(image ? image->reg : nullptr, VPP_%s_REG_COUNT, g_VppFieldInfo_%s," % (suffix, suffix))
    w("                        VPP_%s_FIELD_COUNT, id, index, \"Vpp_Global_read_reg_%s\", %s);"
      % (suffix, suffix, "true" if REPORT_UNKNOWN[gen] else "false"))
    w("}")
    w("")
    w("const char* Vpp_Global_get_reg_name_%s(int id) {" % suffix)
    w("    const VPP_FIELD_INFO* info = Vpp_Global_get_field_info_%s(id);" % suffix)
    w("    return info ? info->Name : nullptr;")
    w("}")
    w("")
    w("const VPP_FIELD_INFO* Vpp_Global_get_field_info_%s(int id) {" % suffix)
    w("    if ((unsigned)id >= (unsigned)VPP_%s_FIELD_COUNT) return nullptr;" % suffix)
    w("    return &g_VppFieldInfo_%s[id];" % suffix)
    w("}")
    w("")
    return "\n".join(out)


def outputs():
    res = {}
    for gen in GENERATIONS:
        struct, suffix, nregs, fields = parse(os.path.join(HERE, "vpp_fields_%s.txt" % gen))
        res["vpp_regs_%s.h" % gen] = gen_header(gen, struct, suffix, nregs, fields)
        res["vpp_regs_%s.cpp" % gen] = gen_source(gen, struct, suffix, nregs, fields)
    return res


def main(argv):
    check = "--check" in argv[1:]
    try:
        files = outputs()
    except TableError as e:
        sys.stderr.write("gen_vpp_regs: %s\n" % e)
        return 2
    bad = 0
    for name, text in sorted(files.items()):
        path = os.path.join(HERE, name)
        if check:
            try:
                with open(path) as f:
                    same = f.read() == text
            except OSError:
                same = False
            if not same:
                sys.stderr.write("gen_vpp_regs: %s is not what the table gives\n" % name)
                bad = 1
        else:
            with open(path, "w") as f:
                f.write(text)
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
