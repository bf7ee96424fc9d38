/*
 * Builds input events for tests, filling in the fields that matter for the kind of event and
 * leaving the others at InputEvent's defaults. A key event made without a code carries nullopt,
 * not an empty string.
 */
#pragma once

#include <optional>
#include <string>

#include "input_event.h"

namespace skarvo::host::testing {

inline InputEvent mouse_event(InputEventKind kind, double x, double y, std::uint32_t button = 0) {
  InputEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}

inline InputEvent wheel_event(double delta_x, double delta_y) {
  InputEvent e;
  e.kind = InputEventKind::Scroll;
  e.delta_x = delta_x;
  e.delta_y = delta_y;
  return e;
}

inline InputEvent key_event(InputEventKind kind, std::string key,
                            std::optional<std::string> code = std::nullopt) {
  InputEvent e;
  e.kind = kind;
  e.key = std::move(key);
  e.code = std::move(code);
  return e;
}

}  // namespace skarvo::host::testing
