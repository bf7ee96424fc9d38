/*
 * Queues input records and sends them one by one on a worker thread. submit and the destructor
 * change the shared state under mutex_ and signal wake_; run sends with the lock released, and
 * signals idle_ for wait_idle once the queue is empty.
 */
#include "input_injector.h"

#include "input_injection.h"

namespace skarvo::host {

bool is_plain_move(const InputRecord& record) {
  return record.type == win32::kInputMouse && record.flags == (win32::kAbsolute | win32::kMouseMove);
}

void enqueue_input(std::deque<InputRecord>& waiting, const InputRecord& record) {
  // Only the tail is compared, so move, button down, move stays three records and the press keeps
  // its position.
  if (is_plain_move(record) && !waiting.empty() && is_plain_move(waiting.back())) {
    waiting.back() = record;
    return;
  }
  waiting.push_back(record);
}

// thread_ is declared last, so the mutex, conditions and queue exist before run starts using them.
InputInjector::InputInjector(InputBackend send) : send_(send), thread_([this] { run(); }) {}

InputInjector::~InputInjector() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void InputInjector::submit(const InputRecord& record) {
  {
    std::lock_guard lock(mutex_);
    enqueue_input(waiting_, record);
  }
  wake_.notify_one();
}

void InputInjector::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

void InputInjector::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and nothing left to inject
    const InputRecord record = waiting_.front();
    waiting_.pop_front();
    // Set before unlocking, otherwise wait_idle could see an empty queue while the last record is
    // still being sent.
    busy_ = true;
    lock.unlock();
    // A refused input is not reported, as with a direct call.
    if (send_ != nullptr)
      send_(record);
    else
      send_input_record(record);
    lock.lock();
    busy_ = false;
    if (waiting_.empty()) idle_.notify_all();
  }
}

}  // namespace skarvo::host
