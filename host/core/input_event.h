#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace skarvo::host {

enum class InputEventKind { MouseMove, MouseDown, MouseUp, Scroll, KeyDown, KeyUp };

// One remote mouse, wheel or keyboard event as decoded from the page's JSON. Only the members of
// its kind are meaningful.
struct InputEvent {
  InputEventKind kind = InputEventKind::MouseMove;
  double x = 0;
  double y = 0;
  std::uint32_t button = 0;
  double delta_x = 0;
  double delta_y = 0;
  std::string key;
  std::optional<std::string> code;
};

struct InputEventDecoding {
  Result result;
  InputEvent event;  // only when result.ok()
};

// Strict decoder for one InputEvent JSON value: members in any order, extras ignored, duplicated
// members refused, `button` only a plain non-negative integer below 2^32.
InputEventDecoding decode_input_event(std::string_view json);

}  // namespace skarvo::host
