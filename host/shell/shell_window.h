#pragma once

#include <QMainWindow>

#include "app_context.h"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace skarvo::host {

class NativeBridge;
class PageSchemeHandler;
class ShellPage;

// The one main window: a web view on the embedded page with the native bridge installed.
// Throws std::runtime_error when the shell cannot be set up.
class ShellWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit ShellWindow(const AppContext& context);
  ~ShellWindow() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Set once the page has had its chance to end a running session before the window goes.
  bool page_closed_ = false;
  QWebEngineProfile* profile_;
  PageSchemeHandler* scheme_handler_;
  ShellPage* page_;
  QWebChannel* channel_;
  NativeBridge* bridge_;
  QWebEngineView* view_;
};

}  // namespace skarvo::host
