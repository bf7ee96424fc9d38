/*
 * Pins down two lookups that turn the key strings of a keyboard event into 16-bit key codes, with
 * 0 as the answer for "no key". key_name_to_vk takes the name or character a key produces and
 * ignores letter case, while physical_code_to_vk takes the name of a key's position and is strict
 * about case. Both are tested with tables of string and code, followed by strings that must give
 * 0. The two lookups are separate: Shift is 0x10 by name, but ShiftLeft and ShiftRight are 0xA0
 * and 0xA1 by position.
 */
#include "key_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace skarvo::host {
namespace {

struct Case {
  std::string name;
  std::uint16_t vk;
};

TEST(KeyNameToVk, NamedKeysInAnyLetterCase) {
  const Case cases[] = {
      {"Backspace", 0x08},
      {"Tab", 0x09},
      {"Enter", 0x0D},
      {"ENTER", 0x0D},
      {"Return", 0x0D},
      {"Shift", 0x10},
      {"Control", 0x11},
      {"Alt", 0x12},
      {"Option", 0x12},
      {"CapsLock", 0x14},
      {"Escape", 0x1B},
      {"Space", 0x20},
      {" ", 0x20},
      {"ArrowLeft", 0x25},
      {"ArrowUp", 0x26},
      {"arrowright", 0x27},
      {"ArrowDown", 0x28},
      {"Delete", 0x2E},
      {"Meta", 0x5B},
      {"Command", 0x5B},
      // Keys the operator's page sends beyond the basic table.
      {"F1", 0x70},
      {"F5", 0x74},
      {"f12", 0x7B},
      {"F24", 0x87},
      {"Home", 0x24},
      {"End", 0x23},
      {"PageUp", 0x21},
      {"PageDown", 0x22},
      {"Insert", 0x2D},
      {"ContextMenu", 0x5D},
      {"NumLock", 0x90},
      {"ScrollLock", 0x91},
      {"Pause", 0x13},
      {"PrintScreen", 0x2C},
      {"Clear", 0x0C},
      // Full Unicode lower-casing: KELVIN SIGN folds to "k".
      {"\u212A", 0x4B},
      {"Bac\u212Aspace", 0x08},
  };
  // The quotes in the failure message make a name such as " " visible.
  for (const Case& c : cases) EXPECT_EQ(key_name_to_vk(c.name), c.vk) << '"' << c.name << '"';
}

TEST(KeyNameToVk, SingleCharactersAreDigitsLettersOrSpace) {
  // Goes through all of ASCII, so punctuation and control characters are shown to give 0. Letters
  // of both cases share the capital's code: 'q' (0x71) gives 0x71 - 0x61 + 0x41 = 0x51. At c == 0
  // the string holds one NUL byte and is not empty.
  for (int c = 0; c < 128; ++c) {
    std::uint16_t expected = 0;
    if (c >= '0' && c <= '9') expected = static_cast<std::uint16_t>(c);
    if (c >= 'a' && c <= 'z') expected = static_cast<std::uint16_t>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') expected = static_cast<std::uint16_t>(c);
    if (c == ' ') expected = 0x20;
    EXPECT_EQ(key_name_to_vk(std::string(1, static_cast<char>(c))), expected) << c;
  }
}

TEST(KeyNameToVk, UnknownNamesGiveNoKey) {
  // Mostly near misses: names are not trimmed, F0 and F25 lie just outside F1 to F24, and F05
  // shows that a leading zero is refused. U+0130 must not be folded to a plain "i", which would
  // give 0x49.
  for (const std::string name :
       {"", ".", "!", "\u00e5", "\u00c5", "\u00f8", "\u0130", "Dead", "AltGraph", "Unidentified", " Enter",
        "Enter ", "F0", "F25", "F05", "Fn", "Spacebar", "backspacebackspace"}) {
    EXPECT_EQ(key_name_to_vk(name), 0) << '"' << name << '"';
  }
}

TEST(PhysicalCodeToVk, UsLayoutPositions) {
  const Case cases[] = {
      {"KeyA", 0x41},           {"KeyZ", 0x5A},         {"Digit0", 0x30},
      {"Digit9", 0x39},         {"Numpad0", 0x60},      {"Numpad5", 0x65},
      {"Numpad9", 0x69},        {"Minus", 0xBD},        {"Equal", 0xBB},
      {"BracketLeft", 0xDB},    {"BracketRight", 0xDD}, {"Backslash", 0xDC},
      {"Semicolon", 0xBA},      {"Quote", 0xDE},        {"Backquote", 0xC0},
      {"Comma", 0xBC},          {"Period", 0xBE},       {"Slash", 0xBF},
      {"IntlBackslash", 0xE2},  {"Space", 0x20},        {"Enter", 0x0D},
      {"NumpadEnter", 0x0D},    {"NumpadAdd", 0x6B},    {"NumpadSubtract", 0x6D},
      {"NumpadMultiply", 0x6A}, {"NumpadDivide", 0x6F}, {"NumpadDecimal", 0x6E},
      {"NumpadComma", 0x6C},    {"ShiftLeft", 0xA0},    {"ShiftRight", 0xA1},
      {"ControlLeft", 0xA2},    {"AltRight", 0xA5},     {"MetaLeft", 0x5B},
      {"OSRight", 0x5C},        {"F1", 0x70},           {"F24", 0x87},
      {"Home", 0x24},           {"PrintScreen", 0x2C},  {"ContextMenu", 0x5D},
  };
  for (const Case& c : cases) EXPECT_EQ(physical_code_to_vk(c.name), c.vk) << c.name;
  // A prefix such as Key or Digit needs exactly one valid character after it, and "keya" and
  // "Keya" fail on case alone.
  for (const std::string code : {"", "keya", "Key", "KeyAA", "Keya", "Digit", "Digit10", "Numpad", "F0",
                                 "F25", "period", "Unidentified", "Lang1", "Fn"}) {
    EXPECT_EQ(physical_code_to_vk(code), 0) << '"' << code << '"';
  }
}

}  // namespace
}  // namespace skarvo::host
