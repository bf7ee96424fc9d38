/*
 * Finds the download folder and answers the web engine's download requests, accepting those from
 * the app's own page and cancelling others. Folder and name are set before accept, because Qt
 * ignores changes to them afterwards.
 */
#include "download_folder.h"

#include <QDir>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <system_error>

#include "app_origin.h"
#include "download_name.h"

namespace skarvo::host {

std::filesystem::path download_folder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::home().filePath(QStringLiteral("Downloads"));
  return std::filesystem::path(folder.toStdString());
}

void handle_download_request(QWebEngineDownloadRequest* request) {
  const QWebEnginePage* page = request->page();
  // Qt gives no page for a download that page content did not start; such a request is cancelled
  // too.
  if (page == nullptr || !is_app_origin(page->url())) {
    request->cancel();
    return;
  }
  const std::filesystem::path folder = download_folder();
  std::error_code ec;
  // The error_code overload reports failure without throwing, as an exception must not escape into
  // Qt's signal delivery.
  std::filesystem::create_directories(folder, ec);
  const std::string clean = clean_download_name(request->downloadFileName().toStdString());
  std::string name = clean;
  for (int n = 1; std::filesystem::exists(folder / name, ec) && n < 1000; ++n) {
    // Numbers the cleaned name, not the previous try, so suffixes do not pile up.
    name = numbered_download_name(clean, n);
  }
  request->setDownloadDirectory(QString::fromStdString(folder.string()));
  request->setDownloadFileName(QString::fromStdString(name));
  request->accept();
}

}  // namespace skarvo::host
