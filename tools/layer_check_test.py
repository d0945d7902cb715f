#!/usr/bin/env python3
"""Cases of the layer check on small trees: what it reports and what it lets pass."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_check  # noqa: E402


def faults_of(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return layer_check.check(root)


class Includes(unittest.TestCase):
    def test_cases(self):
        # (case, file, its text, the faults expected)
        cases = [
            ("down the order", "report/a.cpp", '#include "controls/b.h"\n#include "base/c.h"\n', []),
            ("its own folder and ui", "controls/ui/a.cpp", '#include "controls/b.h"\n#include "controls/ui/c.h"\n', []),
            ("up the order", "controls/ui/a.cpp", '#include <QWidget>\n\n#include "report/ui/exprdlg.h"\n',
             ["controls/ui/a.cpp:3: controls includes report/ui/exprdlg.h of report"]),
            ("a subfolder listed apart", "report/form/ui/a.cpp", '#include "reportkinds/runner/ui/b.h"\n',
             ["report/form/ui/a.cpp:1: report/form includes reportkinds/runner/ui/b.h of reportkinds"]),
            ("a subfolder of its folder", "reportkinds/runner/ui/a.cpp", '#include "report/form/b.h"\n', []),
            ("the sample fixture from a library", "data/a.cpp", '#include "tools/sample/samplefixture.h"\n',
             ["data/a.cpp:1: data includes tools/sample/samplefixture.h of tools"]),
            ("a test reaches above", "data/a_test.cpp", '#include "reportkinds/b.h"\n', []),
            ("a fixture reaches above", "controls/ui/tree_fixture.h", '#include "tools/sample/samplefixture.h"\n', []),
            ("tools reach anything", "tools/shot.cpp", '#include "app/ui/mainwindow.h"\n', []),
            ("the system's and the same folder's headers", "base/a.cpp", '#include "zlib.h"\n#include "moc_a.cpp"\n', []),
            ("a folder with no place", "print/a.cpp", '#include "base/b.h"\n',
             ["print/a.cpp: folder print/ has no place in the layer order"]),
        ]
        for case, path, text, expected in cases:
            with self.subTest(case):
                self.assertEqual(faults_of({path: text}), expected)


class Links(unittest.TestCase):
    FILES = {
        "report/CMakeLists.txt": "add_library(report STATIC a.cpp)\n",
        "reportkinds/CMakeLists.txt": "add_library(reportkinds_ui STATIC ui/a.cpp)\n",
    }

    def test_cases(self):
        cases = [
            ("down the order", "report/ui/CMakeLists.txt",
             "add_library(report_ui STATIC a.cpp)\ntarget_link_libraries(report_ui PUBLIC report Qt6::Widgets)\n", []),
            ("up the order, over lines, past a comment", "controls/ui/CMakeLists.txt",
             "add_library(grid STATIC a.cpp)\n# target_link_libraries(grid report_ui)\n"
             "target_link_libraries(grid\n  PUBLIC base ${SANE_LIBRARY}\n  PRIVATE reportkinds_ui report)\n",
             ["controls/ui/CMakeLists.txt: grid of controls links reportkinds_ui of reportkinds",
              "controls/ui/CMakeLists.txt: grid of controls links report of report"]),
            ("a library added to from a fragment", "data/dictionary.cmake",
             "add_library(data STATIC)\ntarget_link_libraries(data PUBLIC report)\n",
             ["data/dictionary.cmake: data of data links report of report"]),
            ("a test program reaches above", "data/CMakeLists.txt",
             "add_library(data STATIC)\npersonnel_test(data_test SOURCES a_test.cpp LIBS data reportkinds_ui)\n"
             "target_compile_definitions(data_test PRIVATE X=1)\n", []),
            ("tools link anything", "tools/CMakeLists.txt",
             "add_executable(shots shots.cpp)\ntarget_link_libraries(shots PRIVATE reportkinds_ui)\n", []),
        ]
        for case, path, text, expected in cases:
            with self.subTest(case):
                self.assertEqual(faults_of({**self.FILES, path: text}), expected)


if __name__ == "__main__":
    unittest.main()
