#include "password_rules.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "common_passwords_source.h"

namespace skarvo::server {

namespace {

std::size_t utf8_chars(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The page's module holds the list between its backticks, one password a line.
std::unordered_set<std::string> load_common_passwords() {
  const std::string_view source = kCommonPasswordsSource;
  const auto first = source.find('`');
  const auto last = source.rfind('`');
  std::unordered_set<std::string> list;
  if (first == std::string_view::npos || last <= first) return list;
  std::string_view rest = source.substr(first + 1, last - first - 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    if (!line.empty()) list.emplace(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return list;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::string> password_problem(std::string_view password) {
  static const std::unordered_set<std::string> common = load_common_passwords();
  if (utf8_chars(password) < kMinPasswordChars) return "Passordet må være minst 8 tegn";
  if (common.count(lower_ascii(password)))
    return "Passordet er blant de vanligste passordene og lett å gjette. Velg et annet.";
  return std::nullopt;
}

}  // namespace skarvo::server
