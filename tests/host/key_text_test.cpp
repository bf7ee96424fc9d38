/*
 * Checks which key strings count as text to type and when held modifiers turn a key press into a
 * shortcut. typed_character is given UTF-8 strings and must return a value only for a single
 * well-formed, printable code point other than the space. The modifier test sends one
 * HeldModifiers through a sequence of note_modifier calls, so its expectations depend on the order
 * of the presses and releases.
 */
#include "key_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace skarvo::host {
namespace {

TEST(TypedCharacter, OnlyOnePrintableCodePoint) {
  const struct {
    const char* key;
    std::optional<char32_t> expected;
  } cases[] = {
      {"a", U'a'},
      {"\u00f8", U'\u00f8'},
      {"\u20ac", U'\u20ac'},
      {"\U0001F600", U'\U0001F600'},
      {"~", U'~'},
      {" ", std::nullopt},  // the key table's Space
      {"", std::nullopt},
      {"Enter", std::nullopt},
      {"ab", std::nullopt},
      {"\x7f", std::nullopt},
      {"\xc2\x85", std::nullopt},          // C1 control
      {"\xc3", std::nullopt},              // cut short
      {"\xc0\xaf", std::nullopt},          // overlong "/"
      {"\xed\xa0\x80", std::nullopt},      // a surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(typed_character(c.key), c.expected) << c.key;
}

TEST(HeldModifiers, ShortcutUnlessAltGraphIsHeld) {
  HeldModifiers held;
  note_modifier(held, "Control", true);
  EXPECT_TRUE(held.shortcut());
  note_modifier(held, "AltGraph", true);  // Windows reports AltGr as Control + AltGraph
  EXPECT_FALSE(held.shortcut());
  note_modifier(held, "AltGraph", false);
  note_modifier(held, "Control", false);
  // An ordinary letter must leave the modifier state alone, so shortcut() stays false with "a"
  // down.
  note_modifier(held, "a", true);
  EXPECT_FALSE(held.shortcut());
  for (const char* key : {"Alt", "Meta", "OS"}) {
    note_modifier(held, key, true);
    EXPECT_TRUE(held.shortcut()) << key;
    note_modifier(held, key, false);
    EXPECT_FALSE(held.shortcut()) << key;
  }
}

}  // namespace
}  // namespace skarvo::host
