#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "input_record.h"

namespace skarvo::host {

// A pointer move that carries no button or wheel action.
bool is_plain_move(const InputRecord& record);

// Appends a record to those waiting for injection. A plain move replaces a plain move still
// waiting at the tail (only the newest position matters); every other record keeps its place.
void enqueue_input(std::deque<InputRecord>& waiting, const InputRecord& record);

// Injects records in order on a thread of its own, so the caller (the bridge on the UI thread)
// never waits for the desktop, and injection never waits behind the UI's drawing.
class InputInjector {
 public:
  // `send` defaults to the current backend (see set_input_backend).
  explicit InputInjector(InputBackend send = nullptr);
  // Injects what is still waiting, then stops: queued releases must not be lost on exit.
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  void submit(const InputRecord& record);
  // Returns once every record submitted so far has been handed to the backend.
  void wait_idle();

 private:
  void run();

  InputBackend send_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<InputRecord> waiting_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace skarvo::host
