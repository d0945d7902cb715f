#include <gtest/gtest.h>

#include "base/format.h"
#include "base/graphic_samples.h"
#include "base/scoped_tmpdir.h"
#include "base/settings.h"
#include "controls/scanner.h"
#include "controls/scanner_sane.h"
#include "controls/scanner_standin.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#if defined(__x86_64__)
#define SANE_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define SANE_MULTIARCH "aarch64-linux-gnu"
#else
#define SANE_MULTIARCH ""
#endif

// Leaks whose stack runs through SANE's test device backend are the backend's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane-test.so\n"; }
#endif

namespace {

using Answer = TStandInScannerBackend::TAnswer;

TGraphic Bitmap(int w, int h) { return TGraphic::FromBytes(TGraphicKind::Bitmap, graphic_samples::Bitmap24(w, h)); }

// The scanner over a stand-in backend that the test still reaches.
struct StandIn {
  TStandInScannerBackend* backend;
  TScanner scanner;
  explicit StandIn(std::vector<std::string> sources)
      : backend(new TStandInScannerBackend(std::move(sources))), scanner(std::unique_ptr<TScannerBackend>(backend)) {}
};

TEST(Scanner, TheBackendIsChosenByNameAndAnUnknownNameReachesNoDevice) {
  TScannerBackends backends = BuiltInScannerBackends();
  EXPECT_EQ(backends.Names(), (std::vector<std::string>{"none", "sane"}));
  backends.Add("stand-in", [] { return std::make_unique<TStandInScannerBackend>(std::vector<std::string>{"A"}); });
  struct Case {
    const char* name;
    const char* backend;
  } cases[] = {{"", "none"}, {"none", "none"}, {"Stand-In", "stand-in"}, {"no such device library", "none"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScanner s(backends.Make(c.name));
    EXPECT_EQ(s.Backend().Name(), c.backend);
    EXPECT_EQ(s.HasSources(), std::string(c.backend) != "none");
  }
  // The program's choice is a setting.
  ScopedTmpDir tmp("scanner");
  TSettings settings(tmp.Dir() + "/settings.ini", DefaultFileEnv());
  // Unless another is named, the one named "sane" (a stand-in here: SANE takes its
  // configuration folder once per process, and the SANE test sets its own).
  TScannerBackends withDefault = backends;
  withDefault.Add("sane", [] { return std::make_unique<TStandInScannerBackend>(); });
  EXPECT_EQ(MakeConfiguredScannerBackend(withDefault, settings)->Name(), "stand-in");
  settings.WriteString(kScannerSettingsKey, kScannerBackendValue, "stand-in");
  EXPECT_EQ(MakeConfiguredScannerBackend(backends, settings)->Name(), "stand-in");
  // Without a backend a scanner reaches no device.
  TScanner none(nullptr);
  EXPECT_FALSE(none.HasSources());
  EXPECT_THROW(none.Acquire(), EScanError);
}

TEST(Scanner, AcquiringUsesTheChosenSourceAndReportsWhatTheDeviceAnswered) {
  const TGraphic picture = Bitmap(7, 5);
  enum class Outcome { Picture, Nothing, Error };
  struct Case {
    const char* what;
    std::vector<std::string> sources;
    std::string chosen;                  // chosen while the sources were {"平板", "馈纸"}
    std::vector<Answer> answers;
    Outcome outcome;
    std::string message;                 // of the error
    std::string usedSource;              // empty: the device was not asked
  } cases[] = {
      {"no source at all", {}, "", {Answer{}}, Outcome::Error, kNoScanSource, ""},
      {"none chosen: the first", {"平板", "馈纸"}, "", {TStandInScannerBackend::Picture(picture)}, Outcome::Picture, "", "平板"},
      {"the chosen one", {"平板", "馈纸"}, "馈纸", {TStandInScannerBackend::Picture(picture)}, Outcome::Picture, "", "馈纸"},
      {"cancelled at the device", {"平板"}, "平板", {TStandInScannerBackend::Cancel()}, Outcome::Nothing, "", "平板"},
      {"a device error", {"平板"}, "", {TStandInScannerBackend::Fail("卡纸")}, Outcome::Error, "卡纸", "平板"},
      {"an empty answer", {"平板"}, "", {TStandInScannerBackend::Picture(TGraphic())}, Outcome::Error, kScanNoPicture, "平板"},
      {"the chosen one is gone", {"平板"}, "馈纸", {Answer{}}, Outcome::Error, Format(kScanSourceGone, {"馈纸"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn s({"平板", "馈纸"});
    if (!c.chosen.empty()) s.scanner.SetSource(c.chosen);
    s.backend->SourceList = c.sources;
    s.backend->Answers.assign(c.answers.begin(), c.answers.end());
    s.scanner.ShowDeviceUI = false;
    std::optional<TGraphic> got;
    std::string error;
    try {
      got = s.scanner.Acquire();
    } catch (const EScanError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(got.has_value(), c.outcome == Outcome::Picture);
    if (got) {
      EXPECT_TRUE(got->SameBytes(picture));
    }
    if (c.usedSource.empty()) {
      EXPECT_TRUE(s.backend->Calls.empty());
    } else {
      ASSERT_EQ(s.backend->Calls.size(), 1u);
      EXPECT_EQ(s.backend->Calls[0], std::make_pair(c.usedSource, false));
    }
  }
}

TEST(Scanner, ChoosingASourceOffersTheListAndKeepsTheOldChoiceOnCancelOrError) {
  StandIn s({"平板", "馈纸"});
  std::vector<std::string> offered;
  std::string offeredCurrent;
  std::optional<std::string> answer = "馈纸";
  auto choose = [&](const std::vector<std::string>& sources, const std::string& current) {
    offered = sources;
    offeredCurrent = current;
    return answer;
  };
  EXPECT_TRUE(s.scanner.SelectSource(choose));
  EXPECT_EQ(offered, (std::vector<std::string>{"平板", "馈纸"}));
  EXPECT_EQ(offeredCurrent, "");
  EXPECT_EQ(s.scanner.Source(), "馈纸");
  answer.reset();  // cancelled
  EXPECT_FALSE(s.scanner.SelectSource(choose));
  EXPECT_EQ(offeredCurrent, "馈纸");
  EXPECT_EQ(s.scanner.Source(), "馈纸");
  answer = "网络扫描仪";  // not offered
  EXPECT_THROW(s.scanner.SelectSource(choose), EScanError);
  EXPECT_EQ(s.scanner.Source(), "馈纸");
  // With no source the chooser is not shown.
  s.backend->SourceList.clear();
  offered.clear();
  try {
    s.scanner.SelectSource(choose);
    ADD_FAILURE() << "no error without sources";
  } catch (const EScanError& e) {
    EXPECT_STREQ(e.what(), kNoScanSource);
  }
  EXPECT_TRUE(offered.empty());
}

// Devices through SANE, with SANE's own test device backend configured in a folder of the
// test's own (SANE reads where its configuration is once per process, so no other test of
// this program starts SANE before it): the devices are listed, a scan gives a picture; with no device configured
// there is no source and a scan says so.
TEST(Scanner, SaneListsItsDevicesAndScansAPicture) {
#if defined(__SANITIZE_ADDRESS__)
  // SANE's test device backend keeps a buffer it never frees, some of it allocated on its
  // reader thread, and the library unloads the backend at its exit, which leaves the leak
  // check a stack without a module to name. The backend stays loaded here, so the leak
  // check names it and leaves its own buffers out (see the suppressions below).
  __lsan::ScopedDisabler saneOwnBuffers;
  static void* const keepTestBackend =
      ::dlopen("/usr/lib/" SANE_MULTIARCH "/sane/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
  (void)keepTestBackend;
#endif
  ScopedTmpDir tmp("sane");
  const std::string config = tmp.Dir() + "/sane.d";
  std::filesystem::create_directories(config);
  // The test device: a small grey page (80 x 100 mm at 50 dots per inch).
  std::ofstream(config + "/test.conf") << "number_of_devices 2\nmode Gray\ndepth 8\nresolution 50\n"
                                          "tl-x 0.0\ntl-y 0.0\nbr-x 80.0\nbr-y 100.0\n";
  auto configure = [&](const std::string& backends) {
    std::ofstream(config + "/dll.conf") << backends;
    ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
  };
  {
    configure("test\n");
    TScanner scanner(MakeSaneScannerBackend());
    EXPECT_EQ(scanner.Backend().Name(), "sane");
    const std::vector<std::string> sources = scanner.Sources();
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.front().rfind("test:", 0), 0u) << sources.front();
    scanner.SetSource(sources.front());
    const std::optional<TGraphic> picture = scanner.Acquire();
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->Kind(), TGraphicKind::Bitmap);
    EXPECT_GT(picture->Width(), 10);
    EXPECT_GT(picture->Height(), 10);
  }
  {
    configure("");
    TScanner scanner(MakeSaneScannerBackend());
    EXPECT_FALSE(scanner.HasSources());
    try {
      scanner.Acquire();
      ADD_FAILURE() << "a scan without a device";
    } catch (const EScanError& e) {
      EXPECT_STREQ(e.what(), kNoScanSource);
    }
  }
  ::unsetenv("SANE_CONFIG_DIR");
}

}  // namespace
