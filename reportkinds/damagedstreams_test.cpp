// Damaged report streams of every kind the sample holds. Every value a reader takes from a
// stream and later computes with is checked when read: a stream whose values do not fit
// is refused with "报表格式错误", and one that loads draws its design, paginates, prints
// and exports its first pages and saves without an overflow (the sanitizer build stops at
// the first one).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "base/drawing.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "report/excel.h"
#include "reportkinds/columnar.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/freetotal.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/viewreport.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;

// A memory stream that notes where each read began and how many bytes it took: the reads
// of a clean load are the fields of the stream.
class TFieldMapStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  std::int64_t Read(void* buffer, std::int64_t count) override {
    reads.emplace_back(Position(), count);
    return TMemoryStream::Read(buffer, count);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> reads;
};

struct TStoredReport {
  std::string name;
  int type = 0;
  std::string bytes;
};

// A field of a stream set to a value.
struct TPatch {
  std::int64_t at;
  std::string bytes;
};

std::string Int32Bytes(std::int32_t v) {
  std::string b(4, '\0');
  le::PutI32(b.data(), v);
  return b;
}

// The extreme values of every field kind a reader computes with: 32-bit and 16-bit
// integers, the size of a font record (at 40 in its 48 bytes), the width of a line record
// (at 8 in its 12) and doubles.
std::vector<TPatch> ExtremePatches(const std::vector<std::pair<std::int64_t, std::int64_t>>& reads) {
  const std::int32_t ints[] = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
                               0x40000000, -0x40000000, 1000000};
  std::vector<TPatch> out;
  for (const auto& [at, count] : reads) {
    if (count == 4) {
      for (std::int32_t v : ints) out.push_back({at, Int32Bytes(v)});
    } else if (count == 2) {
      out.push_back({at, std::string("\xFF\x7F", 2)});
      out.push_back({at, std::string("\x00\x80", 2)});
    } else if (count == 48) {
      for (std::int32_t v : ints) out.push_back({at + 40, Int32Bytes(v)});
    } else if (count == 12) {
      for (std::int32_t v : ints) out.push_back({at + 8, Int32Bytes(v)});
    } else if (count == 8) {
      for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e300}) {
        std::string b(8, '\0');
        std::memcpy(b.data(), &v, 8);
        out.push_back({at, b});
      }
    }
  }
  return out;
}

struct TSampleReport {
  const char* label;  // the test's name
  const char* name;
};

class DamagedReportStreams : public sample_test::SampleTreeFolder,
                             public ::testing::WithParamInterface<TSampleReport> {
 protected:
  TStoredReport Stored(const std::string& name) {
    std::unique_ptr<TDataSet> row = GetSupplyer().OpenSystemData(rqReportByName, name, "");
    if (!row || row->IsEmpty()) throw Exception("the sample has no report " + name);
    TStoredReport r;
    r.name = name;
    r.type = row->FieldByName("ReportType")->AsInteger();
    auto* blob = dynamic_cast<TBlobField*>(row->FieldByName("ReportFormat"));
    r.bytes = blob ? blob->AsBytes() : row->FieldByName("ReportFormat")->AsString();
    return r;
  }

  // Where the clean load of the report reads.
  std::vector<std::pair<std::int64_t, std::int64_t>> Fields(const TStoredReport& r) {
    TFieldMapStream s(r.bytes);
    runner.CreateReportFromStream(s, r.type, db->Root(), nullptr, nullptr);
    return s.reads;
  }

  // Loads the bytes as a report of the type; a report that loads is drawn, paginated,
  // printed, exported and saved. Returns the load's error ("" when it loaded).
  std::string Exercise(const std::string& bytes, int type) {
    std::unique_ptr<TEasyReport> report;
    try {
      TMemoryStream s(bytes);
      report = runner.CreateReportFromStream(s, type, db->Root(), nullptr, nullptr);
    } catch (const std::exception& e) {
      return e.what();
    }
    TReportForm& f = report->Form();
    auto quietly = [](const std::function<void()>& step) {
      try {
        step();
      } catch (const std::exception&) {
        // a damaged report may refuse to draw or paginate with its own message
      }
    };
    auto draw = [&](const std::function<void(TCanvas&)>& paint) {
      quietly([&] {
        TDrawing d;
        TMetafileCanvas canvas(d, 2100, 2970);
        paint(canvas);
      });
    };
    draw([&](TCanvas& c) { f.DrawDesign(c, 0, 100); });
    int pages = 1;
    if (auto* columnar = dynamic_cast<TColumnarReportForm*>(&f)) {
      quietly([&] {
        TColumnarPagination p(*columnar);
        for (int i = 0; i < 20 && p.Step(); ++i) {
        }
        pages = p.PageCount();
      });
      for (int i = 0; i < columnar->CoverPageCount() && i < 2; ++i) {
        draw([&](TCanvas& c) { f.DrawCoverPage(c, i, 100); });
        draw([&](TCanvas& c) { f.PrintCoverPage(c, i, 1, 100); });
      }
    } else if (auto* view = dynamic_cast<TViewReportForm*>(&f)) {
      quietly([&] {
        TViewPagination p(*view);
        for (int i = 0; i < 20 && p.Step(); ++i) {
        }
        pages = view->PageCount();
      });
    } else if (auto* total = dynamic_cast<TFreeTotalReportForm*>(&f)) {
      quietly([&] { TFreeTotalCalculation(*total).Run(); });
    }
    for (int i = 0; i < std::min(pages, 2); ++i) {
      draw([&](TCanvas& c) { f.PrintPage(c, i, 1, 100); });
      quietly([&] {
        TOutToExcelPage sheet;
        f.ExportPage(sheet, i, 1);
        std::vector<int> xs, ys;
        sheet.Layout(xs, ys, 30);
      });
    }
    quietly([&] {
      TMemoryStream out;
      report->SaveToStream(out);
    });
    return "";
  }

  // The fields of the stored report set to extreme values: every field and value of a
  // small report, an even spread of them in a large one (its cells repeat the same fields).
  void Sweep(const std::string& name) {
    const TStoredReport r = Stored(name);
    ASSERT_EQ(Exercise(r.bytes, r.type), "") << name;
    const auto patches = ExtremePatches(Fields(r));
    // a step prime to the 2, 3 and 5 values a field takes, so that the spread meets each in turn
    std::size_t step = std::max<std::size_t>(1, patches.size() / kMaxCopies);
    while (std::gcd(step, std::size_t(30)) != 1) ++step;
    int loaded = 0, refused = 0;
    for (std::size_t k = 0; k < patches.size(); k += step) {
      const TPatch& p = patches[k];
      std::string b = r.bytes;
      b.replace(static_cast<std::size_t>(p.at), p.bytes.size(), p.bytes);
      const std::string error = Exercise(b, r.type);
      if (error.empty()) ++loaded;
      else ++refused;
    }
    // both ways are taken: damage that the kind takes, and damage that it refuses
    EXPECT_GT(loaded, 0) << name;
    EXPECT_GT(refused, 0) << name;
  }
  static constexpr std::size_t kMaxCopies = 1000;

  TReportRunner runner{DefaultFileEnv()};
};

TEST_P(DamagedReportStreams, ExtremeValuesAreRefusedOrDrawnWithoutOverflow) { Sweep(GetParam().name); }

const TSampleReport kSampleReports[] = {
    {"View", kSampleViewReportName},
    {"SimpleList", kSampleSimpleListName},
    {"Card", kSampleCardName},
    {"EnhancedCard", kSampleEnhCardName},
    {"MasterDetailList", kSampleMDListName},
    {"GroupedList", kSampleGDListName},
    {"EnhancedGroupedList", kSampleEnhGDListName},
    {"FreeTotal", kSampleFreeTotalName},
    {"FullReport", "人员信息采集表"},
};

INSTANTIATE_TEST_SUITE_P(SampleReports, DamagedReportStreams, ::testing::ValuesIn(kSampleReports),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
