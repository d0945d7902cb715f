#!/usr/bin/env python3
"""Counts three shapes of code worth a second look in the C++ sources of the tree:

  long      function definitions over 100 lines (Universal Ctags' start and end lines)
  empty     catch blocks of any type with nothing in them, not even a comment
  rethrow   catch blocks that clean up and end in `throw;` (a scope guard's work)

Tests (*_test.cpp and the fixtures and helpers with "test" in their file names) are
counted apart from the program's code.
Usage: tools/code_shape.py [--list] [FOLDER ...]   (default: the whole tree)
       tools/code_shape.py --check-empty [FOLDER ...]
           lists the empty catch blocks of the program's code and fails when there is one
           (a test runs this; it needs no ctags)
       tools/code_shape.py --check-file-env [FOLDER ...]
           lists the places that reach for the real file system instead of being handed a
           file layer, and fails when there is one (a test runs this; see FILE_ENV_STARTS)
       tools/code_shape.py --check-class-names [FOLDER ...]
           lists the places that choose code by a class name in a string (ClassName() compared
           with a literal, a content class named by a literal), and fails when there is one (a
           test runs this; see CLASS_NAME_DATA)
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP = {"build", ".git"}


def sources(folders):
    for folder in folders:
        for base, dirs, files in os.walk(os.path.join(ROOT, folder)):
            dirs[:] = sorted(d for d in dirs if d not in SKIP)
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(base, name), ROOT)


def long_functions(paths):
    out = subprocess.run(
        ["ctags", "--c++-kinds=f", "--fields=+ne", "--output-format=json", "-f", "-"] + list(paths),
        cwd=ROOT, capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("kind") == "function" and "end" in tag:
            length = tag["end"] - tag["line"] + 1
            if length > 100:
                name = (tag.get("scope", "") + "::" if tag.get("scope") else "") + tag["name"]
                found.append((tag["path"], tag["line"], name, length))
    return found


def strip_strings(text):
    # Keeps comments (they count as content of a catch) but blanks string and
    # character literals so braces inside them do not count.
    return re.sub(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', lambda m: '""', text)


CATCH = re.compile(r"\bcatch\s*\(([^()]*(?:\([^()]*\))?[^()]*)\)\s*\{")


def catch_blocks(text):
    for m in CATCH.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
            i += 1
        yield m, text[m.end():i - 1]


def catches(path):
    text = strip_strings(open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read())
    empty, rethrow = [], []
    for m, body in catch_blocks(text):
        line = text.count("\n", 0, m.start()) + 1
        if not body.strip():
            empty.append((path, line))
        code = re.sub(r"//[^\n]*|/\*.*?\*/", "", body, flags=re.S)
        if re.search(r"\bthrow\s*;\s*$", code.strip()) and code.strip() != "throw;":
            rethrow.append((path, line))
    return empty, rethrow


def is_test(path):
    return "test" in os.path.basename(path)


def check_empty(paths):
    empty = [e for p in paths if not is_test(p) for e in catches(p)[0]]
    for p, line in empty:
        print(f"{p}:{line}: empty catch block: handle the error, rethrow it, or say in a comment why it is dropped")
    print(f"empty catch blocks in the program's code: {len(empty)}")
    return 1 if empty else 0


# The file layer is handed down from the program's start, as the data context is: a
# component takes a TFileEnv& from its owner. DefaultFileEnv() (the real file system) is
# named only where a run starts: the program's start, the programs of tools/ and bench/,
# tests and their fixtures, and the file layer itself. A default argument
# `= DefaultFileEnv()` is refused everywhere.
FILE_ENV_STARTS = {
    "base/fileenv.h", "base/fileenv.cpp",  # the definition
    "tools/sample/samplestart.h",          # the sample run of tests and screenshot programs
    "tools/screenshot.h",                  # the screenshot programs' writer
    "tools/sample/build_sample.cpp",       # the sample builder's program
}
DEFAULT_FILE_ENV = re.compile(r"\bDefaultFileEnv\s*\(\s*\)")
DEFAULT_ARGUMENT = re.compile(r"=\s*DefaultFileEnv\s*\(\s*\)\s*[,)]")


def file_env_start(path):
    if is_test(path) or "fixture" in os.path.basename(path) or path.startswith("bench/"):
        return True
    # The programs of tools/ (the sample's builder library below it is not one).
    if path.startswith("tools/") and path.count("/") == 1 and path.endswith(".cpp"):
        return True
    return path in FILE_ENV_STARTS or path == "app/programstart.cpp" or path == "app/ui/main.cpp"


def file_env_faults(texts):
    """texts: path -> source. Returns the faults, one line each."""
    faults = []
    for path, text in sorted(texts.items()):
        code = re.sub(r"//[^\n]*|/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group()), strip_strings(text),
                      flags=re.S)
        defaults = set()
        for m in DEFAULT_ARGUMENT.finditer(code):
            defaults.add(code.index("DefaultFileEnv", m.start()))
            line = code.count("\n", 0, m.start()) + 1
            faults.append(f"{path}:{line}: a default argument DefaultFileEnv(): take the file layer from the caller")
        if file_env_start(path):
            continue
        calls = [code.count("\n", 0, m.start()) + 1 for m in DEFAULT_FILE_ENV.finditer(code)
                 if m.start() not in defaults]
        if calls:
            where = ", ".join(str(n) for n in calls)
            faults.append(f"{path}:{calls[0]}: DefaultFileEnv() named {len(calls)} times (lines {where}): "
                          f"take the file layer from the owner (the data context, the supplier, the "
                          f"session or the caller)")
    return faults


def check_texts(paths, faults_of, what):
    """Prints the faults faults_of finds in the files' texts and their count; 1 when any."""
    texts = {p: open(os.path.join(ROOT, p), encoding="utf-8", errors="replace").read() for p in paths}
    faults = faults_of(texts)
    for f in faults:
        print(f)
    print(f"{what}: {len(faults)}")
    return 1 if faults else 0


def check_file_env(paths):
    return check_texts(paths, file_env_faults, "places reaching for the real file system")


# A content is told apart by its type (IsExactly<T>, the content visitor, a virtual of the
# content), never by comparing its class name with a string: a misspelt name compiles and
# silently takes the other branch. Class names are data only where they are stored or
# looked up: the class register (its files, and the Register... functions that fill it),
# the ClassName() definitions themselves, and the readers and writers of report streams
# (they go through ClassName() and the register, and name no class by a literal). Outside
# those, the program's code neither compares ClassName() with a literal nor names a content
# class (T...Content) in a string.
CLASS_NAME_DATA = {
    "report/classreg.h", "report/classreg.cpp",  # the register
}
LITERAL = r'"(?:\\.|[^"\\\n])*"'
CLASS_NAME_COMPARED = re.compile(
    r"\bClassName\s*\(\s*\)\s*(?:==|!=)\s*(" + LITERAL + r")"
    r"|(" + LITERAL + r")\s*(?:==|!=)\s*[\w:.\->*()]*?\bClassName\s*\(\s*\)")
CONTENT_CLASS_NAME = re.compile(r'"T\w*Content"')
CLASS_NAME_DEFINITION = re.compile(
    r"\bClassName\s*\(\s*\)\s*const\s*(?:override\s*|final\s*)*\{\s*return\s*(" + LITERAL + r")\s*;\s*\}")
REGISTER_FUNCTION = re.compile(r"\bRegister\w*\s*\(")
CODE_TOKEN = re.compile(r"//[^\n]*|/\*.*?\*/|" + LITERAL + r"|'(?:\\.|[^'\\\n])*'", re.S)


def blank_comments(text):
    # Comments and character literals become spaces (lines kept); string literals stay.
    return CODE_TOKEN.sub(lambda m: m.group() if m.group()[0] == '"' else re.sub(r"[^\n]", " ", m.group()), text)


def matching(code, i, open_, close):
    """The index just past the bracket closing the one at i."""
    depth = 0
    while i < len(code):
        if code[i] == open_:
            depth += 1
        elif code[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(code)


def register_bodies(code):
    """The spans of the bodies of the functions named Register... defined in code."""
    spans = []
    for m in REGISTER_FUNCTION.finditer(code):
        end = matching(code, m.end() - 1, "(", ")")
        rest = code[end:].lstrip()
        if rest.startswith("{"):
            start = len(code) - len(rest)
            spans.append((start, matching(code, start, "{", "}")))
    return spans


def class_name_faults(texts):
    """texts: path -> source. Returns the faults, one line each."""
    faults = []
    for path, text in sorted(texts.items()):
        if is_test(path) or path in CLASS_NAME_DATA:
            continue
        code = blank_comments(text)
        found = {}
        for m in CLASS_NAME_COMPARED.finditer(code):
            literal = m.start(1) if m.group(1) is not None else m.start(2)
            found[literal] = (f"ClassName() compared with {m.group(1) or m.group(2)}: "
                              f"test the kind (IsExactly<T>, the visitor), not its name")
        allowed = [(m.start(1), m.end(1)) for m in CLASS_NAME_DEFINITION.finditer(code)] + register_bodies(code)
        for m in re.finditer(LITERAL, code):
            if not CONTENT_CLASS_NAME.fullmatch(m.group()):
                continue
            if m.start() in found or any(a <= m.start() < b for a, b in allowed):
                continue
            found[m.start()] = (f"content class named by {m.group()}: "
                                f"test the kind (IsExactly<T>, the visitor), not its name")
        for at, what in sorted(found.items()):
            faults.append(f"{path}:{code.count(chr(10), 0, at) + 1}: {what}")
    return faults


def check_class_names(paths):
    return check_texts(paths, class_name_faults, "places choosing code by a class name in a string")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    listing = "--list" in sys.argv
    folders = args or sorted(d for d in os.listdir(ROOT)
                             if os.path.isdir(os.path.join(ROOT, d)) and d not in SKIP and not d.startswith("."))
    paths = list(sources(folders))
    if "--check-empty" in sys.argv:
        return check_empty(paths)
    if "--check-file-env" in sys.argv:
        return check_file_env(paths)
    if "--check-class-names" in sys.argv:
        return check_class_names(paths)
    counts = {}
    for group, chosen in (("code", [p for p in paths if not is_test(p)]),
                          ("tests", [p for p in paths if is_test(p)])):
        longs = long_functions(chosen) if chosen else []
        empty, rethrow = [], []
        for p in chosen:
            e, r = catches(p)
            empty += e
            rethrow += r
        counts[group] = (len(longs), len(empty), len(rethrow))
        if listing:
            for p, line, name, length in sorted(longs, key=lambda x: -x[3]):
                print(f"long {group} {p}:{line} {name} {length}")
            for p, line in empty:
                print(f"empty {group} {p}:{line}")
            for p, line in rethrow:
                print(f"rethrow {group} {p}:{line}")
    for group, (l, e, r) in counts.items():
        print(f"{group}: functions over 100 lines {l}, empty catch {e}, clean up and rethrow {r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
