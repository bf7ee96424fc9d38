#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QWebEnginePage;

namespace skarvo::host {

// The native end of window.__SKARVO__.invoke, published on the page's web channel. Runs each
// command to completion on the main thread.
class NativeBridge : public QObject {
  Q_OBJECT

 public:
  explicit NativeBridge(QWebEnginePage* page, QObject* parent = nullptr);

  // Answers {ok: true, text: <JSON value>} or {ok: false, text: <rejection text>}.
  Q_INVOKABLE QJsonObject invoke(const QString& command, const QString& args_json);

 private:
  QWebEnginePage* page_;
};

}  // namespace skarvo::host
