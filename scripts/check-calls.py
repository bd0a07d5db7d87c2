#!/usr/bin/env python3
"""Fails when a library layer calls (or names the data of) a layer above it.

The companion of check-includes.py, over the built code: a layer's static
libraries may use what they define themselves, what the layers beneath
them define (the same layer order as the include rule) and what comes from
outside the driver library (the C and C++ runtimes, X11). Any other symbol
they leave undefined, and which the driver library defines, belongs to a
layer above: an upward call, even one made through a declaration written by
hand instead of an include.

    check-calls.py --library LIB --layer OS libqv_os.a \\
                   --layer shader_compiler libqv_shader_compiler.a \\
                   --layer Korvel libqv_server.a libqv_vpp.a [--nm NM]

LIB is the top of the driver: a shared library (its dynamic symbols) or the
static library of the layer above all others; the layers' own definitions
count as the driver's too.
"""
import importlib.util
import os
import subprocess
import sys

_spec = importlib.util.spec_from_file_location(
    "check_includes", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-includes.py"))
_includes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_includes)
ALLOWED = _includes.ALLOWED

# Symbol kinds of a strong definition (nm's letters); weak and unique ones
# (inline functions, template instances) may be made by every user.
STRONG = set("TDBRGS")


def symbols(nm, args):
    out = subprocess.run([nm, "-P"] + args, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and not line.endswith(":"):
            yield fields[0], fields[1]


def defined(nm, paths, dynamic=False):
    args = (["-D"] if dynamic else []) + ["--defined-only", "-g"] + paths
    return {name for name, kind in symbols(nm, args) if kind in STRONG or kind in "WVu"}


def strong(nm, paths, dynamic=False):
    args = (["-D"] if dynamic else []) + ["--defined-only", "-g"] + paths
    return {name for name, kind in symbols(nm, args) if kind in STRONG}


def undefined(nm, paths):
    return {name for name, _ in symbols(nm, ["-u"] + paths)}


def parse(argv):
    library, nm, layers, current = None, "nm", {}, None
    i = 1
    while i < len(argv):
        a = argv[i]
        if a == "--library" and i + 1 < len(argv):
            library, i = argv[i + 1], i + 2
        elif a == "--nm" and i + 1 < len(argv):
            nm, i = argv[i + 1], i + 2
        elif a == "--layer" and i + 1 < len(argv) and argv[i + 1] in ALLOWED:
            current, i = argv[i + 1], i + 2
            layers.setdefault(current, [])
        elif current is not None and not a.startswith("--"):
            layers[current].append(a)
            i += 1
        else:
            return None
    if library is None or not layers:
        return None
    return library, nm, layers


def main(argv):
    parsed = parse(argv)
    if parsed is None:
        print(__doc__)
        return 2
    library, nm, layers = parsed
    in_library = strong(nm, [library], dynamic=not library.endswith(".a"))
    for paths in layers.values():
        in_library |= strong(nm, paths)
    own = {layer: defined(nm, paths) for layer, paths in layers.items()}
    found = []
    for layer, paths in sorted(layers.items()):
        allowed = set()
        for below in ALLOWED[layer]:
            allowed |= own.get(below, set())
        for name in sorted(undefined(nm, paths) & in_library - allowed):
            found.append("%s/ uses %s, which a layer above it defines" % (layer, name))
    for f in found:
        print(f)
    if found:
        print("%d upward use(s): a layer calls only itself and the layers beneath it" % len(found))
        return 1
    print("calls run only downward (%d symbols of the library checked)" % len(in_library))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
