// Win32 backend: one SendInput call per record.
#include <windows.h>

#include "input_record.h"

namespace skarvo::host {

// Hands an InputRecord to Windows through SendInput. platform_send_input copies the record's
// fields into one INPUT, except for text, which type_character sends as a batch of Unicode key
// events. Both report 1 when the input was inserted and 0 when it was not.
static_assert(sizeof(void*) != 8 || sizeof(INPUT) == 40, "INPUT must be 40 bytes on 64-bit Windows");
// Equal values let the flags below be passed on without translation.
static_assert(MOUSEEVENTF_ABSOLUTE == win32::kAbsolute && MOUSEEVENTF_HWHEEL == win32::kHWheel &&
                  MOUSEEVENTF_XDOWN == win32::kXDown && KEYEVENTF_KEYUP == win32::kKeyUp &&
                  XBUTTON1 == win32::kXButton1 && XBUTTON2 == win32::kXButton2 &&
                  INPUT_KEYBOARD == win32::kInputKeyboard && WHEEL_DELTA == win32::kWheelDelta &&
                  KEYEVENTF_UNICODE == win32::kUnicode,
              "the record's constants are the Win32 ones");

namespace {

// A character as UTF-16 key packets, pressed and released: Windows delivers it as that character
// whatever the keyboard layout.
int type_character(char32_t ch) {
  WCHAR units[2];
  UINT count = 1;
  if (ch >= 0x10000) {
    // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200
    // give DE00.
    units[0] = static_cast<WCHAR>(0xD800 + ((ch - 0x10000) >> 10));
    units[1] = static_cast<WCHAR>(0xDC00 + ((ch - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<WCHAR>(ch);
  }
  INPUT inputs[4]{};
  for (UINT i = 0; i < count; ++i) {
    for (UINT up = 0; up < 2; ++up) {
      // Each unit is pressed and released before the next: slots 0 and 1, then 2 and 3. wVk stays
      // 0, as Unicode events require.
      INPUT& in = inputs[i * 2 + up];
      in.type = INPUT_KEYBOARD;
      in.ki.wScan = units[i];
      in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    }
  }
  return SendInput(count * 2, inputs, sizeof(INPUT)) == count * 2 ? 1 : 0;
}

}  // namespace

int platform_send_input(const InputRecord& record) {
  if (record.type == INPUT_KEYBOARD && (record.flags & win32::kUnicode)) return type_character(record.text);
  INPUT input{};
  input.type = record.type;
  if (record.type == INPUT_KEYBOARD) {
    input.ki.wVk = record.vk;
    input.ki.dwFlags = record.flags;
  } else {
    input.mi.dx = record.dx;
    input.mi.dy = record.dy;
    // Wheel deltas are signed: -120 travels as 0xFFFFFF88.
    input.mi.mouseData = static_cast<DWORD>(record.mouse_data);
    input.mi.dwFlags = record.flags;
  }
  return static_cast<int>(SendInput(1, &input, sizeof(INPUT)));
}

}  // namespace skarvo::host
