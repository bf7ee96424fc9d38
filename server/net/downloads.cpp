#include "downloads.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "page_path.h"

namespace skarvo::server {

namespace fs = std::filesystem;

Downloads::Downloads(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  root_ = fs::canonical(dir, ec);
  if (ec) throw std::runtime_error("downloads directory " + dir + ": " + ec.message());
  if (!fs::is_directory(root_))
    throw std::runtime_error("downloads directory " + dir + " is not a directory");
}

std::optional<fs::path> Downloads::resolve(std::string_view relative) const {
  if (root_.empty() || relative.empty() || relative.front() == '/') return std::nullopt;
  if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos)
    return std::nullopt;
  fs::path rel;
  std::string_view rest = relative;
  while (true) {
    const auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    rel /= std::string(segment);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  std::error_code ec;
  // Links are followed, then the real path must still lie inside the directory.
  const fs::path real = fs::canonical(root_ / rel, ec);
  if (ec) return std::nullopt;
  auto [root_end, real_it] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
  if (root_end != root_.end() || real_it == real.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string content_disposition(std::string_view name) {
  std::string ascii;
  std::string encoded;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    const bool plain = std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+' || c == ',' ||
                       c == '=' || c == '(' || c == ')' || c == ' ';
    ascii.push_back(plain ? static_cast<char>(c) : '_');
    if (plain && c != ' ') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 15]);
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

Response Downloads::response(const Request& req) const {
  const std::string_view path = target_path(req.target());
  constexpr std::string_view prefix = "/downloads/";
  auto not_found = [&] { return text_response(req, http::status::not_found, "Ikke funnet.\n"); };
  if (!path.starts_with(prefix)) return not_found();
  const std::string relative = page_table::percent_decode(path.substr(prefix.size()));
  auto file = resolve(relative);
  if (!file) return not_found();

  boost::beast::error_code ec;
  http::file_body::value_type body;
  body.open(file->c_str(), boost::beast::file_mode::scan, ec);
  if (ec) {
    spdlog::error("download {} could not be opened: {}", file->string(), ec.message());
    return not_found();
  }
  const auto size = body.size();
  auto set_headers = [&](auto& res) {
    res.set(http::field::content_type, "application/octet-stream");
    res.set(http::field::content_disposition, content_disposition(fs::path(relative).filename().string()));
    res.set(http::field::cache_control, "public, max-age=300");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
  };
  if (req.method() == http::verb::head) {
    EmptyResponse res{http::status::ok, req.version()};
    set_headers(res);
    res.content_length(size);
    return res;
  }
  FileResponse res{std::piecewise_construct, std::make_tuple(std::move(body)),
                   std::make_tuple(http::status::ok, req.version())};
  set_headers(res);
  res.content_length(size);
  return res;
}

}  // namespace skarvo::server
