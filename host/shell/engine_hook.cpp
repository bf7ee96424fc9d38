/*
 * Redirects Qt to a starter program for the web engine's helper processes, handing over the real
 * engine path and the hook library through environment variables. Nothing is set unless both files
 * are found in the same directory.
 */
#include "engine_hook.h"

#include <QLibraryInfo>
#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <system_error>

namespace skarvo::host {

void use_engine_encoder_hook() {
  // Only the exact value "0" turns the hook off; an empty or other value leaves it on.
  if (qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH") || qgetenv("SKARVO_ENCODER_HOOK") == "0") return;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  for (const auto& dir : {exe.parent_path(), exe.parent_path() / ".." / "lib" / "skarvo"}) {
    const auto starter = dir / "skarvo-engine-process";
    const auto hook = dir / "libskarvo_vp8_hints.so";
    if (!std::filesystem::exists(starter, error) || !std::filesystem::exists(hook, error)) continue;
    const QString engine =
        QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
    qputenv("SKARVO_ENGINE_PROCESS", engine.toLocal8Bit());
    qputenv("SKARVO_ENGINE_PRELOAD",
            QByteArray::fromStdString(std::filesystem::canonical(hook, error).string()));
    // Set last, after the two variables that go with the starter.
    qputenv("QTWEBENGINEPROCESS_PATH",
            QByteArray::fromStdString(std::filesystem::canonical(starter, error).string()));
    return;
  }
}

}  // namespace skarvo::host
