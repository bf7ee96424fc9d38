#include "shell_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <stdexcept>

#include "app_origin.h"
#include "bridge_script.h"
#include "download_folder.h"
#include "native_bridge.h"
#include "page_scheme_handler.h"
#include "shell_page.h"

namespace skarvo::host {
namespace {

constexpr int kPageCloseGraceMs = 2000;

QString read_qwebchannel_js() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("Qt's qwebchannel.js resource cannot be read: " +
                             file.errorString().toStdString());
  }
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript make_bridge_script(const QString& signaling_url, const QString& platform,
                                    const QString& manifest_key) {
  QWebEngineScript script;
  script.setName(QStringLiteral("skarvo-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(bridge_script_source(read_qwebchannel_js(), signaling_url, platform, manifest_key));
  return script;
}

}  // namespace

ShellWindow::ShellWindow(const AppContext& context) {
  const WindowConfig& config = context.window;

  // A named profile keeps the page's local storage across runs (not off the record).
  profile_ = new QWebEngineProfile(context.app.package_name, this);
  scheme_handler_ = new PageSchemeHandler(this);
  profile_->installUrlSchemeHandler(kAppScheme.toUtf8(), scheme_handler_);
  // Qt cancels every download nobody accepts.
  connect(profile_, &QWebEngineProfile::downloadRequested, this, &handle_download_request);

  page_ = new ShellPage(profile_, this);
  channel_ = new QWebChannel(this);
  bridge_ = new NativeBridge(page_, this);
  channel_->registerObject(kBridgeObjectName, bridge_);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
  page_->scripts().insert(make_bridge_script(context.signaling_url, context.platform, context.manifest_key));

  view_ = new QWebEngineView(this);
  view_->setPage(page_);
  setCentralWidget(view_);

  setObjectName(config.label);
  setWindowTitle(config.title);
  setWindowIcon(QIcon(QPixmap::fromImage(context.window_icon)));
  setMinimumSize(config.minimum_size);
  if (!config.resizable) setFixedSize(config.initial_size);
  if (!config.decorated) setWindowFlag(Qt::FramelessWindowHint);

  QRect geometry(QPoint(0, 0), config.initial_size);
  if (const QScreen* screen = QGuiApplication::primaryScreen(); config.centred && screen != nullptr) {
    geometry.moveCenter(screen->availableGeometry().center());
  }
  setGeometry(geometry);

  page_->load(app_start_url(config.start_path));
  connect(page_, &QWebEnginePage::windowCloseRequested, this, [this] {
    page_closed_ = true;
    close();
  });
}

// Closing the window first asks the page to close (it runs its before-unload handler, which ends
// a running session with a reason for the partner); a page that does not answer in time is
// closed all the same.
void ShellWindow::closeEvent(QCloseEvent* event) {
  if (page_closed_) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  page_->triggerAction(QWebEnginePage::RequestClose);
  QTimer::singleShot(kPageCloseGraceMs, this, [this] {
    page_closed_ = true;
    close();
  });
}

// Left to QObject, children would be deleted in the order they were added, the profile ahead of
// the page. Deleting a child by hand also removes it from its parent, so nothing is deleted twice.
ShellWindow::~ShellWindow() {
  // The page must go before its profile, and the view before its page.
  delete view_;
  delete page_;
}

}  // namespace skarvo::host
