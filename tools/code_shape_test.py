#!/usr/bin/env python3
"""Cases of the file layer and class name checks of code_shape.py: what they report and what
they let pass."""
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


class ClassNames(unittest.TestCase):
    def test_cases(self):
        def compared(path, line, literal):
            return [f"{path}:{line}: ClassName() compared with {literal}: "
                    f"test the kind (IsExactly<T>, the visitor), not its name"]

        def named(path, line, literal):
            return [f"{path}:{line}: content class named by {literal}: "
                    f"test the kind (IsExactly<T>, the visitor), not its name"]

        register = ('void RegisterFullReport(TReportClassRegister& reg) {\n'
                    '  reg.RegisterReport("TFullReport", [](int w, int h) { return Make(w, h); });\n'
                    '  if (!reg.FindClass("TArrayContent"))\n'
                    '    reg.RegisterContent("TArrayContent", MakeContent<TArrayContent>);\n'
                    '  for (const char* name : {"TArrayContent", "TExprContent"}) LoadClassBitmap(name);\n'
                    '}\n')
        cases = [
            ("a planted comparison", "report/fullreport.cpp",
             "void f(TContent* c) {\n  if (c && c->ClassName() == \"TArrayContent\") g();\n}\n",
             compared("report/fullreport.cpp", 2, '"TArrayContent"')),
            ("not equal, the literal first, over lines", "reportkinds/card.cpp",
             'bool f(const TContent& c) {\n  return "TSysVarContent" !=\n    c.ClassName();\n}\n',
             compared("reportkinds/card.cpp", 2, '"TSysVarContent"')),
            ("any class name compared", "report/report.cpp",
             'if (form->ClassName() != "TReportForm") throw E();\n',
             compared("report/report.cpp", 1, '"TReportForm"')),
            ("a name kept and compared later", "reportkinds/columnar.cpp",
             'const std::string_view k = c.ClassName();\nif (k == "TCaptionContent") g();\n',
             named("reportkinds/columnar.cpp", 2, '"TCaptionContent"')),
            ("a helper given the name", "reportkinds/simplelist.cpp",
             'bool Is(const TContent* c, std::string_view n) { return c && c->ClassName() == n; }\n'
             'void f(TContent* c) { if (Is(c, "TSimpleBodyContent")) g(); }\n',
             named("reportkinds/simplelist.cpp", 2, '"TSimpleBodyContent"')),
            ("a panel giving its kind by name", "report/ui/contentpanels.h",
             'std::string_view KindName() const override { return "TPageNoContent"; }\n',
             named("report/ui/contentpanels.h", 1, '"TPageNoContent"')),
            ("a register call outside the register's functions", "report/form/editreport.cpp",
             'void f(TReportClassRegister& reg) { if (reg.FindClass("TFieldContent")) g(); }\n',
             named("report/form/editreport.cpp", 1, '"TFieldContent"')),
            ("the ClassName() definitions", "report/caption.h",
             'std::string_view ClassName() const override { return "TCaptionContent"; }\n'
             'std::string_view TSignContent::ClassName() const { return "TSignContent"; }\n', []),
            ("the register's functions", "report/fullreport.cpp", register, []),
            ("the register", "report/classreg.cpp",
             'if (entry.ClassName() == "TFullReport") return 200;\n', []),
            ("a test", "report/model_test.cpp",
             'EXPECT_EQ(c->ClassName(), "TArrayContent");\nEXPECT_TRUE(c->ClassName() == "TExprContent");\n', []),
            ("an exact-kind test", "report/fullreport.cpp",
             "if (IsExactly<TArrayContent>(c)) f(*static_cast<TArrayContent*>(c));\n", []),
            ("comments, messages and panel names", "report/ui/signpanel.cpp",
             '// c->ClassName() == "TSignContent"\n/* k == "TSignContent" */\n'
             'throw E("没有注册的单元内容类型 TSignContent");\n'
             'std::string_view GetEditPanelClass() const override { return "TSignContentEditPanel"; }\n'
             "char q = '\"'; if (c->ClassName() == name) g();\n", []),
        ]
        for case, path, text, expected in cases:
            with self.subTest(case):
                self.assertEqual(code_shape.class_name_faults({path: text}), expected)


if __name__ == "__main__":
    unittest.main()
