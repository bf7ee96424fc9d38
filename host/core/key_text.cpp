/*
 * Decides whether a key value is one printable character, by decoding it as strict UTF-8, and
 * records which modifiers are down in a struct the caller keeps. Nothing is stored here, so
 * note_modifier() must see presses and releases in order for the flags to hold.
 */
#include "key_text.h"

namespace skarvo::host {
namespace {

// Decodes exactly one UTF-8 sequence spanning all of `text`.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t cp;
  if (lead < 0x80) {
    length = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Key names fail here: "Dead" starts with a one-byte character but has four bytes.
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Indexed by length; a smaller value is an overlong form, such as C0 80 for 0.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

}  // namespace

std::optional<char32_t> typed_character(std::string_view key) {
  const auto cp = single_code_point(key);
  if (!cp || *cp <= 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp < 0xA0)) return std::nullopt;
  return cp;
}

void note_modifier(HeldModifiers& held, std::string_view key, bool down) {
  if (key == "Control")
    held.control = down;
  else if (key == "Alt")
    held.alt = down;
  else if (key == "Meta" || key == "OS")
    held.meta = down;
  else if (key == "AltGraph")
    held.alt_graph = down;
}

}  // namespace skarvo::host
