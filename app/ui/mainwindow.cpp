#include "app/ui/mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/helpwindow.h"
#include "report/form/ui/databox.h"
#include "base/dialogs.h"
#include "controls/ui/richtextqt.h"
#include "data/dbtree.h"
#include "expr/expr.h"
#include "gui/application.h"
#include "gui/toolicons.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string HelpUnopenable(const std::string& path) { return "找不到可以打开该文件(" + path + ")的可执行程序!"; }

// Told once a package was received and the form shows it.
std::string ReceivedText(const std::string& file) { return "已接收报送“" + file + "”"; }

constexpr const char* kReportsMissing = "本版本不能预览和打印报表。";
// How long the desktop may take to maximize the opening window.
constexpr int kMaximizeWaitMs = 400;
constexpr const char* kCloseUnsaved = "\r\n\r\n数据没有保存。仍要关闭窗口吗？";

struct TButtonDef {
  const char* name;
  const char* hint;
  gui::TToolPicture picture;
  bool separatorAfter;
  QKeySequence::StandardKey standardKey;  // UnknownKey: the key below
  const char* key;
};

// Left to right, with the separators between them.
const TButtonDef kButtons[] = {
    {"TBCheck", "保存", gui::TToolPicture::Save, true, QKeySequence::Save, ""},
    {"TBClear", "删除", gui::TToolPicture::Clear, true, QKeySequence::UnknownKey, "Ctrl+D"},
    {"TBImport", "接收报送", gui::TToolPicture::Receive, true, QKeySequence::UnknownKey, "Ctrl+I"},
    {"TBPriorPage", "前一页", gui::TToolPicture::PriorPage, false, QKeySequence::UnknownKey, "Ctrl+PgUp"},
    {"TBNextPage", "后一页", gui::TToolPicture::NextPage, true, QKeySequence::UnknownKey, "Ctrl+PgDown"},
    {"TBExport", "生成报送", gui::TToolPicture::Generate, false, QKeySequence::UnknownKey, "Ctrl+E"},
    {"TBPrint", "打印报表", gui::TToolPicture::Print, false, QKeySequence::Print, ""},
    {"TBHelp", "填写说明", gui::TToolPicture::Help, true, QKeySequence::HelpContents, ""},
    {"ToolButton3", "退出", gui::TToolPicture::Exit, true, QKeySequence::Quit, ""},
};

QKeySequence KeyOf(const TButtonDef& def) {
  if (def.standardKey != QKeySequence::UnknownKey) {
    const QList<QKeySequence> keys = QKeySequence::keyBindings(def.standardKey);
    if (!keys.isEmpty()) return keys.first();
  }
  // Quit has no binding on some desktops.
  if (def.standardKey == QKeySequence::Quit) return QKeySequence(QStringLiteral("Ctrl+Q"));
  return QKeySequence(QString::fromLatin1(def.key));
}

// Refuses the person's input to every window of the program while it is installed on the
// application (a save waits): his keys, clicks, wheel, touches and drops go nowhere.
class TInputRefusal : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::InputMethod:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::NonClientAreaMouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::NativeGesture:
      case QEvent::Gesture:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

class TForm1::TCommandScope {
 public:
  explicit TCommandScope(TForm1& window) : window_(window) { ++window_.commands_; }
  ~TCommandScope() {
    if (--window_.commands_ > 0 || !window_.closeAsked_) return;
    window_.closeAsked_ = false;
    // The close asked for while the command ran, once it has ended.
    QTimer::singleShot(0, &window_, [w = &window_] {
      if (w->isVisible()) w->close();
    });
  }
  TCommandScope(const TCommandScope&) = delete;
  TCommandScope& operator=(const TCommandScope&) = delete;

 private:
  TForm1& window_;
};

TForm1::TForm1(TProgramContext context, TServices services, TDialogs& boxes, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      boxes_(boxes),
      core_(std::make_unique<TMainWindowCore>(context)),
      env_(context.Env),
      inputRefusal_(std::make_unique<TInputRefusal>()),
      scanner_(context.Scanner) {
  setObjectName(QStringLiteral("Form1"));
  // The program's name as the person knows it (the form the configuration names) from the
  // start on: the boxes of the start show it after their kind, as every box of the run does.
  const QString program = Q(ProgramTitleOf(context.ProgramDir, context.Env));
  setWindowTitle(program);
  QApplication::setApplicationDisplayName(program);
  resize(694, 454);
  QFont f(QStringLiteral("宋体"));
  f.setPixelSize(12);
  setFont(f);
  if (!services_.ExecFileDialog) services_.ExecFileDialog = [](QFileDialog& d) { return d.exec(); };
  if (!services_.ChooseReceiveFile) services_.ChooseReceiveFile = [this] { return ChooseReceiveFile(); };
  if (!services_.OpenDocument)
    services_.OpenDocument = [](const std::string& path) {
      return DesktopHasViewer(path, DesktopApplicationDirs()) && QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
    };
  if (!services_.MayOpen) services_.MayOpen = [](const std::string& path) { return IsHelpDocument(path); };

  // Panel1: the tool bar and the character count.
  // The tool bar keeps the room of all its buttons; the count's explanation takes the rest
  // of the row and wraps onto further lines (the panel growing) when the row is too short.
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setMinimumHeight(41);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(1, 1, 6, 1);
  row->setSpacing(4);
  BuildToolBar();
  toolBar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(toolBar_, 0, Qt::AlignTop);
  strCount_ = new QWidget(panel);
  strCount_->setObjectName(QStringLiteral("Panel_StrCount"));
  auto* countBox = new QVBoxLayout(strCount_);
  countBox->setContentsMargins(4, 0, 0, 0);
  countBox->setSpacing(0);
  auto* countRow = new QHBoxLayout;
  auto* label3 = new QLabel(QStringLiteral("以中文字符计，总字数："), strCount_);
  label3->setObjectName(QStringLiteral("Label3"));
  count_ = new QLabel(QStringLiteral("0"), strCount_);
  count_->setObjectName(QStringLiteral("Label_Count"));
  countRow->addWidget(label3);
  countRow->addWidget(count_);
  countRow->addStretch();
  auto* label5 = new QLabel(
      QStringLiteral("(包括字母、数字、标点符号。一个汉字算一个中文字符，一个英文字母算一个中文字符。)"), strCount_);
  label5->setObjectName(QStringLiteral("Label5"));
  label5->setWordWrap(true);
  countBox->addLayout(countRow);
  countBox->addWidget(label5);
  countBox->addStretch();
  strCount_->hide();
  row->addWidget(strCount_, 1);
  waitNote_ = new QLabel(QString::fromUtf8(mainwin_text::WaitingForSave), panel);
  waitNote_->setObjectName(QStringLiteral("Label_Wait"));
  waitNote_->hide();
  row->addWidget(waitNote_, 0, Qt::AlignVCenter);
  row->addStretch();
  setMenuWidget(panel);
  env_.SetLockWaitObserver([this](bool waiting) { ShowLockWait(waiting); });

  // The scroll box with the form, the splitter and the notes pane.
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName(QStringLiteral("Splitter1"));
  box_ = new TDataBox(splitter_);
  box_->setObjectName(QStringLiteral("FDataBox"));
  box_->setWidgetResizable(false);
  box_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  boxPane_ = new QWidget;
  boxPane_->setObjectName(QStringLiteral("FDataBoxPane"));
  box_->setWidget(boxPane_);
  box_->viewport()->installEventFilter(this);
  notes_ = new QTextEdit(splitter_);
  notes_->setObjectName(QStringLiteral("RichEdit1"));
  notes_->setReadOnly(true);
  notes_->setFocusPolicy(Qt::NoFocus);
  notes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  splitter_->addWidget(box_);
  splitter_->addWidget(notes_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setSizes({363, 91});
  setCentralWidget(splitter_);

  // The window's command keys come before what the focused control would make of them.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now->window() == this) now->installEventFilter(this);
  });
}

TForm1::~TForm1() {
  env_.SetLockWaitObserver({});
  EndLockWait();
  // The form (and its control) and the tree go before the window's children.
  sheet_ = nullptr;
  core_.reset();
}

void TForm1::BuildToolBar() {
  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName(QStringLiteral("ToolBar1"));
  toolBar_->setIconSize(QSize(32, 32));
  toolBar_->setMovable(false);
  toolBar_->setFloatable(false);
  popup_ = new QMenu(this);
  popup_->setObjectName(QStringLiteral("PopupMenu1"));
  const std::function<void()> handlers[] = {
      [this] { TBCheckClick(); },  [this] { TBClearClick(); },    [this] { TBImportClick(); },
      [this] { TBPriorPageClick(); }, [this] { TBNextPageClick(); }, [this] { TBExportClick(); },
      {},                          [this] { TBHelpClick(); },     [this] { ToolButton3Click(); },
  };
  int i = 0;
  for (const TButtonDef& def : kButtons) {
    auto* b = new QToolButton(toolBar_);
    b->setObjectName(QString::fromLatin1(def.name));
    // The button's command is a window action with its key, named in the hint; the key
    // works wherever the focus is in the window, as long as the button is offered.
    const QKeySequence key = KeyOf(def);
    b->setToolTip(QString::fromUtf8(def.hint) + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) +
                  QStringLiteral(")"));
    auto* action = new QAction(QString::fromUtf8(def.hint), this);
    action->setObjectName(QString::fromLatin1(def.name) + QStringLiteral("Action"));
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    commandActions_.push_back(action);
    connect(action, &QAction::triggered, this, [b] {
      if (b->isEnabled() && b->isVisibleTo(b->window())) {
        if (b->menu())
          b->showMenu();
        else
          b->click();
      }
    });
    b->setIcon(gui::ToolIcon(def.picture));
    b->setIconSize(QSize(32, 32));
    b->setFixedSize(39, 38);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    if (const auto& h = handlers[i]) connect(b, &QToolButton::clicked, this, [h] { TApplication::Guard(h); });
    if (std::string(def.name) == "TBPrint") {
      b->setMenu(popup_);
      b->setPopupMode(QToolButton::InstantPopup);
      b->setFixedSize(51, 38);
    }
    toolBar_->addWidget(b);
    if (def.separatorAfter) toolBar_->addSeparator();
    ++i;
  }
}

QToolButton* TForm1::Button(const char* name) const {
  return toolBar_->findChild<QToolButton*>(QString::fromLatin1(name));
}

void TForm1::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (!shown_) QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TForm1::FormShow() {
  if (shown_) return;
  shown_ = true;
  TCommandScope command(*this);
  const auto makeForm = [this](TRootDB& db, const std::string& reportName) -> std::unique_ptr<TFormPort> {
    if (!services_.MakeSheet) throw Exception("没有电子表格");
    std::unique_ptr<TSheetHost> host = services_.MakeSheet(db, reportName);
    sheet_ = host.get();
    host->SetScanner(scanner_);
    host->OnSelectRect = [this](const std::string& field) { SheetSelectRect(field); };
    host->OnPageChange = [this] { SheetPageChange(); };
    host->OnEditorTextChanged = [this] { CountChars(); };
    QWidget* form = host->Widget();
    form->setParent(boxPane_);
    form->move(FormLeft(box_->viewport()->width(), form->width()), 0);
    form->show();
    // The form changes its size with its pages.
    form->installEventFilter(this);
    return host;
  };
  TStartResult r = core_->Start(makeForm, services_.LoadNotes);
  // Another program still saves the person's tables, and nothing was read: he reads again
  // (waiting once more), or the program ends having read and written nothing.
  while (r.Outcome == TStartOutcome::TablesBusy) {
    const std::string busy = r.Messages.empty() ? std::string() : r.Messages.back();
    if (!boxes_.Confirm(busy + "\r\n\r\n" + mainwin_text::ReadAgainQuestion, "确认")) {
      r = {TStartOutcome::EndProgram, {}};
      break;
    }
    r = core_->Start(makeForm, services_.LoadNotes);
  }
  const bool started = r.Outcome == TStartOutcome::Complete;
  if (core_->HasConfig()) {
    ShowFormName();
    const std::string icon = core_->Config().IconPath();
    if (!icon.empty() && QFileInfo(Q(icon)).isFile()) QApplication::setWindowIcon(QIcon(Q(icon)));
  }
  Button("TBHelp")->setVisible(core_->HelpAvailable());
  FillReportMenu();
  // Nothing he types could be saved: the form takes no edits.
  if (sheet_ && (!started || !core_->SaveRefusal().empty())) sheet_->SetReadOnly(true);
  QPalette pal = notes_->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  notes_->setPalette(pal);
  UpdatePageButtons();
  if (!isMaximized() && !isFullScreen())
    PlaceAtPageWidth();
  else if (openingPending_)
    QTimer::singleShot(kMaximizeWaitMs, this, [this] { SettleOpening(); });
  FormResize();
  FocusSheet();
  // Titled by their kind, as the program's other boxes are (the frame names the program).
  for (const std::string& m : r.Messages)
    boxes_.Message(m, started ? "提示" : "错误", started ? TMsgKind::Warning : TMsgKind::Error);
  if (r.Outcome == TStartOutcome::EndProgram || r.Outcome == TStartOutcome::CloseWindow) {
    closing_ = true;
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

void TForm1::ShowFormName() {
  if (formNameShown_ || !core_ || !core_->HasConfig()) return;
  formNameShown_ = true;
  // The person sees the form's name, not the database's id.
  const std::string& title = core_->Config().DataSheet.empty() ? core_->Config().DBID : core_->Config().DataSheet;
  setWindowTitle(Q(title));
  TApplication::SetTitle(title);
  QApplication::setApplicationDisplayName(Q(title));
}

void TForm1::FillReportMenu() {
  popup_->clear();
  const auto& items = core_->ReportMenu();
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    QAction* a = popup_->addAction(Q(items[static_cast<std::size_t>(i)].Caption));
    a->setObjectName(Q(items[static_cast<std::size_t>(i)].Name));
    a->setEnabled(true);
    connect(a, &QAction::triggered, this, [this, i] { ReportItemClick(i); });
  }
}

void TForm1::FocusSheet() {
  if (sheet_) sheet_->FocusForm();
}

void TForm1::TBCheckClick() {
  TCommandScope command(*this);
  TApplication::Guard([this] {
    core_->SaveForm();
    if (boxes_.Confirm(mainwin_text::SavedAskCheck, "提示")) {
      core_->CheckData();
      boxes_.Message(mainwin_text::DataValid, "提示", TMsgKind::Information);
    }
  });
  FocusSheet();
}

void TForm1::TBClearClick() {
  TCommandScope command(*this);
  if (const std::string why = core_->SaveRefusal(); !why.empty()) {
    TApplication::ShowException(Exception(why));
    return;
  }
  // The person as the tables hold him now: another program may have removed him.
  bool caughtUp = false;
  TApplication::Guard([&] {
    core_->CatchUpWithTables();
    caughtUp = true;
  });
  if (!caughtUp) {
    FocusSheet();
    return;
  }
  // A person hidden by his browse conditions is not his to remove: he is told at once,
  // before a question about data that is not there.
  if (!core_->PersonInSight()) {
    boxes_.Message(mainwin_text::NothingToClear, "提示", TMsgKind::Information);
    FocusSheet();
    return;
  }
  // Nor is a person some of whose records his view hides: refused before the question.
  bool refused = true;
  TApplication::Guard([&] {
    core_->CheckClear();
    refused = false;
  });
  if (refused) {
    FocusSheet();
    return;
  }
  if (!boxes_.Confirm(mainwin_text::ConfirmClear, "确认")) return;
  TApplication::Guard([this] { core_->ClearAll(); });
  UpdatePageButtons();
  FocusSheet();
}

void TForm1::TBImportClick() {
  TCommandScope command(*this);
  if (const std::string why = core_->SaveRefusal(); !why.empty()) {
    TApplication::ShowException(Exception(why));
    return;
  }
  const std::string file = services_.ChooseReceiveFile ? services_.ChooseReceiveFile() : std::string();
  if (file.empty()) return;
  TApplication::Guard([&] {
    core_->CatchUpWithTables();
    core_->CheckReceiveFile(file);
    if (!boxes_.Confirm(mainwin_text::ConfirmReceive, "确认")) return;
    core_->Receive(file);
    // the window shows the person received before it says so
    UpdatePageButtons();
    FocusSheet();
    boxes_.Message(ReceivedText(file), "提示", TMsgKind::Information);
  });
  UpdatePageButtons();
  FocusSheet();
}

void TForm1::TBPriorPageClick() {
  if (sheet_) sheet_->PriorPage();
  FocusSheet();
  UpdatePageButtons();
}

void TForm1::TBNextPageClick() {
  if (sheet_) sheet_->NextPage();
  FocusSheet();
  UpdatePageButtons();
}

void TForm1::UpdatePageButtons() {
  const int page = sheet_ ? sheet_->PageIndex() : -1;
  const int count = sheet_ ? sheet_->PageCount() : 0;
  Button("TBPriorPage")->setEnabled(page > 0);
  Button("TBNextPage")->setEnabled(page >= 0 && page < count - 1);
}

void TForm1::TBExportClick() {
  TCommandScope command(*this);
  TApplication::Guard([this] { core_->Generate(); });
  FocusSheet();
}

void TForm1::TBHelpClick() {
  TApplication::Guard([this] {
    const std::string path = core_->HelpFileToOpen();
    // Only documents go to the desktop's opener: never a program or a script.
    if (!services_.MayOpen(path)) throw Exception(HelpUnopenable(path));
    if (services_.OpenDocument(path)) return;
    // A desktop without a viewer for it: a page or a text is shown here.
    const THelpKind kind = HelpKind(path);
    if (kind != THelpKind::Page && kind != THelpKind::Text) throw Exception(HelpUnopenable(path));
    if (!helpWindow_) helpWindow_ = new THelpWindow(this);
    helpWindow_->ShowDocument(path, env_.ReadFile(path), kind == THelpKind::Page);
  });
}

void TForm1::ToolButton3Click() { close(); }

void TForm1::ReportItemClick(int index) {
  TCommandScope command(*this);
  TApplication::Guard([this, index] {
    const auto& items = core_->ReportMenu();
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    const std::string name = items[static_cast<std::size_t>(index)].Caption;
    core_->BeforeReport();
    if (!services_.RunReport) throw Exception(kReportsMissing);
    services_.RunReport(name, core_->Config().DBID, core_->RootDB()->Root(), this);
  });
  FocusSheet();
}

void TForm1::SheetSelectRect(const std::string& fieldName) {
  const std::string note = services_.NoteOf ? services_.NoteOf(fieldName) : std::string();
  if (note.empty()) {
    notes_->clear();
  } else if (note.rfind("{\\rtf", 0) == 0) {
    RtfToDocument(note, *notes_->document());
  } else {
    notes_->setPlainText(Q(note));
  }
  const bool memo = sheet_ && sheet_->MemoText().has_value();
  strCount_->setVisible(memo);
  if (memo) CountChars();
}

void TForm1::CountChars() {
  if (!sheet_) return;
  const std::optional<std::string> text = sheet_->MemoText();
  if (!text) return;
  count_->setText(QString::number(StrCharCount(*text)));
}

void TForm1::SheetPageChange() {
  notes_->clear();
  UpdatePageButtons();
}

void TForm1::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  FormResize();
}

void TForm1::ShowLockWait(bool waiting) {
  // A wait on another thread (none does today) leaves the window alone.
  if (QThread::currentThread() != thread()) return;
  if (!waiting) {
    if (!lockWaitShown_) return;
    // What the window system asked for until the wait ended is taken before the work goes
    // on: a close that came later than that would meet the command's boxes, which refuse it.
    QCoreApplication::processEvents();
    EndLockWait();
    return;
  }
  // A start waiting to read the person's tables has read the configuration: the window
  // already shows the form's name.
  ShowFormName();
  if (!lockWaitShown_) {
    lockWaitShown_ = true;
    // The wait counts as a command: a close asked for meanwhile comes after the command
    // it is part of (or after the wait, outside any).
    waitCommand_ = std::make_unique<TCommandScope>(*this);
    qApp->installEventFilter(inputRefusal_.get());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitNote_->show();
  }
  // Painting, timers and the window system's requests go on, a close of the window among
  // them (the desktop's close button stays live); the person's clicks and keys are
  // refused, so that nothing else starts while the save waits.
  QCoreApplication::processEvents();
}

void TForm1::EndLockWait() {
  if (!lockWaitShown_) return;
  lockWaitShown_ = false;
  waitNote_->hide();
  QApplication::restoreOverrideCursor();
  qApp->removeEventFilter(inputRefusal_.get());
  waitCommand_.reset();
}

void TForm1::ShowOpening() {
  openingPending_ = true;
  setWindowState(windowState() | Qt::WindowMaximized);
  show();
}

bool TForm1::FillsScreen() const {
  const QRect area = OpeningScreen();
  const QRect frame = frameGeometry();
  return frame.width() * 10 >= area.width() * 9 && frame.height() * 10 >= area.height() * 9;
}

void TForm1::SettleOpening() {
  openingPending_ = false;
  if (FillsScreen()) return;
  // The desktop did not maximize the window: it keeps the page's width instead.
  setWindowState(windowState() & ~Qt::WindowMaximized);
  PlaceAtPageWidth();
}

void TForm1::PlaceAtPageWidth() {
  const QRect area = OpeningScreen();
  resize(OpeningSize(area));
  // Centred with its frame, and never beyond the area's top or left edge.
  const QSize frame = frameGeometry().size();
  move(area.x() + std::max(0, (area.width() - frame.width()) / 2),
       area.y() + std::max(0, (area.height() - frame.height()) / 2));
}

QRect TForm1::OpeningScreen() const {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QSize TForm1::OpeningSize(const QRect& screen) const {
  const QWidget* form = sheet_ ? sheet_->Widget() : nullptr;
  const int frameW = std::max(0, frameGeometry().width() - geometry().width());
  const int frameH = std::max(0, frameGeometry().height() - geometry().height());
  const int maxW = screen.width() - frameW;
  const int maxH = screen.height() - frameH;
  if (!form) return {std::min(width(), maxW), std::min(height(), maxH)};
  // The box's margins at both sides, its frame and its vertical scroll bar.
  const int scroll = box_->verticalScrollBar()->sizeHint().width();
  const int boxFrame = 2 * box_->frameWidth();
  const int wanted = form->width() + 2 * 20 + boxFrame + scroll;
  // The tool bar's row, the page, the splitter and the notes pane.
  const int chrome = (menuWidget() ? menuWidget()->sizeHint().height() : 41) + splitter_->handleWidth() + 91;
  const int wantedH = form->height() + boxFrame + chrome + box_->horizontalScrollBar()->sizeHint().height();
  return {std::min(std::max(wanted, 694), maxW), std::min(std::max(wantedH, 454), maxH)};
}

namespace {

// Whether a desktop entry of the system or the user opens files of that type.
bool DesktopOpens(const QString& mimeType, const QStringList& dirs = TForm1::DesktopApplicationDirs()) {
  for (const QString& d : dirs) {
    QFile cache(d + QStringLiteral("/mimeinfo.cache"));
    if (!cache.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    while (!cache.atEnd()) {
      const QByteArray line = cache.readLine().trimmed();
      if (line.startsWith(mimeType.toUtf8() + '=') && line.size() > mimeType.size() + 1) return true;
    }
  }
  return false;
}

}  // namespace

TForm1::THelpKind TForm1::HelpKind(const std::string& path) {
  const QFileInfo info(Q(path));
  if (!info.isFile() || info.isExecutable()) return THelpKind::None;
  const QString ext = info.suffix().toLower();
  static const QStringList kDocuments = {QStringLiteral("htm"), QStringLiteral("html"), QStringLiteral("txt"),
                                         QStringLiteral("pdf"), QStringLiteral("chm")};
  if (!kDocuments.contains(ext)) return THelpKind::None;
  const QString chm = QStringLiteral("application/vnd.ms-htmlhelp");
  if (ext == QStringLiteral("chm") && !DesktopOpens(chm)) return THelpKind::None;
  // What the contents are decides, not the name: a page, a text, a PDF or compiled help.
  const QMimeType byContent = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent);
  if (byContent.inherits(QStringLiteral("text/html"))) return THelpKind::Page;
  if (byContent.inherits(QStringLiteral("application/pdf")) || byContent.inherits(chm)) return THelpKind::Other;
  // Plain text, but no script: a text starting with "#!" is a script whatever its name.
  if (!byContent.inherits(QStringLiteral("text/plain"))) return THelpKind::None;
  QFile f(info.filePath());
  return f.open(QIODevice::ReadOnly) && !f.read(2).startsWith("#!") ? THelpKind::Text : THelpKind::None;
}

bool TForm1::IsHelpDocument(const std::string& path) { return HelpKind(path) != THelpKind::None; }

QStringList TForm1::DesktopApplicationDirs() {
  QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
  for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    dirs << d + QStringLiteral("/applications");
  return dirs;
}

bool TForm1::DesktopHasViewer(const std::string& path, const QStringList& applicationDirs) {
  // The type itself: a text editor registered for plain text would show a page's source.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(Q(path), QMimeDatabase::MatchContent);
  if (DesktopOpens(type.name(), applicationDirs)) return true;
  for (const QString& alias : type.aliases())
    if (DesktopOpens(alias, applicationDirs)) return true;
  return false;
}

int TForm1::FormLeft(int boxWidth, int formWidth) { return std::max(20, (boxWidth - formWidth) / 2); }

void TForm1::FormResize() {
  if (!box_ || !boxPane_) return;
  const int boxWidth = box_->viewport()->width();
  QWidget* form = sheet_ ? sheet_->Widget() : nullptr;
  if (!form) {
    boxPane_->resize(boxWidth, box_->viewport()->height());
    return;
  }
  // A form wider than the box keeps its 20 pixels at the left; the box scrolls to its right edge.
  const int left = FormLeft(boxWidth, form->width());
  if (form->pos() != QPoint(left, 0)) form->move(left, 0);
  const QSize pane(std::max(boxWidth, left + form->width()), form->height());
  if (boxPane_->size() != pane) boxPane_->resize(pane);
}

bool TForm1::IsCommandKey(const QKeyEvent& key) const {
  const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
  for (const QAction* a : commandActions_)
    if (a->shortcut() == pressed) return true;
  return false;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // A control is asked first whether it wants a key for itself (under X11 a line editor
  // claims Ctrl+E as "end of line"): the window's command keys are refused to it, so they
  // reach their commands from every control of the window.
  if (event->type() == QEvent::ShortcutOverride && IsCommandKey(*static_cast<QKeyEvent*>(event))) {
    event->ignore();
    return true;
  }
  if (event->type() == QEvent::Resize &&
      (watched == box_->viewport() || (sheet_ && watched == sheet_->Widget())))
    FormResize();
  return QMainWindow::eventFilter(watched, event);
}

std::string TForm1::ChooseReceiveFile() {
  QFileDialog d(this);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  // A name that is not there is answered by the receive itself ("文件“…”不存在！").
  d.setFileMode(QFileDialog::AnyFile);
  d.setNameFilter(QStringLiteral("数据压缩文件 (*.RPU *.rpu)"));
  d.setDefaultSuffix(QStringLiteral("RPU"));
  if (services_.ExecFileDialog(d) != QDialog::Accepted) return {};
  const QStringList files = d.selectedFiles();
  return files.isEmpty() ? std::string() : files.first().toStdString();
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (closing_) {
    QMainWindow::closeEvent(e);
    return;
  }
  if (commands_ > 0) {
    // A command is under way (it may be waiting for another program's save, the window's
    // events going on meanwhile): the window closes once it has ended, never in its middle.
    closeAsked_ = true;
    e->ignore();
    return;
  }
  bool close = true;
  {
    TCommandScope closing(*this);
    try {
      core_->SaveOnClose();
    } catch (const std::exception& error) {
      close = boxes_.Confirm(std::string(error.what()) + kCloseUnsaved, "确认");
    }
    closeAsked_ = false;  // a close asked for meanwhile is this one
  }
  if (!close) {
    e->ignore();
    return;
  }
  QMainWindow::closeEvent(e);
}
