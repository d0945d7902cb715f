#pragma once
// The pages of the cell-content dialog for the text, list and data contents: each loads
// its kind's settings from the cell (SetCell), checks them (Apply raises the first
// failing check's message, the cell unchanged) and puts a new content of its kind into
// the cell, keeping the cell's text format.

#include <QFrame>
#include <QPlainTextEdit>
#include <functional>
#include <string>

#include "base/graphic.h"
#include "controls/ui/newimage.h"
#include "expr/expr.h"
#include "report/contents.h"
#include "report/ui/contentpanel.h"
#include "report/ui/embedpanels.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class TClientDS;
class TField;
class TKXFieldComboBox;
class TKXSysVarListBox;

namespace gui {

class TGetFieldDlg;
class TLineFormatPanel;
class TRichEditDlg;

// Runs a dialog modally; true when it closed with OK (tests answer in its place).
using TFieldDialogRunner = std::function<bool(TGetFieldDlg& dialog)>;
using TRichDialogRunner = std::function<bool(TRichEditDlg& dialog)>;

// The report node of the cell's report (null without one).
TClientDS* ReportNodeOf(TCell* cell);

class TCaptionContentEditPanel : public TContentEditPanel {
 public:
  explicit TCaptionContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("文字"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  // "字段名表(&F)": the chosen field's display name goes in at the caret.
  void InsertField();
  QPlainTextEdit& Memo() const { return *memo_; }
  QCheckBox& WrapBox() const { return *wrap_; }
  TFieldDialogRunner RunDialog;

 private:
  QPlainTextEdit* memo_;
  QCheckBox* wrap_;
};

class TRichTextContentEditPanel : public TContentEditPanel {
 public:
  explicit TRichTextContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("格式文字"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  // "编辑(&E)": the text in the formatted-text editor.
  void EditText();
  std::string RtfText() const { return rtf_; }
  void SetRtfText(const std::string& rtf);
  QTextEdit& Editor() const { return *view_; }
  TRichDialogRunner RunDialog;

 private:
  QTextEdit* view_;
  std::string rtf_;
};

// The picture control with Center on, whose picture is drawn at its natural size when
// it fits, else scaled to the area keeping its proportions, and centred.
class TCellImage : public TNewImage {
 public:
  explicit TCellImage(QWidget* parent = nullptr);
  const TGraphic& Graphic() const { return Picture().Graphic(); }
  QRect DestRect() const override;
};

class TGraphicContentEditPanel : public TContentEditPanel {
 public:
  explicit TGraphicContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("图像"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  // "装入(&L)" and "另存(&S)" with the file chosen.
  void LoadFile(const std::string& path);
  void SaveFile(const std::string& path) const;
  TCellImage& Image() const { return *image_; }

 private:
  TCellImage* image_;
};

class TSysVarContentEditPanel : public TContentEditPanel {
 public:
  explicit TSysVarContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("全程量"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  TKXSysVarListBox& List() const { return *list_; }

 private:
  TKXSysVarListBox* list_;
};

// A format of the printed date, time, page number, page count or sequence number, with
// a sample of what it prints.
class TFormatContentEditPanel : public TContentEditPanel {
 public:
  void SetCell(TCell* cell) override;
  void Apply() override;
  QComboBox& FormatBox() const { return *format_; }
  QLineEdit& SampleEdit() const { return *sample_; }
  void UpdateSample();

 protected:
  TFormatContentEditPanel(QWidget* owner, const std::vector<const char*>& items);
  virtual std::string Sample(const std::string& format) const = 0;
  // Whether content is exactly the kind this panel loads from.
  virtual bool OwnKind(const TContent* content) const = 0;
  virtual std::unique_ptr<TCaptionContent> NewContent(TCell* cell) const = 0;
  // Loads and stores the kind's extra settings (the sequence of a list: its line).
  virtual void LoadExtra(TCaptionContent&) {}
  virtual void ApplyExtra(TCaptionContent&) const {}

 private:
  QComboBox* format_;
  QLineEdit* sample_;
};

class TPrintDateContentEditPanel : public TFormatContentEditPanel {
 public:
  explicit TPrintDateContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("打印日期"); }

 protected:
  std::string Sample(const std::string& format) const override;
  bool OwnKind(const TContent* content) const override { return IsExactly<TPrintDateContent>(content); }
  std::unique_ptr<TCaptionContent> NewContent(TCell* cell) const override;
};

class TPrintTimeContentEditPanel : public TFormatContentEditPanel {
 public:
  explicit TPrintTimeContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("打印时间"); }

 protected:
  std::string Sample(const std::string& format) const override;
  bool OwnKind(const TContent* content) const override { return IsExactly<TPrintTimeContent>(content); }
  std::unique_ptr<TCaptionContent> NewContent(TCell* cell) const override;
};

class TPageNoContentEditPanel : public TFormatContentEditPanel {
 public:
  explicit TPageNoContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("页号"); }

 protected:
  std::string Sample(const std::string& format) const override;
  bool OwnKind(const TContent* content) const override { return IsExactly<TPageNoContent>(content); }
  std::unique_ptr<TCaptionContent> NewContent(TCell* cell) const override;
};

class TPageCountContentEditPanel : public TFormatContentEditPanel {
 public:
  explicit TPageCountContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("页数"); }

 protected:
  std::string Sample(const std::string& format) const override;
  bool OwnKind(const TContent* content) const override { return IsExactly<TPageCountContent>(content); }
  std::unique_ptr<TCaptionContent> NewContent(TCell* cell) const override;
};

class TRecordSeqNoContentEditPanel : public TFormatContentEditPanel {
 public:
  explicit TRecordSeqNoContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("序号"); }

 protected:
  std::string Sample(const std::string& format) const override;
  bool OwnKind(const TContent* content) const override { return IsExactly<TRecordSeqNoContent>(content); }
  std::unique_ptr<TCaptionContent> NewContent(TCell* cell) const override;
};

class TSimpleBodySeqNoContentEditPanel : public TFormatContentEditPanel {
 public:
  explicit TSimpleBodySeqNoContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("简表序号"); }
  TLineFormatPanel& LinePanel() const { return *line_; }

 protected:
  std::string Sample(const std::string& format) const override;
  bool OwnKind(const TContent* content) const override { return IsExactly<TSimpleBodySeqNoContent>(content); }
  std::unique_ptr<TCaptionContent> NewContent(TCell* cell) const override;
  void LoadExtra(TCaptionContent& c) override;
  void ApplyExtra(TCaptionContent& c) const override;

 private:
  TLineFormatPanel* line_;
};

class TLineCaptionContentEditPanel : public TContentEditPanel {
 public:
  explicit TLineCaptionContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("斜线文字"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  QPlainTextEdit& Memo() const { return *memo_; }
  QCheckBox& DirectionBox() const { return *direction_; }
  TLineFormatPanel& LinePanel() const { return *line_; }

 private:
  QPlainTextEdit* memo_;
  QCheckBox* direction_;
  TLineFormatPanel* line_;
};

class TDynCaptionContentEditPanel : public TContentEditPanel {
 public:
  explicit TDynCaptionContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("动态标题"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  QPlainTextEdit& Memo() const { return *memo_; }
  QCheckBox& ProgramBox() const { return *program_; }

 private:
  QPlainTextEdit* memo_;
  QCheckBox* program_;
};

// The base of the panels with an expression memo over the report node and its "编辑(&E)".
class TExprMemoPanel : public TContentEditPanel {
 public:
  QPlainTextEdit& Memo() const { return *memo_; }
  QPushButton& EditButton() const { return *edit_; }
  void EditExpression();
  TExprDialogRunner RunDialog;

 protected:
  TExprMemoPanel(QWidget* owner, const char* hint, int memoHeight, int top = 0);
  std::string Text() const { return memo_->toPlainText().toStdString(); }
  void CheckText(const char* message) const;
  // The node the expression dialog works on (the report node unless a kind says otherwise).
  virtual TClientDS* ExprNode() const { return ReportNodeOf(Cell()); }

 private:
  QPlainTextEdit* memo_;
  QPushButton* edit_;
};

class TSimpleBodyContentEditPanel : public TExprMemoPanel {
 public:
  explicit TSimpleBodyContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("简表表达式"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  TLineFormatPanel& LinePanel() const { return *line_; }
  QCheckBox& WrapBox() const { return *wrap_; }

 private:
  TLineFormatPanel* line_;
  QCheckBox* wrap_;
};

// "统计类型" with its two range boxes, shared by the sum and the detail-spread panels.
class TStatBoxes {
 public:
  void Build(QWidget* parent, QPoint kindAt, QPoint pageAt, QPoint runningAt);
  int Kind() const;
  void SetKind(int kind);
  std::uint8_t Range() const;
  void SetRange(std::uint8_t range);
  void KindChosen();
  QRadioButton* Kinds[5] = {};
  QCheckBox* Page = nullptr;
  QCheckBox* Running = nullptr;
};

class TSimpleBodySumContentEditPanel : public TExprMemoPanel {
 public:
  explicit TSimpleBodySumContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("简表单元栏"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  TLineFormatPanel& LinePanel() const { return *line_; }
  QCheckBox& WrapBox() const { return *wrap_; }
  TStatBoxes& Stat() { return stat_; }

 private:
  TLineFormatPanel* line_;
  QCheckBox* wrap_;
  TStatBoxes stat_;
};

class TSimpleBodySubArraySumContentEditPanel : public TContentEditPanel {
 public:
  explicit TSimpleBodySubArraySumContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("从库分栏"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  // Button i (0 position, 1 title, 2 content): "请选择使用的数据库" without a dataset.
  void EditExpression(int i);
  void DataSetChosen();
  QComboBox& DataSetBox() const { return *dataSets_; }
  QPlainTextEdit& Memo(int i) const { return *memos_[i]; }
  QSpinBox& CountBox() const { return *count_; }
  TLineFormatPanel& RowLinePanel() const { return *rowLine_; }
  TLineFormatPanel& ColumnLinePanel() const { return *columnLine_; }
  QTabWidget& Pages() const { return *pages_; }
  TStatBoxes& Stat() { return stat_; }
  TExprDialogRunner RunDialog;

 private:
  QComboBox* dataSets_;
  QTabWidget* pages_;
  QPlainTextEdit* memos_[3];
  QSpinBox* count_;
  TLineFormatPanel *rowLine_, *columnLine_;
  TStatBoxes stat_;
};

class TFieldContentEditPanel : public TContentEditPanel {
 public:
  explicit TFieldContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("数据库字段"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  // The format list of the chosen field's type.
  void FieldChosen();
  TKXFieldComboBox& FieldBox() const { return *field_; }
  QComboBox& FormatBox() const { return *format_; }

 protected:
  // Checks and sets the field part of content.
  void ApplyField(TFieldContent& content) const;
  void LoadField(TCell* cell);

 private:
  TKXFieldComboBox* field_;
  QLabel* formatLabel_;
  QComboBox* format_;
};

class TBarCodeFieldContentEditPanel : public TFieldContentEditPanel {
 public:
  explicit TBarCodeFieldContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("条形码字段"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  QComboBox& SymbologyBox() const { return *symbology_; }

 private:
  QComboBox* symbology_;
};

class TExprContentEditPanel : public TExprMemoPanel {
 public:
  explicit TExprContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("表达式"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
};

class TArrayContentEditPanel : public TContentEditPanel {
 public:
  explicit TArrayContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("从库列表"); }
  void SetCell(TCell* cell) override;
  void Apply() override;
  void EditExpression();
  void DataSetChosen();
  QComboBox& DataSetBox() const { return *dataSets_; }
  QPlainTextEdit& Memo() const { return *memo_; }
  QCheckBox& HorizontalBox() const { return *horizontal_; }
  QSpinBox& StartBox() const { return *start_; }
  QSpinBox& EndBox() const { return *end_; }
  TLineFormatPanel& LinePanel() const { return *line_; }
  TExprDialogRunner RunDialog;

 private:
  QComboBox* dataSets_;
  QPlainTextEdit* memo_;
  QCheckBox* horizontal_;
  QSpinBox *start_, *end_;
  TLineFormatPanel* line_;
};

// Registers every panel above under the names the contents give.
void RegisterContentEditPanels(TContentEditPanels& panels);

}  // namespace gui
