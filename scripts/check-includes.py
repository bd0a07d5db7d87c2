#!/usr/bin/env python3
"""Fails when a library layer includes a header of a layer above it.

The layers, lowest first: OS/ (platform), shader_compiler/ (beside the
server, on the platform only), Korvel/ (GPU server), video/ (front end).
A layer may include its own headers and those of the layers it sits on;
no layer includes anything from emulation/ (the stand-in kernel driver).
Tests, benchmarks and fuzz targets may include anything.

Each #include is resolved the way the compiler would find it: beside the
including file, then in the include folders of the build, in their order.
An include that resolves to no file of the tree (a system header) is not
looked at.

    check-includes.py [--root DIR]   check the tree at DIR (default: the
                                     checkout this script is in)
    check-includes.py --self-test    check the checker on a small tree of
                                     its own, in a temporary folder
"""
import os
import re
import sys
import tempfile

# Folder of each layer and the layers whose headers it may include.
ALLOWED = {
    "OS": {"OS"},
    "shader_compiler": {"shader_compiler", "OS"},
    "Korvel": {"Korvel", "shader_compiler", "OS"},
    "video": {"video", "Korvel", "shader_compiler", "OS"},
}
# Include folders of the build (the checkout root first), as CMake gives
# them. A folder that does not exist is skipped.
INCLUDE_DIRS = [
    "",
    "OS/Linux",
    "shader_compiler/include",
    "Korvel/Server",
    "Korvel/Server/vpm/vpp",
    "Korvel/Include/Chip",
    "video/helper",
    "video/qv_vdpau",
    "emulation/kmd/include",
]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def layer_of(rel):
    top = rel.split("/", 1)[0]
    if top in ALLOWED or top == "emulation":
        return top
    return None


def resolve(root, including_rel, name):
    here = os.path.dirname(including_rel)
    for base in [here] + INCLUDE_DIRS:
        candidate = os.path.normpath(os.path.join(base, name))
        if candidate.startswith(".."):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def violations(root):
    found = []
    for layer in ALLOWED:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, layer)):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, filename)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE_LINE.match(line)
                        if not m:
                            continue
                        target = resolve(root, rel, m.group(1))
                        if target is None:
                            continue
                        target_layer = layer_of(target)
                        if target_layer is None or target_layer in ALLOWED[layer]:
                            continue
                        found.append("%s:%d: %s/ includes %s (%s/)" %
                                     (rel, number, layer, target, target_layer))
    return found


def self_test():
    """The checker finds an upward include and passes a downward one."""
    with tempfile.TemporaryDirectory() as root:
        files = {
            "OS/Linux/low.h": "#pragma once\n",
            "Korvel/Server/mid.h": '#include "low.h"\n',
            "video/helper/top.h": '#include "mid.h"\n#include <cstdio>\n',
            "shader_compiler/include/sc.h": '#include "OS/Linux/low.h"\n',
        }
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        if violations(root):
            print("self-test: a downward tree was refused: %s" % violations(root))
            return 1
        upward = {
            "OS/Linux/bad.cpp": '#include "top.h"\n',
            "shader_compiler/bad.cpp": '#  include "Korvel/Server/mid.h"\n',
            "Korvel/Server/bad.cpp": '#include "../../video/helper/top.h"\n',
            "video/helper/bad.cpp": '#include "emulation/kmd/include/emu.h"\n',
        }
        os.makedirs(os.path.join(root, "emulation/kmd/include"))
        with open(os.path.join(root, "emulation/kmd/include/emu.h"), "w") as f:
            f.write("#pragma once\n")
        for rel, text in upward.items():
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        found = violations(root)
        missed = [rel for rel in upward if not any(v.startswith(rel + ":") for v in found)]
        if missed or len(found) != len(upward):
            print("self-test: upward includes missed in %s; found %s" % (missed, found))
            return 1
    print("self-test: passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(argv) == 3 and argv[1] == "--root":
        root = argv[2]
    elif len(argv) != 1:
        print(__doc__)
        return 2
    found = violations(root)
    for v in found:
        print(v)
    if found:
        print("%d include(s) run upward; a layer includes only its own headers and those "
              "of the layers beneath it" % len(found))
        return 1
    print("includes run only downward")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
