#pragma once
// A pop-up list box that selects its entries by a typed prefix: characters typed within
// two seconds of each other build the prefix (at most 32 characters), and the first entry
// that begins with it is selected. Backspace and Escape clear the prefix.

#include <QElapsedTimer>
#include <QListWidget>

class TKXPopupListbox : public QListWidget {
 public:
  explicit TKXPopupListbox(QWidget* parent = nullptr);
  const QString& Prefix() const { return prefix_; }
  // The clock of the last key, in milliseconds (tests set it).
  void SetClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QString prefix_;
  qint64 lastKey_ = -1000000;
  std::function<qint64()> clock_;
  QElapsedTimer timer_;
};
