#!/usr/bin/env python3
"""Lists the process-wide mutable objects of the program's static libraries.

Reads the symbol tables of the static libraries of a build (objdump -t -C) and prints
every object in a writable data section (.data, .bss and their thread-local forms, but
not .data.rel.ro), named or function-local, one a line as "library: name", and the
count at the end. Left out: the compiler's own objects (guard variables, vtables, type
information, exception-handling references) and the standard library's, and test and
benchmark libraries. A constant with a dynamic initialiser also lands in .bss: the
list is the candidates, which a reader sorts into mutable state and tables built once.

  python3 tools/mutable_globals.py build/dev
  python3 tools/mutable_globals.py build/dev --allowed tools/mutable_globals.allowed

With --allowed FILE it prints only the objects FILE does not let through and exits 1
when there is one: a new process-wide object fails the check until it is either made an
owned part of a context or, being a table built once, is added to the file. FILE holds
one name a line as printed after "library: " (without the library: an inline function's
object lands in whichever library uses it first); a line ending in '*' lets through
every name that starts with what comes before it; lines starting with '#' are comments.
Names of the file that no library holds any more pass.
"""
import os
import re
import subprocess
import sys

SKIP_LIBS = re.compile(r"(gtest|gmock|test|fixture|bench)", re.I)
SECTION = re.compile(r"^\.(bss|data|tbss|tdata)(\.|$)")
SKIP_NAMES = (".hidden ", "guard variable for ", "vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ",
              "construction vtable", "DW.ref.", "std::", "__gcov", "completed.", "__dso_handle",
              "qt_meta_", "__PRETTY_FUNCTION__", "__FUNCTION__", "__func__")


def libraries(build):
    for root, _dirs, files in os.walk(build):
        if "_deps" in root or "CMakeFiles" in root:
            continue
        for f in files:
            if f.endswith(".a") and not SKIP_LIBS.search(f):
                yield os.path.join(root, f)


def objects(lib):
    out = subprocess.run(["objdump", "-t", "-C", lib], capture_output=True, text=True).stdout
    for line in out.splitlines():
        # address, flags (7 columns), section, size, name
        m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\t[0-9a-f]+ (.*)$", line)
        if not m:
            continue
        flags, section, name = m.groups()
        if not SECTION.match(section) or section.startswith(".data.rel.ro"):
            continue
        if "O" not in flags and not section.startswith(".t"):
            continue
        if name.startswith(SKIP_NAMES) or any(s in name for s in ("guard variable for", "::__digits")):
            continue
        yield name


def allowed_names(path):
    """The names of the file, and the prefixes of its lines that end in '*'."""
    names, prefixes = set(), []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.endswith("*"):
                prefixes.append(line[:-1])
            else:
                names.add(line)
    return names, prefixes


def main():
    args = sys.argv[1:]
    allowed = None
    if "--allowed" in args:
        i = args.index("--allowed")
        if i + 1 >= len(args):
            sys.exit("--allowed needs a file")
        allowed = allowed_names(args[i + 1])
        del args[i:i + 2]
    build = args[0] if args else "build/dev"
    seen = {}
    for lib in sorted(libraries(build)):
        for name in objects(lib):
            seen.setdefault(name, os.path.basename(lib))
    listed = sorted(seen.items(), key=lambda x: (x[1], x[0]))
    if allowed is None:
        for name, lib in listed:
            print(f"{lib}: {name}")
        print(f"total: {len(seen)}")
        return 0
    if not seen:
        print(f"no library found under {build}")
        return 1
    names, prefixes = allowed
    unknown = [(name, lib) for name, lib in listed if name not in names and not name.startswith(tuple(prefixes))]
    for name, lib in unknown:
        print(f"not allowed: {lib}: {name}")
    print(f"total: {len(seen)}, not allowed: {len(unknown)}")
    return 1 if unknown else 0


if __name__ == "__main__":
    sys.exit(main())
