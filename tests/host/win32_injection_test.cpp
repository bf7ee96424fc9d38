// Drives the real Win32 backend through dispatch_command against a window of the test's own and
// reads back what the system made of each input: the cursor, the low-level hooks (the desktop's
// view) and the window's messages (what an application sees). Under Wine it needs an X display;
// scripts/windows-core-tests.sh provides one.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dispatch_command.h"
#include "input_injection.h"

namespace skarvo::host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);
constexpr int kWidth = 1920, kHeight = 1080;
// Where the text field sits: away from where the pointer tests click.
constexpr RECT kEditArea{1200, 900, 1800, 940};

enum class Source { MouseHook, KeyboardHook, Window };

// One input as one observer saw it.
struct Heard {
  Source source;
  UINT message = 0;  // WM_*
  int x = 0, y = 0;  // screen (hook) or client (window) position of a mouse message
  int wheel = 0;
  int xbutton = 0;  // XBUTTON1 or XBUTTON2
  DWORD vk = 0, scan = 0;
  bool up = false;  // a key release
};

std::mutex g_mutex;
std::vector<Heard> g_heard;

void hear(const Heard& h) {
  std::lock_guard lock(g_mutex);
  g_heard.push_back(h);
}

std::vector<Heard> heard() {
  std::lock_guard lock(g_mutex);
  return g_heard;
}

void forget_heard() {
  std::lock_guard lock(g_mutex);
  g_heard.clear();
}

bool is_wheel(UINT m) {
  return m == WM_MOUSEWHEEL || m == WM_MOUSEHWHEEL;
}

bool is_x_button(UINT m) {
  return m == WM_XBUTTONDOWN || m == WM_XBUTTONUP;
}

LRESULT CALLBACK mouse_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam != WM_MOUSEMOVE) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    Heard h{Source::MouseHook, static_cast<UINT>(wparam), info->pt.x, info->pt.y};
    if (is_wheel(h.message)) h.wheel = static_cast<SHORT>(HIWORD(info->mouseData));
    if (is_x_button(h.message)) h.xbutton = HIWORD(info->mouseData);
    hear(h);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    Heard h{Source::KeyboardHook, static_cast<UINT>(wparam)};
    h.vk = info->vkCode;
    h.scan = info->scanCode;
    // By the message: Wine leaves LLKHF_UP off the release of a typed character.
    h.up = wparam == WM_KEYUP || wparam == WM_SYSKEYUP;
    hear(h);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Sent to the test window: wparam 1 installs the low-level hooks on its thread, 0 removes them.
constexpr UINT kSetHooks = WM_APP + 1;
HHOOK g_mouse_hook = nullptr, g_keyboard_hook = nullptr;

bool set_hooks(bool on) {
  if (on && g_mouse_hook == nullptr) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    g_mouse_hook = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, instance, 0);
    g_keyboard_hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, instance, 0);
  } else if (!on) {
    if (g_mouse_hook != nullptr) UnhookWindowsHookEx(g_mouse_hook);
    if (g_keyboard_hook != nullptr) UnhookWindowsHookEx(g_keyboard_hook);
    g_mouse_hook = g_keyboard_hook = nullptr;
  }
  return !on || (g_mouse_hook != nullptr && g_keyboard_hook != nullptr);
}

void hear_window_message(UINT message, WPARAM wparam, LPARAM lparam) {
  const bool button = (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONUP) || is_x_button(message);
  if (!button && !is_wheel(message)) return;
  Heard h{Source::Window, message, static_cast<SHORT>(LOWORD(lparam)), static_cast<SHORT>(HIWORD(lparam))};
  if (is_wheel(message)) h.wheel = GET_WHEEL_DELTA_WPARAM(wparam);
  if (is_x_button(message)) h.xbutton = GET_XBUTTON_WPARAM(wparam);
  hear(h);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kSetHooks) return set_hooks(wparam != 0);
  hear_window_message(message, wparam, lparam);
  if (is_wheel(message)) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

// Wheel turns go to the focused text field; heard there, they go no further.
WNDPROC g_edit_proc = nullptr;
LRESULT CALLBACK edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (is_wheel(message)) {
    hear_window_message(message, wparam, lparam);
    return 0;
  }
  return CallWindowProcW(g_edit_proc, window, message, wparam, lparam);
}

// A window over the whole primary screen with a text field that has the focus, on a thread of
// its own that also runs the low-level hooks, as a desktop application would.
class TestWindow {
 public:
  TestWindow() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~TestWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND window() const { return window_; }
  HWND edit() const { return edit_; }
  const std::string& error() const { return error_; }

 private:
  void run() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = L"SkarvoInjectionTest";
    RegisterClassW(&window_class);
    window_ =
        CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"Skarvo injection test",
                        WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr, instance, nullptr);
    if (window_ != nullptr) {
      edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                              kEditArea.left, kEditArea.top, kEditArea.right - kEditArea.left,
                              kEditArea.bottom - kEditArea.top, window_, nullptr, instance, nullptr);
    }
    if (edit_ != nullptr) {
      g_edit_proc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc)));
      SetForegroundWindow(window_);
      SetFocus(edit_);
    } else {
      error_ = "no window (error " + std::to_string(GetLastError()) +
               "); under Wine, DISPLAY must name an X server";
    }
    {
      std::lock_guard lock(mutex_);
      thread_id_ = GetCurrentThreadId();
      started_ = true;
    }
    ready_.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The windows go with their thread; DestroyWindow first would cost two seconds under Wine.
    set_hooks(false);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
  std::string error_;
};

// The low-level hooks for one test. Wine moves the X pointer for an injected move only while no
// low-level mouse hook is installed, and GetCursorPos reads the X pointer back after 100 ms; so
// the pointer is moved and checked unhooked.
class Hooks {
 public:
  explicit Hooks(HWND window) : window_(window) { installed_ = SendMessageW(window_, kSetHooks, 1, 0) != 0; }
  ~Hooks() { SendMessageW(window_, kSetHooks, 0, 0); }
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;
  bool installed() const { return installed_; }

 private:
  HWND window_;
  bool installed_ = false;
};

bool eventually(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    Sleep(5);
  }
  return true;
}

// What the hook and the window heard of `message`, once both have.
struct Both {
  Heard hook, window;
};
Both wait_for(UINT message) {
  Both both{};
  bool by_hook = false, by_window = false;
  eventually([&] {
    for (const Heard& h : heard()) {
      if (h.message != message) continue;
      if (h.source == Source::MouseHook && !by_hook) both.hook = h, by_hook = true;
      if (h.source == Source::Window && !by_window) both.window = h, by_window = true;
    }
    return by_hook && by_window;
  });
  EXPECT_TRUE(by_hook) << "the hook never heard message 0x" << std::hex << message;
  EXPECT_TRUE(by_window) << "the window never heard message 0x" << std::hex << message;
  return both;
}

bool key_down(int vk) {
  return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

POINT cursor() {
  POINT p{-1, -1};
  GetCursorPos(&p);
  return p;
}

bool cursor_near(POINT expected) {
  const POINT p = cursor();
  return std::abs(p.x - expected.x) <= 1 && std::abs(p.y - expected.y) <= 1;
}

class Win32Injection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = new TestWindow;
    ASSERT_EQ(window_->error(), "");
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), kWidth);
    ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), kHeight);
    ASSERT_TRUE(eventually([] { return GetForegroundWindow() == window_->window(); }))
        << "the test window never came to the foreground";
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }

  void SetUp() override {
    set_input_backend(nullptr);
    forget_heard();
  }

  static void inject(const std::string& event) {
    const auto reply = dispatch_command("inject_input", R"({"event":)" + event + "}");
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->ok) << reply->text;
  }

  static inline TestWindow* window_ = nullptr;
};

TEST_F(Win32Injection, MovesTheCursorToTheScaledPixel) {
  const struct {
    const char* event;
    POINT expected;
  } cases[] = {
      {R"({"type":"mousemove","x":0.5,"y":0.25})", {960, 270}},
      {R"({"type":"mousemove","x":0,"y":0})", {0, 0}},
      {R"({"type":"mousemove","x":1,"y":1})", {1919, 1079}},
      {R"({"y":-0.2,"type":"mousemove","x":1.7})", {1919, 0}},
      {R"({"type":"mousemove","x":0.1,"y":0.9})", {192, 971}},
  };
  for (const auto& c : cases) {
    inject(c.event);
    eventually([&] { return cursor_near(c.expected); });
    // Past Wine's 100 ms, when the position is read back from the X server.
    Sleep(150);
    const POINT p = cursor();
    EXPECT_NEAR(p.x, c.expected.x, 1) << c.event;
    EXPECT_NEAR(p.y, c.expected.y, 1) << c.event;
  }
}

// A button acts where the cursor is, whatever position its record carries: the operator's page
// sends the move before every button, as on X11.
TEST_F(Win32Injection, PressesAndReleasesEachButtonWhereTheCursorIs) {
  inject(R"({"type":"mousemove","x":0.25,"y":0.5})");
  ASSERT_TRUE(eventually([] { return cursor_near({480, 540}); }));
  const Hooks hooks(window_->window());
  ASSERT_TRUE(hooks.installed());
  const struct {
    int button;
    UINT down, up;
    int vk;
    int xbutton;
  } cases[] = {
      {0, WM_LBUTTONDOWN, WM_LBUTTONUP, VK_LBUTTON, 0},
      {1, WM_MBUTTONDOWN, WM_MBUTTONUP, VK_MBUTTON, 0},
      {2, WM_RBUTTONDOWN, WM_RBUTTONUP, VK_RBUTTON, 0},
      {3, WM_XBUTTONDOWN, WM_XBUTTONUP, VK_XBUTTON1, XBUTTON1},
      {4, WM_XBUTTONDOWN, WM_XBUTTONUP, VK_XBUTTON2, XBUTTON2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("button " + std::to_string(c.button));
    forget_heard();
    const std::string b = std::to_string(c.button);
    inject(R"({"type":"mousedown","x":0.9,"y":0.9,"button":)" + b + "}");
    const Both down = wait_for(c.down);
    EXPECT_TRUE(key_down(c.vk)) << "pressed";
    inject(R"({"type":"mouseup","x":0.9,"y":0.9,"button":)" + b + "}");
    const Both up = wait_for(c.up);
    EXPECT_TRUE(eventually([&] { return !key_down(c.vk); })) << "released";

    for (const Heard& h : {down.hook, up.hook, down.window, up.window}) {
      EXPECT_NEAR(h.x, 480, 1);
      EXPECT_NEAR(h.y, 540, 1);
      EXPECT_EQ(h.xbutton, c.xbutton);
    }
    EXPECT_TRUE(cursor_near({480, 540})) << "the cursor moved";
  }
}

TEST_F(Win32Injection, TurnsEachWheelOneNotch) {
  const Hooks hooks(window_->window());
  ASSERT_TRUE(hooks.installed());
  const struct {
    const char* event;
    UINT message;
    int delta;
  } cases[] = {
      {R"({"type":"wheel","deltaX":0,"deltaY":100})", WM_MOUSEWHEEL, -WHEEL_DELTA},   // scroll down
      {R"({"type":"wheel","deltaX":0,"deltaY":-3})", WM_MOUSEWHEEL, WHEEL_DELTA},     // scroll up
      {R"({"type":"wheel","deltaX":40,"deltaY":0})", WM_MOUSEHWHEEL, WHEEL_DELTA},    // right
      {R"({"type":"wheel","deltaX":-40,"deltaY":0})", WM_MOUSEHWHEEL, -WHEEL_DELTA},  // left
  };
  for (const auto& c : cases) {
    forget_heard();
    inject(c.event);
    const Both both = wait_for(c.message);
    EXPECT_EQ(both.hook.wheel, c.delta) << c.event;
    EXPECT_EQ(both.window.wheel, c.delta) << c.event;
  }
}

// Keys as a Norwegian operator's browser reports them: Shift for capitals, AltGr as Windows
// reports it (Control, then AltGraph), a dead key before the composed letter.
std::vector<std::string> norwegian_typing() {
  std::vector<std::string> events;
  const auto key = [&](const char* kind, const std::string& k, const std::string& code) {
    events.push_back(std::string(R"({"type":")") + kind + R"(","key":")" + k + R"(","code":")" + code +
                     R"("})");
  };
  const auto stroke = [&](const std::string& k, const std::string& code) {
    key("keydown", k, code);
    key("keyup", k, code);
  };
  const auto shifted = [&](const std::vector<std::pair<std::string, std::string>>& keys) {
    key("keydown", "Shift", "ShiftLeft");
    for (const auto& [k, code] : keys) stroke(k, code);
    key("keyup", "Shift", "ShiftLeft");
  };
  const auto alt_graph = [&](const std::string& k, const std::string& code) {
    key("keydown", "Control", "ControlLeft");
    key("keydown", "AltGraph", "AltRight");
    stroke(k, code);
    key("keyup", "AltGraph", "AltRight");
    key("keyup", "Control", "ControlLeft");
  };
  shifted({{"H", "KeyH"}});
  stroke("e", "KeyE");
  stroke("i", "KeyI");
  stroke(" ", "Space");
  stroke("\u00e6", "Quote");
  stroke("\u00f8", "Semicolon");
  stroke("\u00e5", "BracketLeft");
  stroke(" ", "Space");
  shifted({{"\u00c6", "Quote"}, {"\u00d8", "Semicolon"}, {"\u00c5", "BracketLeft"}});
  stroke(" ", "Space");
  alt_graph("\u20ac", "KeyE");
  stroke("Dead", "Equal");
  stroke("\u00e9", "KeyE");
  stroke(" ", "Space");
  alt_graph("@", "Digit2");
  stroke(" ", "Space");
  stroke("1", "Digit1");
  stroke("2", "Digit2");
  stroke("3", "Digit3");
  return events;
}

std::wstring edit_text(HWND edit) {
  wchar_t buffer[256];
  const int length = GetWindowTextW(edit, buffer, 256);
  return std::wstring(buffer, length);
}

// Characters go in as themselves, so the text is exact whatever the host's layout; every key the
// system saw go up had gone down, and nothing is left held.
TEST_F(Win32Injection, TypesTextExactlyAndLeavesNothingHeld) {
  const Hooks hooks(window_->window());
  ASSERT_TRUE(hooks.installed());
  const std::wstring expected = L"Hei \u00e6\u00f8\u00e5 \u00c6\u00d8\u00c5 \u20ac\u00e9 @ 123";
  SetWindowTextW(window_->edit(), L"");
  for (const std::string& e : norwegian_typing()) inject(e);
  eventually([&] { return edit_text(window_->edit()) == expected; });
  EXPECT_EQ(edit_text(window_->edit()), expected);
  // The hook may hear the last release after the text field has its character.
  eventually([] {
    const std::vector<Heard> all = heard();
    return std::any_of(all.begin(), all.end(), [](const Heard& h) {
      return h.source == Source::KeyboardHook && h.up && h.vk == VK_PACKET && h.scan == '3';
    });
  });

  std::vector<std::pair<DWORD, DWORD>> down;  // vk, and for a typed character its UTF-16 unit
  for (const Heard& h : heard()) {
    if (h.source != Source::KeyboardHook) continue;
    const std::pair key{h.vk, h.vk == VK_PACKET ? h.scan : 0};
    if (!h.up) {
      down.push_back(key);
      continue;
    }
    const auto it = std::find(down.begin(), down.end(), key);
    EXPECT_TRUE(it != down.end()) << "key 0x" << std::hex << h.vk << " went up without going down";
    if (it != down.end()) down.erase(it);
  }
  for (const auto& [vk, scan] : down) ADD_FAILURE() << "key 0x" << std::hex << vk << " stayed down";
  for (int vk = 1; vk < 255; ++vk) EXPECT_FALSE(key_down(vk)) << "key 0x" << std::hex << vk << " is held";
}

}  // namespace
}  // namespace skarvo::host
