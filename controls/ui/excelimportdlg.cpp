/*
 * Runs a spreadsheet import from a dialog: RunImportExcel asks for the workbook, prepares the
 * dialog for a node's dataset and shows it. The widgets hold the user's choices and import_ does
 * the work. TakeSettings copies the sheet, rows and options into import_ at the start of each
 * command that needs them, while mappings go in as they are added and the list is redrawn from
 * import_. The commands raise their errors, and the button handlers that may fail run them through
 * Guarded, which shows the message.
 */
#include "controls/ui/excelimportdlg.h"


#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/dialogs.h"
#include "base/fileenv.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "controls/cdsgridcommands.h"
#include "controls/spreadsheet.h"
#include "controls/ui/gridtooldlgs.h"
#include "data/codebase.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/dataset.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TFrm_ImportExcelToDB::TFrm_ImportExcelToDB(TBaseSupplyer& supplier, TKXDataSetInfoList& dictionary,
                                           TCodeBase* codeBase, TDialogs& boxes, QWidget* parent)
    : QDialog(parent),
      supplier_(supplier),
      boxes_(boxes),
      import_(std::make_unique<TExcelImport>(supplier, dictionary, codeBase)) {
  baseCaption_ = "从Excel转入数据到数据库";
  setWindowTitle(Q(baseCaption_));
  resize(678, 455);
  QFont f("宋体");
  f.setPixelSize(12);
  setFont(f);
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  auto spin = [this, top](const char* text, int lo, int hi, int value) {
    auto* label = new QLabel(text, this);
    auto* box = new QSpinBox(this);
    box->setRange(lo, hi);
    box->setValue(value);
    label->setBuddy(box);
    top->addWidget(label);
    top->addWidget(box);
    return box;
  };
  sheet_ = spin("工作表索引：", 1, 100, 1);
  begin_ = spin("起始行号：", 1, 99999, 2);
  end_ = spin("终止行号：", 1, 99999, 2);
  layout->addLayout(top);
  progress_ = new QProgressBar(this);
  layout->addWidget(progress_);

  layout->addWidget(BuildMappingGroup());

  auto* options = new QHBoxLayout;
  overwrite_ = new QCheckBox("覆盖主键值相同的记录", this);
  overwrite_->setChecked(true);
  empty_ = new QCheckBox("导入前清空数据库", this);
  auto* start = new QPushButton("开始导入(&I)", this);
  auto* startMenu = new QMenu(start);
  QAction* check = startMenu->addAction("检验Excel表格中代码字段(&E)");
  start->setContextMenuPolicy(Qt::CustomContextMenu);
  options->addWidget(overwrite_);
  options->addWidget(empty_);
  options->addStretch();
  options->addWidget(start);
  layout->addLayout(options);
  log_ = new QPlainTextEdit(this);
  log_->setReadOnly(true);
  log_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(log_);

  // Emptying the table first leaves no old rows to overwrite, so the choice is greyed out. Its
  // check mark stays as it was, and TakeSettings still passes it on.
  connect(empty_, &QCheckBox::toggled, this, [this](bool on) { overwrite_->setEnabled(!on); });
  connect(start, &QPushButton::clicked, this, [this] { Guarded([this] { StartImport(); }); });
  connect(start, &QWidget::customContextMenuRequested, this,
          [start, startMenu](const QPoint& p) { startMenu->popup(start->mapToGlobal(p)); });
  connect(check, &QAction::triggered, this, [this] { Guarded([this] { CheckCodes(); }); });
  connect(log_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    QMenu menu(log_);
    QAction* save = menu.addAction("日志另存为...(&S)");
    // A dismissed menu returns null, which also differs from save and ends here.
    if (menu.exec(log_->mapToGlobal(p)) != save) return;
    const std::string file = ChooseGridToolFile(ChooseFile, this, true, "文本文件(*.txt)", "txt");
    if (!file.empty()) Guarded([&] { SaveLog(file); });
  });
}

// The field, what fills it (a column of the sheet or a constant) and the list of the
// mappings defined, with the buttons that add, remove and find them.
QGroupBox* TFrm_ImportExcelToDB::BuildMappingGroup() {
  auto* group = new QGroupBox("定义映射关系", this);
  auto* g = new QGridLayout(group);
  auto* fieldLabel = new QLabel("数据库字段：", group);
  field_ = new QComboBox(group);
  fieldLabel->setBuddy(field_);
  g->addWidget(fieldLabel, 0, 0);
  g->addWidget(field_, 0, 1);
  auto* contents = new QGroupBox("字段内容", group);
  auto* cl = new QGridLayout(contents);
  columnChoice_ = new QRadioButton("Excel表列号", contents);
  constantChoice_ = new QRadioButton("常量", contents);
  column_ = new QSpinBox(contents);
  column_->setRange(1, 9999);
  column_->setValue(1);
  constant_ = new QLineEdit(contents);
  // Disabled by hand because the toggled handler is connected further down, after columnChoice_
  // has been checked, and so misses that first change.
  constant_->setEnabled(false);
  columnChoice_->setChecked(true);
  cl->addWidget(columnChoice_, 0, 0);
  cl->addWidget(column_, 0, 1);
  cl->addWidget(constantChoice_, 1, 0);
  cl->addWidget(constant_, 1, 1);
  g->addWidget(contents, 1, 0, 1, 2);
  title_ = new QCheckBox("存在标题行", group);
  title_->setChecked(true);
  autoMap_ = new QPushButton("自动定义映射关系(&D)", group);
  g->addWidget(title_, 2, 0);
  g->addWidget(autoMap_, 2, 1);
  auto* add = new QToolButton(group);
  add->setText("→");
  add->setToolTip("添加映射");
  auto* del = new QToolButton(group);
  del->setText("←");
  del->setToolTip("删除映射");
  g->addWidget(add, 3, 0);
  g->addWidget(del, 3, 1);
  titles_ = new QListWidget(group);
  g->addWidget(titles_, 0, 2, 4, 1);
  // One connection serves both radio buttons: they share a parent and exclude each other, so
  // choosing the constant unchecks the column and arrives here with on false.
  connect(columnChoice_, &QRadioButton::toggled, this, [this](bool on) {
    column_->setEnabled(on);
    constant_->setEnabled(!on);
  });
  // The check box just enables or disables the automatic mapping button; TakeSettings does not
  // hand its state to import_.
  connect(title_, &QCheckBox::toggled, autoMap_, &QWidget::setEnabled);
  connect(add, &QToolButton::clicked, this, [this] { Guarded([this] { AddMapping(); }); });
  connect(del, &QToolButton::clicked, this, [this] { RemoveMapping(); });
  connect(titles_, &QListWidget::itemDoubleClicked, this, [this] { RemoveMapping(); });
  connect(autoMap_, &QPushButton::clicked, this, [this] { Guarded([this] { AutoMap(); }); });
  return group;
}

TFrm_ImportExcelToDB::~TFrm_ImportExcelToDB() = default;

// The public commands raise so that callers can handle the error themselves. Handlers called by Qt
// must not let an exception out into the event loop, so they come through here.
void TFrm_ImportExcelToDB::Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    boxes_.Message(e.what(), "从Excel转入", TMsgKind::Error);
  }
}

void TFrm_ImportExcelToDB::SetTableName(const std::string& name) { import_->SetTableName(name); }

void TFrm_ImportExcelToDB::SetTableCaption(const std::string& caption) {
  // The window title is rebuilt from baseCaption_ below, so a second caption replaces the first
  // instead of being appended to it.
  if (caption == import_->TableCaption()) return;
  import_->SetTableCaption(caption);
  setWindowTitle(Q(baseCaption_ + "  -  " + caption));
}

// Offers just the stored data fields, leaving out other kinds such as calculated ones. The item
// shows the display label and carries the field name as its data, which AddMapping reads back. A
// null dataset leaves the list empty, and AddMapping then refuses.
void TFrm_ImportExcelToDB::SetDataSet(TDataSet* dataSet) {
  import_->SetDataSet(dataSet);
  field_->clear();
  if (!dataSet) return;
  for (int i = 0; i < dataSet->FieldCount(); ++i)
    if (TField* f = dataSet->Fields()[i]; f->FieldKind() == fk::fkData) field_->addItem(Q(f->DisplayLabel()), Q(f->FieldName()));
  field_->setCurrentIndex(0);
}

void TFrm_ImportExcelToDB::OpenExcelFile(const std::string& fileName) { import_->OpenExcelFile(fileName); }

// Rows are added in the order of import_->Mappings(), and RemoveMapping uses the row number as the
// index there, so this list must not be sorted or filtered. A field missing from the dataset is
// shown by its name.
void TFrm_ImportExcelToDB::ShowMappings() {
  titles_->clear();
  for (const TImportMapping& m : import_->Mappings()) {
    TField* f = import_->DataSet() ? import_->DataSet()->FindField(m.FieldName) : nullptr;
    titles_->addItem(Q((f ? f->DisplayLabel() : m.FieldName) + " = " + m.Value));
  }
}

void TFrm_ImportExcelToDB::AddMapping() {
  if (field_->currentIndex() < 0) throw Exception("请选择数据库字段");
  std::string value;
  if (columnChoice_->isChecked()) {
    if (column_->value() < 1) throw Exception("请输入Excel表列号");
    value = std::to_string(column_->value());
  } else {
    const std::string c = constant_->text().trimmed().toStdString();
    if (c.empty()) throw Exception("请输入常量值");
    // The leading colon tells a constant from a column number: column 3 is stored as "3", the
    // constant 3 as ":3".
    value = ":" + c;
  }
  import_->SetMapping(field_->currentData().toString().toStdString(), value);
  ShowMappings();
  // Moves on to the next field and the next column, so a sheet whose columns follow the field
  // order is mapped by repeated clicks: field 0 with column 1, then field 1 with column 2. On the
  // last field both stay put.
  if (field_->currentIndex() < field_->count() - 1) {
    field_->setCurrentIndex(field_->currentIndex() + 1);
    column_->setValue(column_->value() + 1);
  }
}

void TFrm_ImportExcelToDB::RemoveMapping() {
  const int row = titles_->currentRow();
  if (row < 0) return;
  import_->RemoveMapping(row);
  ShowMappings();
}

void TFrm_ImportExcelToDB::TakeSettings() {
  import_->WorkSheet = sheet_->value();
  import_->BeginLine = begin_->value();
  import_->EndLine = end_->value();
  import_->Overwrite = overwrite_->isChecked();
  import_->EmptyFirst = empty_->isChecked();
}

void TFrm_ImportExcelToDB::AutoMap() {
  // The sheet and row numbers must reach import_ before it maps, or it would work with the
  // previous ones.
  TakeSettings();
  import_->AutoMap();
  ShowMappings();
}

void TFrm_ImportExcelToDB::ShowLog() {
  // The line ends are changed for display only; SaveLog writes the text of import_ with its own.
  log_->setPlainText(QString::fromStdString(import_->LogText()).replace("\r\n", "\n"));
}

void TFrm_ImportExcelToDB::StartImport() {
  TakeSettings();
  // Checked before the question, so a setup that raises here never gets as far as asking for
  // consent.
  import_->CheckReady(true);
  if (!boxes_.Confirm("导入数据将修改原有数据，是否继续？", "提示")) return;
  auto progress = [this](int position, int maximum, const std::string& text) {
    // A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at least 1.
    progress_->setRange(0, std::max(maximum, 1));
    progress_->setValue(position);
    // Qt replaces %p with the percentage: position 30 of 120 shows 25 followed by the text.
    progress_->setFormat("%p" + Q(text));
    // Lets the window repaint at positions 0, 50, 100 and so on. User input is held back, so no
    // click can start another command in the middle of the import.
    if (position % 50 == 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  {
    // Fills the log when the block is left, also when Import raises, so the user sees how far it
    // got. The block ends before the closing questions, so the log is already on view when they
    // appear.
    TScopeExit log([this] { ShowLog(); });
    import_->Import(progress);
  }
  if (boxes_.Confirm("导入完毕！\r是否保存日志？", "提示")) {
    const std::string file = ChooseGridToolFile(ChooseFile, this, true, "文本文件(*.txt)", "txt");
    if (!file.empty()) SaveLog(file);
  }
  if (boxes_.Confirm("是否退出？", "提示")) accept();
}

void TFrm_ImportExcelToDB::CheckCodes() {
  TakeSettings();
  import_->CheckCodes([this](int position, int maximum, const std::string& text) {
    progress_->setRange(0, std::max(maximum, 1));
    progress_->setValue(position);
    progress_->setFormat("%p" + Q(text));
  });
  ShowLog();
  if (boxes_.Confirm("检验完毕！\r是否保存日志？", "提示")) {
    const std::string file = ChooseGridToolFile(ChooseFile, this, true, "文本文件(*.txt)", "txt");
    if (!file.empty()) SaveLog(file);
  }
}

void TFrm_ImportExcelToDB::SaveLog(const std::string& fileName) {
  // The log is written in GBK, not in the UTF-8 used inside the program.
  supplier_.FileEnv().ReplaceFile(fileName, gbk::Encode(import_->LogText()));
}

void RunImportExcel(TClientDS* node, QWidget* parent, TDialogs& boxes, const TGridToolFileChooser& chooseFile) {
  if (!node || !node->GetDataSet()) return;
  const std::string file = ChooseGridToolFile(chooseFile, parent, false, "Excel文件(*.xls *.xlsx)", "xls");
  // An empty name means no file was chosen; nothing has been touched yet.
  if (file.empty()) return;
  try {
    // A detail stays linked to its master record: the rows it shows, and so the rows
    // emptied first and matched by key, are that record's alone, and every imported row
    // takes the record's link values.
    cdsgrid::TNodeToolScope scope(*node, false);
    // Declared after scope, so the dialog and its import are destroyed before the node's former
    // state is given back.
    TFrm_ImportExcelToDB dlg(node->Supplier(), node->Dictionary(), GetCodeBase(), boxes, parent);
    dlg.ChooseFile = chooseFile;
    dlg.SetTableName(node->DataSetName());
    dlg.SetTableCaption(node->AliasName());
    dlg.SetDataSet(node->GetDataSet());
    dlg.Import().FixedValues = cdsgrid::LinkFieldValues(*node);
    // An exception here skips exec, so the dialog is not shown and the handler below reports the
    // error.
    dlg.OpenExcelFile(file);
    dlg.exec();
  } catch (const std::exception& e) {
    boxes.Message(e.what(), "从Excel转入", TMsgKind::Error);
  }
}
