/*
 * Turns a request target into a key of the page table by normalizing it and then trying a fixed
 * list of candidates.
 */
#include "page_path.h"

namespace skarvo::page_table {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoding is a single pass: "%4a%zz" gives "J%zz", and "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> resolve_page_path(std::string_view request_target,
                                             const std::function<bool(std::string_view)>& exists) {
  // The query is cut before decoding, so an escaped "%3F" stays part of the path.
  std::string_view path = request_target.substr(0, request_target.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";

  const std::string key = "/" + decoded;
  // Order decides: "/docs/?x=1" tries "/docs", "/docs.html", "/docs/index.html" and then
  // "/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace skarvo::page_table
