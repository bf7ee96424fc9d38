/*
 * Decides what the web page may do: which permissions it gets, where its new windows go and when
 * it may use the clipboard. The constructor connects three page signals to methods that judge the
 * URL they are given. Permissions are judged request by request, while clipboard rights are
 * settings that are rewritten whenever the page's address changes.
 */
#include "shell_page.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

#include "app_origin.h"

namespace skarvo::host {

bool is_feature_granted(const QUrl& security_origin, QWebEnginePage::Feature feature) {
  // Everything else, such as microphone, geolocation or notifications, is refused even to the
  // app's own page.
  const bool desktop_capture =
      feature == QWebEnginePage::DesktopVideoCapture || feature == QWebEnginePage::DesktopAudioVideoCapture;
  return desktop_capture && is_app_origin(security_origin);
}

bool opens_in_browser(const QUrl& url) {
  const QString scheme = url.scheme();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  QWebEngineSettings* s = settings();
  // Off by default; getDisplayMedia then fails with "Invalid state".
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          &ShellPage::on_feature_permission_requested);
  connect(this, &QWebEnginePage::newWindowRequested, this, &ShellPage::on_new_window_requested);
  connect(this, &QWebEnginePage::urlChanged, this, &ShellPage::on_url_changed);
}

// The empty body replaces the base class's logging of console messages.
void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {
}

void ShellPage::on_feature_permission_requested(const QUrl& security_origin, Feature feature) {
  // A refusal is sent explicitly too, so the page's request ends in an error instead of staying
  // open.
  setFeaturePermission(
      security_origin, feature,
      is_feature_granted(security_origin, feature) ? PermissionGrantedByUser : PermissionDeniedByUser);
}

void ShellPage::on_new_window_requested(QWebEngineNewWindowRequest& request) {
  // Not calling openIn() leaves the request unanswered, so no web view window appears.
  const QUrl url = request.requestedUrl();
  if (opens_in_browser(url)) QDesktopServices::openUrl(url);
}

void ShellPage::on_url_changed(const QUrl& url) {
  // The page's clipboard panel reads and writes the system clipboard; other origins may not.
  const bool own = is_app_origin(url);
  // Pasting from script needs both attributes, so they are switched together and both are
  // withdrawn when the page leaves the app's origin.
  settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, own);
  settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, own);
}

}  // namespace skarvo::host
