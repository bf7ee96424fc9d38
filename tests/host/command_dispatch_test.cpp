#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "dispatch_command.h"
#include "recording_backend.h"

namespace skarvo::host {
namespace {

using testing::RecordingBackend;
using ::testing::StartsWith;

// A bare event object, without the surrounding arguments. Tests splice it into their own wrapper,
// so they can misspell the key, repeat it or leave the wrapper unclosed while the event itself
// stays valid.
constexpr const char* kMove = R"({"type":"mousemove","x":0.5,"y":0.25})";

TEST(FixedCommands, AnswerTheSameWhateverTheArguments) {
  const struct {
    const char* name;
    const char* answer;
  } commands[] = {
      {"check_permissions", R"({"screen_recording":true,"accessibility":true})"},
      {"open_permission_settings", "null"},
  };
  RecordingBackend backend;
  for (const auto& c : commands) {
    for (const char* args : {"{}", "null", "", R"({"event":{"type":"click"}})", "not json {"}) {
      const auto reply = dispatch_command(c.name, args);
      ASSERT_TRUE(reply.has_value()) << c.name;
      EXPECT_TRUE(reply->ok) << c.name << " " << args;
      EXPECT_EQ(reply->text, c.answer) << c.name << " " << args;
    }
  }
  EXPECT_TRUE(backend.records().empty());
}

// Names must match exactly. The near misses cover changed case, one letter too few or too many, a
// wrong letter at the right length, another separator, and whitespace at either end.
TEST(UnknownCommands, AreNotFound) {
  for (const char* name :
       {"Inject_input", "INJECT_INPUT", "inject_inpu", "inject_inputs", "inject-input", "inject_imput",
        "Get_displays", "get_display", "get_displayz", "check_permission", "Check_permissions",
        "open_permissions_settings", "open_permission_setting", "", " get_displays", "get_displays\n"}) {
    EXPECT_FALSE(dispatch_command(name, "{}").has_value()) << '"' << name << '"';
  }
  EXPECT_EQ(command_not_found_text("Get_displays"), "Command Get_displays not found");
  // An empty name leaves its two surrounding spaces in place.
  EXPECT_EQ(command_not_found_text(""), "Command  not found");
}

TEST(CommandTable, RefusesANameTakenTwice) {
  CommandTable table;
  table.add("ping", [](std::string_view) { return CommandReply{true, "1"}; });
  EXPECT_THROW(table.add("ping", [](std::string_view) { return CommandReply{true, "2"}; }), std::logic_error);
  EXPECT_EQ(table.run("ping", "")->text, "1") << "the first handler stays";
  add_core_commands(table);
  EXPECT_THROW(add_core_commands(table), std::logic_error) << "a second set of the same commands";
}

TEST(InjectInput, AnswersNullAndSendsOneInput) {
  RecordingBackend backend;
  const auto reply = dispatch_command("inject_input", std::string(R"({"event":)") + kMove + "}");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, "null");
  ASSERT_EQ(backend.records().size(), 1u);
  // On an axis from 0 to 65535, x 0.5 is 32767.5 and y 0.25 is 16383.75; the expected values are
  // these rounded to the nearest whole number.
  EXPECT_EQ(backend.records()[0].dx, 32768);
  EXPECT_EQ(backend.records()[0].dy, 16384);
}

// A refusal is not reported to the caller: the reply stays ok with null. The one record shows that
// the input was attempted, and the extra member `other` is ignored.
TEST(InjectInput, AnswersNullWhenTheSystemRefusesTheInput) {
  RecordingBackend refusing(0);
  const auto reply = dispatch_command("inject_input", std::string(R"({"other":1,"event":)") + kMove + "}");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, "null");
  EXPECT_EQ(refusing.records().size(), 1u);
}

// An unidentified key is a valid event that maps to no input, so it must not turn into an error.
TEST(InjectInput, AnswersNullAndSendsNothingForAKeyItCannotIdentify) {
  RecordingBackend backend;
  const auto reply = dispatch_command("inject_input", R"({"event":{"type":"keydown","key":"Unidentified"}})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_TRUE(backend.records().empty());
}

TEST(InjectInput, RejectsBadArgumentsWithoutInjecting) {
  const std::string missing = "command inject_input missing required key event";
  const std::string invalid = "invalid args `event` for command `inject_input`: ";
  // Argument text without an exact `event` member, including empty text, null and an array, gives
  // the missing-key message. Once the member is found, faults in it give the `event` message with
  // a specific reason.
  const struct {
    std::string args;
    std::string text;
  } cases[] = {
      {"{}", missing},
      {"", missing},
      {"null", missing},
      {"[]", missing},
      {std::string(R"({"Event":)") + kMove + "}", missing},
      {R"({"event":{"type":"click"}})",
       invalid + "unknown type `click`, expected one of mousemove, mousedown, mouseup, wheel, "
                 "keydown, keyup"},
      {R"({"event":{"type":"mousedown","x":0,"y":0,"button":-1}})",
       invalid + "member `button` must be a non-negative integer below 4294967296 without "
                 "fraction or exponent, got -1"},
      {R"({"event":{}})", invalid + "missing member `type`"},
      {R"({"event":null})", invalid + "expected an object"},
      {std::string(R"({"event":)") + kMove + R"(,"event":)" + kMove + "}",
       invalid + "duplicate member `event`"},
  };
  // One backend spans all the cases, so the check after the loop fails if even one of them
  // injects.
  RecordingBackend backend;
  for (const auto& c : cases) {
    const auto reply = dispatch_command("inject_input", c.args);
    ASSERT_TRUE(reply.has_value()) << c.args;
    EXPECT_FALSE(reply->ok) << c.args;
    EXPECT_EQ(reply->text, c.text) << c.args;
  }
  EXPECT_TRUE(backend.records().empty());
}

// Both texts hold a complete, valid event, one lacking the final brace and one followed by extra
// text. Nothing may be injected before the whole text has parsed.
TEST(InjectInput, RejectsArgumentTextThatIsNotJson) {
  RecordingBackend backend;
  for (const std::string& args :
       {std::string(R"({"event":)") + kMove, std::string(R"({"event":)") + kMove + "} trailing"}) {
    const auto reply = dispatch_command("inject_input", args);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    // Only the start is compared, which leaves the parser free to add details after it.
    EXPECT_THAT(reply->text, StartsWith("invalid args for command `inject_input`: malformed JSON"));
  }
  EXPECT_TRUE(backend.records().empty());
}

}  // namespace
}  // namespace skarvo::host
