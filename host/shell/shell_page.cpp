/*
 * Adapts the web engine's page to the app: Norwegian menu and dialog texts, screen capture for the
 * app's own origin, and web links handed to the system browser. The constructor sets what holds
 * for the page's whole life and connects the engine's signals; the handlers then decide per
 * request or address. Both permissions and clipboard access rest on is_app_origin.
 */
#include "shell_page.h"

#include <QAction>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

#include "app_origin.h"

namespace skarvo::host {

namespace {

// Qt names the web view's context menu entries in English only; the page is Norwegian.
void name_actions_in_norwegian(QWebEnginePage& page) {
  using A = QWebEnginePage;
  // QAction texts are set once per page, so the table is only needed during construction. The
  // labels hold UTF-8 letters such as å and ø, hence fromUtf8 below.
  const struct {
    QWebEnginePage::WebAction action;
    const char* text;
  } names[] = {
      {A::Back, "Tilbake"},
      {A::Forward, "Frem"},
      {A::Reload, "Last inn på nytt"},
      {A::Stop, "Stopp"},
      {A::Cut, "Klipp ut"},
      {A::Copy, "Kopier"},
      {A::Paste, "Lim inn"},
      {A::PasteAndMatchStyle, "Lim inn som ren tekst"},
      {A::Undo, "Angre"},
      {A::Redo, "Gjør om"},
      {A::SelectAll, "Merk alt"},
      {A::Unselect, "Fjern markering"},
      {A::OpenLinkInThisWindow, "Åpne lenken her"},
      {A::OpenLinkInNewWindow, "Åpne lenken i nytt vindu"},
      {A::OpenLinkInNewTab, "Åpne lenken i ny fane"},
      {A::CopyLinkToClipboard, "Kopier lenkeadressen"},
      {A::DownloadLinkToDisk, "Last ned lenken"},
      {A::CopyImageToClipboard, "Kopier bildet"},
      {A::CopyImageUrlToClipboard, "Kopier bildeadressen"},
      {A::DownloadImageToDisk, "Last ned bildet"},
      {A::CopyMediaUrlToClipboard, "Kopier medieadressen"},
      {A::DownloadMediaToDisk, "Last ned mediet"},
      {A::SavePage, "Lagre siden"},
      {A::ViewSource, "Vis sidekilden"},
      {A::InspectElement, "Inspiser"},
      {A::ExitFullScreen, "Avslutt fullskjerm"},
  };
  for (const auto& name : names) {
    if (QAction* action = page.action(name.action)) action->setText(QString::fromUtf8(name.text));
  }
}

}  // namespace

// Both conditions must hold. The app's own page is still refused a camera or microphone, and
// another origin is refused screen capture.
bool is_feature_granted(const QUrl& security_origin, QWebEnginePage::Feature feature) {
  const bool desktop_capture =
      feature == QWebEnginePage::DesktopVideoCapture || feature == QWebEnginePage::DesktopAudioVideoCapture;
  return desktop_capture && is_app_origin(security_origin);
}

// Limits what a page can hand to the desktop: `mailto:` and `file:` addresses are refused, and so
// is a web address without a host. QUrl keeps the scheme in lower case, so `HTTPS` matches too.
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
  // Connected before any address is loaded through this page, so the first urlChanged already sets
  // the clipboard rights.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          &ShellPage::on_feature_permission_requested);
  connect(this, &QWebEnginePage::newWindowRequested, this, &ShellPage::on_new_window_requested);
  connect(this, &QWebEnginePage::urlChanged, this, &ShellPage::on_url_changed);
  name_actions_in_norwegian(*this);
}

// Left empty to drop the page's console output, which the base class would pass on to Qt's log.
void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {
}

// Qt's own dialogs are titled in English after the page's address and have English buttons.
QWidget* ShellPage::dialog_parent() const {
  // Null when the page's parent is not a widget; the dialogs then open without a parent and use
  // the fixed title.
  return qobject_cast<QWidget*>(parent());
}

namespace {

QString dialog_title(const QWidget* parent) {
  return parent != nullptr ? parent->window()->windowTitle() : QStringLiteral("Skarvo");
}

// Blocks until the user answers and returns the button pressed as a QMessageBox::StandardButton
// value.
int run_message_box(QWidget* parent, const QString& message, bool with_cancel) {
  QMessageBox box(with_cancel ? QMessageBox::Question : QMessageBox::Information, dialog_title(parent),
                  message, with_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  // The default, Qt::AutoText, would render a message that looks like HTML as rich text; the
  // page's text must appear as written.
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  if (with_cancel) box.button(QMessageBox::Cancel)->setText(QStringLiteral("Avbryt"));
  return box.exec();
}

}  // namespace

void ShellPage::javaScriptAlert(const QUrl&, const QString& message) {
  run_message_box(dialog_parent(), message, false);
}

// Closing the box with Escape counts as Cancel, so only a press on OK gives true.
bool ShellPage::javaScriptConfirm(const QUrl&, const QString& message) {
  return run_message_box(dialog_parent(), message, true) == QMessageBox::Ok;
}

bool ShellPage::javaScriptPrompt(const QUrl&, const QString& message, const QString& default_value,
                                 QString* result) {
  QInputDialog dialog(dialog_parent());
  dialog.setWindowTitle(dialog_title(dialog_parent()));
  dialog.setLabelText(message);
  dialog.setTextValue(default_value);
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Avbryt"));
  // On cancel `*result` is left alone and the page's prompt() gives null. Accepting an empty field
  // returns true with an empty string, which the page can tell apart from a cancel.
  if (dialog.exec() != QDialog::Accepted) return false;
  *result = dialog.textValue();
  return true;
}

// Answers each request at once, with a grant or a denial, so the user is not asked and the page is
// not left waiting.
void ShellPage::on_feature_permission_requested(const QUrl& security_origin, Feature feature) {
  setFeaturePermission(
      security_origin, feature,
      is_feature_granted(security_origin, feature) ? PermissionGrantedByUser : PermissionDeniedByUser);
}

void ShellPage::on_new_window_requested(QWebEngineNewWindowRequest& request) {
  // Not calling openIn() leaves the request unanswered, so no web view window appears.
  const QUrl url = request.requestedUrl();
  // Other addresses are dropped silently: no window opens and nothing is handed on.
  if (opens_in_browser(url)) QDesktopServices::openUrl(url);
}

void ShellPage::on_url_changed(const QUrl& url) {
  // The page's clipboard panel reads and writes the system clipboard; other origins may not.
  const bool own = is_app_origin(url);
  // Set again at each address change, in both directions: leaving the app's origin takes the
  // rights away, and coming back restores them.
  settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, own);
  settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, own);
}

}  // namespace skarvo::host
