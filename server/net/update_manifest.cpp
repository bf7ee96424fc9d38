#include "update_manifest.h"

#include <openssl/evp.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace skarvo::server {

namespace {
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open update manifest " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string sha256_hex_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
  std::array<char, 1 << 16> chunk{};
  while (in) {
    in.read(chunk.data(), chunk.size());
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// The file a platform entry's url names in the downloads directory, if it names one there.
std::optional<std::string> download_name(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return std::nullopt;
  const std::string text = url->get<std::string>();
  static constexpr std::string_view prefix = "/downloads/";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string name = text.substr(prefix.size());
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::string UpdateManifest::validate(const std::string& text) {
  // The false argument turns off parse exceptions; a syntax error gives a discarded value instead.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error("update manifest is not valid JSON");
  if (!j.is_object()) throw std::runtime_error("update manifest must be a JSON object");
  auto v = j.find("version");
  if (v == j.end() || !v->is_string()) throw std::runtime_error("update manifest needs a string \"version\"");
  // Accepts "2" and "2.10.3"; rejects "2.", "v2" and an empty string.
  static const std::regex version_re(R"(^[0-9]+(\.[0-9]+)*$)");
  if (!std::regex_match(v->get<std::string>(), version_re))
    throw std::runtime_error("update manifest \"version\" must be numbers separated by dots");
  auto notes = j.find("notes");
  if (notes != j.end() && !notes->is_string() && !notes->is_null())
    throw std::runtime_error("update manifest \"notes\" must be a string");
  return j.dump();
}

UpdateManifest::UpdateManifest(std::string path, std::string downloads_dir,
                               std::optional<ManifestSeed> signing_seed)
    : path_(std::move(path)), downloads_dir_(std::move(downloads_dir)) {
  if (signing_seed) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret_key_.data(), signing_seed->data());
    public_key_base64_ = base64(public_key, sizeof public_key);
    signed_ = true;
  }
  if (path_.empty()) return;
  mtime_ = std::filesystem::last_write_time(path_);
  manifest_ = validate(read_file(path_));
  build();
}

bool UpdateManifest::downloads_changed() const {
  for (const auto& [name, stamp] : hashed_) {
    std::error_code ec;
    const auto file = std::filesystem::path(downloads_dir_) / name;
    const FileStamp now{std::filesystem::file_size(file, ec), std::filesystem::last_write_time(file, ec)};
    if (ec || !(now == stamp)) return true;
  }
  return false;
}

void UpdateManifest::build() {
  nlohmann::json j = nlohmann::json::parse(manifest_);
  hashed_.clear();
  auto platforms = j.find("platforms");
  if (!downloads_dir_.empty() && platforms != j.end() && platforms->is_object()) {
    for (auto& [platform, entry] : platforms->items()) {
      const auto name = download_name(entry);
      if (!name) continue;
      const auto file = std::filesystem::path(downloads_dir_) / *name;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(file, ec)) continue;
      try {
        FileStamp stamp{std::filesystem::file_size(file), std::filesystem::last_write_time(file)};
        entry["sha256"] = sha256_hex_of_file(file);
        hashed_[*name] = stamp;
      } catch (const std::exception& e) {
        spdlog::warn("update manifest: no SHA-256 for {}: {}", platform, e.what());
      }
    }
  }
  body_ = j.dump();
  signature_.clear();
  if (signed_) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body_.data()), body_.size(),
                         secret_key_.data());
    signature_ = base64(sig, sizeof sig);
  }
}

void UpdateManifest::reload_if_changed() {
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(path_, ec);
  if (ec || mtime == mtime_) {
    if (ec) spdlog::warn("update manifest {}: {}; serving the last good copy", path_, ec.message());
    // A replaced installer needs its new hash even when the manifest stays as it is.
    if (downloads_changed()) build();
    return;
  }
  mtime_ = mtime;
  try {
    manifest_ = validate(read_file(path_));
    spdlog::info("update manifest {} reloaded", path_);
  } catch (const std::exception& e) {
    spdlog::error("update manifest {} not reloaded: {}; serving the last good copy", path_, e.what());
  }
  build();
}

Response UpdateManifest::response(const Request& req) {
  if (path_.empty()) return json_error(req, http::status::not_found, "Ingen oppdatering er publisert.");
  std::string body;
  std::string signature;
  {
    std::lock_guard lock(mutex_);
    reload_if_changed();
    body = body_;
    signature = signature_;
  }
  auto res = text_response(req, http::status::ok, std::move(body), "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  if (!signature.empty()) {
    res.set(kManifestSignatureHeader, signature);
    res.set(http::field::access_control_expose_headers, kManifestSignatureHeader);
  }
  return res;
}

}  // namespace skarvo::server
