#pragma once
// "快速打印": quick print of a dataset as a plain table (TSimpleGrid). The user chooses the
// fields to print and their order, the title, the three fonts, the records a page and the
// page numbers, then previews the pages (TSimplePreviewDlg, a click shows the next page),
// saves them as page pictures (".qvr" bitmap files: the chosen name, then the name without
// its last character followed by 1, 2, ...; an existing file is replaced only when the
// user agrees; every file is written through the file layer), or prints all pages or a
// range, one page per turn of the event loop ("取消打印" stops it; errors are shown).

#include <QDialog>
#include <QImage>
#include <QPrinter>
#include <functional>
#include <memory>
#include <string>

#include "reportkinds/simplegrid.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;
class TDataSet;
class TFileEnv;

namespace reportkinds {

// Page page (from 1) of the grid as a picture of the paper at ppi pixels per inch.
QImage RenderGridPage(TSimpleGrid& grid, int page, int ppi = 96);

class TSimplePreviewDlg : public QDialog {
 public:
  TSimplePreviewDlg(TSimpleGrid& grid, QWidget* parent = nullptr);
  int PageNo() const { return pageNo_; }
  const QImage& Picture() const { return picture_; }
  // The next page (the last record alone past the end, the number going on).
  void Image1Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Show();
  TSimpleGrid& grid_;
  int pageNo_ = 1;
  QImage picture_;
  QLabel* image_;
};

class TSimpleGridForm : public QDialog {
 public:
  // The page pictures are saved through files (not owned; it outlives the form).
  explicit TSimpleGridForm(TFileEnv& files, QWidget* parent = nullptr);
  ~TSimpleGridForm() override;

  void SetDataSet(TDataSet* ds);
  void UpdatePageRange();
  TSimpleGrid& Grid() { return grid_; }
  int MaxPage() const;

  // Moves the field of that label to the chosen fields (or back).
  void ChooseField(const QString& label);
  void RemoveField(const QString& label);
  void PrintButtonClick();
  void PreviewClick();
  // Saves the page pictures as file (the save dialog's answer unless given).
  void SaveClick(const std::string& file = {});
  // Builds the columns from the chosen fields.
  void BuildFields();

  // Where the run's pages go (tests give a PDF file); default: the printer.
  std::function<std::unique_ptr<TGridPageSink>()> MakeSink;
  std::function<bool(const std::string& text, const std::string& caption)> Ask;
  std::function<void(const std::string& text, const std::string& caption)> ShowError;
  std::function<QString()> AskSaveFile;

  QLineEdit* TitleEdit() const { return title_; }
  QSpinBox* RecordCountEdit() const { return recordCount_; }
  QRadioButton* RangeRadio() const { return range_; }
  QSpinBox* FromPage() const { return from_; }
  QSpinBox* EndPage() const { return to_; }
  QPushButton* PrintButton() const { return print_; }
  QLabel* MaxPageLabel() const { return maxPage_; }
  QCheckBox* PageNoBox() const { return pageNo_; }

 private:
  void AddFieldLists(QGridLayout& grid);
  void AddPageRange(QGridLayout& grid);
  void Step();
  void EndPrint();
  void ChooseFont(TFontRecord& font);
  TFileEnv& files_;
  QPrinter printer_;
  TSimpleGrid grid_;
  TDataSet* dataSet_ = nullptr;
  QLineEdit* title_;
  QListWidget *fields_, *chosen_;
  QToolButton *add_, *del_;
  QCheckBox* pageNo_;
  QPushButton *pageNoFont_, *print_;
  QSpinBox *recordCount_, *from_, *to_;
  QRadioButton *all_, *range_;
  QLabel* maxPage_;
};

}  // namespace reportkinds
