/*
 * Edits a formatted memo field in a maximised dialog, with a menu, tool bar, indent ruler and
 * status bar around one data-bound editor. RefreshFromSelection copies the formats at the caret to
 * the ruler, font picker and buttons, with updating_ set so that their handlers do not take this
 * for a user's change. In the other direction the format handlers first ask the editor's
 * EditKeepingText and, when refused, refresh the controls to what the text really has. Files come
 * in through ReadRichTextFile and go out through SaveFile, while SaveData passes the pending edit
 * to the dataset and closes.
 */
#include "controls/ui/rtfdlg.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/fileenv.h"
#include "base/fontrecord.h"
#include "base/format.h"
#include "base/textcodec.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/fontpicker.h"
#include "controls/ui/guarded.h"
#include "controls/ui/richtextqt.h"
#include "data/datautil.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"
#include "controls/rtf.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Whether the groups of an RTF text close as they open (escaped braces do not count).
bool RtfGroupsBalance(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The character after a backslash is skipped whatever it is, so a doubled backslash followed
    // by a brace still counts that brace.
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '{') ++depth;
    // Failing at once matters: "{a}}{" ends at depth 0 again, yet its second closing brace has no
    // opening one.
    if (c == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

// The text must keep its %s: FileSaveAs searches for it and puts the path there.
constexpr const char* kOverwriteQuestion = "按\"是\"按钮覆盖文件 %s";

}  // namespace

// The RTF test comes first and RTF is returned undecoded; anything else must be free of null bytes
// and is decoded from GBK. An RTF file cut off in the middle leaves groups open and raises here
// instead of loading in part.
std::string ReadRichTextFile(TFileEnv& files, const std::string& path) {
  const std::string bytes = files.ReadFile(path);
  if (IsRtfText(bytes)) {
    if (!RtfGroupsBalance(bytes)) throw Exception("文件 " + path + " 不是完整的 RTF 文本");
    return bytes;
  }
  if (bytes.find('\0') != std::string::npos) throw Exception("文件 " + path + " 不是文本文件");
  return gbk::Decode(bytes);
}

TDBRichEditDlg::TDBRichEditDlg(TFileEnv& files, QWidget* parent) : QDialog(parent), files_(files) {
  setWindowTitle("格式备注字段编辑");
  setWindowState(Qt::WindowMaximized);
  QFont f("宋体");
  f.setPixelSize(12);
  setFont(f);
  editor_ = new TDBRichEdit;
  QFont ef("宋体");
  ef.setPointSize(12);
  editor_->setFont(ef);
  // DocumentToRtf falls back to this font for text without a family or size of its own, so it
  // affects what is saved as well as what is shown.
  editor_->document()->setDefaultFont(ef);
  editor_->document()->setDocumentMargin(6);
  editor_->SetDataSource(&source_);

  // The actions come first because the menu and the tool bar share them: enabling or disabling one
  // changes both places.
  const TActions a = CreateActions();
  QMenuBar* menu = BuildMenu(a);
  QToolBar* bar = BuildToolBar(a);
  BuildRuler();
  BuildStatusBar();

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  main->setMenuBar(menu);
  main->addWidget(bar);
  main->addWidget(ruler_);
  main->addWidget(editor_, 1);
  main->addWidget(status_);

  // The handlers are connected only now because RefreshFromSelection touches the picker, the ruler
  // marks and the status bar, all made by the Build methods above.
  editor_->OnChange = [this] { EditorChange(); };
  connect(editor_, &QTextEdit::cursorPositionChanged, this, [this] { RefreshFromSelection(); });
  connect(editor_, &QTextEdit::selectionChanged, this, [this] { UpdateActions(); });
  connect(editor_, &QTextEdit::undoAvailable, this, [this] { UpdateActions(); });
  // Something copied while the dialog is open can be pasted.
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });
  RefreshFromSelection();
  UpdateActions();
}

// The commands of the menu and the tool bar, each with its name, hint and shortcut.
TDBRichEditDlg::TActions TDBRichEditDlg::CreateActions() {
  TActions made;
  // Makes one command. The name is the key by which Action finds it, so renaming one here makes
  // UpdateActions raise unless it is changed there too. The work runs inside Guarded, so each
  // command reports errors in the same way.
  auto action = [&](const char* name, const char* caption, const char* hint, QKeySequence key,
                    std::function<void()> fn) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    a->setStatusTip(hint);
    a->setToolTip(hint);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { Guarded(fn); });
    actions_.push_back(a);
    return a;
  };
  made.undo = action("EditUndoCmd", "撤销&U", "撤销最后的编辑动作", QKeySequence("Ctrl+Z"), [this] { editor_->undo(); });
  made.cut = action("EditCutCmd", "剪切&t", "将当前选中复制到剪贴板并删除", QKeySequence("Ctrl+X"), [this] { editor_->cut(); });
  made.copy = action("EditCopyCmd", "复制&C", "复制当前选择内容到剪贴板", QKeySequence("Ctrl+C"), [this] { editor_->copy(); });
  made.paste = action("EditPasteCmd", "粘贴&P", "从剪贴板粘贴内容", QKeySequence("Ctrl+V"), [this] {
    if (editor_->EditKeepingText()) editor_->paste();
  });
  // The refresh runs after a cancel or a refused edit as well, so the picker shows the font the
  // text really has.
  made.font = action("EditFontCmd", "字体&F...", "设置字体", {}, [this] {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, editor_->currentFont(), this);
    if (ok && editor_->EditKeepingText()) editor_->setCurrentFont(chosen);
    RefreshFromSelection();
    editor_->setFocus();
  });
  made.open = action("FileOpenCmd", "打开(&O)...", "读入文件中内容", QKeySequence("Ctrl+O"), [this] { FileOpen(); });
  made.print = action("FilePrintCmd", "打印(&P)", "打印内容", QKeySequence("Ctrl+P"), [this] { FilePrint(); });
  made.save = action("SaveDataCmd", "保存并退出(&x)", "结束输入并返回", QKeySequence("Alt+X"), [this] { SaveData(); });
  made.saveAs = action("FileSaveAsCmd", "另存为(&A)...", "保存到指定文件", {}, [this] { FileSaveAs(); });
  return made;
}

QMenuBar* TDBRichEditDlg::BuildMenu(const TActions& a) {
  auto* menu = new QMenuBar(this);
  QMenu* file = menu->addMenu("文件(&F)");
  file->addAction(a.open);
  file->addAction(a.saveAs);
  file->addAction(a.print);
  file->addSeparator();
  file->addAction(a.save);
  QMenu* edit = menu->addMenu("编辑(&E)");
  edit->addAction(a.undo);
  edit->addSeparator();
  edit->addAction(a.cut);
  edit->addAction(a.copy);
  edit->addAction(a.paste);
  edit->addSeparator();
  edit->addAction(a.font);
  return menu;
}

// The commands, the font picker and the paragraph buttons.
QToolBar* TDBRichEditDlg::BuildToolBar(const TActions& a) {
  auto* bar = new QToolBar;
  bar->setIconSize(QSize(24, 24));
  bar->addAction(a.open);
  bar->addAction(a.save);
  bar->addAction(a.print);
  bar->addSeparator();
  bar->addAction(a.cut);
  bar->addAction(a.copy);
  bar->addAction(a.paste);
  bar->addAction(a.undo);
  bar->addSeparator();
  fontPicker_ = new TFontPicker;
  bar->addWidget(fontPicker_);
  bar->addSeparator();
  auto tool = [&](const char* text, int tag) {
    auto* b = new QToolButton;
    b->setText(text);
    b->setCheckable(true);
    // Buttons with a tag of 0 or more act as one radio group; the bullet button passes -1 and
    // toggles by itself.
    b->setAutoExclusive(tag >= 0);
    if (tag >= 0) connect(b, &QToolButton::clicked, this, [this, tag] { Align(tag); });
    bar->addWidget(b);
    return b;
  };
  // Align reads these tags: 0 left, 1 right, 2 centre. They do not follow the order of the
  // buttons.
  left_ = tool("左", 0);
  center_ = tool("中", 2);
  right_ = tool("右", 1);
  bar->addSeparator();
  bullets_ = tool("•", -1);
  connect(bullets_, &QToolButton::clicked, this, [this](bool on) {
    if (updating_) return;
    // The click has already flipped the button, so a refused edit needs a refresh to put it back.
    if (!editor_->EditKeepingText()) {
      RefreshFromSelection();
      return;
    }
    QTextCursor c = editor_->textCursor();
    if (on) {
      c.createList(QTextListFormat::ListDisc);
    } else if (QTextList* list = c.currentList()) {
      // Leaving a list can leave its indent on the block, so the format is read after the removal
      // and its indent set to 0.
      list->remove(c.block());
      QTextBlockFormat bf = c.blockFormat();
      bf.setIndent(0);
      c.setBlockFormat(bf);
    }
  });
  fontPicker_->OnChange = [this](TFontPicker&) { FontPickerChanged(); };
  // A font chosen in the picker applies to the text, and the next keys go there.
  fontPicker_->OnChosen = [this](TFontPicker&) { editor_->setFocus(Qt::OtherFocusReason); };
  return bar;
}

// The ruler and its three indent marks.
void TDBRichEditDlg::BuildRuler() {
  ruler_ = new QWidget;
  ruler_->setFixedHeight(22);
  ruler_->setAutoFillBackground(true);
  const char* glyphs[3] = {"▼", "▲", "▲"};
  // The index is the mark's meaning everywhere: 0 first line, 1 left, 2 right. The labels have no
  // drag behaviour of their own, so the dialog filters their mouse events.
  for (int i = 0; i < 3; ++i) {
    marksLabels_[i] = new QLabel(glyphs[i], ruler_);
    marksLabels_[i]->adjustSize();
    marksLabels_[i]->installEventFilter(this);
  }
}

void TDBRichEditDlg::BuildStatusBar() {
  // Three panels: the caret's place, then two more (60 centred, 50). A command's hint
  // replaces them as simple text while it is shown.
  status_ = new QStatusBar;
  status_->setSizeGripEnabled(false);
  auto* pos = new QLabel;
  // RefreshFromSelection finds this panel by its name, as EditorChange finds StatusPanel2; with
  // another name the text would silently stop updating.
  pos->setObjectName("CaretPanel");
  pos->setFixedWidth(120);
  status_->addWidget(pos);
  auto* second = new QLabel;
  second->setObjectName("StatusPanel2");
  second->setFixedWidth(60);
  second->setAlignment(Qt::AlignCenter);
  status_->addWidget(second);
  auto* third = new QLabel;
  third->setObjectName("StatusPanel3");
  third->setFixedWidth(50);
  status_->addWidget(third);
}

// The editor is a child widget, destroyed by the base class after members such as source_ are
// gone. Its callback into the dialog and its link to source_ must therefore be cut here.
TDBRichEditDlg::~TDBRichEditDlg() {
  editor_->OnChange = nullptr;
  editor_->SetDataSource(nullptr);
}

bool TDBRichEditDlg::event(QEvent* e) {
  // The hints of the commands (menu items and tool buttons under the mouse) reach the
  // dialog as status tips: a text shows alone in the status bar, an empty one brings the
  // panels back.
  if (e->type() == QEvent::StatusTip) {
    ShowHint(static_cast<QStatusTipEvent*>(e)->tip().toStdString());
    return true;
  }
  return QDialog::event(e);
}

void TDBRichEditDlg::ShowHint(const std::string& hint) {
  if (hint.empty())
    status_->clearMessage();
  else
    status_->showMessage(Q(hint));
}

QAction& TDBRichEditDlg::Action(const std::string& name) {
  // An unknown name raises rather than returning null, so callers can use the result unchecked.
  for (QAction* a : actions_)
    if (a->objectName().toStdString() == name) return *a;
  throw Exception("no action " + name);
}

int TDBRichEditDlg::RulerWidth() const { return ruler_->width(); }

// Runs on changes of the selection, the undo state and the clipboard, since each decides whether
// some command can work.
void TDBRichEditDlg::UpdateActions() {
  const bool sel = editor_->textCursor().hasSelection();
  Action("EditCutCmd").setEnabled(sel);
  Action("EditCopyCmd").setEnabled(sel);
  Action("EditUndoCmd").setEnabled(editor_->document()->isUndoAvailable());
  Action("EditPasteCmd").setEnabled(editor_->canPaste());
}

void TDBRichEditDlg::RefreshFromSelection() {
  // SetFontRecord below may call back into FontPickerChanged; the flag stops that from writing the
  // caret's font over the whole selection.
  updating_ = true;
  const QTextCursor c = editor_->textCursor();
  const QTextBlockFormat bf = c.blockFormat();
  const int first = static_cast<int>(bf.textIndent());
  // The first-line indent is taken off the margin here and added again in RulerMarkReleased. A
  // margin of 48 with a text indent of 20 gives 20 and 28, and 28 + 20 stores 48 again.
  const int leftIndent = static_cast<int>(bf.leftMargin()) - first;
  marks_ = RulerMarksOf(first, leftIndent, static_cast<int>(bf.rightMargin()), RulerWidth());
  marksLabels_[0]->move(marks_.First, 0);
  marksLabels_[1]->move(marks_.Left, 10);
  marksLabels_[2]->move(marks_.Right, 10);
  const QTextCharFormat cf = c.charFormat();
  // Starts from the picker's present record because the colour is not read from the text here and
  // has to keep its value.
  TFontRecord r = fontPicker_->FontRecord();
  const QStringList families = cf.fontFamilies().toStringList();
  // The limit is 31 bytes of GBK, not 31 characters, so the name is encoded, cut and decoded
  // again.
  r.Name = gbk::Decode(gbk::CutBytes(gbk::Encode(families.isEmpty() ? editor_->font().family().toStdString()
                                                                     : families.first().toStdString()),
                                     31));
  r.Size = static_cast<int>(cf.fontPointSize() > 0 ? cf.fontPointSize() : editor_->font().pointSizeF());
  // Bits: 1 bold, 2 italic, 4 underline, 8 strike-out; bold italic is 3. FontPickerChanged reads
  // the same bits.
  r.Style = (cf.fontWeight() >= QFont::Bold ? 1 : 0) | (cf.fontItalic() ? 2 : 0) | (cf.fontUnderline() ? 4 : 0) |
            (cf.fontStrikeOut() ? 8 : 0);
  fontPicker_->SetFontRecord(r);
  bullets_->setChecked(c.currentList() != nullptr);
  const Qt::Alignment a = bf.alignment();
  // Whatever is neither centred nor right shows as left, justified paragraphs included.
  left_->setChecked(!(a & (Qt::AlignHCenter | Qt::AlignRight)));
  center_->setChecked((a & Qt::AlignHCenter) != 0);
  right_->setChecked((a & Qt::AlignRight) != 0);
  // Qt counts blocks and positions from 0, the panel from 1. A line here is a paragraph, so
  // wrapped lines do not raise the number.
  if (auto* pos = status_->findChild<QLabel*>("CaretPanel"))
    pos->setText(Q(Format("行: %3d   列: %3d", {c.blockNumber() + 1, c.positionInBlock() + 1})));
  updating_ = false;
}

void TDBRichEditDlg::EditorChange() {
  if (auto* changed = status_->findChild<QLabel*>("StatusPanel2")) changed->setText(QStringLiteral("修改"));
}

void TDBRichEditDlg::RulerMarkReleased(int mark, int left) {
  if (mark == 0) marks_.First = left;
  if (mark == 1) marks_.Left = left;
  if (mark == 2) marks_.Right = left;
  int first, leftIndent, right;
  // The indents are worked out before edit state is asked for: entering it may reload the text,
  // and the refresh that follows would overwrite marks_ with the old places.
  IndentsOfRuler(marks_, dragHalf_, RulerWidth(), first, leftIndent, right);
  if (!editor_->EditKeepingText()) {
    RefreshFromSelection();
    return;
  }
  QTextCursor c = editor_->textCursor();
  QTextBlockFormat bf = c.blockFormat();
  bf.setTextIndent(first);
  bf.setLeftMargin(leftIndent + first);
  bf.setRightMargin(right);
  // With a selection this formats each paragraph it touches, not just the caret's.
  c.setBlockFormat(bf);
  editor_->setTextCursor(c);
  RefreshFromSelection();
}

bool TDBRichEditDlg::eventFilter(QObject* watched, QEvent* e) {
  for (int i = 0; i < 3; ++i) {
    if (watched != marksLabels_[i]) continue;
    if (e->type() == QEvent::MouseButtonPress) {
      dragging_ = i;
      // Half the label's width keeps the mark centred under the pointer while it moves, and
      // IndentsOfRuler needs it later to turn the label's left edge into an indent.
      dragHalf_ = marksLabels_[i]->width() / 2;
      return true;
    }
    if (e->type() == QEvent::MouseMove && dragging_ == i) {
      // The pointer is mapped to the ruler because the label itself moves, which would make
      // positions relative to it shift. Only the label follows the drag; the text changes on
      // release.
      const QPoint p = ruler_->mapFromGlobal(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
      marksLabels_[i]->move(p.x() - dragHalf_, marksLabels_[i]->y());
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease && dragging_ == i) {
      // Cleared before the indents are applied, so an error there cannot leave a drag running.
      dragging_ = -1;
      Guarded([&] { RulerMarkReleased(i, marksLabels_[i]->x()); });
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

void TDBRichEditDlg::FontPickerChanged() {
  if (updating_) return;
  // Copies: entering edit state reloads the text, and the picker follows the reload.
  const TFontRecord r = fontPicker_->FontRecord();
  const TFontChangeItems items = fontPicker_->ChangeItems();
  if (!editor_->EditKeepingText()) {
    RefreshFromSelection();
    return;
  }
  // Holds only the properties the user changed, and merging leaves the others alone: a new size
  // over partly bold text keeps the bold parts bold.
  QTextCharFormat cf;
  if (items & fci::Name) cf.setFontFamilies({Q(r.Name)});
  if (items & fci::Size) cf.setFontPointSize(r.Size);
  if (items & fci::Style) {
    cf.setFontWeight((r.Style & 1) ? QFont::Bold : QFont::Normal);
    cf.setFontItalic((r.Style & 2) != 0);
    cf.setFontUnderline((r.Style & 4) != 0);
    cf.setFontStrikeOut((r.Style & 8) != 0);
  }
  if (items & fci::Color) cf.setForeground(gui::ToQColor(r.Color));
  editor_->mergeCurrentCharFormat(cf);
  RefreshFromSelection();
}

void TDBRichEditDlg::Align(int tag) {
  if (updating_) return;
  if (!editor_->EditKeepingText()) {
    RefreshFromSelection();
    return;
  }
  editor_->setAlignment(tag == 2 ? Qt::AlignHCenter : tag == 1 ? Qt::AlignRight : Qt::AlignLeft);
}

void TDBRichEditDlg::OpenFile(const std::string& path) {
  const std::string text = ReadRichTextFile(files_, path);  // raises before the editor changes
  if (!editor_->EditKeepingText()) return;
  // an edit like any other: an undo gives back the text from before
  ReplaceWithRtf(text, *editor_->document());
  // The document was replaced directly, so the data link is told here that the field's text
  // changed.
  editor_->DataLink().MarkModified();
  EditorChange();
  editor_->setFocus();
}

void TDBRichEditDlg::SaveFile(const std::string& path) {
  std::string lower = path;
  // The bytes are taken as unsigned because tolower is undefined for negative values, which the
  // bytes of a Chinese path can be.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // The ending alone picks the format: "A.TXT" is written as plain GBK text without formats, any
  // other name, or one without an ending, as RTF.
  const bool plain = lower.ends_with(".txt");
  files_.ReplaceFile(path, plain ? gbk::Encode(editor_->toPlainText().toStdString()) : editor_->Rtf(), 0644);
}

void TDBRichEditDlg::FileOpen() {
  // ChooseOpenFile, when set, stands in for the file dialog. An empty path means the choice was
  // cancelled.
  std::string path;
  if (ChooseOpenFile)
    path = ChooseOpenFile();
  else
    path = QFileDialog::getOpenFileName(this, {}, {}, "RTF文件 (*.RTF *.rtf);;文本文件 (*.TXT *.txt)").toStdString();
  if (!path.empty()) OpenFile(path);
}

void TDBRichEditDlg::FileSaveAs() {
  std::string path;
  if (ChooseSaveFile) {
    path = ChooseSaveFile();
  } else {
    path = QFileDialog::getSaveFileName(this, {}, Q(GetProgramDir()),
                                        "Rich Text Files (*.RTF *.rtf);;Text Files (*.TXT *.txt)")
               .toStdString();
    // Only the part after the last slash is searched, so "/a.b/note" becomes "/a.b/note.rtf". A
    // path without a slash is searched from its start, as npos + 1 is 0. ChooseSaveFile's path is
    // used unchanged.
    if (!path.empty() && path.find('.', path.find_last_of('/') + 1) == std::string::npos) path += ".rtf";
  }
  if (path.empty()) return;
  // Asked after the ending is added, so the check is on the name that will really be written.
  if (files_.FileExists(path)) {
    // The file name is put into the question as it is, never read as a pattern.
    std::string question = kOverwriteQuestion;
    question.replace(question.find("%s"), 2, path);
    const bool yes = ConfirmOverwrite ? ConfirmOverwrite(question) : gui::ConfirmBox(question);
    if (!yes) return;
  }
  SaveFile(path);
}

void TDBRichEditDlg::FilePrint() {
  QPrinter printer;
  std::string caption;
  if (SetUpPrinter) {
    // A false answer cancels printing, as closing the print dialog without accepting does. The
    // caption becomes the name of the print job.
    if (!SetUpPrinter(printer, caption)) return;
  } else {
    QPrintDialog dlg(&printer, this);
    if (dlg.exec() != QDialog::Accepted) return;
    caption = dlg.windowTitle().toStdString();
  }
  printer.setDocName(QString::fromStdString(caption));
  editor_->print(&printer);
}

void TDBRichEditDlg::SaveData() {
  TField* f = editor_->DataLink().Field();
  if (f && f->DataSet()) {
    const TDataSetState s = f->DataSet()->State();
    // UpdateRecord is called only while the dataset is in one of these editing states. No Post is
    // made here, and without a field or dataset the dialog simply closes as accepted.
    if (s == dsEdit || s == dsInsert || s == dsSetKey) f->DataSet()->UpdateRecord();
  }
  accept();
}

void TDBRichEditDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Repeated from the constructor, where the layout had not yet given the ruler its width.
  RefreshFromSelection();
  UpdateActions();
  editor_->setFocus();
}

void TDBRichEditDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // The marks are placed from the ruler's width, so a new width needs new positions.
  RefreshFromSelection();
}
