#pragma once
// The printer and PDF outputs of the report kinds' print runs (reportkinds/columnarprint.h).

#include <QPrinter>
#include <memory>
#include <string>

#include "gui/qtcanvas.h"
#include "reportkinds/columnarprint.h"

class TFileEnv;

namespace reportkinds {

// Pages printed on a printer set up already; the job is named "打印报表".
class TPrinterPageOutput : public TPageOutput {
 public:
  explicit TPrinterPageOutput(QPrinter& printer) : printer_(printer) {}
  void Begin() override;
  void OutputPage(const TOutputPage& page, bool first, const TPrintPageSettings& settings) override;
  void End() override;
  void Abort() override;

 private:
  QPrinter& printer_;
  std::unique_ptr<gui::TPrinterCanvas> canvas_;
};

// Pages printed into a PDF document of the paper's size, written to the file (through the
// file layer, replacing it whole) when the run ends; a cancelled or failed run writes
// nothing.
class TPdfPageOutput : public TPageOutput {
 public:
  // env (not owned) outlives the output.
  TPdfPageOutput(std::string fileName, int paperWidth, int paperHeight, TFileEnv& env)
      : fileName_(std::move(fileName)), width_(paperWidth), height_(paperHeight), env_(env) {}
  void Begin() override;
  void OutputPage(const TOutputPage& page, bool first, const TPrintPageSettings& settings) override;
  void End() override;
  void Abort() override { canvas_.reset(); }

 private:
  std::string fileName_;
  int width_, height_;
  TFileEnv& env_;
  std::unique_ptr<gui::TPdfCanvas> canvas_;
};

}  // namespace reportkinds
