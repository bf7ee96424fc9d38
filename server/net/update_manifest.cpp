/*
 * Keeps a validated JSON document in memory and answers requests from it. With a path configured,
 * a request takes the mutex, compares the file's modification time with the remembered one, reads
 * the file again if they differ, and copies the body out. The constructor and the reload share
 * validate(), but only the constructor lets its exceptions through.
 */
#include "update_manifest.h"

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

UpdateManifest::UpdateManifest(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  // Taken before the content is read, so an edit in between shows as a new time at the next
  // request.
  mtime_ = std::filesystem::last_write_time(path_);
  body_ = validate(read_file(path_));
}

void UpdateManifest::reload_if_changed() {
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(path_, ec);
  if (ec || mtime == mtime_) {
    if (ec) spdlog::warn("update manifest {}: {}; serving the last good copy", path_, ec.message());
    return;
  }
  // Remembered before validation, so a bad file is read and logged once, not at every request
  // until it is edited again.
  mtime_ = mtime;
  try {
    body_ = validate(read_file(path_));
    spdlog::info("update manifest {} reloaded", path_);
  } catch (const std::exception& e) {
    spdlog::error("update manifest {} not reloaded: {}; serving the last good copy", path_, e.what());
  }
}

Response UpdateManifest::response(const Request& req) {
  if (path_.empty()) return json_error(req, http::status::not_found, "Ingen oppdatering er publisert.");
  std::string body;
  {
    std::lock_guard lock(mutex_);
    reload_if_changed();
    body = body_;
  }
  auto res = text_response(req, http::status::ok, std::move(body), "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  return res;
}

}  // namespace skarvo::server
