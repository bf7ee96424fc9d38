#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace skarvo::host {

// What a bridge command answers: on success `text` is a JSON value, otherwise the rejection text.
struct CommandReply {
  bool ok = false;
  std::string text;
};

// Runs one command with the page's JSON argument text.
using CommandHandler = std::function<CommandReply(std::string_view args_json)>;

// The native commands by exact name. The core and the shell register theirs alike; a name taken
// twice throws std::logic_error, so no handler can silently hide another.
class CommandTable {
 public:
  void add(std::string name, CommandHandler handler);

  // nullopt: no command has that name (the bridge then rejects the call, see command_not_found_text).
  std::optional<CommandReply> run(std::string_view name, std::string_view args_json) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace skarvo::host
