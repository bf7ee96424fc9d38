#include "command_table.h"

#include <stdexcept>

namespace skarvo::host {

void CommandTable::add(std::string name, CommandHandler handler) {
  const auto [at, added] = handlers_.try_emplace(std::move(name), std::move(handler));
  if (!added) throw std::logic_error("command " + at->first + " is registered twice");
}

std::optional<CommandReply> CommandTable::run(std::string_view name, std::string_view args_json) const {
  const auto at = handlers_.find(name);
  if (at == handlers_.end()) return std::nullopt;
  return at->second(args_json);
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace skarvo::host
