#pragma once

#include <cstdint>

namespace skarvo::host {

// Win32 constants of the injection record; every backend speaks these values.
namespace win32 {
inline constexpr std::uint32_t kInputMouse = 0, kInputKeyboard = 1;
inline constexpr std::uint32_t kMouseMove = 0x0001, kLeftDown = 0x0002, kLeftUp = 0x0004;
inline constexpr std::uint32_t kRightDown = 0x0008, kRightUp = 0x0010;
inline constexpr std::uint32_t kMiddleDown = 0x0020, kMiddleUp = 0x0040;
inline constexpr std::uint32_t kXDown = 0x0080, kXUp = 0x0100;
inline constexpr std::uint32_t kWheel = 0x0800, kHWheel = 0x1000, kAbsolute = 0x8000;
inline constexpr std::int32_t kXButton1 = 1, kXButton2 = 2, kWheelDelta = 120;
inline constexpr std::uint32_t kKeyUp = 0x0002, kUnicode = 0x0004;
}  // namespace win32

// One synthetic input, field for field the Win32 INPUT record (wScan, time and dwExtraInfo are
// always 0 and left out). `flags` is the mouse or keyboard dwFlags according to `type`.
struct InputRecord {
  std::uint32_t type = win32::kInputMouse;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t mouse_data = 0;
  std::uint32_t flags = 0;
  std::uint16_t vk = 0;
  // With kUnicode: the character to type, as one press and release whatever the layout.
  char32_t text = 0;

  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

// Sends one record to the desktop; returns how many inputs the system accepted (0 or 1).
using InputBackend = int (*)(const InputRecord&);

// This platform's backend (Win32 SendInput or X11 XTest).
int platform_send_input(const InputRecord& record);

}  // namespace skarvo::host
