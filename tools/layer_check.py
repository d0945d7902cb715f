#!/usr/bin/env python3
"""The layer check: each folder builds on the folders below it and reaches none above.

The folders from the ground up (ORDER): base, resources, gui, db, expr, data, archive,
controls, report, report/form, reportkinds, minitable, paradox, exchange, app; tools/ and
bench/ sit on top of them all.

A source (*.h, *.cpp) belongs to the deepest listed folder its path starts with, a ui/
subfolder counting as its folder's (report/ui is report, reportkinds/runner/ui is
reportkinds). A library or program belongs to the folder of the CMake file that makes it.
Checked: every `#include "..."` of a source and every target_link_libraries of a
CMakeLists.txt or *.cmake file; the included header or the linked library must be of the
same folder or one below.

Not checked: tests, fixtures and test helpers (sources whose names hold "test" or
"fixture") and the test programs' links (personnel_test's LIBS), since a test may reach
anything above what it tests, such as the sample fixture in tools/; and the sources and
links of tools/ and bench/, the programs for people and the sample's builder. Headers
and libraries not made in a listed folder (the system's, generated ones) are not ours.

Usage: tools/layer_check.py [ROOT]   (the tree holding this script by default)
Prints each include or link that runs up the order and exits 1 when there is one.
"""
import os
import re
import sys

ORDER = ["base", "resources", "gui", "db", "expr", "data", "archive", "controls", "report", "report/form",
         "reportkinds", "minitable", "paradox", "exchange", "app"]
ON_TOP = ["tools", "bench"]
# Build-wide CMake files: the top one and the helpers in cmake/.
BUILD_WIDE = {"", "cmake"}
SKIP_DIRS = {".git", "build"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
MAKES = re.compile(r"\badd_(?:library|executable)\s*\(\s*([\w.:+-]+)")
LINKS = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)")
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}


def rank(folder):
    """The folder's height in the order (None for a folder that has no place in it)."""
    if folder in ORDER:
        return ORDER.index(folder)
    return len(ORDER) if folder in ON_TOP else None


def folder_of(path):
    """The listed folder a path (from the top of the tree) belongs to; its first part when
    none is listed, or "" for a file at the top."""
    parts = [p for p in path.split("/")[:-1] if p != "ui"]
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if rank(candidate) is not None:
            return candidate
    return parts[0] if parts else ""


def is_test(path):
    name = os.path.basename(path).lower()
    return "test" in name or "fixture" in name


def walk(root):
    for base, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("."))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return f.read()


def above(user, used):
    """True when folder user reaches up to folder used."""
    r_user, r_used = rank(user), rank(used)
    return r_user is not None and r_used is not None and r_used > r_user


def check_includes(root, sources, faults):
    for path in sources:
        own = folder_of(path)
        if rank(own) is None:
            faults.append(f"{path}: folder {own}/ has no place in the layer order")
            continue
        if own in ON_TOP or is_test(path):
            continue
        for number, line in enumerate(read(root, path).splitlines(), 1):
            m = INCLUDE.match(line)
            if m and "/" in m.group(1) and above(own, folder_of(m.group(1))):
                faults.append(f"{path}:{number}: {own} includes {m.group(1)} of {folder_of(m.group(1))}")


def cmake_text(root, path):
    return re.sub(r"#[^\n]*", "", read(root, path))


def check_links(root, cmake_files, faults):
    made = {}
    for path in cmake_files:
        for name in MAKES.findall(cmake_text(root, path)):
            made[name] = folder_of(path)
    for path in cmake_files:
        own = folder_of(path)
        if own in BUILD_WIDE or own in ON_TOP:
            continue
        for body in LINKS.findall(cmake_text(root, path)):
            words = body.split()
            target, libs = words[0], [w for w in words[1:] if w not in LINK_KEYWORDS]
            if target not in made or is_test(target):
                continue  # a test program (personnel_test, app_ui_x11_tests) or a variable's
            user = made[target]
            for lib in libs:
                if lib in made and above(user, made[lib]):
                    faults.append(f"{path}: {target} of {user} links {lib} of {made[lib]}")


def check(root):
    """The faults of the tree at root, one text each."""
    files = list(walk(root))
    sources = [p for p in files if p.endswith((".h", ".cpp")) and "/" in p]
    cmake_files = [p for p in files if os.path.basename(p) == "CMakeLists.txt" or p.endswith(".cmake")]
    faults = []
    check_includes(root, sources, faults)
    check_links(root, cmake_files, faults)
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} includes or links run up the layer order ({' < '.join(ORDER)} < tools, bench)")
        return 1
    print("no include or link runs up the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
