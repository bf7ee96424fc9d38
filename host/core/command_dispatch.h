#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skarvo::host {

class InputInjector;

// What a bridge command answers: on success `text` is a JSON value, otherwise the rejection text.
struct CommandReply {
  bool ok = false;
  std::string text;
};

// Runs one native command by its exact name with the page's JSON argument text.
// nullopt: no command has that name (the shell then rejects the call, see command_not_found_text).
// With an injector, inject_input answers once its event is decoded and queued; without one, once
// the input has been sent.
std::optional<CommandReply> dispatch_command(std::string_view name, std::string_view args_json,
                                             InputInjector* injector = nullptr);

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace skarvo::host
