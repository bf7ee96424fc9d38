/*
 * Turns a Range header into the bytes to send. Malformed or unsupported input yields the whole
 * resource, while a well-formed range with nothing to send is unsatisfiable.
 */
#include "byte_range.h"

#include <charconv>
#include <optional>

namespace skarvo::server {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The entire text must be digits that fit 64 bits: "5x", "+5" and an overflowing number all give
// nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  const ByteRange whole{};
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size()) return whole;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const char c = header[i];
    // The unit is compared without regard to case, so "Bytes=" works too.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != unit[i]) return whole;
  }
  const std::string_view range_text = trim(header.substr(unit.size()));
  if (range_text.find(',') != std::string_view::npos) return whole;
  const auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view from = trim(range_text.substr(0, dash));
  const std::string_view to = trim(range_text.substr(dash + 1));

  if (from.empty()) {
    // The last `suffix` bytes.
    const auto suffix = number(to);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    // Of 1000 bytes, "-300" gives 700..999, and "-5000" is cut to 0..999.
    const std::uint64_t take = *suffix < size ? *suffix : size;
    return {ByteRange::Kind::partial, size - take, size - 1};
  }
  const auto first = number(from);
  if (!first) return whole;
  // The test for 0 keeps size - 1 from wrapping; an empty resource is then refused below.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto asked = number(to);
    if (!asked || *asked < *first) return whole;
    // An end past the resource is clamped: "900-5000" of 1000 bytes gives 900..999.
    if (*asked < last) last = *asked;
  }
  if (*first >= size) return {ByteRange::Kind::unsatisfiable};
  return {ByteRange::Kind::partial, *first, last};
}

}  // namespace skarvo::server
