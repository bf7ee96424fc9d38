#include "shell_app.h"

#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QPixmap>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine_hook.h"
#include "page_scheme_handler.h"
#include "quit_signals.h"
#include "shell_window.h"
#include "single_instance.h"
#include "startup.h"

namespace skarvo::host {
namespace {

[[noreturn]] void fail_running(const QString& cause) {
  std::fprintf(stderr, "error while running Skarvo application: %s\n", cause.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

QtMessageHandler g_default_handler = nullptr;

// Qt reports a failed set-up (no display, no platform plugin) through qFatal.
void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) fail_running(message);
  if (g_default_handler != nullptr) g_default_handler(type, context, message);
}

// Where the window's named profile keeps its storage (QWebEngineProfile's own rule).
QString profile_storage_dir(const AppContext& context) {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/QtWebEngine/") +
         context.app.package_name;
}

QString private_runtime_dir() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return dir.isEmpty() ? QDir::tempPath() : dir;
}

void bring_forward(QMainWindow& window) {
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace

int run_application(int argc, char** argv, const AppContext& context) {
  // Chromium's sandbox cannot start as root (containers, CI); everyone else keeps it.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  use_engine_encoder_hook();
  // Qt WebEngine takes Chromium's switches from this variable when it is set, else from the
  // command line; the app's own go where they will be read, next to the user's.
  std::vector<char*> args(argv, argv + argc);
  if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv(
        "QTWEBENGINE_CHROMIUM_FLAGS",
        QByteArray::fromStdString(with_engine_switches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString())));
  } else {
    for (const EngineSwitch& added : kEngineSwitches) {
      if (std::none_of(args.begin() + 1, args.end(),
                       [&](const char* arg) { return sets_switch(arg, added.name); }))
        args.push_back(const_cast<char*>(added.value.data()));
    }
  }
  int arg_count = static_cast<int>(args.size());
  args.push_back(nullptr);
  register_app_scheme();
  QLocale::setDefault(QLocale(QLocale::NorwegianBokmal, QLocale::Norway));
  g_default_handler = qInstallMessageHandler(message_handler);
  // The app writes nothing but its fatal lines; QT_LOGGING_RULES still turns Qt's notes back on.
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));

  try {
    QApplication app(arg_count, args.data());
    QApplication::setApplicationName(context.app.product_name);
    QApplication::setApplicationVersion(context.app.version);
    QApplication::setOrganizationName(context.app.package_author);
    QApplication::setOrganizationDomain(context.app.organization_domain);
    QGuiApplication::setDesktopFileName(context.app.identifier);
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(context.window_icon)));

    // A second start brings the running window forward instead of opening a second app with
    // another ID on the same profile.
    ShellWindow* shown = nullptr;
    SingleInstance instance(profile_storage_dir(context), private_runtime_dir());
    if (!instance.claim([&shown] {
          if (shown != nullptr) bring_forward(*shown);
        })) {
      if (instance.problem().isEmpty()) return 0;
      std::fprintf(stderr, "Skarvo already runs on this profile but %s\n",
                   instance.problem().toLocal8Bit().constData());
      return 1;
    }

    quit_on_termination_signals(&app);
    ShellWindow window(context);
    shown = &window;
    window.show();
    window.activateWindow();
    const int status = QApplication::exec();
    shown = nullptr;
    return status;
  } catch (const std::exception& error) {
    fail_running(QString::fromLocal8Bit(error.what()));
  }
}

}  // namespace skarvo::host
