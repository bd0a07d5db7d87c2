#!/usr/bin/env python3
"""Fails when code of a static library calls into a set of object files that
nothing in the library may reach (code kept for tests and tools only).

    check-no-callers.py --nm NM --library LIB.a --island PREFIX [--island PREFIX...]
                        [--entry NAME:PREFIX ...] [--self-test NAME:PREFIX]

An island is every object file of LIB.a whose name starts with one of the
--island prefixes. No object outside the island may use (leave undefined) a
symbol that an island object defines. Each --entry NAME:PREFIX names a
function (C++, global namespace) that must be defined by an object starting
with PREFIX and used by no object other than those starting with PREFIX.

--self-test NAME:PREFIX runs the entry check on a function the library does
call from elsewhere and succeeds only when the check finds that caller: the
check can fail.
"""
import subprocess
import sys

# nm's letters of a strong global definition; weak and unique ones (inline
# functions, template instances) may be made by every user.
STRONG = set("TDBRGS")


def objects(nm, library):
    """{object name: (strong definitions, undefined uses)} of a static library."""
    out = subprocess.run([nm, "-P", "-A", library], check=True, capture_output=True, text=True).stdout
    objs = {}
    for line in out.splitlines():
        head, sep, rest = line.partition(": ")
        if not sep or "[" not in head:
            continue
        obj = head[head.rindex("[") + 1:].rstrip("]")
        fields = rest.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        defs, uses = objs.setdefault(obj, (set(), set()))
        if kind in STRONG:
            defs.add(name)
        elif kind == "U":
            uses.add(name)
    return objs


def mangled(name):
    """The start of the mangled name of a global-namespace C++ function."""
    return "_Z%d%s" % (len(name), name)


def entry_problems(objs, entry):
    name, _, prefix = entry.partition(":")
    start = mangled(name)
    found = []
    defined_in = [o for o, (defs, _) in objs.items() if any(d.startswith(start) or d == name for d in defs)]
    if not defined_in:
        found.append("%s is not defined in the library" % name)
    elif not all(o.startswith(prefix) for o in defined_in):
        found.append("%s is defined outside %s*: %s" % (name, prefix, ", ".join(sorted(defined_in))))
    for o, (_, uses) in sorted(objs.items()):
        if o.startswith(prefix):
            continue
        if any(u.startswith(start) or u == name for u in uses):
            found.append("%s calls %s" % (o, name))
    return found


def island_problems(objs, prefixes):
    inside = {o for o in objs if any(o.startswith(p) for p in prefixes)}
    if not inside:
        return ["no object of the island (%s) is in the library" % ", ".join(prefixes)]
    provided = set()
    for o in inside:
        provided |= objs[o][0]
    found = []
    for o, (_, uses) in sorted(objs.items()):
        if o in inside:
            continue
        for u in sorted(uses & provided):
            found.append("%s uses %s of the island" % (o, u))
    return found


def main(argv):
    nm, library, islands, entries, self_test = "nm", None, [], [], None
    i = 1
    while i < len(argv):
        a = argv[i]
        if i + 1 >= len(argv):
            print(__doc__)
            return 2
        if a == "--nm":
            nm = argv[i + 1]
        elif a == "--library":
            library = argv[i + 1]
        elif a == "--island":
            islands.append(argv[i + 1])
        elif a == "--entry":
            entries.append(argv[i + 1])
        elif a == "--self-test":
            self_test = argv[i + 1]
        else:
            print(__doc__)
            return 2
        i += 2
    if library is None or (not islands and not entries and self_test is None):
        print(__doc__)
        return 2
    objs = objects(nm, library)
    if self_test is not None:
        found = [f for f in entry_problems(objs, self_test) if " calls " in f]
        if found:
            print("check-no-callers: self-test ok (%s)" % found[0])
            return 0
        print("check-no-callers: self-test found no caller of %s" % self_test)
        return 1
    found = island_problems(objs, islands) if islands else []
    for e in entries:
        found += entry_problems(objs, e)
    for f in found:
        print(f)
    if found:
        print("%d problem(s): code kept off the compile is reached" % len(found))
        return 1
    print("check-no-callers: ok (%d objects checked)" % len(objs))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
