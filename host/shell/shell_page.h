#pragma once

#include <QWebEnginePage>

namespace skarvo::host {

// The window's page: screen capture for the app's origin only, new windows to the user's browser,
// no console logging, and the page's dialogs and context menu in its own language.
class ShellPage : public QWebEnginePage {
  Q_OBJECT

 public:
  explicit ShellPage(QWebEngineProfile* profile, QObject* parent = nullptr);

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                const QString& source_id) override;
  void javaScriptAlert(const QUrl& security_origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& security_origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& security_origin, const QString& message, const QString& default_value,
                        QString* result) override;

 private:
  void on_feature_permission_requested(const QUrl& security_origin, Feature feature);
  void on_new_window_requested(QWebEngineNewWindowRequest& request);
  void on_url_changed(const QUrl& url);
  QWidget* dialog_parent() const;
};

// What the page may be granted: desktop capture, on the app's own origin only.
bool is_feature_granted(const QUrl& security_origin, QWebEnginePage::Feature feature);

// Addresses handed to the user's browser: http and https only.
bool opens_in_browser(const QUrl& url);

}  // namespace skarvo::host
