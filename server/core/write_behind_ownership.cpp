/*
 * Takes ownership changes without making the caller wait for the store. Each change is queued and,
 * under the same lock, noted in memory; a single background thread takes the whole queue as a
 * batch, applies it in order with mutex_ released, then drops the notes that batch has covered.
 * Lookups lay the remaining notes over what the store returns, so a caller sees its own changes
 * before they are written. flush() is the way to wait for the writing itself.
 */
#include "write_behind_ownership.h"

namespace skarvo::server {

WriteBehindOwnershipStore::WriteBehindOwnershipStore(std::shared_ptr<IdOwnershipStore> writes,
                                                     std::shared_ptr<IdOwnershipStore> reads,
                                                     std::function<void(std::string_view)> on_error)
    : writes_(std::move(writes)),
      reads_(std::move(reads)),
      on_error_(std::move(on_error)),
      thread_([this] { run(); }) {}

// run() leaves its loop only with an empty queue, so changes still queued are attempted before
// join() returns.
WriteBehindOwnershipStore::~WriteBehindOwnershipStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::optional<IdOwner> WriteBehindOwnershipStore::find(const PartnerDigits& id) {
  Pending pending;
  bool queued = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> cutoffs;
  // With cutoffs 100 and 900, an owner last seen at 500 is kept if durable and hidden if not, even
  // while the store still holds it.
  const auto unless_forgotten = [&cutoffs](std::optional<IdOwner> owner) -> std::optional<IdOwner> {
    if (owner && cutoffs && owner->last_seen < (owner->durable ? cutoffs->first : cutoffs->second))
      return std::nullopt;
    return owner;
  };
  {
    std::lock_guard lock(mutex_);
    cutoffs = forgotten_before_;
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      // A queued claim holds the full record, with later touches already folded in, so the store
      // is not asked.
      if (it->second.owner) return unless_forgotten(it->second.owner);
      pending = it->second;
      queued = true;
    }
  }
  std::optional<IdOwner> owner;
  // When both pointers name one store, the lookup waits for the batch being written; with two it
  // runs alongside.
  if (reads_ == writes_) {
    std::lock_guard lock(shared_mutex_);
    owner = reads_->find(id);
  } else {
    owner = reads_->find(id);
  }
  // The writer may have made these changes meanwhile; making them twice changes nothing.
  if (owner && queued) {
    if (pending.last_seen) owner->last_seen = *pending.last_seen;
    if (pending.durable) owner->durable = true;
  }
  return unless_forgotten(std::move(owner));
}

void WriteBehindOwnershipStore::claim(const PartnerDigits& id, const std::string& secret_digest,
                                      std::int64_t now) {
  enqueue({Write::Kind::claim, id, secret_digest, now});
}

void WriteBehindOwnershipStore::touch(const PartnerDigits& id, std::int64_t now) {
  enqueue({Write::Kind::touch, id, {}, now});
}

void WriteBehindOwnershipStore::make_durable(const PartnerDigits& id, std::int64_t now) {
  enqueue({Write::Kind::durable, id, {}, now});
}

void WriteBehindOwnershipStore::forget_unseen_since(std::int64_t durable_cutoff,
                                                    std::int64_t provisional_cutoff) {
  enqueue({Write::Kind::forget, {}, {}, durable_cutoff, provisional_cutoff});
}

void WriteBehindOwnershipStore::enqueue(Write w) {
  {
    std::lock_guard lock(mutex_);
    w.seq = ++next_seq_;
    if (w.kind == Write::Kind::forget) {
      forgotten_before_ = {w.now, w.provisional_cutoff};
    } else {
      Pending& p = pending_[w.id];
      p.seq = w.seq;
      switch (w.kind) {
        case Write::Kind::claim:
          p.owner = IdOwner{w.digest, w.now, false};
          break;
        case Write::Kind::durable:
          // Without a queued claim there is no owner record here to change, so the flag is kept
          // for find() to lay over the stored one.
          if (p.owner) p.owner->durable = true;
          p.durable = true;
          [[fallthrough]];
        case Write::Kind::touch:
          if (p.owner) p.owner->last_seen = w.now;
          p.last_seen = w.now;
          break;
        case Write::Kind::forget:
          break;
      }
    }
    queue_.push_back(std::move(w));
  }
  wake_.notify_one();
}

void WriteBehindOwnershipStore::flush() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: run() empties it before the batch is written.
  written_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void WriteBehindOwnershipStore::apply(const Write& w) {
  switch (w.kind) {
    case Write::Kind::claim:
      return writes_->claim(w.id, w.digest, w.now);
    case Write::Kind::touch:
      return writes_->touch(w.id, w.now);
    case Write::Kind::durable:
      return writes_->make_durable(w.id, w.now);
    case Write::Kind::forget:
      return writes_->forget_unseen_since(w.now, w.provisional_cutoff);
  }
}

void WriteBehindOwnershipStore::run() {
  std::vector<Write> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      written_.notify_all();
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      batch.swap(queue_);
      writing_ = true;
    }
    {
      std::unique_lock lock(shared_mutex_, std::defer_lock);
      if (reads_ == writes_) lock.lock();
      try {
        writes_->together([&] {
          for (const auto& w : batch) {
            // Caught per write, so one failure is reported and the rest of the batch still runs.
            try {
              apply(w);
            } catch (const std::exception& e) {
              if (on_error_) on_error_(e.what());
            }
          }
        });
      } catch (const std::exception& e) {
        if (on_error_) on_error_(e.what());
      }
    }
    {
      std::lock_guard lock(mutex_);
      for (const auto& w : batch) {
        if (w.kind == Write::Kind::forget) continue;
        auto it = pending_.find(w.id);
        // A newer change keeps the note: with claim 5 written and touch 6 queued meanwhile, seq is
        // 6 and the entry stays until 6 is through.
        if (it != pending_.end() && it->second.seq == w.seq) pending_.erase(it);
      }
    }
    batch.clear();
  }
}

}  // namespace skarvo::server
