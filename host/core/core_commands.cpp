#include "core_commands.h"

#include "command_json.h"
#include "display_list.h"
#include "input_event.h"
#include "input_injection.h"
#include "input_injector.h"

namespace skarvo::host {
namespace {

CommandReply reject(std::string text) {
  return {false, std::move(text)};
}

CommandReply inject_input(std::string_view args_json, InputInjector* injector) {
  std::string_view event_json;
  bool has_event = false;
  const ArgumentReading reading =
      read_arguments(args_json, {"event"}, [&](const json::Member& m, std::string&) {
        event_json = m.value;
        has_event = true;
      });
  const bool empty_record = args_json.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (!reading.syntax.ok() && !empty_record) {
    return reject("invalid args for command `inject_input`: " + reading.syntax.error);
  }
  if (empty_record || reading.not_object || !has_event) {
    return reject("command inject_input missing required key event");
  }
  constexpr std::string_view prefix = "invalid args `event` for command `inject_input`: ";
  if (!reading.fault.empty()) return reject(std::string(prefix) + reading.fault);

  InputEventDecoding decoded = decode_input_event(event_json);
  if (!decoded.result.ok()) return reject(std::string(prefix) + decoded.result.error);
  // A refused input is not reported.
  if (injector == nullptr) {
    synthesize_input(decoded.event);
  } else if (const std::optional<InputRecord> record = record_for_injection(decoded.event)) {
    injector->submit(*record);
  }
  return {true, "null"};
}

CommandReply get_displays() {
  const DisplayListing listing = list_displays();
  if (!listing.error.empty()) return reject("cannot list the displays: " + listing.error);
  return {true, displays_json(listing.displays)};
}

CommandHandler fixed_answer(std::string text) {
  return [text = std::move(text)](std::string_view) { return CommandReply{true, text}; };
}

}  // namespace

void add_core_commands(CommandTable& table, InputInjector* injector) {
  table.add("inject_input", [injector](std::string_view args) { return inject_input(args, injector); });
  table.add("get_displays", [](std::string_view) { return get_displays(); });
  table.add("check_permissions", fixed_answer(R"({"screen_recording":true,"accessibility":true})"));
  table.add("open_permission_settings", fixed_answer("null"));
}

}  // namespace skarvo::host
