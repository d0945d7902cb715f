#pragma once
// The electronic form over a copy of the sample program folder, without a display: the
// person's database tree, the form in its scroll box on the first page's first cell, and
// the errors the application would show, recorded. Keys go to the editor as typing does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/dbtree.h"
#include "base/testdialogs.h"
#include "data/suppliertest_support.h"
#include "gui/application.h"
#include "report/form/ui/databox.h"
#include "report/form/ui/datasheet.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {

inline void Settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

class Sheet : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    TApplication::SetExceptionHandler([this](const std::string& m) {
      errors.push_back(m);
      if (OnError) OnError(m);
    });
    db = std::make_unique<TRootDB>();
    db->SetDBName("RYXX");
    db->Open();
    box = std::make_unique<TDataBox>();
    box->resize(1000, 800);
    sheet = new TEFDataSheet(boxes);
    store = sheet->DataStorer();
    box->setWidget(sheet);
    sheet->SetRootDB(db.get());
    sheet->SetReportName("人员信息采集表");
    sheet->LoadData();
    sheet->ShowPage(0);
    sheet->SelectCell(0);
    box->show();
    Settle();
  }
  void TearDown() override {
    box.reset();
    Settle();
    db.reset();
    TApplication::SetExceptionHandler(nullptr);
    SampleFolder::TearDown();
  }

  // Sends a key to the editor (or the sheet when there is none) as typing does.
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QWidget* target = sheet->Editor() ? sheet->Editor() : static_cast<QWidget*>(sheet);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    Settle();
  }
  // Types each character of text as a key.
  void Type(const QString& text) {
    for (QChar c : text) Key(c.unicode() < 128 ? QChar(c).toUpper().unicode() : 0, Qt::NoModifier, QString(c));
  }
  std::string Field() const { return sheet->CurrentFieldName(); }
  // The text of a single-line editor, "" for none.
  std::string LineText() const {
    auto* e = dynamic_cast<QLineEdit*>(sheet->Editor());
    return e ? e->text().toStdString() : std::string();
  }
  int Record() const {
    const auto& r = sheet->CellRects();
    return sheet->CellIndex() >= 0 ? r[static_cast<std::size_t>(sheet->CellIndex())].RecordIndex : -1;
  }
  // The first cell rectangle of a cell key and record, -1 when the shown page has none.
  int RectOf(const std::string& key, int record = 0) const {
    for (int i = 0; i < sheet->CellRectCount(); ++i) {
      const TEFCellRect& r = sheet->CellRects()[static_cast<std::size_t>(i)];
      if (sheet->CellKey(r.KeyIndex) == key && r.RecordIndex == record) return i;
    }
    return -1;
  }

  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TDataBox> box;
  TEFDataSheet* sheet = nullptr;
  TDataStorer* store = nullptr;
  std::vector<std::string> errors;
  // The messages the sheet and its editors showed.
  TRecordedDialogs boxes;
  // Called for each error shown, after it was recorded.
  std::function<void(const std::string&)> OnError;
};

}  // namespace sample_test
