// Deadlines of many connections on one event loop, served by one periodic tick instead of a
// timer each. An entry is filed under the tick of its earliest deadline; pushing a deadline back
// (every frame moves the heartbeat) costs nothing, since the entry is looked at again when its
// tick comes round and filed anew. Only a deadline that moves earlier needs schedule().
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace skarvo::server {

class TimerWheel;

class WheelEntry {
 public:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  // The earliest deadline in milliseconds of the wheel's clock, or kNever.
  virtual std::uint64_t next_due() const = 0;
  // Called once a tick at or past next_due() has come; the entry is no longer filed and must
  // call schedule() again if it keeps a deadline. The wheel does not touch it afterwards.
  virtual void on_due(std::uint64_t now) = 0;

 protected:
  WheelEntry() = default;
  ~WheelEntry() = default;

 private:
  friend class TimerWheel;
  WheelEntry* prev_ = nullptr;
  WheelEntry* next_ = nullptr;
  std::uint64_t filed_tick_ = 0;
  bool filed_ = false;
};

class TimerWheel {
 public:
  static constexpr std::uint64_t kTickMs = 250;
  static constexpr std::size_t kSlots = 256;

  // Files the entry under its earliest deadline if that is sooner than where it is filed now.
  void schedule(WheelEntry& e) {
    const std::uint64_t due = e.next_due();
    if (due == WheelEntry::kNever) return remove(e);
    // Never before the next tick to run, so a deadline already past fires on that tick.
    const std::uint64_t tick = std::max((due + kTickMs - 1) / kTickMs, done_tick_ + 1);
    if (e.filed_ && e.filed_tick_ <= tick) return;
    remove(e);
    file(e, tick);
  }

  void remove(WheelEntry& e) {
    if (!e.filed_) return;
    if (e.prev_)
      e.prev_->next_ = e.next_;
    else
      head_of(e) = e.next_;
    if (e.next_) e.next_->prev_ = e.prev_;
    e.prev_ = e.next_ = nullptr;
    e.filed_ = false;
    --size_;
  }

  // Runs every tick up to `now_ms`: entries whose deadline has come get on_due(), the others
  // are filed again under their current deadline.
  void advance(std::uint64_t now_ms) {
    const std::uint64_t now_tick = now_ms / kTickMs;
    // After a long stall every slot is visited once; what each holds is judged against now.
    if (now_tick > done_tick_ + kSlots) done_tick_ = now_tick - kSlots;
    while (done_tick_ < now_tick) {
      const std::uint64_t tick = ++done_tick_;
      // The slot's entries move to a list of their own while they are judged, so that whatever
      // on_due() files or removes, this slot or that list, stays consistent.
      WheelEntry*& slot = slots_[tick % kSlots];
      due_now_ = slot;
      slot = nullptr;
      for (WheelEntry* e = due_now_; e; e = e->next_) e->filed_tick_ = kDueNow;
      while (WheelEntry* e = due_now_) {
        remove(*e);
        const std::uint64_t due = e->next_due();
        if (due != WheelEntry::kNever && due <= now_ms)
          e->on_due(now_ms);
        else
          schedule(*e);
      }
    }
  }

  std::size_t size() const { return size_; }

 private:
  void file(WheelEntry& e, std::uint64_t tick) {
    WheelEntry*& head = slots_[tick % kSlots];
    e.next_ = head;
    e.prev_ = nullptr;
    if (head) head->prev_ = &e;
    head = &e;
    e.filed_tick_ = tick;
    e.filed_ = true;
    ++size_;
  }

  static constexpr std::uint64_t kDueNow = std::numeric_limits<std::uint64_t>::max();

  WheelEntry*& head_of(const WheelEntry& e) {
    return e.filed_tick_ == kDueNow ? due_now_ : slots_[e.filed_tick_ % kSlots];
  }

  std::array<WheelEntry*, kSlots> slots_{};
  WheelEntry* due_now_ = nullptr;  // the entries of the tick being run
  std::uint64_t done_tick_ = 0;
  std::size_t size_ = 0;
};

}  // namespace skarvo::server
