#include "input_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "test_events.h"

namespace skarvo::host {
namespace {

using ::testing::HasSubstr;
using testing::key_event;
using testing::mouse_event;
using ::testing::StartsWith;
using testing::wheel_event;

// A row of the accepting table. Members of `expected` that do not belong to its kind are never
// compared, so a row need not care what they hold.
struct Accepted {
  // Becomes the suffix of the test's name, so it must be unique within the table and use only
  // letters, digits and underscores, as GoogleTest demands of parameter names.
  const char* name;
  std::string json;
  InputEvent expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the record itself when a row fails,
// instead of a dump of the struct's bytes.
void PrintTo(const Accepted& c, std::ostream* os) {
  *os << c.json;
}

class DecoderAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(DecoderAccepts, DecodesTheRecord) {
  const Accepted& c = GetParam();
  const InputEventDecoding d = decode_input_event(c.json);
  ASSERT_TRUE(d.result.ok()) << d.result.error;
  const InputEvent& e = d.event;
  const InputEvent& x = c.expected;
  EXPECT_EQ(e.kind, x.kind);
  switch (x.kind) {
    case InputEventKind::MouseDown:
    case InputEventKind::MouseUp:
      EXPECT_EQ(e.button, x.button);
      [[fallthrough]];
    case InputEventKind::MouseMove:
      EXPECT_EQ(e.x, x.x);
      EXPECT_EQ(e.y, x.y);
      break;
    case InputEventKind::Scroll:
      EXPECT_EQ(e.delta_x, x.delta_x);
      EXPECT_EQ(e.delta_y, x.delta_y);
      EXPECT_EQ(std::signbit(e.delta_y), std::signbit(x.delta_y));
      break;
    case InputEventKind::KeyDown:
    case InputEventKind::KeyUp:
      EXPECT_EQ(e.key, x.key);
      EXPECT_EQ(e.code, x.code);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderAccepts,
    ::testing::Values(
        Accepted{"move", R"({"type":"mousemove","x":0.5,"y":0.25})",
                 mouse_event(InputEventKind::MouseMove, 0.5, 0.25)},
        Accepted{"any_order_integer_and_extra", R"({"y":0.25,"type":"mousemove","x":1,"t":17})",
                 mouse_event(InputEventKind::MouseMove, 1.0, 0.25)},
        Accepted{"out_of_range_and_exponent_coordinates", R"({"type":"mousemove","x":-2.5E+1,"y":1e-400})",
                 mouse_event(InputEventKind::MouseMove, -25.0, 0.0)},
        Accepted{"button_zero", R"({"type":"mousedown","x":0,"y":1,"button":0})",
                 mouse_event(InputEventKind::MouseDown, 0, 1, 0)},
        Accepted{"largest_button", R"({"type":"mouseup","x":0,"y":0,"button":4294967295})",
                 mouse_event(InputEventKind::MouseUp, 0, 0, 4294967295u)},
        Accepted{"wheel_uses_both_deltas", R"({"type":"wheel","deltaX":0,"deltaY":-3.5e2})",
                 wheel_event(0, -350)},
        Accepted{"tiny_mantissa_with_most_negative_exponent",
                 R"({"type":"wheel","deltaX":0.0001e-9223372036854775807,"deltaY":1})", wheel_event(0, 1)},
        Accepted{"negative_zero_delta", R"({"type":"wheel","deltaX":1,"deltaY":-0.0})", wheel_event(1, -0.0)},
        Accepted{"key_without_code", R"({"type":"keydown","key":"a"})",
                 key_event(InputEventKind::KeyDown, "a")},
        Accepted{"key_with_null_code", R"({"type":"keydown","key":"a","code":null})",
                 key_event(InputEventKind::KeyDown, "a")},
        Accepted{"key_with_code", R"({"code":"KeyA","type":"keyup","key":"A"})",
                 key_event(InputEventKind::KeyUp, "A", "KeyA")},
        Accepted{"escapes_and_surrogate_pair",
                 R"({"type":"keydown","key":"\u00e5\ud83d\ude00\"\\\/\n","code":"\u0050eriod"})",
                 key_event(InputEventKind::KeyDown, "\u00e5\U0001F600\"\\/\n", "Period")},
        Accepted{"raw_utf8_key", "{\"type\":\"keydown\",\"key\":\"\xC3\xB8\"}",
                 key_event(InputEventKind::KeyDown, "\xC3\xB8")},
        Accepted{"escaped_member_name", R"({"\u0074ype":"keyup","key":" "})",
                 key_event(InputEventKind::KeyUp, " ")},
        Accepted{"whitespace_everywhere", " \n{ \"type\" :\t\"keyup\" , \"key\" : \"Enter\" }\r\n",
                 key_event(InputEventKind::KeyUp, "Enter")},
        Accepted{"nested_extras_ignored",
                 R"({"type":"mousemove","meta":{"a":[1,{"b":null}],"c":[true,false,"x"]},"x":0,"y":0})",
                 mouse_event(InputEventKind::MouseMove, 0, 0)},
        // Members of other kinds are extras: neither their type nor a repetition matters.
        Accepted{"other_kinds_members_ignored", R"({"type":"keydown","key":"a","x":"no","x":1,"button":-1})",
                 key_event(InputEventKind::KeyDown, "a")}),
    [](const auto& info) { return std::string(info.param.name); });

// A row of the refusing table. `error` is the complete message, so any change to the decoder's
// wording must be made here too.
struct Rejected {
  const char* name;
  std::string json;
  std::string error;
};

void PrintTo(const Rejected& c, std::ostream* os) {
  *os << c.json;
}

class DecoderRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(DecoderRejects, Describes) {
  const InputEventDecoding d = decode_input_event(GetParam().json);
  EXPECT_EQ(d.result.error, GetParam().error);
}

// The message quotes the offending value just as it stood in the record, so `literal` is JSON
// source text: a string value is passed with its quotation marks, and 1.0 stays 1.0 instead of
// becoming 1.
std::string button_error(const std::string& literal) {
  return "member `button` must be a non-negative integer below 4294967296 without fraction or "
         "exponent, got " +
         literal;
}
// Splices `button` in unquoted, which lets a caller supply any JSON value: down("null") gives a
// null button and down(R"("1")") gives a string.
std::string down(const std::string& button) {
  return R"({"type":"mousedown","x":0,"y":0,"button":)" + button + "}";
}

// A button is judged by its spelling and not just its value: 1.0, 1e0 and -0 are whole numbers yet
// refused, and 4294967296 is 2^32, one past the largest accepted. A number too large for a double
// is an error, unlike one too small, which the accepting table reads as zero. A null `code` still
// counts as an occurrence, so a second `code` is a duplicate. The long literal is a 1 and 100000
// zeros, of which the error keeps 40 characters, the 1 and 39 zeros, before the dots.
INSTANTIATE_TEST_SUITE_P(
    Table, DecoderRejects,
    ::testing::Values(
        Rejected{"negative_button", down("-1"), button_error("-1")},
        Rejected{"fraction_button", down("1.5"), button_error("1.5")},
        Rejected{"integral_fraction_button", down("1.0"), button_error("1.0")},
        Rejected{"exponent_button", down("1e0"), button_error("1e0")},
        Rejected{"negative_zero_button", down("-0"), button_error("-0")},
        Rejected{"button_too_large", down("4294967296"), button_error("4294967296")},
        Rejected{"button_as_text", down(R"("1")"), button_error(R"("1")")},
        Rejected{"button_null", down("null"), button_error("null")},
        Rejected{"missing_button", R"({"type":"mouseup","x":0,"y":0})", "missing member `button`"},
        Rejected{"code_without_key", R"({"type":"keydown","code":"KeyA"})", "missing member `key`"},
        Rejected{"wheel_without_delta_x", R"({"type":"wheel","deltaY":100})", "missing member `deltaX`"},
        Rejected{"move_without_y", R"({"type":"mousemove","x":0})", "missing member `y`"},
        Rejected{"unknown_type", R"({"type":"click","x":0,"y":0})",
                 "unknown type `click`, expected one of mousemove, mousedown, mouseup, wheel, "
                 "keydown, keyup"},
        Rejected{"type_in_other_case", R"({"type":"MouseMove","x":0,"y":0})",
                 "unknown type `MouseMove`, expected one of mousemove, mousedown, mouseup, wheel, "
                 "keydown, keyup"},
        Rejected{"no_type", R"({"x":0,"y":0})", "missing member `type`"},
        Rejected{"type_not_text", R"({"type":1})", "member `type` must be a string"},
        Rejected{"duplicate_type", R"({"type":"mousemove","x":0,"y":0,"type":"keyup"})",
                 "duplicate member `type`"},
        Rejected{"duplicate_x", R"({"type":"mousemove","x":0,"x":1,"y":0})", "duplicate member `x`"},
        Rejected{"duplicate_code", R"({"type":"keydown","key":"a","code":null,"code":"KeyA"})",
                 "duplicate member `code`"},
        Rejected{"coordinate_as_text", R"({"type":"mousemove","x":"0.5","y":0})",
                 "member `x` must be a number"},
        Rejected{"coordinate_null", R"({"type":"mousemove","x":0,"y":null})", "member `y` must be a number"},
        Rejected{"huge_delta", R"({"type":"wheel","deltaX":0,"deltaY":1e400})",
                 "member `deltaY`: number out of range: 1e400"},
        // The exponent's sum with the digit count once overflowed and read as zero.
        Rejected{"largest_exponent", R"({"type":"wheel","deltaX":0,"deltaY":11e9223372036854775807})",
                 "member `deltaY`: number out of range: 11e9223372036854775807"},
        Rejected{"long_literal_cut_in_the_error",
                 R"({"type":"wheel","deltaX":0,"deltaY":1)" + std::string(100000, '0') + "}",
                 "member `deltaY`: number out of range: 1" + std::string(39, '0') + "..."},
        Rejected{"key_not_text", R"({"type":"keyup","key":5})", "member `key` must be a string"},
        Rejected{"code_not_text", R"({"type":"keyup","key":"a","code":5})",
                 "member `code` must be a string or null"},
        Rejected{"array", R"([{"type":"keyup","key":"a"}])", "expected an object"},
        Rejected{"null", "null", "expected an object"}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that is not JSON at all is refused with the place of the fault.
TEST(DecoderRejectsMalformedJson, NamesTheFault) {
  const struct {
    std::string json;
    std::string what;
  } cases[] = {
      {"", "expected a value at end of text"},
      {R"({"type":"mousemove","x":0,"y":0)", "expected ',' or '}' at end of text"},
      {R"({"type":"mousemove","x":0,"y":0,})", "expected a member name"},
      {R"({"type":"mousemove","x":NaN,"y":0})", "expected a value"},
      {R"({"type":"mousemove","x":01,"y":0})", "leading zero in number"},
      {R"({"type":"mousemove","x":1.,"y":0})", "expected a digit after '.'"},
      {R"({"type":"mousemove","x":+1,"y":0})", "expected a value"},
      {R"({'type':"keyup"})", "expected a member name"},
      {R"({"type":"keyup","key":"\ud800"})", "lone high surrogate escape"},
      {R"({"type":"keyup","key":"\udc00"})", "lone low surrogate escape"},
      {R"({"type":"keyup","key":"\x"})", "unknown escape"},
      {"{\"type\":\"keyup\",\"key\":\"a\tb\"}", "control character in string"},
      {"{\"type\":\"keyup\",\"key\":\"\xFF\"}", "invalid UTF-8"},
      {"{\"type\":\"keyup\",\"key\":\"\xC0\xAF\"}", "invalid UTF-8"},      // overlong "/"
      {"{\"type\":\"keyup\",\"key\":\"\xED\xA0\x80\"}", "invalid UTF-8"},  // encoded surrogate
      {R"({"type":"keyup","key":"a"} {})", "trailing characters after the value"},
      {R"({"type":"keyup","key":"a","x":tru})", "expected a value"},
      {R"({"type":"keyup","key":"a","x":[1 2]})", "expected ',' or ']'"},
      {R"({"type":"keyup","key":"a","x":)" + std::string(100, '[') + std::string(100, ']') + "}",
       "nesting too deep"},
  };
  for (const auto& c : cases) {
    const InputEventDecoding d = decode_input_event(c.json);
    EXPECT_THAT(d.result.error, StartsWith("malformed JSON")) << c.json;
    EXPECT_THAT(d.result.error, HasSubstr(c.what)) << c.json;
  }
}

TEST(DecoderErrors, QuoteAtMostAShortExcerptOfOutsideText) {
  const std::string long_type = std::string(39, 'x') + "\xC3\xA5" + std::string(100, 'y');
  const InputEventDecoding d = decode_input_event(R"({"type":")" + long_type + R"("})");
  EXPECT_EQ(d.result.error, "unknown type `" + std::string(39, 'x') +
                                "...`, expected one of mousemove, mousedown, mouseup, wheel, keydown, keyup");
}

}  // namespace
}  // namespace skarvo::host
