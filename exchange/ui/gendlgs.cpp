/*
 * Builds and runs the dialogs around generating or backing up data. TBackupRestoreDlg holds the
 * mode and is the host the generator calls back: OkClick runs the mode's action through Run, and
 * the generator returns through the TGenerateHost methods for options, field choice, questions,
 * status and progress. The field choice keeps its result in the Tag of the dataset fields, so it
 * outlasts the dialog. SetBackupMode has to come before OkClick, because without it Run finds no
 * action. Failures travel as exceptions up to an OkClick, which shows them and leaves its dialog
 * open.
 */
#include "base/scopeguard.h"
#include "exchange/ui/gendlgs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "archive/removable.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "db/field.h"
#include "gui/dialogs.h"

namespace {

// The length is passed explicitly, so a zero byte inside the text doesn't cut it short. The bytes
// are taken as UTF-8, the encoding S writes back.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// A group of two radio buttons side by side.
QGroupBox* TwoItems(QWidget* parent, const char* caption, QRadioButton*& first, const char* firstText,
                    QRadioButton*& second, const char* secondText) {
  // The box is the Qt parent of both buttons and of the group, so they are deleted with it. The
  // group makes the two exclusive: checking one unchecks the other, and the dialogs therefore read
  // or watch one button of a pair to know both.
  auto* box = new QGroupBox(Q(caption), parent);
  auto* row = new QHBoxLayout(box);
  first = new QRadioButton(Q(firstText), box);
  second = new QRadioButton(Q(secondText), box);
  row->addWidget(first);
  row->addWidget(second);
  auto* group = new QButtonGroup(box);
  group->addButton(first, 0);
  group->addButton(second, 1);
  return box;
}

// The list's widgets disabled while the selection changes, enabled afterwards.
template <class F>
void WithListDisabled(QWidget* list, const F& change) {
  list->setEnabled(false);
  // Runs on leaving the scope, also when change throws, so the list can't stay disabled.
  TScopeExit enable([list] { list->setEnabled(true); });
  change();
}

}  // namespace

// ---- options -----------------------------------------------------------------------------

TfmGenModeDlg::TfmGenModeDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q("生成报送选项"));
  auto* layout = new QVBoxLayout(this);
  RadioGroup1 = TwoItems(this, "报送记录范围", AllItem, "全部", FilteredItem, "按当前过滤");
  AllItem->setChecked(true);
  CheckBox1 = new QCheckBox(Q("字段筛选报送"), this);
  BitBtn1 = new QPushButton(Q("确定(&O)"), this);
  BitBtn2 = new QPushButton(Q("取消(&C)"), this);
  BitBtn1->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  layout->addWidget(RadioGroup1);
  layout->addWidget(CheckBox1);
  layout->addLayout(buttons);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

bool ShowGenerateOptions(QWidget* parent, bool anyNodeFiltered, bool& allRecords, bool& selectFields) {
  TfmGenModeDlg dlg(parent);
  // With no filtered node the group is disabled while AllItem keeps the check the constructor gave
  // it, so OK then yields allRecords = true.
  dlg.RadioGroup1->setEnabled(anyNodeFiltered);
  if (gui::ShowModal(dlg) != QDialog::Accepted) return false;
  // The flags are written only after OK, which is what leaves the caller's values alone on cancel.
  allRecords = dlg.AllItem->isChecked();
  selectFields = dlg.CheckBox1->isChecked();
  return true;
}

// ---- field choice ------------------------------------------------------------------------

TGetSelFldDlg::TGetSelFldDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q("选择字段"));
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(Q("主从关系"), this), 0, 0);
  layout->addWidget(new QLabel(Q("选择的字段"), this), 0, 1);
  MDTreeView1 = new TMDTreeView(this);
  KXFieldListBox1 = new TKXFieldListBox(this);
  // In this mode a click toggles one row and leaves the others as they are, so fields are picked
  // without a modifier key.
  KXFieldListBox1->setSelectionMode(QAbstractItemView::MultiSelection);
  // Fields of every type.
  KXFieldListBox1->SetFieldTypeFilter(0x3FFFFFFFu);
  layout->addWidget(MDTreeView1, 1, 0);
  layout->addWidget(KXFieldListBox1, 1, 1);
  Button1 = new QPushButton(Q("全选(&A)"), this);
  Button2 = new QPushButton(Q("反选(&R)"), this);
  Button3 = new QPushButton(Q("确定(&O)"), this);
  Button4 = new QPushButton(Q("取消(&C)"), this);
  Button3->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  buttons->addStretch();
  buttons->addWidget(Button3);
  buttons->addWidget(Button4);
  layout->addLayout(buttons, 2, 0, 1, 2);
  MDTreeView1->OnClick = [this] { TreeClick(); };
  connect(Button1, &QPushButton::clicked, this, [this] { SelectAll(); });
  connect(Button2, &QPushButton::clicked, this, [this] { InvertSelection(); });
  connect(Button3, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(Button4, &QPushButton::clicked, this, &QDialog::reject);
}

// Marks every data field, then fills the tree and the list. The list must lose its dataset before
// TreeClick runs: otherwise StoreSelection would write the selection of the old rows over the
// marks just set. A null root leaves the list empty, and OkClick then closes as cancelled.
void TGetSelFldDlg::Load(TClientDS* root) {
  root_ = root;
  if (root) SelectAllDataFields(*root);
  KXFieldListBox1->SetDataSet(nullptr);
  MDTreeView1->SetClientDS(root);
  TreeClick();
}

// Copies the visible selection into the fields' Tag, 1 for selected and 0 for not. It covers just
// the node on show; the other nodes got their marks when TreeClick moved away from them. A row
// whose name the dataset doesn't know is skipped.
void TGetSelFldDlg::StoreSelection() {
  TDataSet* ds = KXFieldListBox1->DataSet();
  if (!ds) return;
  for (int i = 0; i < KXFieldListBox1->count(); ++i)
    if (TField* f = ds->FindField(KXFieldListBox1->GetFieldName(i)))
      f->SetTag(KXFieldListBox1->item(i)->isSelected() ? 1 : 0);
}

void TGetSelFldDlg::TreeClick() {
  // The rows on show belong to the node being left, so their selection is saved before SetDataSet
  // replaces them.
  if (KXFieldListBox1->DataSet()) StoreSelection();
  TClientDS* node = MDTreeView1->GetSelectedClientDS();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  KXFieldListBox1->SetDataSet(ds);
  if (!ds) return;
  // The reverse of StoreSelection: a nonzero Tag selects the row again. A node visited twice
  // therefore shows the choice made the first time.
  for (int i = 0; i < KXFieldListBox1->count(); ++i) {
    TField* f = ds->FindField(KXFieldListBox1->GetFieldName(i));
    KXFieldListBox1->item(i)->setSelected(f && f->Tag() != 0);
  }
}

void TGetSelFldDlg::SelectAll() {
  WithListDisabled(KXFieldListBox1, [&] {
    for (int i = 0; i < KXFieldListBox1->count(); ++i) KXFieldListBox1->item(i)->setSelected(true);
  });
}

void TGetSelFldDlg::InvertSelection() {
  WithListDisabled(KXFieldListBox1, [&] {
    for (int i = 0; i < KXFieldListBox1->count(); ++i)
      KXFieldListBox1->item(i)->setSelected(!KXFieldListBox1->item(i)->isSelected());
  });
}

// Stores first, since the selection of the node on show exists only in the list until then. The
// check then covers the whole tree.
void TGetSelFldDlg::OkClick() {
  StoreSelection();
  if (!root_) return reject();
  TClientDS* offending = nullptr;
  try {
    // Two kinds of refusal meet in the catch below. CheckFieldSelection may throw by itself after
    // naming a node in offending; a result of 0 or less means nothing is chosen anywhere, and the
    // root is named instead.
    if (CheckFieldSelection(*root_, &offending) <= 0) {
      offending = root_;
      throw Exception(NoFieldChosenText);
    }
  } catch (const std::exception& e) {
    if (offending) {
      KXFieldListBox1->SetDataSet(nullptr);  // the list's marks are stored already
      MDTreeView1->SelectClientDS(offending);
    }
    gui::ErrorBox(e.what());
    return;
  }
  accept();
}

// ---- table choice ------------------------------------------------------------------------

TBackDSDlg::TBackDSDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q("备份数据库"));
  auto* layout = new QVBoxLayout(this);
  KXDataSetListBox1 = new TKXDataSetListBox(this);
  KXDataSetListBox1->setSelectionMode(QAbstractItemView::MultiSelection);
  KXDataSetListBox1->SetShowQuery(false);
  layout->addWidget(KXDataSetListBox1);
  Button1 = new QPushButton(Q("确定(&O)"), this);
  Button2 = new QPushButton(Q("全选(&A)"), this);
  Button3 = new QPushButton(Q("反选(&C)"), this);
  Button1->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button2);
  buttons->addWidget(Button3);
  buttons->addStretch();
  buttons->addWidget(Button1);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, [this] { SelectAll(true); });
  connect(Button3, &QPushButton::clicked, this, [this] { InvertSelection(); });
}

void TBackDSDlg::SelectAll(bool on) {
  for (int i = 0; i < KXDataSetListBox1->count(); ++i) KXDataSetListBox1->item(i)->setSelected(on);
}

void TBackDSDlg::InvertSelection() {
  for (int i = 0; i < KXDataSetListBox1->count(); ++i)
    KXDataSetListBox1->item(i)->setSelected(!KXDataSetListBox1->item(i)->isSelected());
}

std::vector<std::string> TBackDSDlg::SelectedTables() const {
  std::vector<std::string> out;
  // A selected row without dataset information gives no name, so the result can be shorter than
  // the selection.
  for (int i = 0; i < KXDataSetListBox1->count(); ++i)
    if (KXDataSetListBox1->item(i)->isSelected())
      if (TKXDataSetInfo* info = KXDataSetListBox1->InfoAt(i)) out.push_back(info->TableName());
  return out;
}

// ---- backup and restore ------------------------------------------------------------------

TBackupRestoreDlg::TBackupRestoreDlg(QWidget* parent, TSubmissionGenerator* gen, TKXDataSetInfoList* dictionary)
    : QDialog(parent), gen_(gen), dictionary_(dictionary) {
  setWindowTitle(Q("数据备份与恢复"));
  auto* layout = new QVBoxLayout(this);
  RadioGroup1 = TwoItems(this, "备份的数据库存放方式：", DiskItem, "软磁盘", FileItem, "文件");
  FileItem->setChecked(true);
  Notebook1 = new QStackedWidget(this);
  auto* drivePage = new QWidget(Notebook1);
  auto* driveLayout = new QVBoxLayout(drivePage);
  driveLayout->setContentsMargins(0, 0, 0, 0);
  RadioGroup2 = TwoItems(drivePage, "软盘驱动器", DriveA, "驱动器A:", DriveB, "驱动器B:");
  DriveA->setChecked(true);
  driveLayout->addWidget(RadioGroup2);
  auto* filePage = new QWidget(Notebook1);
  auto* fileLayout = new QHBoxLayout(filePage);
  fileLayout->setContentsMargins(0, 0, 0, 0);
  BitBtn1 = new QPushButton(Q("选择备份的文件"), filePage);
  Edit1 = new QLineEdit(filePage);
  Edit1->setReadOnly(true);
  fileLayout->addWidget(BitBtn1);
  fileLayout->addWidget(Edit1, 1);
  Notebook1->addWidget(drivePage);
  Notebook1->addWidget(filePage);
  // Set by hand to match FileItem, which was checked before the toggled handler below is
  // connected. Page 0 holds the drives, page 1 the file.
  Notebook1->setCurrentIndex(1);
  CheckBoxIs30 = new QCheckBox(Q("3.0格式报送"), this);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  // The status line says what a run does and how it ended; empty before one starts.
  Label1 = new QLabel(this);
  Label1->setMinimumHeight(Label1->fontMetrics().height());
  Button2 = new QPushButton(Q("确定(&O)"), this);
  Button1 = new QPushButton(Q("关闭(&C)"), this);
  Button3 = new QPushButton(Q("备份的数据库"), this);
  Button2->setDefault(true);
  Button3->setVisible(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button3);
  buttons->addStretch();
  buttons->addWidget(Button2);
  buttons->addWidget(Button1);
  layout->addWidget(RadioGroup1);
  layout->addWidget(Notebook1);
  layout->addWidget(CheckBoxIs30);
  layout->addWidget(ProgressBar1);
  layout->addWidget(Label1);
  layout->addLayout(buttons);
  resize(348, 175);
  // Watching DiskItem alone is enough: choosing FileItem unchecks it and fires toggled with false.
  // DriveA stands for the drive pair in the same way.
  connect(DiskItem, &QRadioButton::toggled, this, [this](bool on) {
    Notebook1->setCurrentIndex(on ? 0 : 1);
    TargetChanged();
  });
  connect(DriveA, &QRadioButton::toggled, this, [this] { TargetChanged(); });
  connect(Edit1, &QLineEdit::textChanged, this, [this] { TargetChanged(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { FileClick(); });
  connect(Button2, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button3, &QPushButton::clicked, this, [this] {
    if (TableChoice) gui::ShowModal(*TableChoice);
  });
}

// Takes back the wait cursor if the dialog goes while still busy. The cursor belongs to the whole
// application and would otherwise stay.
TBackupRestoreDlg::~TBackupRestoreDlg() { Busy(false); }

// Adapts captions and the table choice to the mode. A null entry in the table leaves the text as
// it is, so modes 0 and 1 show the constructor's wording in a fresh dialog. A number outside 0 to
// 4 is stored but changes no caption, and Run does nothing for it.
void TBackupRestoreDlg::SetBackupMode(int mode) {
  Button3->setVisible(false);
  mode_ = mode;
  struct Look {
    const char *caption, *storage, *file;
  };
  static const Look looks[] = {{"备份数据库", nullptr, nullptr},
                               {"选择性备份数据库", nullptr, nullptr},
                               {"恢复数据库", "备份时存储方式", "备份时文件名"},
                               {"接收报送", "生成报送时存储方式", "生成报送时文件名"},
                               {"生成报送", "报送数据的存储方式", "报送文件名"}};
  if (mode < 0 || mode > 4) return;
  const Look& look = looks[mode];
  setWindowTitle(Q(look.caption));
  if (look.storage) RadioGroup1->setTitle(Q(look.storage));
  if (look.file) BitBtn1->setText(Q(look.file));
  if (mode == 0 || mode == 1) {
    // Made once and reused by later calls; as a child of this dialog it is deleted by Qt. Each
    // call resets the selection: mode 0 starts with every table, mode 1 with none and a button to
    // choose them.
    if (!TableChoice) TableChoice = new TBackDSDlg(this);
    TableChoice->KXDataSetListBox1->SetDataSetInfoList(dictionary_);
    TableChoice->SelectAll(mode == 0);
    Button3->setVisible(mode == 1);
  }
}

void TBackupRestoreDlg::FileClick() {
  // Modes 0, 1 and 4 write a file, so a new name is allowed; the others read one that must exist.
  const bool save = mode_ == 0 || mode_ == 1 || mode_ == 4;
  std::string name;
  if (ChooseFile) {
    name = ChooseFile(save);
  } else {
    QFileDialog dlg(this);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setDefaultSuffix("RPU");
    dlg.setNameFilter(Q("数据压缩文件 (*.RPU)"));
    if (gui::ShowModal(dlg) == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) name = S(dlg.selectedFiles().front());
  }
  // A cancelled choice gives an empty name and keeps the former file. A new name fires
  // textChanged, which brings the status line up to date.
  if (!name.empty()) Edit1->setText(Q(name));
}

TGenerateTarget TBackupRestoreDlg::Target() const {
  TGenerateTarget t;
  t.Is30 = CheckBoxIs30->isChecked();
  t.ToVolumes = DiskItem->isChecked();
  t.FileName = S(Edit1->text());
  // The drive number serves as letter offset and as list index. With B chosen it is 1: the letter
  // is 'A' + 1 = 'B' and the root is that of drives[1]. If the list holds one drive, 1 < 1 fails
  // and Drive stays empty.
  const int drive = DriveB->isChecked() ? 1 : 0;
  t.DriveLetter = std::string(1, static_cast<char>('A' + drive));
  const auto media = Media ? Media : SystemRemovableMedia();
  const auto drives = media->Drives();
  // A drive that is not there makes the package refuse it as not removable.
  t.Drive = drive < static_cast<int>(drives.size()) ? drives[static_cast<std::size_t>(drive)].root : std::string();
  return t;
}

void TBackupRestoreDlg::TargetChanged() {
  // while a run goes the line is the run's
  if (busy_) return;
  std::string status;
  // This runs inside Qt signal handlers, and Qt doesn't support exceptions leaving a slot, so the
  // failure becomes the status text.
  try {
    status = TargetStatus();
  } catch (const std::exception& e) {
    status = e.what();  // the drives could not be asked
  }
  Label1->setText(Q(status));
}

std::string TBackupRestoreDlg::TargetStatus() const {
  // A file target returns here without asking for the drives at all.
  if (!DiskItem->isChecked()) return {};
  // the drive chosen must be a removable medium that is there
  const auto media = Media ? Media : SystemRemovableMedia();
  const std::string drive = Target().Drive;
  return drive.empty() || !media->IsRemovable(drive) ? NotRemovableText : std::string();
}

// Does the work of the current mode and reports failure by throwing; a normal return lets OkClick
// close the dialog.
void TBackupRestoreDlg::Run() {
  switch (mode_) {
    case 0:
    case 1: {
      const auto names = TableChoice ? TableChoice->SelectedTables() : std::vector<std::string>();
      if (names.empty() || !gen_) throw Exception(NoBackupTablesText);
      // PrepareTables is given just the format flag, so the names have to reach the generator
      // first.
      gen_->SetTableList(names);
      gen_->PrepareTables(CheckBoxIs30->isChecked());
      // A backup passes fixed values where mode 4 passes AskOptions, AllRecords and SelectFields;
      // the dialog's own flags have no effect on it.
      gen_->RunGenerate(*this, Target(), true, true, false);
      break;
    }
    case 2: break;  // restoring asks only for server databases; the local one has nothing to do
    case 3:
      if (OnReceive) OnReceive(*this);
      break;
    case 4:
      // Here the generator must come with its table list already filled; the dialog adds no tables
      // and refuses an empty list.
      if (!gen_ || gen_->TableList().empty()) throw Exception(gen_text::NoTables);
      gen_->PrepareTables(CheckBoxIs30->isChecked());
      gen_->RunGenerate(*this, Target(), AskOptions, AllRecords, SelectFields);
      break;
    default: break;
  }
}

void TBackupRestoreDlg::OkClick() {
  try {
    Run();
  } catch (const std::exception& e) {
    // Set before the box opens, so the line already shows the error behind it and keeps it after
    // the box closes, until the target changes or another run writes there.
    Label1->setText(Q(e.what()));
    gui::ErrorBox(e.what());
    return;
  }
  accept();
}

bool TBackupRestoreDlg::ShowOptions(bool anyNodeFiltered, bool& allRecords, bool& selectFields) {
  return ShowGenerateOptions(this, anyNodeFiltered, allRecords, selectFields);
}

// Only OK or cancel is returned; the choice itself is left in the Tag of the tree's fields. Load
// marks everything again, so each call starts from a full selection.
bool TBackupRestoreDlg::ChooseFields(TRootDB& db) {
  TGetSelFldDlg dlg(this);
  dlg.Load(db.Root());
  return gui::ShowModal(dlg) == QDialog::Accepted;
}

bool TBackupRestoreDlg::Confirm(const std::string& text, const std::string& caption) {
  return gui::ConfirmBox(text, caption);
}

bool TBackupRestoreDlg::Prompt(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Information, Q(caption), Q(text), QMessageBox::NoButton, this);
  QPushButton* ok = box.addButton(Q("确定"), QMessageBox::AcceptRole);
  box.addButton(Q("取消"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.exec();
  // Comparing with the OK button makes every other way of closing the box count as a refusal.
  return box.clickedButton() == ok;
}

void TBackupRestoreDlg::Message(const std::string& text, const std::string& caption) {
  // The package is complete before its message shows.
  if (text == gen_text::DoneText) Status(text);
  gui::InformationBox(text, caption);
}

void TBackupRestoreDlg::Status(const std::string& text) { Label1->setText(Q(text)); }

void TBackupRestoreDlg::Progress(int position, int maximum) {
  // Qt shows a moving busy bar for the range 0 to 0, so a maximum of 0 or less becomes 1:
  // Progress(0, 0) gives an empty bar.
  ProgressBar1->setRange(0, maximum > 0 ? maximum : 1);
  ProgressBar1->setValue(position);
}

// Lets the window repaint while the generator works in the same thread. Handlers of this dialog
// can run from here in the middle of a run, which is why TargetChanged looks at busy_.
void TBackupRestoreDlg::ProcessMessages() { QCoreApplication::processEvents(); }

void TBackupRestoreDlg::Busy(bool on) {
  // Qt stacks override cursors, so each set needs exactly one restore. Ignoring a repeated state
  // keeps them paired, also for the destructor's call after a finished run.
  if (on == busy_) return;
  busy_ = on;
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

bool TBackupRestoreDlg::Visible() { return isVisible(); }

void GenerateSubmissionDialog(QWidget* parent, TRootDB& db, TGenerateContext ctx, bool askOptions, bool allRecords,
                              bool selectFields) {
  // Copied before ctx is moved into the generator; afterwards ctx.Media can't be relied on. The
  // dialog and the generator thus work with the same drives.
  std::shared_ptr<TRemovableMedia> media = ctx.Media;
  QCoreApplication::processEvents();
  // Declared before the dialog, which keeps a plain pointer to it: locals are destroyed in reverse
  // order, so the generator outlives the dialog.
  TSubmissionGenerator gen(db, std::move(ctx));
  TBackupRestoreDlg dlg(parent, &gen);
  dlg.Media = media;
  dlg.SetBackupMode(4);
  dlg.AskOptions = askOptions;
  dlg.AllRecords = allRecords;
  dlg.SelectFields = selectFields;
  gui::ShowModal(dlg);
}
