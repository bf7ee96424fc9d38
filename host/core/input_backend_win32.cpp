// Win32 backend: one SendInput call per record.
#include <windows.h>

#include "input_record.h"

namespace skarvo::host {

static_assert(sizeof(void*) != 8 || sizeof(INPUT) == 40, "INPUT must be 40 bytes on 64-bit Windows");
static_assert(MOUSEEVENTF_ABSOLUTE == win32::kAbsolute && MOUSEEVENTF_HWHEEL == win32::kHWheel &&
              MOUSEEVENTF_XDOWN == win32::kXDown && KEYEVENTF_KEYUP == win32::kKeyUp &&
              XBUTTON1 == win32::kXButton1 && XBUTTON2 == win32::kXButton2 &&
              INPUT_KEYBOARD == win32::kInputKeyboard && WHEEL_DELTA == win32::kWheelDelta,
              "the record's constants are the Win32 ones");

int platform_send_input(const InputRecord& record) {
  INPUT input{};
  input.type = record.type;
  if (record.type == INPUT_KEYBOARD) {
    input.ki.wVk = record.vk;
    input.ki.dwFlags = record.flags;
  } else {
    input.mi.dx = record.dx;
    input.mi.dy = record.dy;
    input.mi.mouseData = static_cast<DWORD>(record.mouse_data);
    input.mi.dwFlags = record.flags;
  }
  return static_cast<int>(SendInput(1, &input, sizeof(INPUT)));
}

}  // namespace skarvo::host
