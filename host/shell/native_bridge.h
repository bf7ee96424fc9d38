#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "input_injector.h"

class QWebEnginePage;

namespace skarvo::host {

// The native end of window.__SKARVO__.invoke, published on the page's web channel. Runs each
// command on the main thread; injected input is only decoded here and sent by the injector's own
// thread, so the page's answer never waits for the desktop.
class NativeBridge : public QObject {
  Q_OBJECT

 public:
  explicit NativeBridge(QWebEnginePage* page, QObject* parent = nullptr);

  // Answers {ok: true, text: <JSON value>} or {ok: false, text: <rejection text>}.
  Q_INVOKABLE QJsonObject invoke(const QString& command, const QString& args_json);

 private:
  QWebEnginePage* page_;
  InputInjector injector_;
};

}  // namespace skarvo::host
