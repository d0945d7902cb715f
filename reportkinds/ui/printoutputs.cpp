/*
 * Sends mapped report pages to a printer job or to a PDF held in memory. A run calls Begin, then
 * OutputPage for each page, then End or Abort; the canvas exists only between those calls.
 */
#include "reportkinds/ui/printoutputs.h"

#include "base/exception.h"
#include "base/fileenv.h"

namespace reportkinds {

void TPrinterPageOutput::Begin() {
  printer_.setDocName(QStringLiteral("打印报表"));
  canvas_ = std::make_unique<gui::TPrinterCanvas>(printer_);
}

void TPrinterPageOutput::OutputPage(const TOutputPage& page, bool first, const TPrintPageSettings& settings) {
  // The canvas starts with a page open, so only later pages ask for a new one.
  if (!first) canvas_->NewPage();
  PrintMappedOutputPage(*canvas_, page, settings);
}

void TPrinterPageOutput::End() {
  if (canvas_) canvas_->EndDoc();
  canvas_.reset();
}

void TPrinterPageOutput::Abort() {
  if (canvas_) canvas_->Abort();
  canvas_.reset();
}

void TPdfPageOutput::Begin() {
  if (fileName_.empty()) throw Exception("没有指定PDF文件");
  canvas_ = std::make_unique<gui::TPdfCanvas>(width_, height_, 600, "打印报表");
}

void TPdfPageOutput::OutputPage(const TOutputPage& page, bool first, const TPrintPageSettings& settings) {
  if (!first) canvas_->NewPage();
  PrintMappedOutputPage(*canvas_, page, settings);
}

void TPdfPageOutput::End() {
  if (!canvas_) return;
  // The document is complete in memory before the file is touched.
  const std::string bytes = canvas_->Finish();
  canvas_.reset();
  env_.ReplaceFile(fileName_, bytes);
}

}  // namespace reportkinds
