// Damaged report streams: random changes to a valid stream and random bytes load with a
// clear error or succeed; never a crash, a hang or a huge allocation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "base/drawing.h"
#include "report/testreport.h"

namespace {

std::string SampleStream() {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  r->DataSource().DatabaseName = "DB";
  r->DataSource().DataSetName = "人员";
  TTestForm& f = r->TestForm();
  TCell* a = f.AddCell(TRect{0, 0, 500, 100});
  TCaptionContent cap(a);
  cap.SetCaption("姓名 Name");
  a->SetContent(&cap);
  TCell* b = f.AddCell(TRect{500, 0, 900, 100});
  TLineCaptionContent line(b);
  line.SetCaption("斜线");
  b->SetContent(&line);
  TCell* c = f.AddCell(TRect{0, 100, 900, 200});
  TDynCaptionContent dyn(c);
  dyn.SetProgramDefined(1);
  c->SetContent(&dyn);
  TCell* d = f.AddCell(TRect{10, 10, 20, 20}, true);
  TPageNoContent page(d);
  page.SetCaption("第%d页");
  d->SetContent(&page);
  TMemoryStream s;
  r->SaveToStream(s);
  return s.Bytes();
}

// Loads the bytes; a stream that loads is also drawn and saved.
void TryLoad(const std::string& bytes) {
  TMemoryStream in(bytes);
  auto r = TEasyReport::Create<TTestReport>(1, 1);
  try {
    r->LoadFromStream(in);
  } catch (const Exception&) {
    return;
  }
  try {
    TDrawing d;
    TMetafileCanvas canvas(d, 2100, 2970);
    r->Form().PrintPage(canvas, 0, 1, 100);
    TMemoryStream out;
    r->SaveToStream(out);
  } catch (const Exception&) {
    // page patterns and missing formats raise their own errors
  }
}

TEST(ReportStreamFuzz, MutatedAndRandomStreamsNeverCrash) {
  const std::string good = SampleStream();
  // REPORT_FUZZ_SEED and REPORT_FUZZ_SECONDS widen a run by hand.
  const char* seed = std::getenv("REPORT_FUZZ_SEED");
  const char* seconds = std::getenv("REPORT_FUZZ_SECONDS");
  std::mt19937 rng(seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20261214u);
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds ? std::atoi(seconds) : 3);
  int runs = 0;
  while (std::chrono::steady_clock::now() < stop) {
    std::string b = good;
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) b[rng() % b.size()] = static_cast<char>(rng());
    } else if (kind == 1) {
      b.resize(rng() % b.size());
    } else if (kind == 2) {
      // a 32-bit value somewhere set to an extreme
      const std::size_t at = rng() % (b.size() - 4);
      const std::uint32_t v = std::array<std::uint32_t, 4>{0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000}[rng() % 4];
      le::PutU32(b.data() + at, v);
    } else {
      b.resize(rng() % 200);
      for (char& ch : b) ch = static_cast<char>(rng());
      if (b.size() >= 2) b[0] = 12, b[1] = 0;
    }
    TryLoad(b);
    ++runs;
  }
  EXPECT_GT(runs, 100);
}

}  // namespace
