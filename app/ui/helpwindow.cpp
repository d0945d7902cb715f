/*
 * Decodes a help document's bytes, loads them into a read-only text browser as a page or plain
 * text, then fits, centres and raises the window that holds it.
 */
#include "app/ui/helpwindow.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "base/textcodec.h"

// Qt::Window keeps this a separate top-level window although the parent still owns it.
THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("填写说明"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("HelpText"));
  browser_->setReadOnly(true);
  // Links inside the help are followed here; nothing is handed to another program.
  browser_->setOpenExternalLinks(false);
  browser_->setOpenLinks(true);
  layout->addWidget(browser_);
  resize(760, 640);
}

void THelpWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    // Closing only hides the window, so the same object can show another document later.
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

QString THelpWindow::DecodeText(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  // Storing the result as a QString runs the conversion; hasError() means nothing before that. GBK
  // bytes D6 D0, for instance, are invalid UTF-8 and fall through to GBK.
  const QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return text;
  return QString::fromStdString(gbk::Decode(bytes));
}

void THelpWindow::ShowDocument(const std::string& path, const std::string& bytes, bool page) {
  const QFileInfo info(QString::fromStdString(path));
  browser_->setSearchPaths({info.absolutePath()});
  browser_->document()->setBaseUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
  const QString text = DecodeText(bytes);
  if (page)
    browser_->setHtml(text);
  else
    browser_->setPlainText(text);
  // Within the screen's available area, centred on it.
  const QScreen* screen = parentWidget() && parentWidget()->screen() ? parentWidget()->screen()
                                                                      : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    // Only ever shrinks: in a 1024x600 area, 760x640 becomes 760x540, placed 132 across and 30
    // down.
    resize(std::min(width(), area.width() * 9 / 10), std::min(height(), area.height() * 9 / 10));
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
  show();
  // Needed when the window is already open behind others, where show() changes nothing.
  raise();
  activateWindow();
}
