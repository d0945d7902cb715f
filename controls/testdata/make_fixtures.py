#!/usr/bin/python3
# Makes the two workbooks the import tests read: family.xlsx written by openpyxl, and
# family.xls, an old-format workbook (BIFF8 in a compound document) made by hand here.
# Run with the system python3 (python3-openpyxl) from this folder; the files are kept in
# the source tree, so the tests need neither.
import datetime
import struct

import openpyxl

HEADER = ["人员编号", "序号", "称谓", "姓名", "出生日期", "政治面貌", "工作单位及职务"]
ROWS = [
    ["0001", 5, "长子", "李明", datetime.date(2018, 3, 4), "中国共产主义青年团团员", "示例市实验小学学生"],
    ["0001", 6, "次子", "李亮", datetime.date(2020, 6, 1), None, "示例市幼儿园"],
    ["0001", 2, "母亲", "周淑华", datetime.date(1960, 9, 15), "群众", "已退休"],
    ["0001", 7, "表弟", "王五", datetime.date(1990, 1, 1), "群众", "示例公司"],
    ["0001", None, "夫", "赵六", None, None, None],
]


def make_xlsx(name):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "家庭成员"
    ws.append(HEADER)
    for r in ROWS:
        ws.append(r)
    wb.create_sheet("备注").append(["说明"])
    wb.save(name)


def rec(kind, data):
    return struct.pack("<HH", kind, len(data)) + data


def biff_string16(text):  # 16-bit count, flags, UTF-16LE characters
    return struct.pack("<HB", len(text), 1) + text.encode("utf-16-le")


def make_xls(name):
    strings = []

    def sst(text):
        if text not in strings:
            strings.append(text)
        return strings.index(text)

    cells = b""
    rows = [HEADER] + ROWS
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            if v is None:
                continue
            if isinstance(v, int):
                cells += rec(0x0203, struct.pack("<HHHd", r, c, 0, float(v)))
            else:
                if isinstance(v, datetime.date):
                    v = v.strftime("%Y/%m/%d")
                cells += rec(0x00FD, struct.pack("<HHHI", r, c, 0, sst(v)))
    bof_sheet = rec(0x0809, struct.pack("<HHHHII", 0x0600, 0x0010, 0x0DBB, 0x07CC, 0, 6))
    dims = rec(0x0200, struct.pack("<IIHHH", 0, len(rows), 0, len(HEADER), 0))
    sheet = bof_sheet + dims + cells + rec(0x000A, b"")

    sst_data = struct.pack("<II", len(strings), len(strings)) + b"".join(biff_string16(s) for s in strings)
    sheet_name = "家庭成员"
    xf = rec(0x00E0, struct.pack("<HHHBBBBIIH", 0, 0, 0xFFF5, 0x20, 0, 0, 0, 0, 0, 0x20C0))
    def globals_with(offset):
        bound = rec(0x0085, struct.pack("<IBBBB", offset, 0, 0, len(sheet_name), 1) + sheet_name.encode("utf-16-le"))
        return (rec(0x0809, struct.pack("<HHHHII", 0x0600, 0x0005, 0x0DBB, 0x07CC, 0, 6)) +
                rec(0x0042, struct.pack("<H", 1200)) + xf * 16 + bound + rec(0x00FC, sst_data) + rec(0x000A, b""))
    glob = globals_with(0)
    glob = globals_with(len(glob))
    stream = glob + sheet
    stream += b"\0" * (max(4096, (len(stream) + 511) // 512 * 512) - len(stream))

    # Compound document: sector 0 the FAT, sector 1 the directory, then the stream.
    n = len(stream) // 512
    fat = [0xFFFFFFFD, 0xFFFFFFFE] + [3 + i for i in range(n - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (128 - len(fat))
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 +
              struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6 +
              struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0) +
              struct.pack("<I", 0) + struct.pack("<I", 0xFFFFFFFF) * 108)

    def entry(name, kind, child, start, size):
        raw = (name + "\0").encode("utf-16-le") if name else b""
        return (raw + b"\0" * (64 - len(raw)) + struct.pack("<HBB", len(raw), kind, 1) +
                struct.pack("<III", 0xFFFFFFFF, 0xFFFFFFFF, child) + b"\0" * 16 + b"\0" * 4 +
                b"\0" * 16 + struct.pack("<IIi", start, size, 0))
    empty = b"\0" * 64 + struct.pack("<HBB", 0, 0, 0) + struct.pack("<III", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF) + b"\0" * 48
    directory = (entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) + entry("Workbook", 2, 0xFFFFFFFF, 2, len(stream)) +
                 empty + empty)
    with open(name, "wb") as f:
        f.write(header + struct.pack("<128I", *fat) + directory + stream)


make_xlsx("family.xlsx")
make_xls("family.xls")
