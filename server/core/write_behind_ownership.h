// Partner-ID ownership whose writes go to a thread of their own, so that a registration never
// waits for the disk; what is read sees the writes not yet made. A burst of registrations is
// written in few transactions.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "id_ownership.h"

namespace skarvo::server {

class WriteBehindOwnershipStore final : public IdOwnershipStore {
 public:
  // `writes` is used by the writer's thread only; `reads`, a second connection to the same data,
  // by find() (may be the same object: the two then take turns). `on_error` hears of writes that
  // failed (on the writer's thread); they are not tried again, so such an ID is free again for
  // its owner's next registration, as after a power cut.
  WriteBehindOwnershipStore(std::shared_ptr<IdOwnershipStore> writes, std::shared_ptr<IdOwnershipStore> reads,
                            std::function<void(std::string_view)> on_error);
  // Writes what is still queued.
  ~WriteBehindOwnershipStore() override;
  WriteBehindOwnershipStore(const WriteBehindOwnershipStore&) = delete;
  WriteBehindOwnershipStore& operator=(const WriteBehindOwnershipStore&) = delete;

  std::optional<IdOwner> find(const PartnerDigits& id) override;
  void claim(const PartnerDigits& id, const std::string& secret_digest, std::int64_t now) override;
  void touch(const PartnerDigits& id, std::int64_t now) override;
  void make_durable(const PartnerDigits& id, std::int64_t now) override;
  void forget_unseen_since(std::int64_t durable_cutoff, std::int64_t provisional_cutoff) override;

  // Returns once everything handed over so far is written.
  void flush();

 private:
  struct Write {
    enum class Kind { claim, touch, durable, forget } kind;
    PartnerDigits id;
    std::string digest;
    std::int64_t now = 0;  // forget: the durable cutoff
    std::int64_t provisional_cutoff = 0;
    std::uint64_t seq = 0;
  };
  // What the queued writes of one ID amount to: the whole record after a claim, else the
  // fields they change.
  struct Pending {
    std::optional<IdOwner> owner;
    std::optional<std::int64_t> last_seen;
    bool durable = false;
    std::uint64_t seq = 0;
  };

  void enqueue(Write w);
  void run();
  void apply(const Write& w);

  std::shared_ptr<IdOwnershipStore> writes_;
  std::shared_ptr<IdOwnershipStore> reads_;
  std::function<void(std::string_view)> on_error_;
  std::mutex shared_mutex_;  // when reads and writes go through one object
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::vector<Write> queue_;
  std::unordered_map<PartnerDigits, Pending> pending_;
  std::uint64_t next_seq_ = 0;
  // The cut-offs of the newest forget: what it drops counts as gone before it is written.
  std::optional<std::pair<std::int64_t, std::int64_t>> forgotten_before_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace skarvo::server
