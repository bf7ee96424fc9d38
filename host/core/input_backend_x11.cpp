// X11 backend: the Win32 record's actions through the XTest extension.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "input_record.h"
#include "key_codes.h"

namespace skarvo::host {
namespace {

// Xlib connections are not thread-safe; the bridge serves one call at a time, but nothing stops a
// second caller.
std::mutex g_mutex;
Display* g_display = nullptr;
int g_xkb_event = -1;

Display* display() {
  if (g_display != nullptr) return g_display;
  Display* d = XOpenDisplay(nullptr);  // $DISPLAY
  if (d == nullptr) return nullptr;
  int event_base, error_base, major = XkbMajorVersion, minor = XkbMinorVersion, opcode;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor) ||
      !XkbQueryExtension(d, &opcode, &g_xkb_event, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  // The host's layout may change under us (setxkbmap, a layout switcher); these tell us.
  constexpr unsigned kChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(d, XkbUseCoreKbd, kChanges, kChanges);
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
    case vk::kBack:
      return XK_BackSpace;
    case vk::kTab:
      return XK_Tab;
    case vk::kClear:
      return XK_Clear;
    case vk::kReturn:
      return XK_Return;
    case vk::kShift:
    case vk::kLShift:
      return XK_Shift_L;
    case vk::kRShift:
      return XK_Shift_R;
    case vk::kControl:
    case vk::kLControl:
      return XK_Control_L;
    case vk::kRControl:
      return XK_Control_R;
    case vk::kMenu:
    case vk::kLMenu:
      return XK_Alt_L;
    case vk::kRMenu:
      return XK_Alt_R;
    case vk::kPause:
      return XK_Pause;
    case vk::kCapital:
      return XK_Caps_Lock;
    case vk::kEscape:
      return XK_Escape;
    case vk::kSpace:
      return XK_space;
    case vk::kPrior:
      return XK_Prior;
    case vk::kNext:
      return XK_Next;
    case vk::kEnd:
      return XK_End;
    case vk::kHome:
      return XK_Home;
    case vk::kLeft:
      return XK_Left;
    case vk::kUp:
      return XK_Up;
    case vk::kRight:
      return XK_Right;
    case vk::kDown:
      return XK_Down;
    case vk::kSnapshot:
      return XK_Print;
    case vk::kInsert:
      return XK_Insert;
    case vk::kDelete:
      return XK_Delete;
    case vk::kLWin:
      return XK_Super_L;
    case vk::kRWin:
      return XK_Super_R;
    case vk::kApps:
      return XK_Menu;
    case vk::kMultiply:
      return XK_KP_Multiply;
    case vk::kAdd:
      return XK_KP_Add;
    case vk::kSeparator:
      return XK_KP_Separator;
    case vk::kSubtract:
      return XK_KP_Subtract;
    case vk::kDecimal:
      return XK_KP_Decimal;
    case vk::kDivide:
      return XK_KP_Divide;
    case vk::kNumLock:
      return XK_Num_Lock;
    case vk::kScroll:
      return XK_Scroll_Lock;
    case vk::kOem1:
      return XK_semicolon;
    case vk::kOemPlus:
      return XK_equal;
    case vk::kOemComma:
      return XK_comma;
    case vk::kOemMinus:
      return XK_minus;
    case vk::kOemPeriod:
      return XK_period;
    case vk::kOem2:
      return XK_slash;
    case vk::kOem3:
      return XK_grave;
    case vk::kOem4:
      return XK_bracketleft;
    case vk::kOem5:
      return XK_backslash;
    case vk::kOem6:
      return XK_bracketright;
    case vk::kOem7:
      return XK_apostrophe;
    case vk::kOem102:
      return XK_less;
    default:
      return NoSymbol;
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
  } buttons[] = {{kLeftDown, 1, true}, {kLeftUp, 1, false},    {kRightDown, 3, true},
                 {kRightUp, 3, false}, {kMiddleDown, 2, true}, {kMiddleUp, 2, false}};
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

// The keysym of a character: Latin-1 keysyms equal their code points, the rest use the Unicode
// keysym range.
KeySym keysym_for_character(char32_t ch) {
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<KeySym>(ch);
  if (ch == 0x20AC) return XK_EuroSign;  // layouts carry the euro under its older keysym
  return static_cast<KeySym>(0x01000000u | ch);
}

// The keymap as the server has it now. Xlib's own copy is refreshed only when its events are read,
// which this connection otherwise never does; a stale copy after a layout change sends a key that
// means something else, or nothing, to every client.
XkbDescPtr g_keymap = nullptr;

void forget_keymap() {
  if (g_keymap != nullptr) XkbFreeKeyboard(g_keymap, 0, True);
  g_keymap = nullptr;
}

XkbDescPtr keymap(Display* d) {
  if (g_keymap == nullptr) g_keymap = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  return g_keymap;
}

KeySym sym_at(XkbDescPtr xkb, int kc, int group, int level) {
  if (kc < xkb->min_key_code || kc > xkb->max_key_code) return NoSymbol;
  const int groups = XkbKeyNumGroups(xkb, kc);
  if (groups == 0) return NoSymbol;
  if (group >= groups) group = 0;
  if (level >= XkbKeyGroupWidth(xkb, kc, group)) return NoSymbol;
  return XkbKeySymEntry(xkb, kc, level, group);
}

// The key of a keysym on the first group, at its lowest level.
KeyCode keycode_for(XkbDescPtr xkb, KeySym sym) {
  for (int level = 0; level < XkbMaxShiftLevel; ++level) {
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
      if (sym_at(xkb, kc, 0, level) == sym) return static_cast<KeyCode>(kc);
    }
  }
  return 0;
}

struct KeyLevel {
  KeyCode keycode = 0;
  unsigned modifiers = 0;  // what the key's type needs to reach the level
};

// Where the current group of the current layout has this keysym, and the modifiers that select it.
KeyLevel find_key(XkbDescPtr xkb, KeySym wanted, int group) {
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const int groups = XkbKeyNumGroups(xkb, kc);
    if (groups == 0) continue;
    const int g = group < groups ? group : 0;
    const int levels = XkbKeyGroupWidth(xkb, kc, g);
    for (int level = 0; level < levels; ++level) {
      if (XkbKeySymEntry(xkb, kc, level, g) != wanted) continue;
      if (level == 0) return {static_cast<KeyCode>(kc), 0};
      const XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, g);
      for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& entry = type->map[i];
        // Caps Lock is never pressed for a character; a level reached only through it is skipped.
        if (entry.active && entry.level == level && (entry.mods.mask & LockMask) == 0)
          return {static_cast<KeyCode>(kc), entry.mods.mask};
      }
    }
  }
  return {};
}

// Characters the layout lacks, lent to spare keycodes. A client looks a key up when it handles
// the event, which may be well after the stroke was sent: a lent key keeps its character until it
// has been idle for a while, and only then is it given back empty or lent to another character.
using Clock = std::chrono::steady_clock;
struct LentKey {
  KeyCode keycode;
  KeySym sym;
  Clock::time_point last_used;
};
constexpr std::size_t kMaxLentKeys = 16;
constexpr auto kLendFor = std::chrono::seconds(2);
std::vector<LentKey> g_lent;

bool is_lent(KeyCode kc) {
  return std::any_of(g_lent.begin(), g_lent.end(), [&](const LentKey& k) { return k.keycode == kc; });
}

// A keycode that the layout leaves empty, to lend a missing character.
KeyCode spare_keycode(XkbDescPtr xkb) {
  for (int kc = xkb->max_key_code; kc >= xkb->min_key_code; --kc) {
    if (sym_at(xkb, kc, 0, 0) == NoSymbol && !is_lent(static_cast<KeyCode>(kc)))
      return static_cast<KeyCode>(kc);
  }
  return 0;
}

// Changes one key and waits until the server has it, so every client is told (MappingNotify)
// before the stroke that uses it.
void map_keycode(Display* d, KeyCode kc, KeySym sym) {
  KeySym syms[] = {sym, sym};
  XChangeKeyboardMapping(d, kc, 2, syms, 1);
  XSync(d, False);
  forget_keymap();
}

void give_back_idle_keys(Display* d, Clock::time_point now) {
  std::erase_if(g_lent, [&](const LentKey& k) {
    if (now - k.last_used < kLendFor) return false;
    map_keycode(d, k.keycode, NoSymbol);
    return true;
  });
}

KeyCode lend_keycode(Display* d, XkbDescPtr xkb, KeySym sym) {
  if (g_lent.size() < kMaxLentKeys) {
    const KeyCode kc = spare_keycode(xkb);
    if (kc != 0) {
      map_keycode(d, kc, sym);
      g_lent.push_back({kc, sym, Clock::now()});
      return kc;
    }
  }
  if (g_lent.empty()) return 0;
  auto oldest = std::min_element(g_lent.begin(), g_lent.end(), [](const LentKey& a, const LentKey& b) {
    return a.last_used < b.last_used;
  });
  // Relending a key a client may not have looked up yet would change a character already typed.
  std::this_thread::sleep_until(oldest->last_used + kLendFor);
  map_keycode(d, oldest->keycode, sym);
  *oldest = {oldest->keycode, sym, Clock::now()};
  return oldest->keycode;
}

// Reads what the server said about the keymap since the last look. A new keymap (another layout)
// replaced every key, the lent ones included, so they are no longer ours to give back.
void take_keymap_changes(Display* d) {
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
    } else if (e.type == g_xkb_event) {
      const auto& xkb = reinterpret_cast<const XkbEvent&>(e);
      if (xkb.any.xkb_type == XkbNewKeyboardNotify) g_lent.clear();
      if (xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify) forget_keymap();
    }
  }
}

// The modifier keys that are down now, per modifier bit (Shift, Control, Mod1..Mod5; not the locks).
struct HeldModifierKeys {
  std::vector<KeyCode> by_bit[8];
};

constexpr unsigned kAdjustable = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;

HeldModifierKeys held_modifier_keys(Display* d, XModifierKeymap* map) {
  HeldModifierKeys held;
  char keys[32];
  XQueryKeymap(d, keys);
  for (int bit = 0; bit < 8; ++bit) {
    if ((kAdjustable & (1u << bit)) == 0) continue;
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode kc = map->modifiermap[bit * map->max_keypermod + i];
      if (kc != 0 && (keys[kc / 8] & (1 << (kc % 8)))) held.by_bit[bit].push_back(kc);
    }
  }
  return held;
}

// A key that sets this modifier when pressed. Mode_switch shares Mod5 with the level-three shift
// in many layouts but switches the group instead, so it is never chosen.
KeyCode modifier_key(XkbDescPtr xkb, XModifierKeymap* map, int bit) {
  for (int i = 0; i < map->max_keypermod; ++i) {
    const KeyCode kc = map->modifiermap[bit * map->max_keypermod + i];
    if (kc != 0 && sym_at(xkb, kc, 0, 0) != XK_Mode_switch) return kc;
  }
  return 0;
}

// Presses or releases modifier keys so that exactly `wanted` of the adjustable modifiers is held;
// returns the keys it changed, to be put back afterwards.
std::vector<std::pair<KeyCode, bool>> set_modifiers(Display* d, XkbDescPtr xkb, XModifierKeymap* map,
                                                    unsigned wanted) {
  std::vector<std::pair<KeyCode, bool>> changed;  // keycode, pressed by us
  const HeldModifierKeys held = held_modifier_keys(d, map);
  for (int bit = 0; bit < 8; ++bit) {
    const unsigned mask = 1u << bit;
    if ((kAdjustable & mask) == 0) continue;
    const bool want = (wanted & mask) != 0;
    const bool have = !held.by_bit[bit].empty();
    if (have && !want) {
      for (KeyCode kc : held.by_bit[bit]) {
        XTestFakeKeyEvent(d, kc, False, CurrentTime);
        changed.emplace_back(kc, false);
      }
    } else if (want && !have) {
      const KeyCode kc = modifier_key(xkb, map, bit);
      if (kc == 0) continue;
      XTestFakeKeyEvent(d, kc, True, CurrentTime);
      changed.emplace_back(kc, true);
    }
  }
  return changed;
}

void restore_modifiers(Display* d, const std::vector<std::pair<KeyCode, bool>>& changed) {
  for (auto it = changed.rbegin(); it != changed.rend(); ++it)
    XTestFakeKeyEvent(d, it->first, it->second ? False : True, CurrentTime);
}

// Types one character as the host's layout would: its key with exactly the modifiers of its level,
// then the operator's modifiers as they were. A character the layout lacks goes through a lent
// keycode. Nothing stays pressed.
int type_character(Display* d, char32_t ch) {
  const KeySym sym = keysym_for_character(ch);
  XkbDescPtr xkb = keymap(d);
  if (xkb == nullptr) return 0;
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  KeyLevel key = find_key(xkb, sym, state.group);
  auto lent = std::find_if(g_lent.begin(), g_lent.end(), [&](const LentKey& k) { return k.sym == sym; });
  // Someone else may have mapped the key since; then it is theirs.
  if (lent != g_lent.end() && sym_at(xkb, lent->keycode, 0, 0) != sym) {
    g_lent.erase(lent);
    lent = g_lent.end();
  }
  if (lent != g_lent.end() && (key.keycode == 0 || key.keycode == lent->keycode)) {
    lent->last_used = Clock::now();
    key = {lent->keycode, 0};
  } else if (key.keycode == 0) {
    key = {lend_keycode(d, xkb, sym), 0};
    xkb = keymap(d);
    if (xkb == nullptr) return 0;
  }
  if (key.keycode == 0) return 0;

  XModifierKeymap* map = XGetModifierMapping(d);
  const auto changed = set_modifiers(d, xkb, map, key.modifiers);
  const int ok = XTestFakeKeyEvent(d, key.keycode, True, CurrentTime) &&
                 XTestFakeKeyEvent(d, key.keycode, False, CurrentTime);
  restore_modifiers(d, changed);
  XFreeModifiermap(map);
  return ok ? 1 : 0;
}

// X repeats a key held past its repeat delay, and ignores a second press of a key that is down.
// Over a slow link the first types a key again when its release is held back; the second loses
// the operator's own repeats. So a key held through injection does not auto-repeat, and each of
// the operator's repeats reaches clients as X's own would: a release and a press. Modifiers
// never repeat. On release the key's own repeat setting comes back; core keyboard control
// reaches every keyboard device, whichever one the server last switched to.
std::map<KeyCode, bool> g_repeat_before_hold;  // keycode -> whether it auto-repeated

void set_key_repeat(Display* d, KeyCode keycode, bool on) {
  XKeyboardControl control{};
  control.key = keycode;
  control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
  XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &control);
}

int press_held_key(Display* d, KeyCode keycode) {
  if (g_repeat_before_hold.contains(keycode)) {
    return XTestFakeKeyEvent(d, keycode, False, CurrentTime) &&
                   XTestFakeKeyEvent(d, keycode, True, CurrentTime)
               ? 1
               : 0;
  }
  XKeyboardState state{};
  XGetKeyboardControl(d, &state);
  g_repeat_before_hold[keycode] = (state.auto_repeats[keycode / 8] & (1 << (keycode % 8))) != 0;
  set_key_repeat(d, keycode, false);
  return XTestFakeKeyEvent(d, keycode, True, CurrentTime) ? 1 : 0;
}

int release_held_key(Display* d, KeyCode keycode) {
  const int sent = XTestFakeKeyEvent(d, keycode, False, CurrentTime) ? 1 : 0;
  const auto held = g_repeat_before_hold.find(keycode);
  if (held != g_repeat_before_hold.end()) {
    if (held->second) set_key_repeat(d, keycode, true);
    g_repeat_before_hold.erase(held);
  }
  return sent;
}

int send_key(Display* d, const InputRecord& r) {
  if (r.flags & win32::kUnicode) return type_character(d, r.text);
  const KeySym sym = keysym_for(r.vk);
  if (sym == NoSymbol) return 0;
  XkbDescPtr xkb = keymap(d);
  if (xkb == nullptr) return 0;
  const KeyCode keycode = keycode_for(xkb, sym);
  if (keycode == 0) return 0;
  const bool press = (r.flags & win32::kKeyUp) == 0;
  if (IsModifierKey(sym)) return XTestFakeKeyEvent(d, keycode, press, CurrentTime) ? 1 : 0;
  return press ? press_held_key(d, keycode) : release_held_key(d, keycode);
}

}  // namespace

int platform_send_input(const InputRecord& record) {
  std::lock_guard lock(g_mutex);
  Display* d = display();
  if (d == nullptr) return 0;
  const bool key = record.type == win32::kInputKeyboard;
  // Also before giving keys back: a key of a new layout must not be emptied as if it were lent.
  if (key || !g_lent.empty()) take_keymap_changes(d);
  if (!g_lent.empty()) give_back_idle_keys(d, Clock::now());
  const int sent = key ? send_key(d, record) : send_mouse(d, record);
  XFlush(d);
  return sent;
}

}  // namespace skarvo::host
