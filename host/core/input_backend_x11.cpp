// X11 backend: the Win32 record's actions through the XTest extension.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <mutex>

#include "input_record.h"
#include "key_codes.h"

namespace skarvo::host {
namespace {

// Xlib connections are not thread-safe; the bridge serves one call at a time, but nothing stops a
// second caller.
std::mutex g_mutex;
Display* g_display = nullptr;

Display* display() {
  if (g_display != nullptr) return g_display;
  Display* d = XOpenDisplay(nullptr);  // $DISPLAY
  if (d == nullptr) return nullptr;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  g_display = d;
  return d;
}

// 0..65535 onto 0..size-1 pixels.
int scale(std::int32_t normalized, int size) {
  return static_cast<int>(std::lround(static_cast<double>(normalized) * (size - 1) / 65535.0));
}

KeySym keysym_for(std::uint16_t code) {
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= vk::kF1 && code <= vk::kF24) return XK_F1 + (code - vk::kF1);
  if (code >= vk::kNumpad0 && code <= vk::kNumpad0 + 9) return XK_KP_0 + (code - vk::kNumpad0);
  switch (code) {
    case vk::kBack: return XK_BackSpace;
    case vk::kTab: return XK_Tab;
    case vk::kClear: return XK_Clear;
    case vk::kReturn: return XK_Return;
    case vk::kShift: case vk::kLShift: return XK_Shift_L;
    case vk::kRShift: return XK_Shift_R;
    case vk::kControl: case vk::kLControl: return XK_Control_L;
    case vk::kRControl: return XK_Control_R;
    case vk::kMenu: case vk::kLMenu: return XK_Alt_L;
    case vk::kRMenu: return XK_Alt_R;
    case vk::kPause: return XK_Pause;
    case vk::kCapital: return XK_Caps_Lock;
    case vk::kEscape: return XK_Escape;
    case vk::kSpace: return XK_space;
    case vk::kPrior: return XK_Prior;
    case vk::kNext: return XK_Next;
    case vk::kEnd: return XK_End;
    case vk::kHome: return XK_Home;
    case vk::kLeft: return XK_Left;
    case vk::kUp: return XK_Up;
    case vk::kRight: return XK_Right;
    case vk::kDown: return XK_Down;
    case vk::kSnapshot: return XK_Print;
    case vk::kInsert: return XK_Insert;
    case vk::kDelete: return XK_Delete;
    case vk::kLWin: return XK_Super_L;
    case vk::kRWin: return XK_Super_R;
    case vk::kApps: return XK_Menu;
    case vk::kMultiply: return XK_KP_Multiply;
    case vk::kAdd: return XK_KP_Add;
    case vk::kSeparator: return XK_KP_Separator;
    case vk::kSubtract: return XK_KP_Subtract;
    case vk::kDecimal: return XK_KP_Decimal;
    case vk::kDivide: return XK_KP_Divide;
    case vk::kNumLock: return XK_Num_Lock;
    case vk::kScroll: return XK_Scroll_Lock;
    case vk::kOem1: return XK_semicolon;
    case vk::kOemPlus: return XK_equal;
    case vk::kOemComma: return XK_comma;
    case vk::kOemMinus: return XK_minus;
    case vk::kOemPeriod: return XK_period;
    case vk::kOem2: return XK_slash;
    case vk::kOem3: return XK_grave;
    case vk::kOem4: return XK_bracketleft;
    case vk::kOem5: return XK_backslash;
    case vk::kOem6: return XK_bracketright;
    case vk::kOem7: return XK_apostrophe;
    case vk::kOem102: return XK_less;
    default: return NoSymbol;
  }
}

int click(Display* d, unsigned button) {
  return XTestFakeButtonEvent(d, button, True, CurrentTime) &&
         XTestFakeButtonEvent(d, button, False, CurrentTime);
}

int send_mouse(Display* d, const InputRecord& r) {
  using namespace win32;
  int ok = 1;
  bool sent = false;
  if (r.flags & kMouseMove) {
    const int screen = DefaultScreen(d);
    const int x = scale(r.dx, DisplayWidth(d, screen));
    const int y = scale(r.dy, DisplayHeight(d, screen));
    ok &= XTestFakeMotionEvent(d, screen, x, y, CurrentTime);
    sent = true;
  }
  const struct {
    std::uint32_t flag;
    unsigned button;
    bool press;
  } buttons[] = {{kLeftDown, 1, true},   {kLeftUp, 1, false},  {kRightDown, 3, true},
                 {kRightUp, 3, false},   {kMiddleDown, 2, true}, {kMiddleUp, 2, false}};
  for (const auto& b : buttons) {
    if (r.flags & b.flag) {
      ok &= XTestFakeButtonEvent(d, b.button, b.press, CurrentTime);
      sent = true;
    }
  }
  if ((r.flags & (kXDown | kXUp)) && (r.mouse_data == kXButton1 || r.mouse_data == kXButton2)) {
    const unsigned button = r.mouse_data == kXButton1 ? 8 : 9;
    ok &= XTestFakeButtonEvent(d, button, (r.flags & kXDown) != 0, CurrentTime);
    sent = true;
  }
  // One notch per record: X turns wheels by clicking buttons 4/5 (vertical) and 6/7 (sideways).
  if ((r.flags & kWheel) && r.mouse_data != 0) {
    ok &= click(d, r.mouse_data > 0 ? 4 : 5);
    sent = true;
  }
  if ((r.flags & kHWheel) && r.mouse_data != 0) {
    ok &= click(d, r.mouse_data > 0 ? 7 : 6);
    sent = true;
  }
  return sent && ok ? 1 : 0;
}

int send_key(Display* d, const InputRecord& r) {
  const KeySym sym = keysym_for(r.vk);
  if (sym == NoSymbol) return 0;
  const KeyCode keycode = XKeysymToKeycode(d, sym);
  if (keycode == 0) return 0;
  return XTestFakeKeyEvent(d, keycode, (r.flags & win32::kKeyUp) == 0, CurrentTime) ? 1 : 0;
}

}  // namespace

int platform_send_input(const InputRecord& record) {
  std::lock_guard lock(g_mutex);
  Display* d = display();
  if (d == nullptr) return 0;
  const int sent = record.type == win32::kInputKeyboard ? send_key(d, record) : send_mouse(d, record);
  XFlush(d);
  return sent;
}

}  // namespace skarvo::host
