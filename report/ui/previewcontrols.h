#pragma once
// The small controls and dialogs every report preview uses: the page picture, a scroll
// box that scrolls with the wheel, the zoom box, the go-to-page dialog, the printer box
// (the installed printers and, last, a PDF file) and the dialog that sets the output
// texts of a report's dynamic titles before printing.

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QSpinBox;
class QTableWidget;
class TEasyReport;
class TDynCaptionContent;

namespace gui {

// A page picture drawn at a zoom: the picture stretched to its size times Scale / 100.
// The control's own size is set by its owner.
class TScaleImage : public QWidget {
 public:
  explicit TScaleImage(QWidget* parent = nullptr);
  int Scale() const { return scale_; }
  void SetScale(int percent);
  const QImage& Picture() const { return picture_; }
  void SetPicture(QImage picture);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  int scale_ = 100;
  QImage picture_;
};

// A scroll box whose wheel notch scrolls one step (times WheelMultiplier when above 0).
class TWheelScrollBox : public QScrollArea {
 public:
  explicit TWheelScrollBox(QWidget* parent = nullptr);
  int WheelMultiplier = 0;
  // Scrolls for a wheel turn of delta (120 a notch); always handled.
  bool DoMouseWheel(int delta);

 protected:
  void wheelEvent(QWheelEvent* e) override;
};

// The zoom box: "整页" (-2), "页高" (-1), "页宽" (0) and percentages.
class TScaleList : public QComboBox {
 public:
  explicit TScaleList(QWidget* parent = nullptr);
  int ScaleValue() const { return scaleValue_; }
  // Values outside MinValue..MaxValue are ignored.
  void SetScaleValue(int value);
  int MinValue = 10;
  int MaxValue = 300;
  // Told when the user chose a value (typed and Enter, or picked from the list).
  std::function<void()> OnClick;
  // What Enter does with the text typed.
  void EnterPressed();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ShowValue();
  int scaleValue_ = 100;
};

// "转到指定页".
class TGotoPageDlg : public QDialog {
 public:
  explicit TGotoPageDlg(QWidget* parent = nullptr);
  void SetPageCount(int n);
  void SetPageNo(int n);
  int GetPageNo() const;
  int GetMaxPage() const { return maxPage_; }
  // Closes with OK when the page number lies in 1..max; raises "无效的顺序页号" otherwise.
  void Button1Click();

 private:
  QSpinBox* spin_;
  QLabel* count_;
  int maxPage_ = 0;
};

// Asks for a page of pageCount in "转到指定页" (pageNo first): the page chosen, or 0 when the
// dialog was cancelled or the page is pageNo.
int AskPageNo(QWidget* parent, int pageNo, int pageCount);

// The installed printers of the system in its order, then the PDF file entry, so that a
// machine without printers can still print.
class TPrintersComboBox : public QComboBox {
 public:
  explicit TPrintersComboBox(QWidget* parent = nullptr);
  // Fills the list again and selects the default printer (the PDF entry without one).
  void Reload();
  // The printer's name; empty for the PDF entry.
  std::string PrinterName() const;
  bool IsPdfFile() const;
  static QString PdfFileEntry();
};

// The printer facts the print dialog shows.
struct TPrinterFacts {
  QString Status, Type, Location, Comment;
};
TPrinterFacts PrinterFacts(const std::string& printerName);
// "就绪", "忙" or "错误" for a printer state (QPrinter::PrinterState).
QString PrinterStateText(int state);

// "动态标题": the output texts of the report's dynamic titles that the program does not
// set, one grid row per caption, remembered per report in the report table.
class TDynSetDlg : public QDialog {
 public:
  explicit TDynSetDlg(QWidget* parent = nullptr);
  void SetReport(TEasyReport* report);
  // The number of dynamic titles the dialog sets (0: nothing to show).
  int TitleCount() const { return static_cast<int>(titles_.size()); }
  QTableWidget* Grid() const { return grid_; }
  // Gives the titles the grid's texts, saves them for the report and closes with OK.
  void Button1Click();

 private:
  TEasyReport* report_ = nullptr;
  std::vector<std::pair<std::string, TDynCaptionContent*>> titles_;  // sorted by caption
  std::vector<std::pair<std::string, std::string>> saved_;
  QTableWidget* grid_;
};

// Runs a print dialog: through hook when one is set (tests answer the dialog there), else
// modally. True when the dialog was accepted (and the hook said yes).
template <class D>
bool RunPrintDialog(D& dialog, const std::function<bool(D&)>& hook) {
  if (hook) return hook(dialog) && dialog.result() == QDialog::Accepted;
  return dialog.exec() == QDialog::Accepted;
}

// Before a print run: "动态标题" when the report has dynamic titles to set, and redraw once
// they are set. False when the user cancelled it (nothing is printed).
bool SetTitlesBeforePrint(QWidget* parent, TEasyReport* report, const std::function<void()>& redraw);

}  // namespace gui
