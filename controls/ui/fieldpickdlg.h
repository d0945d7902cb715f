#pragma once
// Two dialogs of the cell-content pages: a field picker over a dataset tree ("选择字段")
// and the formatted-text editor ("格式备注编辑"), which returns its text however it is
// closed.

#include <QDialog>
#include <string>

#include "controls/ui/rtfdlg.h"

class TClientDS;
class TField;
class TKXFieldListBox;
class TMDTreeView;

namespace gui {

class TGetFieldDlg : public QDialog {
 public:
  explicit TGetFieldDlg(QWidget* parent = nullptr);
  // The tree of node; the first node's fields are listed.
  void SetClientDS(TClientDS* node);
  // The tree's click: the chosen node's own fields.
  void NodeChosen();
  // OK: raises "请选择字段" without a field.
  bool Confirm();
  TField* GetSelectedField() const;
  TMDTreeView& MDTreeView1() const { return *tree_; }
  TKXFieldListBox& KXFieldListBox1() const { return *fields_; }

 private:
  TMDTreeView* tree_;
  TKXFieldListBox* fields_;
};

class TRichEditDlg : public TDBRichEditDlg {
 public:
  // Files are read and written through files (not owned).
  explicit TRichEditDlg(TFileEnv& files, QWidget* parent = nullptr);
  std::string RtfText() const;
  void SetRtfText(const std::string& rtf);
  // Closing the window in any way returns OK: the caller takes the edited text.
  void reject() override { accept(); }
};

}  // namespace gui
