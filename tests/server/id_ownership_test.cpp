/*
 * Tests who owns a partner ID, first at the stores and then through SignalingHub. The memory and
 * SQLite stores go through the same steps, and the SQLite file is opened once more to show what it
 * kept. The hub tests hand a store in through HubConfig, announce a connection with on_open and
 * then feed it a register frame; the reply, or the close, shows whether the ID was granted.
 */
#include "core/id_ownership.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/signaling_hub.h"
#include "store/sqlite_id_ownership_store.h"

using namespace skarvo::server;
using nlohmann::json;

namespace {

// The hub tests pass no time in, so an owner's last_seen has to be set relative to the real clock.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kDay = 24 * 3600;

json register_frame(const std::string& client_id) {
  return {{"type", "register"},      {"clientId", client_id},    {"password", "abc234"},
          {"permanentPassword", ""}, {"allowUnattended", false}, {"deviceName", "d"}};
}

// A directory that lives as long as the object. The process ID and a counter in its name keep
// parallel test runs, and several instances within one run, apart.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("skarvo-ids-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace

// Both stores keep the same contract; the SQLite one also across reopening.
TEST(IdOwnershipStore, ClaimFindTouchAndForget) {
  // Declared before the stores, so it is destroyed after them and the SQLite file is closed before
  // its directory is removed.
  TempDir dir;
  const auto file = dir.path() / "ids.sqlite3";
  // Functions rather than ready stores: each store is opened when its turn comes and closed at the
  // end of its round, before the file is reopened below.
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<IdOwnershipStore>()>>> stores = {
      {"memory", [] { return std::make_shared<MemoryIdOwnershipStore>(); }},
      {"sqlite", [&] { return std::make_shared<SqliteIdOwnershipStore>(file); }},
  };
  for (const auto& [name, open] : stores) {
    SCOPED_TRACE(name);
    auto store = open();
    EXPECT_FALSE(store->find("123456789"));
    // The explicit length covers three leading bytes, 14 characters of text and the literal's
    // closing NUL. Without it the string would end at the first byte and be empty.
    const std::string digest("\x00\x01\xff secret digest", 18);  // binary, with a NUL
    store->claim("123456789", digest, 1000);
    store->claim("987654321", "other", 1000);
    store->touch("987654321", 5000);
    store->touch("111111111", 5000);  // nobody owns it: nothing happens
    EXPECT_FALSE(store->find("111111111"));

    auto owner = store->find("123456789");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->secret_digest, digest);
    EXPECT_EQ(owner->last_seen, 1000);

    // The store does not protect an ID that is taken: a second claim replaces the digest and the
    // time. The new last_seen of 6000 is what lets this ID outlive the cut-off of 5001 below.
    store->claim("123456789", "new owner", 6000);
    EXPECT_EQ(store->find("123456789")->secret_digest, "new owner");

    store->forget_unseen_since(5000);
    EXPECT_TRUE(store->find("987654321")) << "seen exactly at the cut-off";
    store->forget_unseen_since(5001);
    EXPECT_FALSE(store->find("987654321"));
    EXPECT_TRUE(store->find("123456789"));
  }
  // What the SQLite store kept is there after reopening.
  SqliteIdOwnershipStore reopened(file);
  ASSERT_TRUE(reopened.find("123456789"));
  EXPECT_EQ(reopened.find("123456789")->secret_digest, "new owner");
}

TEST(IdOwnershipStore, UnusableFileIsReportedWithItsPath) {
  TempDir dir;
  try {
    // SQLite creates a missing file but not a missing directory, so the constructor itself has to
    // throw.
    SqliteIdOwnershipStore store(dir.path() / "missing-dir" / "ids.sqlite3");
    FAIL() << "opened a file in a missing directory";
  } catch (const IdOwnershipError& e) {
    EXPECT_NE(std::string(e.what()).find("missing-dir"), std::string::npos) << e.what();
  }
}

// The reservation lasts 30 days from when the owner was last seen; after that the ID is free.
TEST(SignalingHubOwnership, OfflineOwnersIdIsReservedForThirtyDays) {
  struct Case {
    const char* name;
    std::int64_t seen_ago;
    bool stranger_gets_it;
  };
  const Case cases[] = {
      {"seen a minute ago", 60, false},
      {"seen 29 days ago", 29 * kDay, false},
      {"seen 31 days ago", 31 * kDay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owners = std::make_shared<MemoryIdOwnershipStore>();
    owners->claim("271828182", "digest of the owner's secret", unix_now() - c.seen_ago);
    HubConfig config;
    config.owners = owners;
    SignalingHub hub(config);
    hub.on_open(1, "127.0.0.1");
    const HubOutput out = hub.on_frame(1, register_frame("271 828 182").dump());
    ASSERT_EQ(out.send.size(), 1u);
    const json reply = json::parse(out.send[0].text);
    // A taken ID is not answered with an error but with another ID, so comparing the reply with
    // the wish tells whether the stranger got it.
    EXPECT_EQ(reply["clientId"] == "271 828 182", c.stranger_gets_it);
    ASSERT_TRUE(reply.contains("deviceSecret"));
    // Whoever got an ID now owns it under the secret just handed out.
    const auto granted = partner_digits(reply["clientId"].get<std::string>());
    ASSERT_TRUE(granted);
    // The store is keyed by bare digits, hence the conversion of the spaced form in the reply.
    EXPECT_NE(owners->find(*granted)->secret_digest, "digest of the owner's secret");
  }
}

TEST(SignalingHubOwnership, FailingStoreDefersTheRegistration) {
  // Throws from every operation, so the test holds whichever store call the hub makes first.
  class FailingStore final : public IdOwnershipStore {
   public:
    std::optional<IdOwner> find(const PartnerDigits&) override { throw IdOwnershipError("disk I/O error"); }
    void claim(const PartnerDigits&, const std::string&, std::int64_t) override {
      throw IdOwnershipError("disk I/O error");
    }
    void touch(const PartnerDigits&, std::int64_t) override { throw IdOwnershipError("disk I/O error"); }
    void forget_unseen_since(std::int64_t) override { throw IdOwnershipError("disk I/O error"); }
  };
  std::string logged;
  HubConfig config;
  config.owners = std::make_shared<FailingStore>();
  SignalingHub hub(config, [&](bool, std::string_view line) { logged += std::string(line) + "\n"; });
  hub.on_open(1, "127.0.0.1");
  // The store's exception must not escape on_frame; it becomes a close of this connection and a
  // log line with the error's text.
  const HubOutput out = hub.on_frame(1, register_frame("271 828 182").dump());
  EXPECT_TRUE(out.send.empty()) << "no ID is handed out without knowing its owner";
  ASSERT_EQ(out.close.size(), 1u);
  EXPECT_EQ(out.close[0].conn, 1u);
  EXPECT_EQ(out.close[0].code, kCloseTryAgain);
  EXPECT_NE(logged.find("disk I/O error"), std::string::npos) << logged;
  EXPECT_FALSE(hub.is_online("271 828 182"));
}
