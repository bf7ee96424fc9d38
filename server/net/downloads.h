#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "http_types.h"

namespace skarvo::server {

// Installer files under /downloads/, streamed from one directory.
class Downloads {
 public:
  // Empty dir: nothing is served. Throws std::runtime_error when a configured dir is unusable.
  explicit Downloads(const std::string& dir);

  // The file that `relative` (the decoded part after /downloads/) names, or nullopt when it is
  // malformed, missing, not a regular file, or resolves (through links) outside the directory.
  std::optional<std::filesystem::path> resolve(std::string_view relative) const;

  // GET /downloads/ answers the listing, anything below it the file it names.
  Response response(const Request& req) const;

  // {"files": [{"name", "size"}]}: the regular files at the top of the directory that a request
  // would be served, by name; hidden files left out. Empty without a directory.
  std::string listing_json() const;

 private:
  std::filesystem::path root_;  // canonical; empty when none configured
};

// `attachment; filename="..."` with a plain ASCII fallback and the exact UTF-8 name.
std::string content_disposition(std::string_view file_name);

}  // namespace skarvo::server
