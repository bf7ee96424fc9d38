#include "input_injection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "recording_backend.h"
#include "test_events.h"

namespace skarvo::host {

// Stands outside the unnamed namespace below because argument-dependent lookup, by which
// GoogleTest finds printers, would not see it there. The stream is set back to decimal at the end
// so that whatever is printed next does not come out in hex.
void PrintTo(const InputRecord& r, std::ostream* os) {
  *os << std::hex << "{type " << r.type << ", dx " << std::dec << r.dx << ", dy " << r.dy << ", mouseData "
      << r.mouse_data << std::hex << ", flags 0x" << r.flags << ", vk 0x" << r.vk << std::dec << "}";
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fraction is scaled by 65535 and rounded: 0.25 gives 16383.75 and so 16384, while 0.49 of a
// step gives 0 and exactly half a step gives 1. NaN needs a rule of its own, here 0, because it
// compares false with both limits and converting it to an integer is undefined behaviour.
TEST(NormalizeCoordinate, ClampsScalesAndRoundsHalvesAway) {
  const struct {
    double v;
    std::int32_t expected;
  } cases[] = {
      {0, 0},           {1, 65535},    {0.5, 32768},  // 32767.5 rounds up
      {0.25, 16384},    {1.7, 65535},  {-0.2, 0},    {-0.0, 0},
      {kNaN, 0},        {kInf, 65535}, {-kInf, 0},   {1.0 / 65535 * 0.49, 0},
      {0.5 / 65535, 1},  // exactly half a step
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_coordinate(c.v), c.expected) << c.v;
}

using testing::key_event;
using testing::wheel_event;

// Buttons at (0.5, 0.25), which normalise to (32768, 16384).
InputEvent mouse(InputEventKind kind, std::uint32_t button = 0) {
  return testing::mouse_event(kind, 0.5, 0.25, button);
}
// The record expected for an event built by mouse(). Mind the order: `data` comes before `flags`
// in the record but after it in this helper. Only the back and forward buttons use `data`, to say
// which of the two is meant.
InputRecord pointer(std::uint32_t flags, std::int32_t data = 0) {
  return {win32::kInputMouse, 32768, 16384, data, flags, 0};
}
// A wheel record carries no position, so dx and dy are 0. The sign of `data` gives the direction
// of the turn.
InputRecord wheel_turn(std::uint32_t flags, std::int32_t data) {
  return {win32::kInputMouse, 0, 0, data, flags, 0};
}
// A press has no flag of its own: flags of 0 mean down, and only a release sets kKeyUp.
InputRecord keyboard(std::uint16_t vk, bool up) {
  return {win32::kInputKeyboard, 0, 0, 0, up ? win32::kKeyUp : 0u, vk};
}
// Typed text leaves vk at 0 and puts the whole code point in the last field, so a character beyond
// the 16-bit range still makes a single record.
InputRecord text(char32_t ch) {
  return {win32::kInputKeyboard, 0, 0, 0, win32::kUnicode, 0, ch};
}

struct RecordCase {
  const char* name;
  InputEvent event;
  // Empty when the event must produce no input at all.
  std::optional<InputRecord> expected;
  // Defaults to nothing held, so only the rows about shortcuts need to name it.
  HeldModifiers held = {};
};

void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordFields : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordFields, MatchTheWin32Values) {
  EXPECT_EQ(input_record_for(GetParam().event, GetParam().held), GetParam().expected);
}

using K = InputEventKind;
// The flags are written as numbers, so a wrong constant in the code under test shows up here. Each
// is 0x8000 for absolute coordinates plus one action bit: 0x8001 is a move, 0x8002 a left press.
// Presses carry the position without the move bit. Back and forward share 0x8080 for down and
// 0x8100 for up and differ only in the data, 1 or 2. Button numbers follow the browser's order,
// where 1 is the middle button and 2 the right, and from 5 upwards there is no record.
INSTANTIATE_TEST_SUITE_P(
    Mouse, RecordFields,
    ::testing::Values(RecordCase{"move", mouse(K::MouseMove), pointer(0x8001)},
                      RecordCase{"move_clamped", testing::mouse_event(K::MouseMove, 1.7, -0.2),
                                 InputRecord{0, 65535, 0, 0, 0x8001, 0}},
                      RecordCase{"left_down", mouse(K::MouseDown, 0), pointer(0x8002)},
                      RecordCase{"middle_down", mouse(K::MouseDown, 1), pointer(0x8020)},
                      RecordCase{"right_down", mouse(K::MouseDown, 2), pointer(0x8008)},
                      RecordCase{"back_down", mouse(K::MouseDown, 3), pointer(0x8080, 1)},
                      RecordCase{"forward_down", mouse(K::MouseDown, 4), pointer(0x8080, 2)},
                      RecordCase{"left_up", mouse(K::MouseUp, 0), pointer(0x8004)},
                      RecordCase{"middle_up", mouse(K::MouseUp, 1), pointer(0x8040)},
                      RecordCase{"right_up", mouse(K::MouseUp, 2), pointer(0x8010)},
                      RecordCase{"back_up", mouse(K::MouseUp, 3), pointer(0x8100, 1)},
                      RecordCase{"forward_up", mouse(K::MouseUp, 4), pointer(0x8100, 2)},
                      RecordCase{"unknown_button", mouse(K::MouseDown, 5), std::nullopt},
                      RecordCase{"largest_button", mouse(K::MouseUp, 4294967295u), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The size of a delta is ignored: 3.5 and -240 both turn the wheel by one notch of 120. The
// vertical sign is reversed, as a positive deltaY scrolls down and Win32 wants that negative,
// while the sideways sign is kept. Sideways movement counts only when deltaY is zero, of either
// sign. A NaN deltaY is not zero, so it still takes the vertical path and gives a turn of 0,
// whereas a NaN deltaX gives no record.
INSTANTIATE_TEST_SUITE_P(
    Wheel, RecordFields,
    ::testing::Values(RecordCase{"down", wheel_event(0, 3.5), wheel_turn(0x0800, -120)},
                      RecordCase{"up", wheel_event(0, -240), wheel_turn(0x0800, 120)},
                      RecordCase{"vertical_wins_over_sideways", wheel_event(50, 1), wheel_turn(0x0800, -120)},
                      RecordCase{"sideways_right", wheel_event(50, 0), wheel_turn(0x1000, 120)},
                      RecordCase{"sideways_left", wheel_event(-0.5, 0), wheel_turn(0x1000, -120)},
                      RecordCase{"sideways_with_negative_zero", wheel_event(3, -0.0),
                                 wheel_turn(0x1000, 120)},
                      RecordCase{"no_movement", wheel_event(0, 0), std::nullopt},
                      RecordCase{"no_movement_negative_zero", wheel_event(-0.0, -0.0), std::nullopt},
                      RecordCase{"nan_vertical", wheel_event(5, kNaN), wheel_turn(0x0800, 0)},
                      RecordCase{"nan_sideways", wheel_event(kNaN, 0), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A press that yields a character is sent as text, so the viewer's layout decides: "a" on KeyQ
// types a. Named keys and space use a key code. Releases go by position, with Digit1 giving 0x31
// whatever character was reported. Control, Alt or Meta held also switches a press to its
// position, so that a shortcut reaches the program as a key: Semicolon gives 0xBA although the
// character is another. AltGr overrides that, because it may be reported together with Control and
// must still type its character.
INSTANTIATE_TEST_SUITE_P(
    Keyboard, RecordFields,
    ::testing::Values(
        RecordCase{"enter_down", key_event(K::KeyDown, "Enter"), keyboard(0x0D, false)},
        RecordCase{"enter_up", key_event(K::KeyUp, "Enter"), keyboard(0x0D, true)},
        RecordCase{"arrow_has_no_extended_flag", key_event(K::KeyDown, "ArrowLeft"), keyboard(0x25, false)},
        RecordCase{"shifted_letter_pairs", key_event(K::KeyUp, "a", "KeyA"), keyboard(0x41, true)},
        RecordCase{"character_typed_as_itself", key_event(K::KeyDown, "a", "KeyQ"), text(U'a')},
        RecordCase{"space_character", key_event(K::KeyDown, " ", "Space"), keyboard(0x20, false)},
        RecordCase{"function_key", key_event(K::KeyDown, "F5", "F5"), keyboard(0x74, false)},
        RecordCase{"punctuation_typed_as_itself", key_event(K::KeyDown, ".", "Period"), text(U'.')},
        RecordCase{"release_of_a_character_by_position", key_event(K::KeyUp, "!", "Digit1"),
                   keyboard(0x31, true)},
        RecordCase{"non_ascii_letter_typed_as_itself", key_event(K::KeyDown, "\u00e5", "BracketLeft"),
                   text(U'\u00e5')},
        RecordCase{"release_of_non_ascii_letter_by_position", key_event(K::KeyUp, "\u00f8", "Semicolon"),
                   keyboard(0xBA, true)},
        RecordCase{"astral_character", key_event(K::KeyDown, "\U0001F600"), text(U'\U0001F600')},
        RecordCase{"dead_key_sends_nothing", key_event(K::KeyDown, "Dead", "Quote"), std::nullopt},
        RecordCase{"dead_key_release_sends_nothing", key_event(K::KeyUp, "Dead", "Quote"), std::nullopt},
        RecordCase{"alt_graph_sends_nothing", key_event(K::KeyDown, "AltGraph", "AltRight"), std::nullopt},
        RecordCase{"numpad_operator_typed_as_itself", key_event(K::KeyDown, "+", "NumpadAdd"), text(U'+')},
        RecordCase{"character_without_code", key_event(K::KeyDown, "."), text(U'.')},
        RecordCase{"ctrl_shortcut_by_position", key_event(K::KeyDown, "c", "KeyC"), keyboard(0x43, false),
                   HeldModifiers{.control = true}},
        RecordCase{"ctrl_with_layout_character_by_position", key_event(K::KeyDown, "\u00f8", "Semicolon"),
                   keyboard(0xBA, false), HeldModifiers{.control = true}},
        RecordCase{"alt_shortcut_by_position", key_event(K::KeyDown, "f", "KeyF"), keyboard(0x46, false),
                   HeldModifiers{.alt = true}},
        RecordCase{"meta_shortcut_by_position", key_event(K::KeyDown, "l", "KeyL"), keyboard(0x4C, false),
                   HeldModifiers{.meta = true}},
        RecordCase{"altgr_reported_as_ctrl_alt_types_text", key_event(K::KeyDown, "@", "Digit2"), text(U'@'),
                   HeldModifiers{.control = true, .alt_graph = true}},
        RecordCase{"modifier_key_itself", key_event(K::KeyDown, "Control", "ControlLeft"),
                   keyboard(0x11, false), HeldModifiers{.control = true}},
        RecordCase{"unknown_with_unknown_code", key_event(K::KeyDown, "Unidentified", "Lang1"), std::nullopt},
        RecordCase{"empty_key", key_event(K::KeyUp, ""), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SynthesizeInput, HandsTheRecordToTheBackendAndReturnsItsAnswer) {
  {
    // The inner block ends this backend's life before the next one is built, since
    // synthesize_input is not told which backend to use.
    testing::RecordingBackend refusing(0);
    EXPECT_EQ(synthesize_input(mouse(K::MouseMove)), 0);
    // The record arrived although the answer was 0, so this 0 is the backend's refusal and not an
    // event dropped beforehand.
    ASSERT_EQ(refusing.records().size(), 1u);
    EXPECT_EQ(refusing.records()[0], pointer(0x8001));
  }
  testing::RecordingBackend accepting(1);
  EXPECT_EQ(synthesize_input(key_event(K::KeyDown, "z")), 1);
  EXPECT_EQ(synthesize_input(wheel_event(0, 0)), 0);     // nothing to turn
  EXPECT_EQ(synthesize_input(mouse(K::MouseUp, 9)), 0);  // no such button
  // Three events but one record: the two with no counterpart returned 0 without reaching the
  // backend, which would have answered 1.
  ASSERT_EQ(accepting.records().size(), 1u);
  EXPECT_EQ(accepting.records()[0], text(U'z'));
}

// The modifiers come from the events seen so far: Ctrl makes the next letter a shortcut until
// it is released.
TEST(SynthesizeInput, TracksHeldModifiersAcrossEvents) {
  testing::RecordingBackend backend(1);
  synthesize_input(key_event(K::KeyDown, "Control", "ControlLeft"));
  synthesize_input(key_event(K::KeyDown, "c", "KeyC"));
  synthesize_input(key_event(K::KeyUp, "Control", "ControlLeft"));
  synthesize_input(key_event(K::KeyDown, "c", "KeyC"));
  // Four records, because the press and release of Control are sent like any other key as well as
  // being remembered. The two letters are therefore at index 1 and 3.
  ASSERT_EQ(backend.records().size(), 4u);
  EXPECT_EQ(backend.records()[1], keyboard(0x43, false));
  EXPECT_EQ(backend.records()[3], text(U'c'));
}

// A typed character's press already came up, so its release sends nothing; a key pressed as a
// shortcut is released even after the modifier went up first.
TEST(SynthesizeInput, ReleasesOnlyKeysItLeftDown) {
  testing::RecordingBackend backend(1);
  const InputEvent events[] = {
      key_event(K::KeyDown, "a", "KeyA"),
      key_event(K::KeyUp, "a", "KeyA"),
      key_event(K::KeyDown, "Shift", "ShiftLeft"),
      key_event(K::KeyDown, "A", "KeyA"),
      key_event(K::KeyUp, "Shift", "ShiftLeft"),
      key_event(K::KeyUp, "a", "KeyA"),
      key_event(K::KeyDown, "."),
      key_event(K::KeyUp, "."),
      key_event(K::KeyDown, "Control", "ControlLeft"),
      key_event(K::KeyDown, "c", "KeyC"),
      key_event(K::KeyUp, "Control", "ControlLeft"),
      key_event(K::KeyUp, "c", "KeyC"),
  };
  for (const InputEvent& e : events) synthesize_input(e);
  const std::vector<InputRecord> expected = {
      text(U'a'),
      keyboard(0x10, false),
      text(U'A'),
      keyboard(0x10, true),
      text(U'.'),
      keyboard(0x11, false),
      keyboard(0x43, false),
      keyboard(0x11, true),
      keyboard(0x43, true),
  };
  EXPECT_EQ(backend.records(), expected);
}

}  // namespace
}  // namespace skarvo::host
