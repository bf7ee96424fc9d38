#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace skarvo::host {

// Registers the skarvo scheme (host syntax, secure, CORS-enabled). Must run before QApplication.
void register_app_scheme();

// Serves skarvo://app/<path> from the embedded page table by the page path rule. Any other host,
// or a path that resolves to nothing, fails the request.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace skarvo::host
