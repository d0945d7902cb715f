// Saves PNG pictures of the field editors drawn under the offscreen platform: the code
// picker, the date, picture, memo and rich-text dialogs and a card-edit area, so that a
// reviewer can look at them.
//   editor_screenshots [output folder]        (default: screenshots)

#include <QApplication>
#include <QPainter>
#include <cstdio>
#include <string>

#include "base/dialogs.h"
#include "base/fileenv.h"
#include "controls/ui/codetree.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/docdlg.h"
#include "controls/ui/editarea.h"
#include "controls/ui/fielddlgs.h"
#include "controls/ui/rtfdlg.h"
#include "db/clientdataset.h"
#include "controls/rtf.h"
#include "tools/screenshot.h"

namespace {

// A drawn portrait for the picture dialog.
QImage Portrait() {
  QImage img(300, 400, QImage::Format_RGB32);
  img.fill(QColor(200, 220, 240));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(240, 200, 170));
  p.drawEllipse(QRect(90, 60, 120, 150));
  p.setBrush(QColor(40, 60, 120));
  // The body is 200 high from y = 220, so it would end at 420 in a 400-high image. The last 20
  // pixels are clipped, which makes the shoulders run off the bottom edge.
  p.drawRoundedRect(QRect(50, 220, 200, 200), 40, 40);
  return img;
}

// Each code extends its parent's by two digits: 11, then 1101, then 110101. Keep a parent for
// every longer code, and keep 110105, which main selects.
std::vector<TCodeEntry> Regions() {
  return {{"11", "北京市"},   {"1101", "北京市市辖区"}, {"110101", "东城区"},     {"110102", "西城区"},
          {"110105", "朝阳区"}, {"1102", "北京市县"},     {"12", "天津市"},       {"1201", "天津市市辖区"},
          {"120101", "和平区"}, {"13", "河北省"},         {"1301", "石家庄市"},   {"31", "上海市"},
          {"3101", "上海市市辖区"}, {"310101", "黄浦区"}};
}

}  // namespace

// Every dialog lives in its own block, so it is destroyed before the dataset it reads is closed at
// the end.
int main(int argc, char** argv) {
  // Qt needs an application object before the first widget, and nothing else here creates one, so
  // this stays ahead of the dialogs.
  TScreenshotRun run(argc, argv);
  const std::string& folder = run.Out();
  // It is combined with &= rather than &&, so a failed save doesn't stop the later pictures from
  // being taken.
  bool ok = true;

  TKXClientDataSet ds;
  // The definitions must be complete before CreateDataSet, and their order is the order of the
  // values given to AppendRecord.
  ds.FieldDefs().Add("A0101", ftString, 20);
  ds.FieldDefs().Add("A0107", ftString, 1);
  ds.FieldDefs().Add("A0111", ftDateTime);
  ds.FieldDefs().Add("PHOTO", ftGraphic);
  ds.FieldDefs().Add("MEMO", ftMemo);
  ds.FieldDefs().Add("RESUME", ftFmtMemo);
  ds.FieldDefs().Add("DY", ftBoolean);
  ds.CreateDataSet();
  ds.FieldByName("A0101")->SetDisplayLabel("姓名");
  ds.FieldByName("PHOTO")->SetDisplayLabel("照片");
  TRtfDocument resume = RtfFromPlainText("1998年9月 北京大学 计算机系 学习\r\n2002年7月 人事处 工作");
  // The indexes are unchecked: the text above must yield at least one paragraph with one run.
  resume.Paragraphs[0].Runs[0].Format.Bold = true;
  // Seven values for the seven fields, matched by position; a new field needs its value at the
  // same place here.
  ds.AppendRecord({"张三", "1", Variant::FromDateTime(EncodeDateTime(1980, 5, 1, 8, 30, 0, 0)),
                   Variant::FromBytes(MakePictureBlob(BitmapToJpegGraphic(ImageToBitmapGraphic(Portrait())))),
                   "一九九八年考入北京大学。\n二〇〇二年起在人事处工作。", Variant::FromBytes(WriteRtf(resume)), true});

  {
    TGetCodeDlg dlg(ConsoleDialogs());
    // The numbers 2, 4 and 6 are the code lengths of the three levels: 110105 sits under 1101,
    // which sits under 11.
    dlg.SetEntries(Regions(), {2, 4, 6}, "行政区划");
    dlg.SetCode("110105");
    dlg.show();
    ok &= SaveImage(dlg, folder, "code_picker.png");
    // Searching by meaning: the typed text replaces the selected code.
    dlg.Edit1().setText("天津");
    // Two sample entries contain the typed text, 12 and 1201.
    dlg.Search();
    ok &= SaveImage(dlg, folder, "code_picker_by_meaning.png");
  }
  {
    TGetDateFieldDlg dlg(ConsoleDialogs());
    dlg.SetField(*ds.FieldByName("A0111"));
    // The record holds 8:30 on 1 May 1980, so there is a time of day to show.
    dlg.WithTime = true;
    dlg.show();
    ok &= SaveImage(dlg, folder, "date_dialog.png");
  }
  {
    TGetPictDlg dlg(DefaultFileEnv());
    dlg.SetField(ds.FieldByName("PHOTO"));
    dlg.show();
    ok &= SaveImage(dlg, folder, "picture_dialog.png");
  }
  {
    TScanSourceDlg dlg({"平板扫描仪", "馈纸扫描仪"}, "馈纸扫描仪");
    dlg.show();
    ok &= SaveImage(dlg, folder, "scan_source_dialog.png");
  }
  {
    TGetMemoDlg dlg;
    dlg.SetField(ds.FieldByName("MEMO"));
    dlg.show();
    ok &= SaveImage(dlg, folder, "memo_dialog.png");
  }
  {
    TDBRichEditDlg dlg(DefaultFileEnv());
    // A maximised state would override the size set next.
    dlg.setWindowState(Qt::WindowNoState);
    dlg.resize(760, 420);
    dlg.EditSource().SetDataSet(&ds);
    dlg.Editor().SetDataField("RESUME");
    dlg.show();
    ok &= SaveImage(dlg, folder, "richtext_dialog.png");
    dlg.Editor().SetDataSource(nullptr);
  }
  {
    TCardEditDlg dlg(ConsoleDialogs(), DefaultFileEnv());
    dlg.resize(200, 200);
    TDataSetEditArea& area = dlg.EditArea();
    // Items with 0 in second place carry caption text; the others name a field of the dataset,
    // spelt as in its definitions.
    area.BuildFromItems("人员卡片", {{"姓名", 0, 10, 12, 60, 20, ""},
                                   {"A0101", 10, 80, 10, 120, 22, ""},
                                   {"性别", 0, 10, 42, 60, 20, ""},
                                   {"A0107", 10, 80, 40, 60, 22, ""},
                                   {"出生日期", 0, 10, 72, 60, 20, ""},
                                   {"A0111", 15, 80, 70, 120, 22, ""},
                                   {"PHOTO", 19, 230, 10, 105, 140, ""},
                                   {"备注", 0, 10, 160, 60, 20, ""},
                                   {"MEMO", 16, 80, 160, 255, 60, ""},
                                   {"DY", 14, 80, 100, 100, 22, ""}});
    area.SetDataSet(&ds);
    area.SetBinded(true);
    dlg.show();
    ok &= SaveImage(dlg, folder, "card_edit_area.png");
    // Undone while both the area and the open dataset still exist.
    area.SetBinded(false);
  }
  ds.Close();
  return ok ? 0 : 1;
}
