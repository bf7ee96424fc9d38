#pragma once

#include <filesystem>

class QWebEngineDownloadRequest;

namespace skarvo::host {

// The user's download folder (XDG user dirs on Linux), created when first written to.
std::filesystem::path download_folder();

// A download the page itself starts (a link to a received file): saved into the download folder
// under a cleaned, never overwriting name; any other page's download is cancelled.
void handle_download_request(QWebEngineDownloadRequest* request);

}  // namespace skarvo::host
