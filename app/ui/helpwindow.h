#pragma once
// The filling-in help shown read-only in a window of the program, for a desktop that has no
// viewer for it: a web page (drawn as far as a simple page goes; its relative links and
// pictures are found beside it) or a plain text, in UTF-8 or GBK.
#include <QWidget>
#include <string>

class QKeyEvent;
class QTextBrowser;

class THelpWindow : public QWidget {
 public:
  explicit THelpWindow(QWidget* parent = nullptr);

  // Shows the document of that path from its bytes; page: a web page, else a plain text.
  void ShowDocument(const std::string& path, const std::string& bytes, bool page);
  QTextBrowser& Browser() { return *browser_; }

  // The bytes as text: UTF-8 when they are valid UTF-8, else GBK.
  static QString DecodeText(const std::string& bytes);

 protected:
  // Escape closes the window.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QTextBrowser* browser_;
};
