#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "http_types.h"

namespace skarvo::server {

// Seed of the Ed25519 key that signs the manifest.
using ManifestSeed = std::array<unsigned char, 32>;

// The header that carries the manifest's signature: Base64 of the Ed25519 signature of the exact
// body. Earlier clients read the body only, which is unchanged in form.
inline constexpr std::string_view kManifestSignatureHeader = "X-Skarvo-Signature";

// The update manifest served at /updates/latest.json. The file is checked at start (a bad one
// stops the server) and re-read when it changes; a bad edit keeps the last good content. Each
// platform entry whose `url` names a file of the downloads directory gets that file's SHA-256,
// and with a key the body is signed, so a client holding the public key can tell the manifest
// and, through it, the installer are this server's.
class UpdateManifest {
 public:
  // Empty path: no manifest configured, every request gets 404. Throws std::runtime_error with the
  // cause when the file is missing or invalid.
  explicit UpdateManifest(std::string path, std::string downloads_dir = {},
                          std::optional<ManifestSeed> signing_seed = std::nullopt);

  Response response(const Request& req);

  // Base64 of the public key, empty without one.
  const std::string& public_key() const { return public_key_base64_; }

  // Returns the normalised JSON text, or throws std::runtime_error saying what is wrong.
  static std::string validate(const std::string& text);

 private:
  struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime{};
    bool operator==(const FileStamp&) const = default;
  };
  void reload_if_changed();
  // The served body and its signature from the validated manifest and the current downloads.
  void build();
  bool downloads_changed() const;

  std::string path_;
  std::string downloads_dir_;
  std::array<unsigned char, 64> secret_key_{};
  bool signed_ = false;
  std::string public_key_base64_;
  std::mutex mutex_;
  std::string manifest_;  // validated, without hashes
  std::string body_;
  std::string signature_;
  std::filesystem::file_time_type mtime_{};
  std::map<std::string, FileStamp> hashed_;  // download name -> what was hashed
};

}  // namespace skarvo::server
