#!/usr/bin/env python3
"""Cases of the file layer check of code_shape.py: what it reports and what it lets pass."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import code_shape  # noqa: E402


class FileEnv(unittest.TestCase):
    def test_cases(self):
        call = "void f() { DefaultFileEnv().ReadFile(\"x\"); }\n"
        cases = [
            ("a default argument in a header",
             "db/packet.h", "void Save(const std::string& f, TFileEnv& env = DefaultFileEnv());\n",
             ["db/packet.h:1: a default argument DefaultFileEnv(): take the file layer from the caller"]),
            ("a default argument before another parameter, over lines",
             "data/lsupplier.h", "TLSupplyer(std::string folder,\n    TFileEnv& env = DefaultFileEnv (),\n    int x);\n",
             ["data/lsupplier.h:2: a default argument DefaultFileEnv(): take the file layer from the caller"]),
            ("a default argument even in a test",
             "exchange/generate_test.cpp", "void Run(TFileEnv& env = DefaultFileEnv()) {}\n",
             ["exchange/generate_test.cpp:1: a default argument DefaultFileEnv(): take the file layer from the caller"]),
            ("a call in the program's code",
             "controls/ui/grid.cpp", "\n" + call,
             ["controls/ui/grid.cpp:2: DefaultFileEnv() named 1 times (lines 2): take the file layer "
              "from the owner (the data context, the supplier, the session or the caller)"]),
            ("a fallback to it", "report/excel.cpp", "E::E(TFileEnv* e) : env_(e ? e : &DefaultFileEnv()) {}\n",
             ["report/excel.cpp:1: DefaultFileEnv() named 1 times (lines 1): take the file layer "
              "from the owner (the data context, the supplier, the session or the caller)"]),
            ("the sample builder is no program", "tools/sample/samplebuild.cpp", call,
             ["tools/sample/samplebuild.cpp:1: DefaultFileEnv() named 1 times (lines 1): take the "
              "file layer from the owner (the data context, the supplier, the session or the caller)"]),
            ("a local in a test", "db/packet_test.cpp", "TFileEnv& env = DefaultFileEnv();\n" + call, []),
            ("a fixture", "data/dicttest_fixture.h", call, []),
            ("a benchmark", "bench/packet_bench.cpp", call, []),
            ("a tool's program", "tools/mainwin_screenshots.cpp", call, []),
            ("the program's start", "app/programstart.cpp", call, []),
            ("the definition", "base/fileenv.cpp", "TFileEnv& DefaultFileEnv() { static TFileEnv e; return e; }\n",
             []),
            ("comments and strings", "base/inifile.h",
             "// TIniFile ini(name, DefaultFileEnv());\n/* env = DefaultFileEnv()) */\n"
             "const char* s = \"= DefaultFileEnv())\";\n", []),
        ]
        for case, path, text, expected in cases:
            with self.subTest(case):
                self.assertEqual(code_shape.file_env_faults({path: text}), expected)


if __name__ == "__main__":
    unittest.main()
