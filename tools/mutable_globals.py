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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    seen = {}
    for lib in sorted(libraries(build)):
        for name in objects(lib):
            seen.setdefault(name, os.path.basename(lib))
    for name, lib in sorted(seen.items(), key=lambda x: (x[1], x[0])):
        print(f"{lib}: {name}")
    print(f"total: {len(seen)}")


if __name__ == "__main__":
    main()
