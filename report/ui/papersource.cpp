/*
 * Turns a printer's page sizes from Qt into paper records, and swaps the program's text measuring
 * for one based on a bitmap. The constructor of the swap keeps the old pointer; the destructor
 * puts it back only if its own measuring is still the current one.
 */
#include "report/ui/papersource.h"

#include "data/datacontext.h"
#include "gui/qtcanvas.h"
#include "report/textout.h"

#include <QPageSize>
#include <QPrinterInfo>
#include <cmath>

namespace gui {

std::vector<TDriverPaper> TQtPaperSource::Papers(const std::string& device, const std::string&,
                                                 const std::string&) {
  std::vector<TDriverPaper> out;
  const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(device));
  if (info.isNull()) return out;
  for (const QPageSize& size : info.supportedPageSizes()) {
    const QSizeF mm = size.size(QPageSize::Millimeter);
    TDriverPaper p;
    p.Name = size.name().toStdString();
    p.PaperNumber = size.windowsId();
    // Sizes are in tenths of a millimetre: a width of 210 mm becomes 2100.
    p.Width = static_cast<int>(std::lround(mm.width() * 10));
    p.Height = static_cast<int>(std::lround(mm.height() * 10));
    out.push_back(p);
  }
  return out;
}

namespace detail {
TMeasuringBitmap::TMeasuringBitmap() : Bitmap(std::make_unique<TImageCanvas>(100, 100, 5 * 96)) {}
TMeasuringBitmap::~TMeasuringBitmap() = default;
}  // namespace detail

// Bitmap exists here because TMeasuringBitmap is the first base and so is built first.
TBitmapTextMeasuring::TBitmapTextMeasuring() : TTextMeasuring(Bitmap->Device()) {}

TProgramTextMeasuring::TProgramTextMeasuring(TDataContext& data)
    : data_(data), previous_(data.Parts().TextMeasuring) {
  data_.Parts().TextMeasuring = &measuring_;
}

TProgramTextMeasuring::~TProgramTextMeasuring() {
  if (data_.Parts().TextMeasuring == &measuring_) data_.Parts().TextMeasuring = previous_;
}

}  // namespace gui
