/*
 * Gathers the app's commands in one table and runs them for the page over the web channel. Each
 * call passes the origin check first, then the table lookup, and comes back as an object with `ok`
 * and `text`, whether it succeeded or not.
 */
#include "native_bridge.h"

#include <QWebEnginePage>

#include "app_origin.h"
#include "capture_monitor.h"
#include "command_json.h"
#include "core_commands.h"
#include "download_commands.h"
#include "download_folder.h"
#include "download_store.h"

namespace skarvo::host {
namespace {

QJsonObject reply(bool ok, const std::string& text) {
  return QJsonObject{{QStringLiteral("ok"), ok}, {QStringLiteral("text"), QString::fromStdString(text)}};
}

}  // namespace

// The commands keep references to the injector, the download store and this object. The table is
// the last member declared, so it is destroyed before the things its commands use.
NativeBridge::NativeBridge(QWebEnginePage* page, QObject* parent)
    : QObject(parent),
      page_(page),
      input_socket_(injector_, kAppScheme + QStringLiteral("://") + kAppHost),
      downloads_(std::make_unique<DownloadStore>(download_folder())) {
  add_core_commands(commands_, &injector_);
  add_download_commands(commands_, *downloads_);
  add_capture_commands(commands_);
  commands_.add("input_endpoint", [this](std::string_view) {
    // Port 0 means that listen() failed; the refusal tells the page to stay with `inject_input`.
    if (input_socket_.port() == 0) return CommandReply{false, "the input endpoint is not listening"};
    const QString url = QStringLiteral("ws://127.0.0.1:%1/input").arg(input_socket_.port());
    return CommandReply{true, JsonObjectWriter()
                                  .text("token", input_socket_.token().toStdString())
                                  .text("url", url.toStdString())
                                  .done()};
  });
}

// Defined here because DownloadStore is only forward-declared in the header, and std::unique_ptr
// needs the full type to delete it.
NativeBridge::~NativeBridge() = default;

QJsonObject NativeBridge::invoke(const QString& command, const QString& args_json) {
  // The script only defines the bridge on the app's origin, but any page in this view can reach
  // the channel's transport, so the page's address is checked on every call.
  if (!is_app_origin(page_->url())) {
    return reply(false, "native commands are only available to the app's own page");
  }
  const std::string name = command.toStdString();
  // An empty result means the name is not in the table. A known command that fails still returns
  // an answer, with `ok` false and its own text.
  if (auto answer = commands_.run(name, args_json.toStdString())) return reply(answer->ok, answer->text);
  return reply(false, command_not_found_text(name));
}

}  // namespace skarvo::host
