#!/usr/bin/python3
# The peer of columnar_bench's list PDF: the same pages written by ReportLab (Debian's
# python3-reportlab), with the same font embedded as a subset: 10,000 records, 40 rows a
# page, four bordered columns of 45 mm ("%d", "第%d号", "NO.%d", "记录%d") under a header
# row, 9-point text, on A4.
#   columnar_peer.py OUT.pdf [records] [font file]
# Prints the seconds it took to write the file.
import sys
import time

from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

out = sys.argv[1]
records = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
font_file = sys.argv[3] if len(sys.argv) > 3 else "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

t0 = time.perf_counter()
pdfmetrics.registerFont(TTFont("CJK", font_file, subfontIndex=0))
width, height = 210 * mm, 297 * mm
c = canvas.Canvas(out, pagesize=(width, height))
titles = ["序号", "编号", "号码", "记录"]
formats = ["%d", "第%d号", "NO.%d", "记录%d"]
rows_per_page = 40
row_h = 5.5 * mm
col_w = 45 * mm


def y_of(tenths):  # 0.1 mm from the top of the page
    return height - tenths / 10.0 * mm


record = 1
while record <= records:
    c.setFont("CJK", 9)
    c.setLineWidth(0.1 * mm)
    for i in range(4):
        left = (10 + 45 * i) * mm
        c.rect(left, y_of(400), col_w, 10 * mm)
        c.drawString(left + 1 * mm, y_of(400) + 3.5 * mm, titles[i])
    for r in range(rows_per_page):
        if record > records:
            break
        top = 400 + 55 * r
        for i in range(4):
            left = (10 + 45 * i) * mm
            c.rect(left, y_of(top + 55), col_w, row_h)
            c.drawString(left + 1 * mm, y_of(top + 55) + 1.5 * mm, formats[i].replace("%d", str(record)))
        record += 1
    c.showPage()
c.save()
print("%.3f" % (time.perf_counter() - t0))
