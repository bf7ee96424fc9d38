#pragma once

#include <optional>
#include <string_view>

#include "core_commands.h"

namespace skarvo::host {

// Runs one of the core's commands through a table of its own, as the bridge would.
inline std::optional<CommandReply> dispatch_command(std::string_view name, std::string_view args_json,
                                                    InputInjector* injector = nullptr) {
  CommandTable table;
  add_core_commands(table, injector);
  return table.run(name, args_json);
}

}  // namespace skarvo::host
