/*
 * Turns key identifiers into Windows virtual-key codes along two routes. key_name_to_vk()
 * lower-cases its input first and so ignores case, while physical_code_to_vk() compares the
 * spelling exactly. Both compute letters, digits and function keys from the text itself and only
 * then search a constant table for the rest. 0 means no match throughout, which works because no
 * table entry has that code.
 */
#include "key_codes.h"

#include <array>
#include <charconv>

namespace skarvo::host {
namespace {

struct Entry {
  std::string_view name;
  std::uint16_t vk;
};

// Names must be lower-case ASCII of at most kLongestName bytes, since they are compared with the
// folded name. Raise the array size with each entry added; aliases such as "enter" and "return"
// may share a code.
constexpr std::array<Entry, 30> kKeyNames = {{
    {"backspace", vk::kBack},
    {"tab", vk::kTab},
    {"enter", vk::kReturn},
    {"return", vk::kReturn},
    {"shift", vk::kShift},
    {"control", vk::kControl},
    {"alt", vk::kMenu},
    {"option", vk::kMenu},
    {"capslock", vk::kCapital},
    {"escape", vk::kEscape},
    {"space", vk::kSpace},
    {" ", vk::kSpace},
    {"arrowleft", vk::kLeft},
    {"arrowup", vk::kUp},
    {"arrowright", vk::kRight},
    {"arrowdown", vk::kDown},
    {"delete", vk::kDelete},
    {"meta", vk::kLWin},
    {"command", vk::kLWin},
    {"home", vk::kHome},
    {"end", vk::kEnd},
    {"pageup", vk::kPrior},
    {"pagedown", vk::kNext},
    {"insert", vk::kInsert},
    {"contextmenu", vk::kApps},
    {"numlock", vk::kNumLock},
    {"scrolllock", vk::kScroll},
    {"pause", vk::kPause},
    {"printscreen", vk::kSnapshot},
    {"clear", vk::kClear},
}};

// Spelling and case must match the incoming code exactly. Left and right Shift, Control and Alt
// have separate codes here, whereas the key names above give the general one: "ShiftLeft" is 0xA0,
// "shift" 0x10.
constexpr std::array<Entry, 50> kPhysicalCodes = {{
    {"Minus", vk::kOemMinus},
    {"Equal", vk::kOemPlus},
    {"BracketLeft", vk::kOem4},
    {"BracketRight", vk::kOem6},
    {"Backslash", vk::kOem5},
    {"Semicolon", vk::kOem1},
    {"Quote", vk::kOem7},
    {"Backquote", vk::kOem3},
    {"Comma", vk::kOemComma},
    {"Period", vk::kOemPeriod},
    {"Slash", vk::kOem2},
    {"IntlBackslash", vk::kOem102},
    {"Space", vk::kSpace},
    {"Enter", vk::kReturn},
    {"Tab", vk::kTab},
    {"Backspace", vk::kBack},
    {"Escape", vk::kEscape},
    {"CapsLock", vk::kCapital},
    {"ShiftLeft", vk::kLShift},
    {"ShiftRight", vk::kRShift},
    {"ControlLeft", vk::kLControl},
    {"ControlRight", vk::kRControl},
    {"AltLeft", vk::kLMenu},
    {"AltRight", vk::kRMenu},
    {"MetaLeft", vk::kLWin},
    {"MetaRight", vk::kRWin},
    {"OSLeft", vk::kLWin},
    {"OSRight", vk::kRWin},
    {"ContextMenu", vk::kApps},
    {"ArrowLeft", vk::kLeft},
    {"ArrowUp", vk::kUp},
    {"ArrowRight", vk::kRight},
    {"ArrowDown", vk::kDown},
    {"Home", vk::kHome},
    {"End", vk::kEnd},
    {"PageUp", vk::kPrior},
    {"PageDown", vk::kNext},
    {"Insert", vk::kInsert},
    {"Delete", vk::kDelete},
    {"NumLock", vk::kNumLock},
    {"ScrollLock", vk::kScroll},
    {"Pause", vk::kPause},
    {"PrintScreen", vk::kSnapshot},
    {"NumpadMultiply", vk::kMultiply},
    {"NumpadAdd", vk::kAdd},
    {"NumpadSubtract", vk::kSubtract},
    {"NumpadComma", vk::kSeparator},
    {"NumpadDecimal", vk::kDecimal},
    {"NumpadDivide", vk::kDivide},
    {"NumpadEnter", vk::kReturn},
}};

template <std::size_t N>
std::uint16_t find(const std::array<Entry, N>& table, std::string_view name) {
  for (const Entry& e : table) {
    if (e.name == name) return e.vk;
  }
  return 0;
}

// The number of "F1".."F24" after its letter.
std::uint16_t function_key(std::string_view digits) {
  // Refuses a leading zero, so "F05" is no key; two digits are enough for 24.
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
  unsigned n = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars stops at the first non-digit, so comparing `p` with the end refuses "F1x". With n =
  // 12 the result is 0x70 + 12 - 1 = 0x7B.
  if (ec != std::errc() || p != digits.data() + digits.size() || n < 1 || n > 24) return 0;
  return static_cast<std::uint16_t>(vk::kF1 + n - 1);
}

// Every table name is ASCII, and the only code points whose full Unicode lower-case form is pure
// ASCII are ASCII itself and U+212A KELVIN SIGN ("k"); so folding those and treating any other
// non-ASCII text as "no match" gives exactly the result of comparing the fully lower-cased name.
constexpr std::size_t kLongestName = 16;
// Writes at most kLongestName bytes and returns false when more are needed; `out` and `size` are
// meaningful only on true.
bool fold_for_lookup(std::string_view name, char (&out)[kLongestName], std::size_t& size) {
  size = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The Kelvin sign is three bytes: two are skipped here and the loop's ++i takes the third.
      if (name.substr(i, 3) != "\xE2\x84\xAA") return false;
      c = 'k';
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (size == kLongestName) return false;
    out[size++] = c;
  }
  return true;
}

}  // namespace

std::uint16_t key_name_to_vk(std::string_view name) {
  char buffer[kLongestName];
  std::size_t size = 0;
  if (!fold_for_lookup(name, buffer, size) || size == 0) return 0;
  const std::string_view folded(buffer, size);
  // Digits and letters use their upper-case ASCII value as code, so "a" and "A" both give 0x41.
  // Other single characters go on to the table, where " " is listed.
  if (size == 1) {
    const char c = folded[0];
    if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c);
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 'a' + 'A');
  }
  if (folded[0] == 'f') {
    if (const std::uint16_t f = function_key(folded.substr(1))) return f;
  }
  return find(kKeyNames, folded);
}

std::uint16_t physical_code_to_vk(std::string_view code) {
  // The length is tested first, which makes the index valid; the same pattern below leaves
  // "NumpadAdd" to the table, while "Numpad5" gives 0x60 + 5 = 0x65.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return static_cast<std::uint16_t>(code[3]);
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    return static_cast<std::uint16_t>(code[5]);
  }
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
    return static_cast<std::uint16_t>(vk::kNumpad0 + (code[6] - '0'));
  }
  if (code.size() >= 2 && code[0] == 'F') {
    if (const std::uint16_t f = function_key(code.substr(1))) return f;
  }
  return find(kPhysicalCodes, code);
}

}  // namespace skarvo::host
