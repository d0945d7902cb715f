/*
 * Shows and edits the picture in a blob field, and builds the dialogs and pop-up views for picture
 * and memo fields. A data change empties the picture, which is read again at once with AutoDisplay
 * or else on demand; painting works from cached images. What the user puts in passes through
 * UserChanged, which marks the link modified, and UpdateData later writes it to the field. The
 * flag loaded_ separates reading the field from changing it. Dialogs and views bind their control
 * through a data source of their own, set by SetField.
 */
#include "controls/ui/dbpicture.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "base/fileenv.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/docdlg.h"
#include "controls/fieldedit.h"
#include "controls/ui/fielddlgs.h"
#include "controls/fieldgeom.h"
#include "controls/ui/guarded.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Compares bytes as unsigned, since a signed char holding 0xFF would never equal 255. A string too
// short for the header at that offset is simply no match.
bool StartsWith(const std::string& b, std::initializer_list<unsigned char> head, std::size_t at = 0) {
  if (b.size() < at + head.size()) return false;
  std::size_t i = at;
  for (unsigned char c : head)
    if (static_cast<unsigned char>(b[i++]) != c) return false;
  return true;
}

// The kind of a picture file's contents.
TGraphicKind KindOfBytes(const std::string& b) {
  // The contents decide, not the file name, so a JPEG named .bmp is still read as a JPEG.
  if (StartsWith(b, {0xFF, 0xD8, 0xFF})) return TGraphicKind::Jpeg;
  if (StartsWith(b, {'B', 'M'})) return TGraphicKind::Bitmap;
  if (StartsWith(b, {0x00, 0x00, 0x01, 0x00})) return TGraphicKind::Icon;
  if (StartsWith(b, {0xD7, 0xCD, 0xC6, 0x9A})) return TGraphicKind::Metafile;
  // The first four bytes alone would fit many files, so the " EMF" mark at offset 40 is required
  // as well.
  if (StartsWith(b, {0x01, 0x00, 0x00, 0x00}) && StartsWith(b, {' ', 'E', 'M', 'F'}, 40)) return TGraphicKind::Metafile;
  return TGraphicKind::None;
}

// Returns the filter for the save dialog and sets ext to the matching extension; kinds without a
// case of their own are treated as bitmaps.
std::string FilterOf(TGraphicKind kind, std::string& ext) {
  switch (kind) {
    case TGraphicKind::Jpeg: ext = "jpg"; return "JPEG 图像 (*.jpg *.jpeg)";
    case TGraphicKind::Icon: ext = "ico"; return "图标 (*.ico)";
    case TGraphicKind::Metafile: ext = "emf"; return "图元文件 (*.emf *.wmf)";
    default: ext = "bmp"; return "位图 (*.bmp)";
  }
}

}  // namespace

// Throws EInvalidGraphic when the contents match no known kind, so a caller that gets a result has
// a recognised picture.
TGraphic LoadGraphicFile(TFileEnv& files, const std::string& path) {
  const std::string bytes = files.ReadFile(path);
  const TGraphicKind kind = KindOfBytes(bytes);
  if (kind == TGraphicKind::None) throw EInvalidGraphic("文件 " + path + " 不是可以读入的图像");
  return TGraphic::FromBytes(kind, bytes);
}

// Format_RGB32 has no alpha channel, so transparency is lost. The image should not be null;
// PasteFromClipboard tests that first.
TGraphic ImageToBitmapGraphic(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.convertToFormat(QImage::Format_RGB32).save(&buffer, "BMP");
  return TGraphic::FromBytes(TGraphicKind::Bitmap, data.toStdString());
}

// Anything that cannot be converted comes back unchanged: other kinds, an empty picture, a bitmap
// that does not decode or a failed save. The caller can store the result without checking it.
TGraphic BitmapToJpegGraphic(const TGraphic& graphic) {
  if (graphic.Kind() != TGraphicKind::Bitmap || graphic.NoPicture()) return graphic;
  const QImage image = gui::GraphicToImage(graphic);
  if (image.isNull()) return graphic;
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 90)) return graphic;
  return TGraphic::FromBytes(TGraphicKind::Jpeg, data.toStdString());
}

// ---- TDBPicture ----

TDBPicture::TDBPicture(TFileEnv& files, QWidget* parent)
    : QWidget(parent), files_(files), background_(palette().color(QPalette::Base)) {
  resize(105, 105);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Every change of the picture, whether read from the field or made by the user, arrives at
  // PictureChanged.
  picture_.OnChange = [this] { PictureChanged(); };
  scanner_ = std::make_shared<TScanner>(std::make_unique<TNoScannerBackend>());
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] { UpdateData(); };
  link_.OnFocusControl = [this] {
    setFocus();
    return true;
  };
  menu_ = new QMenu(this);
  menu_->setObjectName("NNN");
  auto add = [&](const char* name, const char* caption, std::function<void()> fn) {
    QAction* a = menu_->addAction(caption);
    a->setObjectName(name);
    // Guarded keeps an exception from leaving the slot, which Qt does not support.
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { Guarded(fn); });
    return a;
  };
  copy_ = add("MCopy", "复制", [this] { CopyToClipboard(); });
  cut_ = add("MCutk", "剪切", [this] { CutToClipboard(); });
  paste_ = add("MPaste", "粘贴", [this] { PasteFromClipboard(); });
  menu_->addSeparator()->setObjectName("Msep");
  open_ = add("MOpen", "从文件读入", [this] { LoadFromFile(); });
  save_ = add("MSave", "写到文件", [this] { SaveToFile(); });
  menu_->addSeparator()->setObjectName("Msep2");
  selectScanner_ = add("MScanner", "选择扫描设备", [this] { SelectScanner(); });
  scan_ = add("MScan", "扫描", [this] { Scan(); });
}

TDBPicture::~TDBPicture() {
  // The callbacks go first, so that unlinking the data source cannot call back into an object
  // being destroyed.
  picture_.OnChange = nullptr;
  link_.OnDataChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBPicture::SetCenter(bool v) {
  if (center_ != v) {
    center_ = v;
    update();
  }
}
void TDBPicture::SetStretch(bool v) {
  if (stretch_ != v) {
    stretch_ = v;
    update();
  }
}
void TDBPicture::SetSameRatio(bool v) {
  if (sameRatio_ != v) {
    sameRatio_ = v;
    update();
  }
}
void TDBPicture::SetAutoDisplay(bool v) {
  AutoDisplay = v;
  // Switching it on shows the present record at once; switching it off leaves a picture already
  // shown.
  if (v) LoadPicture();
}
void TDBPicture::SetBorder(bool v) {
  border_ = v;
  update();
}
void TDBPicture::SetBackground(const QColor& c) {
  background_ = c;
  update();
}

void TDBPicture::PictureChanged() {
  // The first change after DataChange is the field being read and marks nothing; any later one
  // counts as an edit. Both cached images are dropped either way.
  if (loaded_) link_.MarkModified();
  loaded_ = true;
  imageValid_ = false;
  scaled_ = QImage();
  update();
}

void TDBPicture::DataChange() {
  picture_.Clear();
  // Reset after Clear, because clearing can run PictureChanged, which sets the flag. In the other
  // order the next read would look like an edit.
  loaded_ = false;
  if (AutoDisplay) LoadPicture();
}

// Draws the field's present value through a picture of its own, so picture_ and loaded_ are
// untouched. Null fields and unreadable pictures leave the rectangle as it is.
void TDBPicture::PaintCopy(TCanvas& c, const TRect& r) {
  TField* f = link_.Field();
  if (!f || !f->IsBlob() || f->IsNull()) return;
  TNewPicture row;
  try {
    row.Assign(static_cast<TBlobField&>(*f));
  } catch (const std::exception&) {
    return;  // an unreadable picture paints nothing
  }
  if (!row.HasGraphic() || row.Graphic().NoPicture()) return;
  const TEditRect d = PictureDestRect(r.Width(), r.Height(), row.Width(), row.Height(), stretch_, sameRatio_, center_);
  if (d.Width <= 0 || d.Height <= 0) return;
  const int save = c.SaveDC();
  // An unstretched picture may be larger than the cell, so it is clipped to r; RestoreDC lifts the
  // clip again.
  c.IntersectClipRect(r);
  c.StretchDraw(Rect(r.Left + d.Left, r.Top + d.Top, r.Left + d.Right(), r.Top + d.Bottom()), row.Graphic());
  c.RestoreDC(save);
}

void TDBPicture::LoadPicture() {
  // Makes repeated calls cheap and protects a picture the user has changed from being overwritten
  // by the field. The flag is set by PictureChanged, not here.
  if (loaded_) return;
  TField* f = link_.Field();
  if (!f || !f->IsBlob()) return;
  try {
    picture_.Assign(static_cast<TBlobField&>(*f));
  } catch (const std::exception&) {
    // A picture that cannot be read is not shown and the field is left as it is.
  }
}

// Runs when the link wants the control's value. A bitmap is first turned into a JPEG if
// BitmapToJpeg is set, so the field and the control end up with the same picture.
void TDBPicture::UpdateData() {
  TField* f = link_.Field();
  if (!f || !f->IsBlob()) return;
  if (BitmapToJpeg && picture_.Graphic().Kind() == TGraphicKind::Bitmap) {
    const TGraphic jpeg = BitmapToJpegGraphic(picture_.Graphic());
    const bool keep = loaded_;
    // Taken off during the conversion, or swapping the format would mark the link modified while
    // it is being written.
    picture_.OnChange = nullptr;
    picture_.SetGraphic(jpeg);
    picture_.OnChange = [this] { PictureChanged(); };
    loaded_ = keep;
    // PictureChanged did not run, so the decoded image has to be dropped here.
    imageValid_ = false;
  }
  picture_.AssignTo(static_cast<TBlobField&>(*f));
}

// Without a field the control still works as a plain picture box, so changes are allowed.
bool TDBPicture::Modifiable() const { return link_.Field() == nullptr || link_.CanModify(); }

void TDBPicture::UserChanged(const TGraphic& graphic) {
  // While loaded_ is false PictureChanged takes this for a read and marks nothing, which is why
  // the link is also marked below.
  picture_.SetGraphic(graphic);
  // A picture the user puts in is written even over a field whose old picture could not
  // be read.
  link_.MarkModified();
}

void TDBPicture::CopyToClipboard() {
  if (!picture_.HasGraphic()) return;
  const QImage img = gui::GraphicToImage(picture_.Graphic());
  if (!img.isNull()) QGuiApplication::clipboard()->setImage(img);
}

void TDBPicture::CutToClipboard() {
  // Edit is asked before copying, so a refused cut leaves the clipboard as it was.
  if (!picture_.HasGraphic() || !link_.Edit()) return;
  // Copied first, as the next step empties the picture.
  CopyToClipboard();
  UserChanged(TGraphic());
}

void TDBPicture::PasteFromClipboard() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  // The clipboard is looked at before Edit, so a paste with no image does not put the dataset into
  // edit state.
  if (!mime || !mime->hasImage() || !link_.Edit()) return;
  const QImage img = qvariant_cast<QImage>(mime->imageData());
  if (img.isNull()) return;
  UserChanged(ImageToBitmapGraphic(img));
}

// An empty path means the user cancelled. A file that cannot be read throws; the menu and the
// dialog button catch that through Guarded.
void TDBPicture::LoadFromFile() {
  std::string path;
  if (ChooseOpenFile) {
    path = ChooseOpenFile();
  } else {
    path = QFileDialog::getOpenFileName(this, "从文件中读入", {}, "图像文件 (*.jpg *.jpeg *.bmp *.ico *.emf *.wmf);;所有文件 (*)")
               .toStdString();
  }
  if (path.empty()) return;
  // With a field, the dataset must go into edit state; without one there is nothing to ask.
  if (!(link_.Edit() || !link_.Field())) return;
  // Read before anything changes: a file that is no picture leaves the field as it was.
  const TGraphic graphic = LoadGraphicFile(files_, path);
  UserChanged(graphic);
}

void TDBPicture::SaveToFile() {
  // With AutoDisplay off the picture may not have been read yet, and saving has to work all the
  // same.
  LoadPicture();
  if (!loaded_ || !picture_.HasGraphic() || picture_.Graphic().NoPicture()) return;
  std::string ext;
  const std::string filter = FilterOf(picture_.Graphic().Kind(), ext);
  std::string path;
  if (ChooseSaveFile) {
    // A path from ChooseSaveFile is used exactly as given; only the built-in dialog below adds an
    // extension.
    path = ChooseSaveFile(filter, ext);
  } else {
    path = QFileDialog::getSaveFileName(this, "写到文件中", {}, Q(filter)).toStdString();
    if (!path.empty() && path.find('.') == std::string::npos) path += "." + ext;
  }
  if (path.empty()) return;
  files_.ReplaceFile(path, picture_.Graphic().Bytes(), 0644);
}

void TDBPicture::SetScanner(std::shared_ptr<TScanner> scanner) {
  // A null scanner becomes the one without a device, which keeps scanner_ non-null.
  scanner_ = scanner ? std::move(scanner) : std::make_shared<TScanner>(std::make_unique<TNoScannerBackend>());
}

void TDBPicture::SelectScanner() {
  if (ChooseScanSource) {
    scanner_->SelectSource(ChooseScanSource);
    return;
  }
  scanner_->SelectSource([this](const std::vector<std::string>& sources, const std::string& current) {
    TScanSourceDlg dlg(sources, current, this);
    std::optional<std::string> chosen;
    // Cancelling the dialog, or an empty list, returns no value, which is different from choosing
    // a source.
    if (dlg.exec() == QDialog::Accepted && !dlg.Chosen().empty()) chosen = dlg.Chosen();
    return chosen;
  });
}

void TDBPicture::Scan() {
  // Without the device's own window the wait shows as the hourglass.
  const bool hourglass = !scanner_->ShowDeviceUI;
  if (hourglass) QApplication::setOverrideCursor(Qt::WaitCursor);
  // Takes the hourglass away even when Acquire throws; override cursors stack up, so each one set
  // has to be restored.
  struct Restore {
    bool on;
    ~Restore() {
      if (on) QApplication::restoreOverrideCursor();
    }
  } restore{hourglass};
  const std::optional<TGraphic> g = scanner_->Acquire();
  // No result leaves the picture as it was.
  if (g) UserChanged(*g);
}

// Called just before the menu opens, because the clipboard, the picture and the field's state may
// have changed since last time.
void TDBPicture::UpdateMenu() {
  const bool has = picture_.HasGraphic() && !picture_.Graphic().NoPicture();
  const bool mod = Modifiable();
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  copy_->setEnabled(has);
  save_->setEnabled(has);
  cut_->setEnabled(has && mod);
  // Only asks whether the clipboard offers an image; decoding it waits for the paste.
  paste_->setEnabled(mod && mime && mime->hasImage());
  open_->setEnabled(mod);
  // Offered whenever the field may change: without a device they say so when chosen.
  selectScanner_->setEnabled(mod);
  scan_->setEnabled(mod);
}

void TDBPicture::PopupMenuAt(const QPoint& clientPos) {
  if (!MenuEnabled) return;
  UpdateMenu();
  menu_->popup(mapToGlobal(clientPos));
}

// Decodes the picture on first use and keeps it until imageValid_ is cleared. A picture without a
// graphic gives a null image, which is kept as well.
const QImage& TDBPicture::Image() const {
  if (!imageValid_) {
    image_ = picture_.HasGraphic() ? gui::GraphicToImage(picture_.Graphic()) : QImage();
    imageValid_ = true;
  }
  return image_;
}

// The place of the picture inside the widget; PictureDestRect applies the stretch, ratio and
// centre settings, so callers need not.
QRect TDBPicture::DestRect() const {
  const QRect client = rect();
  const int pw = picture_.Width(), ph = picture_.Height();
  const TEditRect r = PictureDestRect(client.width(), client.height(), pw, ph, stretch_, sameRatio_, center_);
  return QRect(r.Left, r.Top, r.Width, r.Height);
}

void TDBPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The widget is set to WA_OpaquePaintEvent, so Qt does not erase it first and the whole area has
  // to be filled here.
  p.fillRect(rect(), background_);
  if (loaded_) {
    const QRect dest = DestRect();
    if (picture_.HasGraphic() && dest.width() > 0 && dest.height() > 0) {
      // The scaled picture is kept for repaints at the same size.
      if (scaled_.isNull() || scaledFor_ != dest.size()) {
        const TGraphic& g = picture_.Graphic();
        // Emptied first, so that a failed JPEG read below falls through to scaling the full image.
        scaled_ = QImage();
        // Only when smaller in both directions: a 4000 x 3000 photo shown at 400 x 300 is spared a
        // full decode and a separate scaling.
        if (g.Kind() == TGraphicKind::Jpeg && dest.width() < g.Width() && dest.height() < g.Height()) {
          // A JPEG shown smaller is decoded at about that size.
          QByteArray bytes = QByteArray::fromRawData(g.Bytes().data(), static_cast<qsizetype>(g.Bytes().size()));
          // fromRawData does not copy, so the graphic's bytes must stay in place until read() is
          // done.
          QBuffer buffer(&bytes);
          buffer.open(QIODevice::ReadOnly);
          QImageReader reader(&buffer, "JPG");
          reader.setScaledSize(dest.size());
          scaled_ = reader.read();
        }
        if (scaled_.isNull()) {
          // Other kinds, enlargements and failed reads take the full image. The aspect ratio is
          // ignored because DestRect has already dealt with it.
          const QImage& img = Image();
          if (!img.isNull())
            scaled_ = img.scaled(dest.size(), Qt::IgnoreAspectRatio,
                                 QuickDraw ? Qt::FastTransformation : Qt::SmoothTransformation);
        }
        scaledFor_ = dest.size();
      }
      if (!scaled_.isNull()) p.drawImage(dest.topLeft(), scaled_);
    }
  } else {
    // A picture not yet read shows the field's label in brackets, or the object name when there is
    // no field.
    const std::string label = link_.Field() ? link_.Field()->DisplayLabel() : objectName().toStdString();
    p.setPen(palette().color(QPalette::Text));
    p.drawText(rect(), Qt::AlignCenter, Q("(" + label + ")"));
  }
  if (border_) {
    p.setPen(palette().color(QPalette::Mid));
    // drawRect paints one pixel beyond the rectangle's size, so it is made 1 smaller: at 105 x 105
    // the line falls on pixels 0 and 104.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  // Uses the same rectangle as the border and covers it while the control has the focus.
  if (hasFocus()) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TDBPicture::keyPressEvent(QKeyEvent* e) {
  const auto mods = e->modifiers();
  const int key = e->key();
  // The order of the tests counts: Insert with both Shift and Ctrl pastes. A key without a case
  // here goes to QWidget, which passes it on to the parent.
  Guarded([&] {
    if (key == Qt::Key_Insert && (mods & Qt::ShiftModifier)) {
      PasteFromClipboard();
    } else if (key == Qt::Key_Insert && (mods & Qt::ControlModifier)) {
      CopyToClipboard();
    } else if (key == Qt::Key_Delete && (mods & Qt::ShiftModifier)) {
      CutToClipboard();
    } else if ((mods & Qt::ControlModifier) && key == Qt::Key_C) {
      CopyToClipboard();
    } else if ((mods & Qt::ControlModifier) && key == Qt::Key_V) {
      PasteFromClipboard();
    } else if ((mods & Qt::ControlModifier) && key == Qt::Key_X) {
      CutToClipboard();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Enter reads the picture when AutoDisplay is off, as a double click does.
      LoadPicture();
    } else if (key == Qt::Key_Escape) {
      link_.Reset();
    } else if (key == Qt::Key_Space) {
      // There is no mouse position for a key, so the menu opens at a fixed point near the top left
      // corner.
      PopupMenuAt(QPoint(10, 10));
    } else {
      QWidget::keyPressEvent(e);
    }
  });
}

// Returning false stops Qt from moving the focus, so Tab arrives in keyPressEvent as an ordinary
// key.
bool TDBPicture::focusNextPrevChild(bool next) { return WantSpecialKey ? false : QWidget::focusNextPrevChild(next); }

void TDBPicture::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && focusPolicy() != Qt::NoFocus) setFocus();
  QWidget::mousePressEvent(e);
}

void TDBPicture::mouseDoubleClickEvent(QMouseEvent* e) {
  LoadPicture();
  QWidget::mouseDoubleClickEvent(e);
}

void TDBPicture::contextMenuEvent(QContextMenuEvent* e) { PopupMenuAt(e->pos()); }

void TDBPicture::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // The focus frame is part of paintEvent, so gaining the focus needs a repaint; ExitPicture does
  // the same on leaving.
  update();
}

// Writes a changed picture to the field. If that fails, Guarded returns false, the focus is taken
// back and the caller learns that the control was not left.
bool TDBPicture::ExitPicture() {
  if (!Guarded([this] { link_.UpdateRecord(); })) {
    setFocus();
    return false;
  }
  update();
  return true;
}

void TDBPicture::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  ExitPicture();
}

// ---- TGetPictDlg ----

TGetPictDlg::TGetPictDlg(TFileEnv& files, QWidget* parent) : QDialog(parent) {
  setWindowTitle("图像字段编辑");
  resize(388, 253);
  // Created without a parent; the layout below makes the dialog its owner.
  picture_ = new TDBPicture(files);
  picture_->setToolTip("使用鼠标右键获得菜单");
  picture_->SetStretch(true);
  picture_->SetSameRatio(true);
  picture_->SetDataSource(&source_);
  auto* ok = new QPushButton("确定(&O)");
  ok->setDefault(true);
  auto* cancel = new QPushButton("取消(&C)");
  select_ = new QPushButton("选择扫描");
  scan_ = new QPushButton("扫描");
  auto* load = new QPushButton("从文件读入");
  auto* save = new QPushButton("写到文件");
  toJpeg_ = new QCheckBox("转到Jpeg");
  toJpeg_->setChecked(true);
  auto* side = new QVBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{ok, cancel, select_, scan_, load, save, toJpeg_}) side->addWidget(w);
  side->addStretch();
  auto* main = new QHBoxLayout(this);
  main->addWidget(picture_, 1);
  main->addLayout(side);
  // Copied once by hand, since clicked is sent for the user's clicks and not for setChecked.
  picture_->BitmapToJpeg = toJpeg_->isChecked();
  connect(toJpeg_, &QCheckBox::clicked, this, [this] { picture_->BitmapToJpeg = toJpeg_->isChecked(); });
  connect(ok, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(select_, &QPushButton::clicked, this, [this] { Guarded([this] { picture_->SelectScanner(); }); });
  connect(scan_, &QPushButton::clicked, this, [this] { Guarded([this] { picture_->Scan(); }); });
  connect(load, &QPushButton::clicked, this, [this] { Guarded([this] { picture_->LoadFromFile(); }); });
  connect(save, &QPushButton::clicked, this, [this] { Guarded([this] { picture_->SaveToFile(); }); });
  SetScanner(nullptr);
  gui::CentreOnScreen(*this);
}

// source_ is a member and is destroyed before the child widgets, which QWidget's destructor
// deletes. Unlinking here keeps the picture from holding on to a dead data source.
TGetPictDlg::~TGetPictDlg() { picture_->SetDataSource(nullptr); }

void TGetPictDlg::SetScanner(std::shared_ptr<TScanner> scanner) {
  // The buttons stay offered: without a device they say so when pressed.
  picture_->SetScanner(std::move(scanner));
}

// ---- TScanSourceDlg ----

TScanSourceDlg::TScanSourceDlg(const std::vector<std::string>& sources, const std::string& current, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("选择扫描设备");
  list_ = new QListWidget;
  for (const std::string& s : sources) {
    list_->addItem(Q(s));
    if (s == current) list_->setCurrentRow(list_->count() - 1);
  }
  // If the current source is not in the list, the first one is preselected, so OK has something to
  // return.
  if (list_->currentRow() < 0 && list_->count() > 0) list_->setCurrentRow(0);
  const auto [buttons, ok, cancel] = MakeOkCancelRow();
  auto* main = new QVBoxLayout(this);
  main->addWidget(list_, 1);
  main->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  resize(300, 220);
}

// Empty when the list has no entries, which SelectScanner treats as no choice.
std::string TScanSourceDlg::Chosen() const {
  const QListWidgetItem* item = list_->currentItem();
  return item ? item->text().toStdString() : std::string();
}

// The dataset is set before the field name, so the name is looked up in the right dataset. Null
// unbinds the picture.
void TGetPictDlg::SetField(TField* field) {
  source_.SetDataSet(field ? field->DataSet() : nullptr);
  picture_->SetDataField(field ? field->FieldName() : std::string());
}

void TGetPictDlg::OKBtnClick() {
  TField* f = picture_->Field();
  if (f && f->DataSet()) {
    const TDataSetState s = f->DataSet()->State();
    // Has the linked controls write their values to the fields; outside these states there is
    // nothing to write. If it throws, accept is not reached and the dialog stays open with the
    // user's input. Cancel skips this step.
    if (s == dsEdit || s == dsInsert || s == dsSetKey) f->DataSet()->UpdateRecord();
  }
  accept();
}

// ---- TGetMemoDlg ----

TGetMemoDlg::TGetMemoDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("备注字段编辑");
  resize(522, 396);
  memo_ = new TDBMemo;
  memo_->SetDataSource(&source_);
  auto* ok = new QPushButton("确定(&O)");
  ok->setDefault(true);
  auto* cancel = new QPushButton("取消(&C)");
  auto* side = new QVBoxLayout;
  side->addWidget(ok);
  side->addWidget(cancel);
  side->addStretch();
  auto* upper = new QHBoxLayout;
  upper->addWidget(memo_, 1);
  upper->addLayout(side);
  charCount_ = new QLabel("0");
  count_ = new QLabel("0");
  auto* bottom = new QVBoxLayout;
  auto* line1 = new QHBoxLayout;
  line1->addWidget(new QLabel("以英文字符计，总字数："));
  line1->addWidget(charCount_);
  line1->addWidget(new QLabel("(包括字母、数字、标点符号。一个汉字算两个英文字符。)"), 1);
  auto* line2 = new QHBoxLayout;
  line2->addWidget(new QLabel("以中文字符计，总字数："));
  line2->addWidget(count_);
  line2->addWidget(new QLabel("(包括字母、数字、标点符号。一个汉字算一个中文字符，一个英文字母算一个中文字符。)"), 1);
  bottom->addLayout(line1);
  bottom->addLayout(line2);
  auto* main = new QVBoxLayout(this);
  main->addLayout(upper, 1);
  main->addLayout(bottom);
  // The whole text is counted again at each change.
  connect(memo_, &QPlainTextEdit::textChanged, this, [this] { UpdateCounts(); });
  connect(ok, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  gui::CentreOnScreen(*this);
  memo_->setFocus();
}

// As in TGetPictDlg, the member source_ is destroyed before the memo, so the link is cut first.
TGetMemoDlg::~TGetMemoDlg() { memo_->SetDataSource(nullptr); }

void TGetMemoDlg::UpdateCounts() {
  const TMemoCounts c = CountMemoText(memo_->toPlainText().toStdString());
  charCount_->setText(Q(c.BytesText));
  count_->setText(Q(c.CharsText));
}

void TGetMemoDlg::SetField(TField* field) {
  source_.SetDataSet(field ? field->DataSet() : nullptr);
  memo_->SetDataField(field ? field->FieldName() : std::string());
  // Binding a field whose text equals what the memo already holds may send no textChanged, so the
  // counts are refreshed here.
  UpdateCounts();
}

void TGetMemoDlg::OKBtnClick() {
  TField* f = memo_->DataLink().Field();
  if (f && f->DataSet()) {
    const TDataSetState s = f->DataSet()->State();
    if (s == dsEdit || s == dsInsert || s == dsSetKey) f->DataSet()->UpdateRecord();
  }
  accept();
}

// ---- pop-up views ----

TDBPopupView::TDBPopupView(QWidget* parent) : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
  QFont f("宋体");
  f.setPointSize(9);
  setFont(f);
  resize(430, 200);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

TDBPopupView::~TDBPopupView() = default;

void TDBPopupView::Adopt(QWidget* control) {
  layout()->addWidget(control);
  // The control fills the whole view and would swallow the mouse and key releases that are meant
  // to close it.
  control->installEventFilter(this);
}

// Sizes and places the view near the mouse. The derived views bind their control first and call
// this last, because ViewSize may measure the contents already loaded.
void TDBPopupView::SetField(TField* field) {
  field_ = field;
  source_.SetDataSet(field ? field->DataSet() : nullptr);
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen a size of 1024 x 768 is assumed, so the placing still has numbers to work
  // with.
  const QSize s = screen ? screen->size() : QSize(1024, 768);
  const QSize desk = screen ? screen->availableVirtualSize() : s;
  resize(ViewSize(s));
  PlaceAt(QCursor::pos(), s, desk);
}

// Uses the present width and height, so the resize must come before it.
void TDBPopupView::PlaceAt(const QPoint& mouse, const QSize& screen, const QSize& desktop) {
  const TEditRect r = PlacePopupView(mouse.x(), mouse.y(), width(), height(), screen.width(), screen.height(),
                                     desktop.width(), desktop.height());
  setGeometry(r.Left, r.Top, r.Width, r.Height);
}

void TDBPopupView::keyReleaseEvent(QKeyEvent*) { close(); }
void TDBPopupView::mouseReleaseEvent(QMouseEvent*) { close(); }

bool TDBPopupView::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::KeyRelease) {
    close();
    // The release is used up by closing and does not reach the control.
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

TDBMemoView::TDBMemoView(QWidget* parent) : TDBPopupView(parent), memo_(new TDBMemo) {
  // The view only shows the field, so its link is read-only.
  memo_->SetReadOnlyLink(true);
  memo_->setFrameShape(QFrame::NoFrame);
  memo_->SetDataSource(&source_);
  Adopt(memo_);
}

void TDBMemoView::SetField(TField* field) {
  // The old field name is taken away first; otherwise it would be looked up in the new dataset as
  // soon as that is set.
  memo_->SetDataField({});
  source_.SetDataSet(field ? field->DataSet() : nullptr);
  memo_->SetDataField(field ? field->FieldName() : std::string());
  TDBPopupView::SetField(field);
}

QSize TDBMemoView::ViewSize(const QSize& screen) const {
  // Measured on a Chinese character, which stands taller than most Latin letters, so lines of
  // Chinese text fit.
  const int lineHeight = QFontMetrics(font()).boundingRect(QString::fromUtf8("我")).height();
  // The width stays as it is; the height follows the number of paragraphs, within what
  // MemoViewHeight makes of the screen height.
  return {width(), MemoViewHeight(memo_->document()->blockCount(), lineHeight, screen.height())};
}

TDBFmtMemoView::TDBFmtMemoView(QWidget* parent) : TDBPopupView(parent), edit_(new TDBRichEdit) {
  edit_->SetReadOnlyLink(true);
  edit_->setFrameShape(QFrame::NoFrame);
  edit_->SetDataSource(&source_);
  Adopt(edit_);
}

void TDBFmtMemoView::SetField(TField* field) {
  edit_->SetDataField({});
  source_.SetDataSet(field ? field->DataSet() : nullptr);
  edit_->SetDataField(field ? field->FieldName() : std::string());
  TDBPopupView::SetField(field);
}

// Depends on the screen alone, not on the text.
QSize TDBFmtMemoView::ViewSize(const QSize& screen) const { return {width(), FmtMemoViewHeight(screen.height())}; }

TDBPictView::TDBPictView(TFileEnv& files, QWidget* parent) : TDBPopupView(parent), picture_(new TDBPicture(files)) {
  picture_->SetReadOnlyLink(true);
  // For looking only: no menu, no input and a read-only link. The picture is fitted and centred in
  // its own proportions.
  picture_->MenuEnabled = false;
  picture_->SetStretch(true);
  picture_->SetCenter(true);
  picture_->SetSameRatio(true);
  picture_->SetBorder(false);
  picture_->setEnabled(false);
  picture_->SetBackground(palette().color(QPalette::Button));
  picture_->SetDataSource(&source_);
  Adopt(picture_);
}

void TDBPictView::SetField(TField* field) {
  picture_->SetDataField({});
  source_.SetDataSet(field ? field->DataSet() : nullptr);
  picture_->SetDataField(field ? field->FieldName() : std::string());
  TDBPopupView::SetField(field);
}

// Follows the picture's own size, so the field has to be bound before this is asked.
QSize TDBPictView::ViewSize(const QSize& screen) const {
  const TEditSize s = PictureViewSize(picture_->Picture().Width(), picture_->Picture().Height(), screen.width(),
                                      screen.height());
  return {s.Width, s.Height};
}
