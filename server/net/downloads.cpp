/*
 * Serves the files of one directory under /downloads/, with a JSON listing at the prefix itself. A
 * request's path is decoded, resolved to a real file inside the directory, and answered in full,
 * in part or with an error, depending on its range headers. The listing uses the same resolution
 * as a download, so both apply the same rules about what may be reached.
 */
#include "downloads.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "byte_range.h"
#include "file_range_body.h"
#include "page_path.h"

namespace skarvo::server {

namespace fs = std::filesystem;

Downloads::Downloads(const std::string& dir) {
  // `root_` stays empty, which makes `resolve` find nothing and the listing come out empty.
  if (dir.empty()) return;
  std::error_code ec;
  root_ = fs::canonical(dir, ec);
  if (ec) throw std::runtime_error("downloads directory " + dir + ": " + ec.message());
  if (!fs::is_directory(root_))
    throw std::runtime_error("downloads directory " + dir + " is not a directory");
}

// Gives the real path of a regular file below the root, or nullopt for anything else, without
// telling the caller why.
std::optional<fs::path> Downloads::resolve(std::string_view relative) const {
  if (root_.empty() || relative.empty() || relative.front() == '/') return std::nullopt;
  // A NUL would cut the path short once it is passed on as a C string.
  if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos)
    return std::nullopt;
  fs::path rel;
  std::string_view rest = relative;
  while (true) {
    const auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // Empty segments cover doubled and trailing slashes: "a//b" and "a/" are both refused.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    rel /= std::string(segment);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  std::error_code ec;
  // Links are followed, then the real path must still lie inside the directory.
  const fs::path real = fs::canonical(root_ / rel, ec);
  if (ec) return std::nullopt;
  // Compares whole path components, not characters: with root /srv/dl, the path /srv/dl-old/x
  // differs at the second name, though it begins with the same text. If `real` is used up as well,
  // it is the root itself.
  auto [root_end, real_it] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
  if (root_end != root_.end() || real_it == real.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string Downloads::listing_json() const {
  nlohmann::json files = nlohmann::json::array();
  std::vector<std::pair<std::string, std::uintmax_t>> found;
  std::error_code ec;
  if (!root_.empty()) {
    // Looks at the top level only; subdirectories drop out because `resolve` accepts regular files
    // alone.
    for (const auto& entry : fs::directory_iterator(root_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) continue;
      const auto file = resolve(name);
      if (!file) continue;
      std::error_code size_ec;
      const auto size = fs::file_size(*file, size_ec);
      // A file whose size cannot be read, for instance because it was just removed, is left out
      // and the rest is still listed.
      if (!size_ec) found.emplace_back(name, size);
    }
    if (ec) spdlog::error("downloads directory {} could not be listed: {}", root_.string(), ec.message());
  }
  // Directory order is unspecified; sorting by name keeps the listing stable.
  std::sort(found.begin(), found.end());
  for (const auto& [name, size] : found) files.push_back({{"name", name}, {"size", size}});
  return nlohmann::json{{"files", files}}.dump();
}

// Gives the name twice: a plain one for clients that know only `filename`, and a percent-encoded
// UTF-8 one. "år 1.txt" becomes "__r 1.txt" and "%C3%A5r%201.txt", as å is two bytes. Quotes,
// backslashes and control characters turn into "_", so a name cannot end the quoted string or the
// header.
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

namespace {

std::string http_date(fs::file_time_type when) {
  // HTTP dates carry whole seconds, so the fraction is dropped; the entity tag keeps the clock's
  // full count.
  const auto sys = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when));
  const std::time_t t = std::chrono::system_clock::to_time_t(sys);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// Changes whenever the file is replaced or rewritten, so a resumed download never mixes versions.
std::string entity_tag(std::uint64_t size, fs::file_time_type when) {
  return "\"" + std::to_string(size) + "-" + std::to_string(when.time_since_epoch().count()) + "\"";
}

}  // namespace

// Unknown paths and files that cannot be opened get the same 404; only the latter are logged.
Response Downloads::response(const Request& req) const {
  const std::string_view path = target_path(req.target());
  constexpr std::string_view prefix = "/downloads/";
  auto not_found = [&] { return text_response(req, http::status::not_found, "Ikke funnet.\n"); };
  if (!path.starts_with(prefix)) return not_found();
  if (path == prefix) {
    // The portal offers only what is here; a stale copy would offer a removed file.
    auto res = text_response(req, http::status::ok, listing_json(), "application/json; charset=utf-8");
    res.set(http::field::cache_control, "no-cache");
    return res;
  }
  // Decoding comes before `resolve`, so its checks see the name that will be opened: an encoded
  // ".." is refused like a plain one.
  const std::string relative = page_table::percent_decode(path.substr(prefix.size()));
  auto file = resolve(relative);
  if (!file) return not_found();

  boost::beast::error_code ec;
  FileRangeBody::value_type body;
  body.file.open(file->c_str(), boost::beast::file_mode::scan, ec);
  // The size is taken from the opened file, and the range, length and tag below all build on this
  // one value.
  const std::uint64_t size = ec ? 0 : body.file.size(ec);
  std::error_code time_ec;
  const auto modified = fs::last_write_time(*file, time_ec);
  if (ec || time_ec) {
    spdlog::error("download {} could not be opened: {}", file->string(),
                  (ec ? ec.message() : time_ec.message()));
    return not_found();
  }
  const std::string etag = entity_tag(size, modified);
  const std::string last_modified = http_date(modified);

  ByteRange range;
  if (auto it = req.find(http::field::range); it != req.end()) {
    // A resume that names an older copy of the file gets the whole new one.
    auto if_range = req.find(http::field::if_range);
    // Without If-Range the range is honoured as it stands; otherwise the header must equal the
    // current tag or date exactly. If it does not, `range` keeps its default kind, `whole`.
    const bool same_file =
        if_range == req.end() || if_range->value() == etag || if_range->value() == last_modified;
    if (same_file) range = parse_byte_range(it->value(), size);
  }

  auto set_headers = [&](auto& res) {
    res.set(http::field::content_type, "application/octet-stream");
    // Only the last path component is offered as the name: "win/setup.exe" is saved as
    // "setup.exe".
    res.set(http::field::content_disposition, content_disposition(fs::path(relative).filename().string()));
    res.set(http::field::cache_control, "public, max-age=300");
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::etag, etag);
    res.set(http::field::last_modified, last_modified);
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
  };
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    auto res = text_response(req, http::status::range_not_satisfiable, "");
    set_headers(res);
    // Replaces the type that `set_headers` has just set, since this body is text; the order of the
    // two matters.
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::content_range, "bytes */" + std::to_string(size));
    return res;
  }
  const bool partial = range.kind == ByteRange::Kind::partial;
  body.offset = partial ? range.first : 0;
  // Both ends are inclusive, hence the + 1: bytes 100 to 199 are 100 bytes.
  body.length = partial ? range.last - range.first + 1 : size;
  const auto status = partial ? http::status::partial_content : http::status::ok;
  auto set_extent = [&](auto& res) {
    set_headers(res);
    if (partial)
      res.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.last) + "/" + std::to_string(size));
    res.content_length(body.length);
  };
  // HEAD gets the status and headers of the matching GET, including the length, but no body.
  if (req.method() == http::verb::head) {
    EmptyResponse res{status, req.version()};
    set_extent(res);
    return res;
  }
  // Saved before `body` is moved into the response. `set_extent` reads `body.length` after that
  // move, so the length is set once more from this copy.
  const std::uint64_t length = body.length;
  FileResponse res{std::piecewise_construct, std::make_tuple(std::move(body)),
                   std::make_tuple(status, req.version())};
  set_extent(res);
  res.content_length(length);
  return res;
}

}  // namespace skarvo::server
