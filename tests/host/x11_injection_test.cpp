// Drives the real X11 backend through the inject_input command against an Xvfb of the test's own and reads
// the result back from the X server.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, ...) clash with its templates.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dispatch_command.h"
#include "input_injection.h"
#include "input_injector.h"
#include "xvfb_process.h"

namespace skarvo::host {
namespace {

using Clock = std::chrono::steady_clock;
// Upper limit for the waits below. They end as soon as the awaited state or event is seen, so the
// full time is spent only when something fails to arrive.
constexpr auto kPatience = std::chrono::seconds(10);

// A window over the whole 1920x1080 screen that hears `events`, mapped and holding the focus.
Window map_focused_window(Display* x, long events) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = events | StructureNotifyMask;
  const Window window =
      XCreateWindow(x, DefaultRootWindow(x), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(x, window);
  XEvent e;
  do {
    XWindowEvent(x, window, StructureNotifyMask, &e);
  } while (e.type != MapNotify);
  XSetInputFocus(x, window, RevertToParent, CurrentTime);
  return window;
}

class X11Injection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new Xvfb;
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start (is the xvfb package installed?)";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    x_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(x_, nullptr);
    const int screen = DefaultScreen(x_);
    ASSERT_EQ(DisplayWidth(x_, screen), 1920);
    ASSERT_EQ(DisplayHeight(x_, screen), 1080);

    // Every button and key.
    window_ = map_focused_window(x_, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    XSync(x_, False);
  }

  static void TearDownTestSuite() {
    // The connection is closed while the server still runs; Xlib ends the process when it finds
    // its connection broken. x_ is null here if the setup stopped early.
    if (x_ != nullptr) XCloseDisplay(x_);
    x_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    set_input_backend(nullptr);
    drain();
  }

  static void inject(const std::string& event, InputInjector* injector = nullptr) {
    const auto reply = dispatch_command("inject_input", R"({"event":)" + event + "}", injector);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->ok) << reply->text;
    ASSERT_EQ(reply->text, "null");
  }

  static void drain() {
    // The round trip brings in the events the server has already sent; XPending then counts down
    // to an empty queue.
    XSync(x_, False);
    while (XPending(x_) > 0) {
      XEvent e;
      XNextEvent(x_, &e);
    }
  }

  // The next button or key event delivered to the window.
  static std::optional<XEvent> next_input_event() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      // Xlib's own queue has to be emptied before polling: events already read from the socket no
      // longer make it readable. Other event types, such as MappingNotify, are dropped on the way.
      while (XPending(x_) > 0) {
        XEvent e;
        XNextEvent(x_, &e);
        if (e.type == ButtonPress || e.type == ButtonRelease || e.type == KeyPress || e.type == KeyRelease) {
          return e;
        }
      }
      pollfd p{ConnectionNumber(x_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return std::nullopt;
  }

  static void expect_button_event(int type, unsigned button, const std::string& context) {
    // Takes whichever button or key event comes next, so an unexpected extra event makes this or a
    // later expectation fail instead of being skipped.
    const std::optional<XEvent> e = next_input_event();
    ASSERT_TRUE(e.has_value()) << context << ": no event";
    EXPECT_EQ(e->type, type) << context;
    EXPECT_EQ(e->xbutton.button, button) << context;
  }

  static void expect_key_event(int type, KeySym sym, const std::string& context) {
    const std::optional<XEvent> e = next_input_event();
    ASSERT_TRUE(e.has_value()) << context << ": no event";
    EXPECT_EQ(e->type, type) << context;
    // Compares the symbol in the key's first group and level, which identifies the key itself
    // whatever modifiers were down.
    EXPECT_EQ(XkbKeycodeToKeysym(x_, static_cast<KeyCode>(e->xkey.keycode), 0, 0), sym) << context;
  }

  // Waits until the server reports the pointer state `done` accepts; returns the last state.
  template <typename Done>
  static void wait_for_pointer(Done done, int& x, int& y, unsigned& mask) {
    const auto deadline = Clock::now() + kPatience;
    // The state is queried at least once, so x, y and mask are filled in even on a timeout, and
    // the caller's own expectations then report what was wrong.
    do {
      Window root, child;
      int wx, wy;
      XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &x, &y, &wx, &wy, &mask);
      if (done(x, y, mask)) return;
      // With no descriptors, poll is just a 10 ms sleep.
      poll(nullptr, 0, 10);
    } while (Clock::now() < deadline);
  }

  // Typing helpers: the host's layout, text as the operator types it, text as a client reads it.
  static void set_layout(const char* layout) {
    // Runs through the shell; a missing setxkbmap or an unknown layout shows up as a non-zero
    // status.
    const std::string command = std::string("setxkbmap -display ") + xvfb_->display() + " " + layout;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    XSync(x_, False);
  }

  static void type_text(const std::u32string& text, InputInjector* injector = nullptr) {
    for (char32_t ch : text) {
      const std::string key = utf8(ch);
      const std::string code = ch == U' ' ? R"("Space")" : "null";
      inject(R"({"type":"keydown","key":")" + json_escaped(key) + R"(","code":)" + code + "}", injector);
      inject(R"({"type":"keyup","key":")" + json_escaped(key) + R"(","code":)" + code + "}", injector);
    }
  }

  // Encodes code points up to U+FFFF, which covers the text typed here. For U+20AC the three bytes
  // are 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
  static std::string utf8(char32_t ch) {
    std::string out;
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
      out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
    return out;
  }

  static std::string json_escaped(const std::string& text) {
    // Compares the whole string because type_text passes one character at a time; the quote and
    // the backslash are the printable characters JSON requires to be escaped.
    if (text == "\"") return "\\\"";
    if (text == "\\") return "\\\\";
    return text;
  }

  // What a text field would show: every key press translated the way clients translate it.
  static std::u32string received_text(std::size_t expected_length) {
    std::u32string text;
    const auto deadline = Clock::now() + kPatience;
    // Stops at the expected length or at the deadline. A missing character therefore gives a
    // shorter string for the caller to compare, not an endless wait.
    while (text.size() < expected_length && Clock::now() < deadline) {
      while (XPending(x_) > 0 && text.size() < expected_length) {
        XEvent e;
        XNextEvent(x_, &e);
        // The key mapping may change while text is being typed. Without the refresh, XLookupString
        // would translate later presses with Xlib's outdated copy of it.
        if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        if (e.type != KeyPress) continue;
        KeySym sym = NoSymbol;
        char buffer[16];
        // Applies the modifier state stored in the event, so a shifted or AltGr press gives the
        // character at that level.
        XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
        if (const char32_t ch = character_of(sym)) text.push_back(ch);
      }
      pollfd p{ConnectionNumber(x_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return text;
  }

 public:
  static char32_t character_of(KeySym sym) {
    // Latin-1 keysyms equal their code points. Keysyms of the form 0x01xxxxxx carry the code point
    // in the low 24 bits, so 0x010000EA gives U+00EA; the euro sign also has an older keysym
    // outside both ranges.
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
    if (sym == XK_EuroSign) return U'\u20AC';
    if ((sym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(sym & 0x00FFFFFF);
    return 0;  // modifiers and other keys type nothing
  }

 protected:
  static std::vector<KeySym> keyboard_mapping() {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(x_, &min, &max);
    // Asks the server and not Xlib's cached copy. The reply is a flat array with `per` symbols for
    // each keycode, so two snapshots can be compared directly.
    KeySym* syms = XGetKeyboardMapping(x_, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
    XFree(syms);
    return out;
  }

  static bool any_key_down() {
    // One bit for each of the 256 keycodes; any non-zero byte means that some key is down.
    char keys[32];
    XQueryKeymap(x_, keys);
    for (char k : keys)
      if (k != 0) return true;
    return false;
  }
  static void set_key_repeat(KeyCode keycode, bool on) {
    XKeyboardControl control{};
    control.key = keycode;
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    // With KBKey in the mask the repeat mode applies to this one key; without it the call would
    // change the global setting.
    XChangeKeyboardControl(x_, KBKey | KBAutoRepeatMode, &control);
    XSync(x_, False);
  }

  static bool key_repeats(KeyCode keycode) {
    XKeyboardState state{};
    XGetKeyboardControl(x_, &state);
    // The array holds one bit per keycode: keycode 113 is in byte 14 under the mask 1 << 1.
    return (state.auto_repeats[keycode / 8] & (1 << (keycode % 8))) != 0;
  }

  static inline Xvfb* xvfb_ = nullptr;
  static inline Display* x_ = nullptr;
  static inline Window window_ = 0;
};

TEST_F(X11Injection, MovesThePointerToTheScaledPixel) {
  const struct {
    const char* event;
    int x, y;
  } cases[] = {
      {R"({"type":"mousemove","x":0.5,"y":0.25})", 960, 270},
      {R"({"type":"mousemove","x":0,"y":0})", 0, 0},
      {R"({"type":"mousemove","x":1,"y":1})", 1919, 1079},
      {R"({"y":-0.2,"type":"mousemove","x":1.7})", 1919, 0},
  };
  // Fractions scale to the last pixel, give or take one: 0.5 of 1919 is 959.5, and 0.25 of 1079 is
  // 269.75. Values outside 0 to 1 end up at the edge, so 1.7 gives 1919 and -0.2 gives 0.
  for (const auto& c : cases) {
    inject(c.event);
    int x = -1, y = -1;
    unsigned mask = 0;
    wait_for_pointer(
        [&](int px, int py, unsigned) { return std::abs(px - c.x) <= 1 && std::abs(py - c.y) <= 1; }, x, y,
        mask);
    EXPECT_NEAR(x, c.x, 1) << c.event;
    EXPECT_NEAR(y, c.y, 1) << c.event;
  }
}

TEST_F(X11Injection, PressesAndReleasesButtonsWherePointerIs) {
  inject(R"({"type":"mousemove","x":0.25,"y":0.5})");
  const struct {
    int button;
    unsigned x_button;
    unsigned mask;
  } cases[] = {{0, 1, Button1Mask}, {1, 2, Button2Mask}, {2, 3, Button3Mask}};
  // The pointer has to stay at 0.25 x 1920 = 480 and 0.5 x 1080 = 540, although the button events
  // name 0.9. Both the server's button mask and the delivered events are checked.
  for (const auto& c : cases) {
    const std::string context = "button " + std::to_string(c.button);
    // Elsewhere on purpose: button records do not move the pointer.
    inject(R"({"type":"mousedown","x":0.9,"y":0.9,"button":)" + std::to_string(c.button) + "}");
    int x, y;
    unsigned mask = 0;
    wait_for_pointer([&](int, int, unsigned m) { return (m & c.mask) != 0; }, x, y, mask);
    EXPECT_NE(mask & c.mask, 0u) << context;
    EXPECT_NEAR(x, 480, 1) << context;
    EXPECT_NEAR(y, 540, 1) << context;

    inject(R"({"type":"mouseup","x":0.9,"y":0.9,"button":)" + std::to_string(c.button) + "}");
    wait_for_pointer([&](int, int, unsigned m) { return (m & c.mask) == 0; }, x, y, mask);
    EXPECT_EQ(mask & c.mask, 0u) << context;
    expect_button_event(ButtonPress, c.x_button, context);
    expect_button_event(ButtonRelease, c.x_button, context);
  }
}

TEST_F(X11Injection, BackAndForwardAreButtons8And9) {
  inject(R"({"type":"mousemove","x":0.5,"y":0.5})");
  // X uses buttons 4 to 7 for the wheels, so these two come after them. The pointer state has no
  // mask bits for 8 and 9, which leaves the events as the evidence.
  for (const auto& [button, x_button] : {std::pair{3, 8u}, std::pair{4, 9u}}) {
    const std::string b = std::to_string(button);
    inject(R"({"type":"mousedown","x":0.5,"y":0.5,"button":)" + b + "}");
    inject(R"({"type":"mouseup","x":0.5,"y":0.5,"button":)" + b + "}");
    expect_button_event(ButtonPress, x_button, "button " + b);
    expect_button_event(ButtonRelease, x_button, "button " + b);
  }
}

TEST_F(X11Injection, WheelTurnsOneNotchOfTheRightWheel) {
  inject(R"({"type":"mousemove","x":0.5,"y":0.5})");
  const struct {
    const char* event;
    unsigned x_button;
  } cases[] = {
      {R"({"type":"wheel","deltaX":0,"deltaY":100})", 5},  // scroll down
      {R"({"type":"wheel","deltaX":0,"deltaY":-3})", 4},   // scroll up
      {R"({"type":"wheel","deltaX":40,"deltaY":0})", 7},   // right
      {R"({"type":"wheel","deltaX":-40,"deltaY":0})", 6},  // left
  };
  // The sign of the delta picks the button and its size does not matter: 100 and -3 both give one
  // press and one release. A second notch would be read by the next case and fail there.
  for (const auto& c : cases) {
    inject(c.event);
    expect_button_event(ButtonPress, c.x_button, c.event);
    expect_button_event(ButtonRelease, c.x_button, c.event);
  }
}

TEST_F(X11Injection, KeysReachTheFocusedWindow) {
  const struct {
    const char* key;
    const char* code;  // JSON value
    KeySym sym;
  } cases[] = {
      {"a", "\"KeyA\"", XK_a},
      {"Enter", "null", XK_Return},
      {"F5", "\"F5\"", XK_F5},
      {"Home", "\"Home\"", XK_Home},
      {"ArrowLeft", "\"ArrowLeft\"", XK_Left},
      {".", "\"Period\"", XK_period},
      {"1", "\"Digit1\"", XK_1},
      {" ", "\"Space\"", XK_space},
  };
  for (const auto& c : cases) {
    // `code` is inserted as a raw JSON value, which lets Enter go without a physical code by
    // passing null.
    const std::string fields = std::string(R"(,"key":")") + c.key + R"(","code":)" + c.code + "}";
    inject(R"({"type":"keydown")" + fields);
    inject(R"({"type":"keyup")" + fields);
    expect_key_event(KeyPress, c.sym, c.key);
    expect_key_event(KeyRelease, c.sym, c.key);
  }
}

// A client that handles each key press as it arrives, on its own connection and thread, as an
// application does: it translates a key with the keymap of that moment, not of the moment the
// stroke was sent. It owns a window over the screen and the focus while it lives.
class LiveReader {
 public:
  explicit LiveReader(const std::string& display) {
    x_ = XOpenDisplay(display.c_str());
    if (x_ == nullptr) return;
    map_focused_window(x_, KeyPressMask);
    // Xlib loads a client's keymap at its first lookup and only then asks to hear of changes, so a
    // client that never looked a key up can miss a key lent meanwhile; an application that has
    // handled a key before cannot.
    XkbKeycodeToKeysym(x_, 38, 0, 0);
    XSync(x_, False);
    thread_ = std::thread([this] { read(); });
  }
  ~LiveReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }

  // The text typed so far, once it has `length` characters or the patience ran out.
  std::u32string text(std::size_t length) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kPatience, [&] { return text_.size() >= length; });
    return text_;
  }

 private:
  void read() {
    while (!stop_) {
      while (XPending(x_) > 0) {
        XEvent e;
        XNextEvent(x_, &e);
        if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        if (e.type != KeyPress) continue;
        KeySym sym = NoSymbol;
        char buffer[16];
        XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
        if (const char32_t ch = X11Injection::character_of(sym)) {
          std::lock_guard lock(mutex_);
          text_.push_back(ch);
          arrived_.notify_all();
        }
      }
      pollfd p{ConnectionNumber(x_), POLLIN, 0};
      poll(&p, 1, 20);
    }
  }

  Display* x_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::u32string text_;
};

// The host's layout decides which key yields a character; the operator's character arrives as
// itself whatever that layout is, typed at full speed or one at a time, right after the layout
// changed, and nothing stays held or borrowed afterwards. Events go through the injector's own
// thread, as in the app, while a client reads them.
TEST_F(X11Injection, TypesEveryCharacterOnAnyLayoutAtAnySpeed) {
  const std::u32string text = U"\u00e6\u00f8\u00e5 \u00c6\u00d8\u00c5 +-@\u20ac{}[]\\|~^'\"";
  std::vector<KeySym> layout_mapping;
  {
    InputInjector injector;
    LiveReader reader(xvfb_->display());
    ASSERT_TRUE(reader.ok());
    std::u32string expected;
    // Each layout follows one that lent other keys, so what the previous one borrowed is gone.
    for (const char* layout : {"de", "no", "fr", "us", "no"}) {
      for (const bool one_at_a_time : {false, true}) {
        SCOPED_TRACE(std::string(layout) + (one_at_a_time ? ", one at a time" : ", full speed"));
        set_layout(layout);
        layout_mapping = keyboard_mapping();
        for (char32_t ch : text) {
          type_text(std::u32string(1, ch), &injector);
          if (one_at_a_time) {
            injector.wait_idle();
            expected.push_back(ch);
            ASSERT_EQ(reader.text(expected.size()), expected);
          }
        }
        if (!one_at_a_time) {
          expected += text;
          EXPECT_EQ(reader.text(expected.size()), expected);
        }
        injector.wait_idle();
        EXPECT_FALSE(any_key_down()) << "a key is still held";
      }
    }
  }
  // Borrowed keys are given back once idle; any later input does it.
  poll(nullptr, 0, 2200);
  inject(R"({"type":"mousemove","x":0.5,"y":0.5})");
  XSync(x_, False);
  EXPECT_EQ(keyboard_mapping(), layout_mapping) << "the layout was not restored";
  XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
  set_layout("us");
  drain();
}

TEST_F(X11Injection, ShortcutsUseThePhysicalKeyAndAltGrTypesText) {
  set_layout("de");
  drain();
  // Ctrl+A and Ctrl+C: the keys at those positions, with Control held.
  for (const auto& [key, code, sym] : {std::tuple{"a", "KeyA", XK_a}, std::tuple{"c", "KeyC", XK_c}}) {
    inject(R"({"type":"keydown","key":"Control","code":"ControlLeft"})");
    inject(std::string(R"({"type":"keydown","key":")") + key + R"(","code":")" + code + R"("})");
    inject(std::string(R"({"type":"keyup","key":")") + key + R"(","code":")" + code + R"("})");
    inject(R"({"type":"keyup","key":"Control","code":"ControlLeft"})");
    expect_key_event(KeyPress, XK_Control_L, "Control");
    // Read directly and not through expect_key_event because the modifier state is needed too. An
    // X key event carries the state from just before it, so ControlMask here proves that Control
    // was already down.
    const std::optional<XEvent> press = next_input_event();
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->type, KeyPress);
    EXPECT_EQ(XkbKeycodeToKeysym(x_, static_cast<KeyCode>(press->xkey.keycode), 0, 0), sym) << key;
    EXPECT_TRUE(press->xkey.state & ControlMask) << key;
    drain();
  }
  // AltGr as Windows reports it (Control, then AltGraph) and a dead key before a composed letter.
  const char* events[] = {
      R"({"type":"keydown","key":"Control","code":"ControlLeft"})",
      R"({"type":"keydown","key":"AltGraph","code":"AltRight"})",
      R"({"type":"keydown","key":"@","code":"KeyQ"})",
      R"({"type":"keyup","key":"@","code":"KeyQ"})",
      R"({"type":"keyup","key":"AltGraph","code":"AltRight"})",
      R"({"type":"keyup","key":"Control","code":"ControlLeft"})",
      R"({"type":"keydown","key":"Dead","code":"Backquote"})",
      R"({"type":"keyup","key":"Dead","code":"Backquote"})",
      R"({"type":"keydown","key":"\u00ea","code":"KeyE"})",
      R"({"type":"keyup","key":"\u00ea","code":"KeyE"})",
  };
  for (const char* e : events) inject(e);
  // Modifier presses give no character and the dead key must send nothing, so exactly these two
  // remain.
  EXPECT_EQ(received_text(2), U"@\u00ea");
  EXPECT_FALSE(any_key_down()) << "a key is still held";
  set_layout("us");
}

// A key held on the host repeats exactly as the operator's keyboard repeats it: a release held
// back past the repeat delay types nothing more, each of the operator's repeats types once, and
// the key's own repeat setting is back after the release. Modifiers never repeat.
TEST_F(X11Injection, HeldKeysRepeatOnlyAsTheOperatorsKeyboardDoes) {
  // The server's repeat rate is saved here and put back at the end, because later tests share the
  // server.
  unsigned delay = 0, interval = 0;
  XkbGetAutoRepeatRate(x_, XkbUseCoreKbd, &delay, &interval);
  // A short delay: a key that the server repeated would repeat many times while held below.
  XkbSetAutoRepeatRate(x_, XkbUseCoreKbd, 100, 20);
  const struct {
    const char* key;
    const char* code;
    KeySym sym;
    int operator_presses;
    bool repeats_by_setting;
    int presses_seen;
  } cases[] = {
      {"ArrowLeft", "ArrowLeft", XK_Left, 1, true, 1},
      {"Backspace", "Backspace", XK_BackSpace, 3, true, 3},
      {"Delete", "Delete", XK_Delete, 1, false, 1},
      {"Shift", "ShiftLeft", XK_Shift_L, 3, true, 1},
  };
  // Delete starts with its repeat switched off, which shows that the earlier setting comes back
  // and not simply "on". Shift gets three key-downs but must be pressed once.
  for (const auto& c : cases) {
    const std::string context = std::string(c.key) + " pressed " + std::to_string(c.operator_presses) + "x";
    const KeyCode keycode = XKeysymToKeycode(x_, c.sym);
    set_key_repeat(keycode, c.repeats_by_setting);
    drain();
    const std::string fields = std::string(R"(,"key":")") + c.key + R"(","code":")" + c.code + R"("})";
    for (int i = 0; i < c.operator_presses; ++i) inject(R"({"type":"keydown")" + fields);
    // A key repeated by the server would start after 100 ms and repeat every 20 ms, adding about
    // 25 presses in this time.
    poll(nullptr, 0, 600);
    inject(R"({"type":"keyup")" + fields);
    // A marker key: events arrive in order, so once z is seen, all presses of the tested key have
    // been counted and no timeout is needed to prove that none follow.
    inject(R"({"type":"keydown","key":"z","code":"KeyZ"})");
    inject(R"({"type":"keyup","key":"z","code":"KeyZ"})");

    int presses = 0;
    for (;;) {
      const std::optional<XEvent> e = next_input_event();
      ASSERT_TRUE(e.has_value()) << context << ": the marker key never arrived";
      const KeySym sym = XkbKeycodeToKeysym(x_, static_cast<KeyCode>(e->xkey.keycode), 0, 0);
      if (e->type == KeyPress && sym == XK_z) break;
      if (e->type == KeyPress && sym == c.sym) ++presses;
    }
    EXPECT_EQ(presses, c.presses_seen) << context;
    EXPECT_EQ(key_repeats(keycode), c.repeats_by_setting) << context << ": the key's own repeat setting";
    EXPECT_FALSE(any_key_down()) << context;
    // Puts the repeat back on for the tests that follow, since the Delete case turned it off.
    set_key_repeat(keycode, true);
  }
  XkbSetAutoRepeatRate(x_, XkbUseCoreKbd, delay, interval);
}

// Events that name no input send nothing: the next event the window sees is the one after them.
TEST_F(X11Injection, SendsNothingForUnidentifiedInput) {
  inject(R"({"type":"mousemove","x":0.5,"y":0.5})");
  inject(R"({"type":"keydown","key":"Dead","code":"BracketLeft"})");
  inject(R"({"type":"wheel","deltaX":0,"deltaY":0})");
  inject(R"({"type":"mousedown","x":0.5,"y":0.5,"button":7})");
  inject(R"({"type":"keydown","key":"z"})");
  // The release names "Z" although the press named "z", as happens when Shift changes in between;
  // the same key must still be released.
  inject(R"({"type":"keyup","key":"Z"})");
  expect_key_event(KeyPress, XK_z, "marker");
  expect_key_event(KeyRelease, XK_z, "marker");
}

}  // namespace
}  // namespace skarvo::host
