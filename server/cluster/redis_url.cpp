#include "redis_url.h"

#include <charconv>

namespace skarvo::server {
namespace {

std::optional<int> number(std::string_view text, int max) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so the end is checked too: "63x" is
  // refused, as are empty text and negative numbers.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<RedisUrl> parse_redis_url(std::string_view url) {
  constexpr std::string_view scheme = "redis://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  url.remove_prefix(scheme.size());
  RedisUrl out;
  // The last '@' ends the credentials, so a password may contain one: "u:p@q@h" gives password
  // "p@q" and host "h".
  if (auto at = url.rfind('@'); at != std::string_view::npos) {
    auto credentials = url.substr(0, at);
    url.remove_prefix(at + 1);
    auto colon = credentials.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    out.user = credentials.substr(0, colon);
    out.password = credentials.substr(colon + 1);
  }
  if (auto slash = url.find('/'); slash != std::string_view::npos) {
    // A slash with nothing after it is refused, because empty text is not a number.
    auto db = number(url.substr(slash + 1), 65535);
    if (!db) return std::nullopt;
    out.db = *db;
    url = url.substr(0, slash);
  }
  // Brackets keep the colons of an IPv6 address from being taken for the start of the port.
  if (!url.empty() && url.front() == '[') {  // [::1]:6379
    auto close = url.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = url.substr(1, close - 1);
    url.remove_prefix(close + 1);
  } else {
    auto colon = url.find(':');
    out.host = url.substr(0, colon);
    url.remove_prefix(colon == std::string_view::npos ? url.size() : colon);
  }
  if (!url.empty()) {
    if (url.front() != ':') return std::nullopt;
    auto port = number(url.substr(1), 65535);
    if (!port || *port == 0) return std::nullopt;
    out.port = *port;
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

}  // namespace skarvo::server
