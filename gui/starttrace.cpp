#include "gui/starttrace.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace gui {
namespace {

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void Announce(const char* moment) {
  std::fprintf(stderr, "start-trace %s %lld\n", moment, MonotonicNs());
  std::fflush(stderr);
}

class TStartTrace : public QObject {
 public:
  TStartTrace(QWidget* window, QWidget* pane, bool quit) : QObject(window), window_(window), pane_(pane), quit_(quit) {
    // A window titled when it is made has its title from then on.
    if (!window->windowTitle().isEmpty()) {
      titled_ = true;
      Announce("title");
    }
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (!shown_ && watched == window_) {
        shown_ = true;
        AfterPaint("shown");
      } else if (!painted_ && watched->isWidgetType() && watched != pane_ &&
                 static_cast<QWidget*>(watched)->parentWidget() == pane_) {
        painted_ = true;
        AfterPaint("painted");
      }
    } else if (event->type() == QEvent::WindowTitleChange && watched == window_ && !titled_) {
      titled_ = true;
      Announce("title");
      Finish();
    }
    return false;
  }

 private:
  // The paint runs when this filter returns, and its flush to the screen right after it:
  // the moment is taken at the next turn of the event loop.
  void AfterPaint(const char* moment) {
    QTimer::singleShot(0, this, [this, moment] {
      Announce(moment);
      Finish();
    });
  }

  void Finish() {
    if (!(titled_ && painted_)) return;
    qApp->removeEventFilter(this);
    if (quit_) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }

  QWidget* window_;
  QWidget* pane_;
  bool quit_;
  bool shown_ = false;
  bool titled_ = false;
  bool painted_ = false;
};

}  // namespace

bool InstallStartTrace(QWidget* window, QWidget* pagePane) {
  const char* v = std::getenv("PERSONNEL_START_TRACE");
  if (!v || !*v) return false;
  auto* trace = new TStartTrace(window, pagePane, std::strcmp(v, "quit") == 0);
  qApp->installEventFilter(trace);
  return true;
}

}  // namespace gui
