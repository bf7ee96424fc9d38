#include "input_injector.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "dispatch_command.h"

namespace skarvo::host {
namespace {

using namespace win32;

InputRecord move(std::int32_t x) {
  return {kInputMouse, x, 0, 0, kAbsolute | kMouseMove, 0};
}
// Every press and release sits at the same position, so records differ only by the flag. Like a
// move it has absolute coordinates, which is why merging must look at the move flag and not at the
// position.
InputRecord button(std::uint32_t flag) {
  return {kInputMouse, 5, 5, 0, kAbsolute | flag, 0};
}
InputRecord wheel(std::int32_t amount) {
  return {kInputMouse, 0, 0, amount, kWheel, 0};
}
InputRecord key(std::uint16_t vk, bool up) {
  return {kInputKeyboard, 0, 0, 0, up ? kKeyUp : 0u, vk};
}

TEST(EnqueueInput, CollapsesOnlyMovesThatWaitSideBySide) {
  const struct {
    const char* what;
    std::vector<InputRecord> in;
    std::vector<InputRecord> waiting;
  } cases[] = {
      {"moves in a row keep the newest", {move(1), move(2), move(3)}, {move(3)}},
      {"a press splits the moves around it",
       {move(1), move(2), button(kLeftDown), move(3), move(4), button(kLeftUp)},
       {move(2), button(kLeftDown), move(4), button(kLeftUp)}},
      {"a move is not folded into a press at a position",
       {button(kRightDown), move(9)},
       {button(kRightDown), move(9)}},
      {"presses, keys and wheel turns are never merged",
       {button(kLeftDown), button(kLeftDown), key(65, false), key(65, false), key(65, true), wheel(120),
        wheel(120)},
       {button(kLeftDown), button(kLeftDown), key(65, false), key(65, false), key(65, true), wheel(120),
        wheel(120)}},
  };
  // Works on a plain deque with no thread involved, so the outcome depends only on the order of
  // the records.
  for (const auto& c : cases) {
    std::deque<InputRecord> waiting;
    for (const InputRecord& r : c.in) enqueue_input(waiting, r);
    EXPECT_EQ(std::vector(waiting.begin(), waiting.end()), c.waiting) << c.what;
  }
}

// A backend that keeps what it is handed and, while closed, holds the injector's thread inside
// the first call, as a busy desktop would.
struct GatedBackend {
  // All state is static because the injector is given `send` as a plain function, with no object
  // to go with it. It therefore outlives each test, and the constructor has to reset it.
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool open = true;
  static inline bool entered = false;
  static inline std::vector<InputRecord> sent;

  GatedBackend() { reset(true); }
  ~GatedBackend() { release(); }

  // Call it with false before the injector exists, so that even its first send meets a closed
  // gate.
  static void reset(bool start_open) {
    std::lock_guard lock(mutex);
    open = start_open;
    entered = false;
    sent.clear();
  }
  static int send(const InputRecord& r) {
    std::unique_lock lock(mutex);
    // Set before the wait, so wait_entered can return while this call is still held. The record is
    // stored only after the gate opens, hence records() stays empty until then. Waiting gives up
    // the mutex, which lets the test's thread use the other methods meanwhile.
    entered = true;
    changed.notify_all();
    changed.wait(lock, [] { return open; });
    sent.push_back(r);
    return 1;
  }
  static void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return entered; });
  }
  // Must come before wait_idle in a test that closed the gate, because the held send cannot return
  // without it.
  static void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  static std::vector<InputRecord> records() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

TEST(InputInjector, MovesWaitingBehindABusyDesktopCollapseWhileEverythingElseKeepsItsOrder) {
  GatedBackend backend;
  backend.reset(false);
  InputInjector injector(&GatedBackend::send);
  injector.submit(move(1));
  // Without this wait, move(1) might still be in the queue when move(2) arrives and be replaced by
  // it, and the result would depend on thread timing.
  backend.wait_entered();  // the first move is being injected; the rest must wait
  for (const InputRecord& r : {move(2), move(3), button(kLeftDown), move(4), move(5), button(kLeftUp),
                               key(13, false), key(13, true), wheel(-120), move(6)}) {
    injector.submit(r);
  }
  backend.release();
  injector.wait_idle();
  // Eleven records go in and nine come out: move(2) gives way to move(3) and move(4) to move(5).
  // move(1) has already left the queue, and move(6) has a wheel turn before it.
  const std::vector<InputRecord> expected = {move(1),       move(3),         button(kLeftDown),
                                             move(5),       button(kLeftUp), key(13, false),
                                             key(13, true), wheel(-120),     move(6)};
  EXPECT_EQ(backend.records(), expected);
}

TEST(InputInjector, InjectsEverythingStillWaitingBeforeItStops) {
  GatedBackend backend;
  {
    // The inner block destroys the injector with keys possibly still queued and no wait_idle, so
    // the destructor alone has to see all 200 through.
    InputInjector injector(&GatedBackend::send);
    for (std::uint16_t vk = 1; vk <= 200; ++vk) injector.submit(key(vk, vk % 2 == 0));
  }
  const std::vector<InputRecord> sent = backend.records();
  ASSERT_EQ(sent.size(), 200u);
  for (std::uint16_t vk = 1; vk <= 200; ++vk) EXPECT_EQ(sent[vk - 1], key(vk, vk % 2 == 0));
}

TEST(InputInjector, TheBridgeIsAnsweredWhileTheDesktopIsStillBusy) {
  GatedBackend backend;
  backend.reset(false);
  InputInjector injector(&GatedBackend::send);
  const auto first = dispatch_command(
      "inject_input", R"({"event":{"type":"mousedown","x":0.5,"y":0.5,"button":0}})", &injector);
  backend.wait_entered();
  // If dispatch_command waited for the injection, the test would stop at the first call, as the
  // gate opens only further down.
  const auto second = dispatch_command(
      "inject_input", R"({"event":{"type":"mouseup","x":0.5,"y":0.5,"button":0}})", &injector);
  const auto bad = dispatch_command("inject_input", R"({"event":{"type":"click"}})", &injector);
  // Stops here if any answer is missing, since the lines below dereference all three.
  ASSERT_TRUE(first && second && bad);
  EXPECT_EQ(first->text, "null");
  EXPECT_EQ(second->text, "null");
  EXPECT_FALSE(bad->ok);  // decoding still happens on the caller's side
  EXPECT_TRUE(backend.records().empty());
  backend.release();
  injector.wait_idle();
  ASSERT_EQ(backend.records().size(), 2u);
  EXPECT_EQ(backend.records()[0].flags, kAbsolute | kLeftDown);
  EXPECT_EQ(backend.records()[1].flags, kAbsolute | kLeftUp);
}

}  // namespace
}  // namespace skarvo::host
