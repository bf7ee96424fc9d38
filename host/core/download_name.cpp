#include "download_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace skarvo::host {
namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is malformed.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would exceed U+10FFFF, so these
  // leads fall through to 0, as does a stray continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  else
    return 0;
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  const unsigned char second = byte(i + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second > 0x9F) return 0;  // surrogates
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
  return length;
}

bool is_forbidden_ascii(unsigned char c) {
  constexpr std::string_view forbidden = "<>:\"|?*";
  return c < 0x20 || c == 0x7F || forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

char32_t code_point(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]));
  };
  if (length == 1) return byte(0);
  char32_t value = byte(0) & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
  return value;
}

// Characters that change how a name reads without being seen: bidirectional controls can make
// "x-\u202Efdp.exe" read as "x-exe.pdf", zero-width ones hide what tells two names apart.
bool is_invisible_format_character(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0x061C || c == 0x180E;
}

// Control characters and characters forbidden elsewhere become '_'; so does malformed UTF-8.
// Invisible format characters are dropped.
std::string replace_unsafe_characters(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size();) {
    const std::size_t length = utf8_length(part, i);
    if (length == 0) {
      out += '_';
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(part[i]);
    if (is_invisible_format_character(code_point(part, i, length))) {
      i += length;
      continue;
    }
    const bool c1_control = length == 2 && lead == 0xC2 && static_cast<unsigned char>(part[i + 1]) < 0xA0;
    if ((length == 1 && is_forbidden_ascii(lead)) || c1_control) {
      out += '_';
    } else {
      out.append(part.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string trim_dots_and_spaces(std::string name) {
  const auto first = name.find_first_not_of(". ");
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of(". ");
  return name.substr(first, last - first + 1);
}

bool is_reserved_device_name(std::string_view name) {
  // Windows reserves these names with an extension too, so "con.txt" is compared as CON.
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper;
  for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// Cuts at a character boundary so no UTF-8 sequence is split.
std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is the first byte dropped. While it is a continuation byte the cut moves back: with
  // a limit of 200 and a three-byte character at 199 to 201, the result has 199 bytes.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The extension is kept when it is short, so a capped name still opens with the right program.
std::string cap_length(const std::string& name) {
  if (name.size() <= kMaxDownloadNameBytes) return name;
  const auto dot = name.rfind('.');
  // The 16 bytes include the dot. A 250-byte name ending in ".pdf" keeps those 4 bytes and 196 of
  // the stem.
  const bool keep_extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
  if (!keep_extension) return trim_dots_and_spaces(cut_utf8(name, kMaxDownloadNameBytes));
  const std::string extension = name.substr(dot);
  return trim_dots_and_spaces(cut_utf8(name, kMaxDownloadNameBytes - extension.size())) + extension;
}

}  // namespace

std::string clean_download_name(std::string_view partner_name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // start may equal the size after a trailing separator; that pass sees an empty part and ends the
  // loop.
  while (start <= partner_name.size()) {
    const auto end = partner_name.find_first_of("/\\", start);
    const auto part =
        partner_name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Dropping ".." keeps the name inside the folder: "../a/b.txt" becomes "a_b.txt".
    if (!part.empty() && part != "." && part != "..") parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += '_';
    joined += part;
  }

  std::string name = trim_dots_and_spaces(replace_unsafe_characters(joined));
  // Checked after trimming, which could expose a device name, and before capping, so that the
  // added '_' counts towards the limit.
  if (is_reserved_device_name(name)) name.insert(0, 1, '_');
  name = cap_length(name);
  if (name.empty()) name = kDefaultDownloadName;
  return name;
}

// The number goes before the last dot only: "a.tar.gz" with 2 gives "a.tar (2).gz". The suffix
// comes on top of kMaxDownloadNameBytes.
std::string numbered_download_name(std::string_view clean_name, int n) {
  if (n == 0) return std::string(clean_name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  const auto dot = clean_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(clean_name) + suffix;
  return std::string(clean_name.substr(0, dot)) + suffix + std::string(clean_name.substr(dot));
}

}  // namespace skarvo::host
