#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "http_types.h"

namespace skarvo::server {

// The update manifest served at /updates/latest.json. The file is checked at start (a bad one
// stops the server) and re-read when it changes; a bad edit keeps the last good content.
class UpdateManifest {
 public:
  // Empty path: no manifest configured, every request gets 404. Throws std::runtime_error with the
  // cause when the file is missing or invalid.
  explicit UpdateManifest(std::string path);

  Response response(const Request& req);

  // Returns the normalised JSON text, or throws std::runtime_error saying what is wrong.
  static std::string validate(const std::string& text);

 private:
  void reload_if_changed();

  std::string path_;
  std::mutex mutex_;
  std::string body_;
  std::filesystem::file_time_type mtime_{};
};

}  // namespace skarvo::server
