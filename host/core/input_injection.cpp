#include "input_injection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "key_codes.h"

namespace skarvo::host {
namespace {

std::atomic<InputBackend> g_backend{nullptr};
std::mutex g_held_mutex;
HeldModifiers g_held;
// Keys (by `code`, else `key`) whose last press was typed as a character. That press was released
// at once, so their release sends nothing: a virtual-key release without its press would reach
// the focused window as a stray key-up. Bounded, as a release may never come.
std::vector<std::string> g_typed_keys;
constexpr std::size_t kMaxTypedKeys = 16;

std::optional<InputRecord> button_record(const InputEvent& event, bool down) {
  InputRecord r;
  r.dx = normalize_coordinate(event.x);
  r.dy = normalize_coordinate(event.y);
  switch (event.button) {
    case 0:
      r.flags = down ? win32::kLeftDown : win32::kLeftUp;
      break;
    case 1:
      r.flags = down ? win32::kMiddleDown : win32::kMiddleUp;
      break;
    case 2:
      r.flags = down ? win32::kRightDown : win32::kRightUp;
      break;
    case 3:
    case 4:
      r.flags = down ? win32::kXDown : win32::kXUp;
      r.mouse_data = event.button == 3 ? win32::kXButton1 : win32::kXButton2;
      break;
    default:
      return std::nullopt;
  }
  r.flags |= win32::kAbsolute;
  return r;
}

std::optional<InputRecord> wheel_record(const InputEvent& event) {
  InputRecord r;
  const double dy = event.delta_y;
  const double dx = event.delta_x;
  if (std::isnan(dy)) {
    r.flags = win32::kWheel;  // a zero-notch turn, as before
  } else if (dy == 0) {
    // A purely sideways scroll turns the horizontal wheel; positive deltaX scrolls right.
    if (dx == 0 || std::isnan(dx)) return std::nullopt;
    r.flags = win32::kHWheel;
    r.mouse_data = dx > 0 ? win32::kWheelDelta : -win32::kWheelDelta;
  } else {
    // Positive deltaY (scrolling down) is a wheel turn toward the user.
    r.flags = win32::kWheel;
    r.mouse_data = std::signbit(dy) ? win32::kWheelDelta : -win32::kWheelDelta;
  }
  return r;
}

std::optional<InputRecord> key_record(const InputEvent& event, bool down, const HeldModifiers& held) {
  // A dead key only prepares the next character, which arrives composed; AltGr only selects a
  // character's level, which the backend picks itself. Injecting either would leave the host
  // composing or shifted.
  if (event.key == "Dead" || event.key == "AltGraph") return std::nullopt;
  InputRecord r;
  r.type = win32::kInputKeyboard;
  const bool character = typed_character(event.key).has_value();
  if (down && character && !held.shortcut()) {
    r.flags = win32::kUnicode;
    r.text = *typed_character(event.key);
    return r;
  }
  // A release goes through the key table: whatever the press became, nothing stays down
  // (record_for_injection drops the release of a character it typed).
  // A character under Ctrl, Alt or Meta is a shortcut of the key's position, on any layout.
  std::uint16_t code = 0;
  if (character && held.shortcut() && event.code) code = physical_code_to_vk(*event.code);
  if (code == 0) code = key_name_to_vk(event.key);
  if (code == 0 && event.code) code = physical_code_to_vk(*event.code);
  if (code == 0) return std::nullopt;
  r.vk = code;
  r.flags = down ? 0 : win32::kKeyUp;
  return r;
}

}  // namespace

std::int32_t normalize_coordinate(double v) {
  if (std::isnan(v)) return 0;
  if (v > 1) v = 1;
  if (v < 0) v = 0;
  return static_cast<std::int32_t>(std::round(v * 65535.0));
}

std::optional<InputRecord> input_record_for(const InputEvent& event, const HeldModifiers& held) {
  switch (event.kind) {
    case InputEventKind::MouseMove: {
      InputRecord r;
      r.dx = normalize_coordinate(event.x);
      r.dy = normalize_coordinate(event.y);
      r.flags = win32::kAbsolute | win32::kMouseMove;
      return r;
    }
    case InputEventKind::MouseDown:
      return button_record(event, true);
    case InputEventKind::MouseUp:
      return button_record(event, false);
    case InputEventKind::Scroll:
      return wheel_record(event);
    case InputEventKind::KeyDown:
      return key_record(event, true, held);
    case InputEventKind::KeyUp:
      return key_record(event, false, held);
  }
  return std::nullopt;
}

std::optional<InputRecord> record_for_injection(const InputEvent& event) {
  std::lock_guard lock(g_held_mutex);
  const bool down = event.kind == InputEventKind::KeyDown;
  if (!down && event.kind != InputEventKind::KeyUp) return input_record_for(event, g_held);
  note_modifier(g_held, event.key, down);
  std::optional<InputRecord> record = input_record_for(event, g_held);

  const std::string& key = event.code && !event.code->empty() ? *event.code : event.key;
  const auto typed = std::find(g_typed_keys.begin(), g_typed_keys.end(), key);
  const bool was_typed = typed != g_typed_keys.end();
  if (!down) {
    if (!was_typed) return record;
    g_typed_keys.erase(typed);
    return std::nullopt;
  }
  const bool typed_now = record && (record->flags & win32::kUnicode);
  if (typed_now && !was_typed) {
    if (g_typed_keys.size() == kMaxTypedKeys) g_typed_keys.erase(g_typed_keys.begin());
    g_typed_keys.push_back(key);
  } else if (!typed_now && was_typed) {
    g_typed_keys.erase(typed);  // pressed again as a shortcut: its release must reach the system
  }
  return record;
}

int send_input_record(const InputRecord& record) {
  const InputBackend backend = g_backend.load(std::memory_order_acquire);
  return backend != nullptr ? backend(record) : platform_send_input(record);
}

int synthesize_input(const InputEvent& event) {
  const std::optional<InputRecord> record = record_for_injection(event);
  return record ? send_input_record(*record) : 0;
}

InputBackend set_input_backend(InputBackend backend) {
  return g_backend.exchange(backend, std::memory_order_acq_rel);
}

}  // namespace skarvo::host
