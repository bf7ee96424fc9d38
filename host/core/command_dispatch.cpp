/*
 * Maps a command name to its native action and turns the outcome into a CommandReply. Input events
 * are pulled out of the argument object, decoded, and then either synthesized within the call or
 * queued on the injector; the remaining commands give fixed replies without reading their
 * arguments.
 */
#include "command_dispatch.h"

#include "input_event.h"
#include "input_injection.h"
#include "input_injector.h"
#include "json_text.h"

namespace skarvo::host {
namespace {

constexpr std::string_view kInjectInput = "inject_input";

CommandReply reject(std::string text) {
  return {false, std::move(text)};
}

CommandReply inject_input(std::string_view args_json, InputInjector* injector) {
  std::string_view event_json;
  int event_members = 0;
  bool not_object = false;
  const json::Error error = json::for_each_member(args_json, not_object, [&](const json::Member& m) {
    // Counts each `event` member but keeps the value of the first, so that a repeat can be
    // rejected below instead of one of the two winning silently.
    if (!m.name_too_long && m.name() == "event" && event_members++ == 0) event_json = m.value;
  });
  // Blank argument text is a syntax error to the JSON reader; it is treated as an object without
  // members, so the caller hears about the missing key instead.
  const bool empty_record = args_json.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (error && !empty_record) {
    return reject("invalid args for command `inject_input`: " + error.message);
  }
  if (empty_record || not_object || event_members == 0) {
    return reject("command inject_input missing required key event");
  }
  constexpr std::string_view prefix = "invalid args `event` for command `inject_input`: ";
  if (event_members > 1) return reject(std::string(prefix) + "duplicate member `event`");

  InputEventDecoding decoded = decode_input_event(event_json);
  if (!decoded.event) return reject(std::string(prefix) + decoded.error);
  // A refused input is not reported.
  if (injector == nullptr) {
    synthesize_input(*decoded.event);
  } else if (const std::optional<InputRecord> record = record_for_injection(*decoded.event)) {
    // When record_for_injection yields no record nothing is queued, and the reply is still a
    // success.
    injector->submit(*record);
  }
  return {true, "null"};
}

}  // namespace

std::optional<CommandReply> dispatch_command(std::string_view name, std::string_view args_json,
                                             InputInjector* injector) {
  if (name == kInjectInput) return inject_input(args_json, injector);
  if (name == "get_displays") {
    return CommandReply{true, R"([{"id":1,"width":1920,"height":1080,"is_primary":true}])"};
  }
  if (name == "check_permissions") {
    return CommandReply{true, R"({"screen_recording":true,"accessibility":true})"};
  }
  if (name == "open_permission_settings") return CommandReply{true, "null"};
  return std::nullopt;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace skarvo::host
