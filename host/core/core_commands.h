#pragma once

#include "command_table.h"

namespace skarvo::host {

class InputInjector;

// Registers inject_input and the answers about displays and permissions. With an injector,
// inject_input answers once its event is decoded and queued; without one, once the input has
// been sent.
void add_core_commands(CommandTable& table, InputInjector* injector = nullptr);

}  // namespace skarvo::host
