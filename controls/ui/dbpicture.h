#pragma once
// The data-aware picture control (a picture field of the current record, with its menu of
// clipboard, file and scanning commands), the picture and memo dialogs, and the pop-up
// views that show a memo, formatted memo or picture field read-only at the mouse.

#include <QDialog>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/fielddatalink.h"
#include "controls/picture.h"
#include "controls/replica.h"
#include "controls/scanner.h"

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class TDBMemo;
class TDBRichEdit;
class TFileEnv;

// Reads a picture file through files by its contents (JPEG, bitmap, icon, metafile); a
// file of any other contents raises EInvalidGraphic naming the file.
TGraphic LoadGraphicFile(TFileEnv& files, const std::string& path);
// A bitmap graphic made into a JPEG (quality 90, colour, baseline); other graphics as they are.
TGraphic BitmapToJpegGraphic(const TGraphic& graphic);
// A bitmap graphic of an image.
TGraphic ImageToBitmapGraphic(const QImage& image);

class TDBPicture : public QWidget, public TReplicatable {
 public:
  // Picture files are read and written through files (not owned).
  explicit TDBPicture(TFileEnv& files, QWidget* parent = nullptr);
  ~TDBPicture() override;
  TKXFieldDataLink& ReplicaLink() override { return link_; }
  // The active record's picture placed in r as the control places its own (nothing for
  // an empty or unreadable blob).
  void PaintCopy(TCanvas& canvas, const TRect& r) override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetControlDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  bool ReadOnlyLink() const { return link_.ReadOnly(); }
  void SetReadOnlyLink(bool v) { link_.SetReadOnly(v); }
  TField* Field() const { return link_.Field(); }
  TNewPicture& Picture() { return picture_; }
  TKXFieldDataLink& DataLink() { return link_; }
  bool PictureLoaded() const { return loaded_; }

  bool AutoDisplay = true;
  bool BitmapToJpeg = true;
  bool QuickDraw = true;
  bool WantSpecialKey = false;
  bool Center() const { return center_; }
  void SetCenter(bool v);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);
  bool SameRatio() const { return sameRatio_; }
  void SetSameRatio(bool v);
  void SetAutoDisplay(bool v);
  void SetBorder(bool v);
  void SetBackground(const QColor& c);
  // The built-in menu on/off (the pop-up view has none).
  bool MenuEnabled = true;

  // Loads the field's picture when not loaded; a picture that cannot be read is not shown.
  void LoadPicture();
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  // The menu's file commands; the file names come from the dialogs below.
  void LoadFromFile();
  void SaveToFile();
  // The scanning commands: the user chooses a source; a picture scanned from it becomes
  // the control's picture (the dataset is not put into edit state for it). A cancel at
  // the device changes nothing; a device error is raised and the field keeps its value.
  void SelectScanner();
  void Scan();
  // Leaving the control: writes the record; an error keeps the focus and is shown.
  bool ExitPicture();

  // File choice (replaceable for tests): the file to read, or to write with the graphic's
  // own filter and extension; empty when cancelled.
  std::function<std::string()> ChooseOpenFile;
  std::function<std::string(const std::string& filter, const std::string& ext)> ChooseSaveFile;
  // The scanning component (at first one over a backend that reaches no device); the
  // scanning commands are offered only while it has sources.
  TScanner& Scanner() { return *scanner_; }
  void SetScanner(std::shared_ptr<TScanner> scanner);
  // The source choice (replaceable for tests); by default the dialog "选择扫描设备".
  TScanner::TChooseSource ChooseScanSource;

  QMenu& Menu() { return *menu_; }
  // Recomputes the menu's item states (as when it pops up).
  void UpdateMenu();
  void PopupMenuAt(const QPoint& clientPos);
  // Where the picture is drawn in the client area now.
  QRect DestRect() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void PictureChanged();
  void DataChange();
  void UpdateData();
  bool Modifiable() const;
  void UserChanged(const TGraphic& graphic);
  const QImage& Image() const;

  TFileEnv& files_;
  TKXFieldDataLink link_;
  TNewPicture picture_;
  bool loaded_ = false;
  bool center_ = true, stretch_ = false, sameRatio_ = false, border_ = true;
  QColor background_;
  QMenu* menu_;
  QAction *copy_, *cut_, *paste_, *open_, *save_, *selectScanner_, *scan_;
  std::shared_ptr<TScanner> scanner_;
  mutable QImage image_;
  mutable bool imageValid_ = false;
  mutable QImage scaled_;
  mutable QSize scaledFor_;
};

// The picture dialog ("图像字段编辑").
class TGetPictDlg : public QDialog {
 public:
  // Picture files are read and written through files (not owned).
  explicit TGetPictDlg(TFileEnv& files, QWidget* parent = nullptr);
  ~TGetPictDlg() override;
  void SetField(TField* field);
  // OK: with the field's dataset editing, the picture is written into the field (not posted).
  void OKBtnClick();
  TDBPicture& DBPicture1() { return *picture_; }
  QCheckBox& CheckBox1() { return *toJpeg_; }
  QPushButton& ScanSelectButton() { return *select_; }
  QPushButton& ScanButton() { return *scan_; }
  // The buttons "选择扫描" and "扫描" stay offered; without a device they say so.
  void SetScanner(std::shared_ptr<TScanner> scanner);

 private:
  TDataSource source_;
  TDBPicture* picture_;
  QCheckBox* toJpeg_;
  QPushButton *select_, *scan_;
};

// The choice of a scanning source ("选择扫描设备"); the current source is selected at first.
class TScanSourceDlg : public QDialog {
 public:
  TScanSourceDlg(const std::vector<std::string>& sources, const std::string& current, QWidget* parent = nullptr);
  QListWidget& List() { return *list_; }
  // The source selected in the list (empty when none).
  std::string Chosen() const;

 private:
  QListWidget* list_;
};

// The memo dialog ("备注字段编辑") with its two counters.
class TGetMemoDlg : public QDialog {
 public:
  explicit TGetMemoDlg(QWidget* parent = nullptr);
  ~TGetMemoDlg() override;
  void SetField(TField* field);
  void OKBtnClick();
  TDBMemo& Memo() { return *memo_; }
  QLabel& Label_CharCount() { return *charCount_; }
  QLabel& Label_Count() { return *count_; }

 private:
  void UpdateCounts();
  TDataSource source_;
  TDBMemo* memo_;
  QLabel *charCount_, *count_;
};

// The pop-up views: a field shown read-only in a small frameless window at the mouse,
// closed by the next click or key.
class TDBPopupView : public QDialog {
 public:
  explicit TDBPopupView(QWidget* parent = nullptr);
  ~TDBPopupView() override;
  // Binds the view to the field, then sizes and places it at the mouse.
  virtual void SetField(TField* field);
  // The size the view takes for the field on a screen of that size.
  virtual QSize ViewSize(const QSize& screen) const { return size(); }
  // Places the view at a mouse position on the given screen and desktop.
  void PlaceAt(const QPoint& mouse, const QSize& screen, const QSize& desktop);

 protected:
  void keyReleaseEvent(QKeyEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void Adopt(QWidget* control);
  TDataSource source_;
  TField* field_ = nullptr;
};

class TDBMemoView : public TDBPopupView {
 public:
  explicit TDBMemoView(QWidget* parent = nullptr);
  void SetField(TField* field) override;
  QSize ViewSize(const QSize& screen) const override;
  TDBMemo& Memo() { return *memo_; }

 private:
  TDBMemo* memo_;
};

class TDBFmtMemoView : public TDBPopupView {
 public:
  explicit TDBFmtMemoView(QWidget* parent = nullptr);
  void SetField(TField* field) override;
  QSize ViewSize(const QSize& screen) const override;
  TDBRichEdit& Editor() { return *edit_; }

 private:
  TDBRichEdit* edit_;
};

class TDBPictView : public TDBPopupView {
 public:
  // The picture's "写到文件中" writes through files (not owned).
  explicit TDBPictView(TFileEnv& files, QWidget* parent = nullptr);
  void SetField(TField* field) override;
  QSize ViewSize(const QSize& screen) const override;
  TDBPicture& Picture() { return *picture_; }

 private:
  TDBPicture* picture_;
};
