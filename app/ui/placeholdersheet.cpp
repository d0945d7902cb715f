/*
 * Puts a centred label where a form would be: calls that load, save or check data throw the same
 * notice the label shows, while the others do nothing or report an unchanged form without pages.
 */
#include "app/ui/placeholdersheet.h"

#include <QLabel>
#include <QPointer>

#include "base/exception.h"

namespace {

constexpr const char* kNoForm = "本版本尚未提供电子表格，不能显示和编辑数据。";

class TPlaceholderSheet : public TSheetHost {
 public:
  explicit TPlaceholderSheet(const std::string& reportName)
      : label_(new QLabel(QString::fromStdString("“" + reportName + "”\n\n" + kNoForm))) {
    label_->setAlignment(Qt::AlignCenter);
    label_->resize(600, 300);
  }
  // The label is created without a parent; if a parent given to it later deletes it first, the
  // QPointer is null here and the delete does nothing.
  ~TPlaceholderSheet() override { delete label_.data(); }
  void PostEditor() override {}
  bool Modified() override { return false; }
  void SaveToStream(TStream&) override { throw Exception(kNoForm); }
  void LoadFromStream(TStream&) override { throw Exception(kNoForm); }
  void LoadData() override { throw Exception(kNoForm); }
  // Throws instead of returning false, so a caller gets the notice as an error and no verdict on
  // the data.
  bool Check() override { throw Exception(kNoForm); }
  void SetNullFields(const std::vector<std::pair<std::string, std::string>>&) override {}
  QWidget* Widget() override { return label_; }
  bool PriorPage() override { return false; }
  bool NextPage() override { return false; }
  // With a page count of 0 even index 0 would be out of range, hence -1.
  int PageIndex() override { return -1; }
  int PageCount() override { return 0; }
  void FocusForm() override {}
  void SetReadOnly(bool) override {}
  std::optional<std::string> MemoText() override { return std::nullopt; }

 private:
  QPointer<QLabel> label_;
};

}  // namespace

std::unique_ptr<TSheetHost> MakePlaceholderSheet(TRootDB&, const std::string& reportName) {
  return std::make_unique<TPlaceholderSheet>(reportName);
}
