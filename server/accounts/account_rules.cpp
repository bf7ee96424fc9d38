/*
 * Checks and normalises text that users type: trimming, counting characters, and judging e-mail
 * addresses and partner IDs. The functions keep no state and report bad input through their return
 * value, not by throwing.
 */
#include "account_rules.h"

namespace skarvo::server::accounts {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool valid_email(std::string_view email) {
  if (email.size() < 3 || email.size() > 254) return false;
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
    return false;
  auto local = email.substr(0, at);
  auto domain = email.substr(at + 1);
  if (local.size() > 64 || domain.empty()) return false;
  // Unsigned, so bytes from 0x80 up are not mistaken for control characters and non-ASCII
  // addresses pass.
  for (unsigned char c : email)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' ||
        c == ':' || c == '\\' || c == '"' || c == '[' || c == ']')
      return false;
  auto dot = domain.find('.');
  if (dot == std::string_view::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string_view::npos)
    return false;
  return true;
}

std::optional<std::string> partner_id_digits(std::string_view device_id) {
  std::string digits;
  for (char c : device_id) {
    if (c >= '0' && c <= '9')
      digits.push_back(c);
    else if (c != ' ' && c != '-')
      return std::nullopt;
  }
  // Counted after separators are dropped, so "582-194 301" gives "582194301".
  if (digits.size() != 9) return std::nullopt;
  return digits;
}

}  // namespace skarvo::server::accounts
