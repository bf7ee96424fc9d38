#include "core/id_ownership.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/signaling_hub.h"
#include "core/write_behind_ownership.h"
#include "store/sqlite_id_ownership_store.h"

using namespace skarvo::server;
using nlohmann::json;

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kDay = 24 * 3600;

// Carries no deviceSecret, so the sender cannot prove ownership: the hub sees a newcomer who may
// ask for a certain ID. An empty client ID asks for any free one.
json register_frame(const std::string& client_id) {
  return {{"type", "register"},      {"clientId", client_id},    {"password", "abc234"},
          {"permanentPassword", ""}, {"allowUnattended", false}, {"deviceName", "d"}};
}

// A directory of its own for each instance: the process ID keeps parallel test runs apart, the
// counter keeps instances within one process apart.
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
  // Declared ahead of the stores, so it is destroyed after them and the database files are closed
  // before they are removed.
  TempDir dir;
  const auto file = dir.path() / "ids.sqlite3";
  // Factories rather than finished stores: each one is opened inside the loop and closed at the
  // end of its round, which lets the SQLite file be opened again below.
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<IdOwnershipStore>()>>> stores = {
      {"memory", [] { return std::make_shared<MemoryIdOwnershipStore>(); }},
      {"sqlite", [&] { return std::make_shared<SqliteIdOwnershipStore>(file); }},
      // Reads see the writes its thread has not made yet.
      {"write-behind, one memory store",
       [] {
         auto memory = std::make_shared<MemoryIdOwnershipStore>();
         return std::make_shared<WriteBehindOwnershipStore>(memory, memory, nullptr);
       }},
      {"write-behind, two connections to one SQLite file",
       [&] {
         // A file of its own, because the plain SQLite round has already left records in the other
         // one.
         const auto behind = dir.path() / "ids-behind.sqlite3";
         return std::make_shared<WriteBehindOwnershipStore>(std::make_shared<SqliteIdOwnershipStore>(behind),
                                                            std::make_shared<SqliteIdOwnershipStore>(behind),
                                                            nullptr);
       }},
  };
  for (const auto& [name, open] : stores) {
    SCOPED_TRACE(name);
    auto store = open();
    EXPECT_FALSE(store->find("123456789"));
    // The length is given because construction from a bare literal would stop at the leading NUL.
    // 18 also takes in the literal's terminating NUL, so the digest ends with one too.
    const std::string digest("\x00\x01\xff secret digest", 18);  // binary, with a NUL
    store->claim("123456789", digest, 1000);
    store->claim("987654321", "other", 1000);
    // Gives this owner a later last_seen, 5000, which the cut-offs below are set around.
    store->touch("987654321", 5000);
    store->touch("111111111", 5000);  // nobody owns it: nothing happens
    EXPECT_FALSE(store->find("111111111"));

    auto owner = store->find("123456789");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->secret_digest, digest);
    EXPECT_EQ(owner->last_seen, 1000);

    // A second claim replaces the owner outright. The store does not judge whether the ID may be
    // taken; that is up to its caller.
    store->claim("123456789", "new owner", 6000);
    EXPECT_EQ(store->find("123456789")->secret_digest, "new owner");

    // The first argument is the cut-off for settled owners, the second for provisional ones. Only
    // records seen before their cut-off go: 5000 stays at 5000 and goes at 5001.
    store->forget_unseen_since(0, 5000);
    EXPECT_TRUE(store->find("987654321")) << "seen exactly at the cut-off";
    store->forget_unseen_since(0, 5001);
    EXPECT_FALSE(store->find("987654321"));
    EXPECT_TRUE(store->find("123456789"));

    // A settled owner is kept past the provisional cut-off, until the long one.
    EXPECT_FALSE(store->find("123456789")->durable) << "a claim is provisional";
    store->make_durable("123456789", 7000);
    EXPECT_TRUE(store->find("123456789")->durable);
    EXPECT_EQ(store->find("123456789")->last_seen, 7000);
    // Last seen at 7000, this owner is past the provisional cut-off of 9000 but not past its own
    // of 6999.
    store->forget_unseen_since(6999, 9000);
    EXPECT_TRUE(store->find("123456789"));
    store->claim("555555555", "provisional", 7000);
    // Both records were last seen at 7000. The provisional one falls to the cut-off of 7001, while
    // the settled one is measured against 7000 and stays.
    store->forget_unseen_since(7000, 7001);
    EXPECT_FALSE(store->find("555555555"));
    EXPECT_TRUE(store->find("123456789"));
  }
  // What the SQLite store kept is there after reopening.
  SqliteIdOwnershipStore reopened(file);
  ASSERT_TRUE(reopened.find("123456789"));
  EXPECT_EQ(reopened.find("123456789")->secret_digest, "new owner");
}

TEST(IdOwnershipStore, OwnersStoredByAnEarlierVersionStaySettled) {
  TempDir dir;
  const auto file = dir.path() / "ids.sqlite3";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // This table has no column telling settled owners from provisional ones, so the store has to
  // open the file and supply the answer for the row itself.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE partner_ids (digits TEXT PRIMARY KEY, secret_digest BLOB NOT NULL, "
                         "last_seen INTEGER NOT NULL);"
                         "INSERT INTO partner_ids VALUES ('123456789', x'0102', 1000);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  SqliteIdOwnershipStore store(file);
  const auto owner = store.find("123456789");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->secret_digest, std::string("\x01\x02"));
  EXPECT_TRUE(owner->durable);
  // Last seen at 1000, the row would be dropped by the provisional cut-off of 5000. It survives
  // only because it is measured against 999.
  store.forget_unseen_since(999, 5000);
  EXPECT_TRUE(store.find("123456789")) << "kept for the long reservation";
}

TEST(IdOwnershipStore, UnusableFileIsReportedWithItsPath) {
  TempDir dir;
  try {
    // SQLite creates a missing file but not a missing directory, so opening fails and the
    // constructor must throw.
    SqliteIdOwnershipStore store(dir.path() / "missing-dir" / "ids.sqlite3");
    FAIL() << "opened a file in a missing directory";
  } catch (const IdOwnershipError& e) {
    EXPECT_NE(std::string(e.what()).find("missing-dir"), std::string::npos) << e.what();
  }
}

// A settled owner's reservation lasts 30 days from when it was last seen, a new one's an hour;
// after that the ID is free.
TEST(SignalingHubOwnership, OfflineOwnersIdIsReservedForThirtyDaysOnceSettled) {
  struct Case {
    const char* name;
    bool durable;
    std::int64_t seen_ago;
    bool stranger_gets_it;
  };
  const Case cases[] = {
      {"settled, seen a minute ago", true, 60, false},
      {"settled, seen 29 days ago", true, 29 * kDay, false},
      {"settled, seen 31 days ago", true, 31 * kDay, true},
      {"new, seen half an hour ago", false, 1800, false},
      {"new, seen two hours ago", false, 7200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owners = std::make_shared<MemoryIdOwnershipStore>();
    owners->claim("271828182", "digest of the owner's secret", unix_now() - c.seen_ago);
    // Settling also sets last_seen, so the back-dated time has to be passed again or the record
    // would look fresh.
    if (c.durable) owners->make_durable("271828182", unix_now() - c.seen_ago);
    HubConfig config;
    config.owners = owners;
    SignalingHub hub(config);
    hub.on_open(1, "127.0.0.1");
    // The frame asks for the reserved ID without its secret, as a stranger would. The reply always
    // grants some ID: the requested one if its reservation has lapsed, otherwise another.
    const HubOutput out = hub.on_frame(1, register_frame("271 828 182").dump());
    ASSERT_EQ(out.send.size(), 1u);
    const json reply = json::parse(out.send[0].text);
    EXPECT_EQ(reply["clientId"] == "271 828 182", c.stranger_gets_it);
    ASSERT_TRUE(reply.contains("deviceSecret"));
    // Whoever got an ID now owns it under the secret just handed out.
    const auto granted = partner_digits(reply["clientId"].get<std::string>());
    ASSERT_TRUE(granted);
    // The replies write IDs in groups of three digits, while the store uses bare digits. Looking
    // up the converted ID shows that the claim was made under the new secret, whichever ID was
    // granted.
    EXPECT_NE(owners->find(*granted)->secret_digest, "digest of the owner's secret");
  }
}

TEST(SignalingHubOwnership, FailingStoreDefersTheRegistration) {
  class FailingStore final : public IdOwnershipStore {
   public:
    // Every operation throws, so the outcome does not depend on which one the hub calls first.
    std::optional<IdOwner> find(const PartnerDigits&) override { throw IdOwnershipError("disk I/O error"); }
    void claim(const PartnerDigits&, const std::string&, std::int64_t) override {
      throw IdOwnershipError("disk I/O error");
    }
    void touch(const PartnerDigits&, std::int64_t) override { throw IdOwnershipError("disk I/O error"); }
    void make_durable(const PartnerDigits&, std::int64_t) override {
      throw IdOwnershipError("disk I/O error");
    }
    void forget_unseen_since(std::int64_t, std::int64_t) override {
      throw IdOwnershipError("disk I/O error");
    }
  };
  std::string logged;
  HubConfig config;
  config.owners = std::make_shared<FailingStore>();
  SignalingHub hub(config, [&](bool, std::string_view line) { logged += std::string(line) + "\n"; });
  hub.on_open(1, "127.0.0.1");
  const HubOutput out = hub.on_frame(1, register_frame("271 828 182").dump());
  // The store's exception must not escape on_frame. It becomes a close with the try-again code,
  // which tells the device that its registration was not rejected for good.
  EXPECT_TRUE(out.send.empty()) << "no ID is handed out without knowing its owner";
  ASSERT_EQ(out.close.size(), 1u);
  EXPECT_EQ(out.close[0].conn, 1u);
  EXPECT_EQ(out.close[0].code, kCloseTryAgain);
  EXPECT_NE(logged.find("disk I/O error"), std::string::npos) << logged;
  EXPECT_FALSE(hub.is_online("271 828 182"));
}

// Registrations driven by a clock the test moves.
struct HubUnderTest {
  // Whatever owners or clock the given config holds is replaced. The clock reads this object's
  // `now` through `this`, so the object must stay where it was built.
  explicit HubUnderTest(HubConfig config = {}) {
    config.owners = owners;
    config.clock = [this] { return now; };
    hub = std::make_unique<SignalingHub>(config);
  }
  // The frame the hub sent, or, when it sent none, its close reason as {"closed": reason}.
  json connect(ConnectionId conn, const std::string& address, const json& frame) {
    // Each call opens a connection, so `conn` must be a number not in use.
    hub->on_open(conn, address);
    const HubOutput out = hub->on_frame(conn, frame.dump());
    if (!out.send.empty()) return json::parse(out.send[0].text);
    if (out.close.empty()) return json();
    EXPECT_EQ(out.close[0].code, kCloseTryAgain);
    return {{"closed", out.close[0].reason}};
  }
  // Seconds, moved forward by the tests. The hub has no other source of time here.
  std::int64_t now = 1'800'000'000;
  std::shared_ptr<MemoryIdOwnershipStore> owners = std::make_shared<MemoryIdOwnershipStore>();
  // Declared last so that it is destroyed first, while the clock value and the owners it uses
  // still exist.
  std::unique_ptr<SignalingHub> hub;
};

// Turns the reply to an earlier registration into the frame its device would send on coming back:
// the same ID plus the secret that proves ownership. The reply must be a granted one, since
// reading a missing key from a const json is undefined.
json returning(const json& registered) {
  json frame = register_frame(registered["clientId"]);
  frame["deviceSecret"] = registered["deviceSecret"];
  return frame;
}

TEST(SignalingHubOwnership, NewIdsAreLimitedPerAddressPerSiteAndInTotal) {
  HubConfig config;
  config.new_ids = {3, 1, 5, 1, 8, 0.001};  // bursts of 3, 5 and 8, refilled slowly
  HubUnderTest t(config);
  ConnectionId conn = 1;
  // Each call uses a new connection number, so only the address ties the attempts together.
  auto fresh = [&](const std::string& address) { return t.connect(conn++, address, register_frame("")); };

  const json first = fresh("192.0.2.1");
  ASSERT_TRUE(first.contains("deviceSecret"));
  EXPECT_TRUE(fresh("192.0.2.1").contains("clientId"));
  EXPECT_TRUE(fresh("192.0.2.1").contains("clientId"));
  EXPECT_EQ(fresh("192.0.2.1"),
            json({{"closed", "too many new devices from this address, try again later"}}));
  // Asking for a particular free ID is a new ID all the same.
  EXPECT_EQ(t.connect(conn++, "192.0.2.1", register_frame("314 159 265")),
            json({{"closed", "too many new devices from this address, try again later"}}));

  // One site's /64s share the /48's budget.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(fresh("2001:db8:7:" + std::to_string(i) + "::/64").contains("clientId"));
  // Five /64 addresses within one /48 have used up the network's burst of 5. With the three before
  // them that makes 8 in all, so the two refusals above must have taken nothing from the common
  // budget.
  EXPECT_EQ(fresh("2001:db8:7:99::/64"),
            json({{"closed", "too many new devices from this network, try again later"}}));

  // Everyone's budget: 8 in all were taken.
  EXPECT_EQ(fresh("198.51.100.9"), json({{"closed", "too many new devices at once, try again later"}}));

  // A returning owner needs no new ID and is never held back.
  EXPECT_EQ(t.connect(conn++, "192.0.2.1", returning(first))["clientId"], first["clientId"]);

  // This address was refused and the common budget was empty, so a place must have come back in
  // both for the next request to pass.
  t.now += 3601;
  EXPECT_TRUE(fresh("192.0.2.1").contains("clientId")) << "the budgets fill up again";
}

TEST(SignalingHubOwnership, ANewIdIsReservedBrieflyUntilItsDeviceHasStayedOnline) {
  HubUnderTest t;
  const json brief = t.connect(1, "192.0.2.1", register_frame(""));
  const json stays = t.connect(2, "192.0.2.2", register_frame(""));
  t.now += 11 * 60;
  // Eleven minutes after registering, this heartbeat settles the ID while the device is still
  // online. Connection 1 sends none and has to be settled by its close.
  t.hub->on_frame(2, R"({"type":"heartbeat"})");
  t.hub->on_close(2);
  t.hub->on_close(1);
  const auto brief_id = *partner_digits(brief["clientId"].get<std::string>());
  const auto stays_id = *partner_digits(stays["clientId"].get<std::string>());
  EXPECT_TRUE(t.owners->find(stays_id)->durable);
  // A device that left before the heartbeat was due is settled at its close as well.
  EXPECT_TRUE(t.owners->find(brief_id)->durable);

  const json gone = t.connect(3, "192.0.2.3", register_frame(""));
  t.now += 60;
  // Online for 60 seconds only, so the close does not settle this ID and its reservation stays
  // provisional.
  t.hub->on_close(3);
  t.now += 2 * 3600;
  // The frame has no secret, so getting the same ID back shows that the reservation had lapsed and
  // the ID was free to anyone.
  EXPECT_EQ(t.connect(4, "192.0.2.4", register_frame(gone["clientId"]))["clientId"], gone["clientId"])
      << "a device online for a minute keeps its ID for an hour only";

  // With the 2 hours and 1 minute already passed, the first two devices have been away for just
  // over 29 days, still within the 30.
  t.now += 29 * kDay;
  EXPECT_EQ(t.connect(5, "192.0.2.5", returning(stays))["clientId"], stays["clientId"]);
  EXPECT_NE(t.connect(6, "192.0.2.6", register_frame(brief["clientId"]))["clientId"], brief["clientId"])
      << "a settled ID stays reserved for its owner";
}

TEST(SignalingHubOwnership, AMachineSavedInAnAccountKeepsItsIdLikeASettledOne) {
  HubUnderTest t;
  const json saved = t.connect(1, "192.0.2.1", register_frame(""));
  // Settles the ID at once, although its device has been online for no time at all and its close
  // alone would leave it provisional.
  t.hub->settle_id(saved["clientId"].get<std::string>());
  t.hub->on_close(1);
  t.now += 2 * 3600;
  EXPECT_NE(t.connect(2, "192.0.2.2", register_frame(saved["clientId"]))["clientId"], saved["clientId"])
      << "still reserved after the provisional hour";
  // Settling must not create an owner: a record without a secret would block the ID for everyone.
  t.hub->settle_id("999 999 999");  // nobody owns it: nothing to keep
  EXPECT_FALSE(t.owners->find("999999999"));
}

TEST(SignalingHubOwnership, AFullIdSpaceRefusesTheRegistrationInsteadOfSearchingOn) {
  class EveryIdOwned final : public IdOwnershipStore {
   public:
    std::optional<IdOwner> find(const PartnerDigits&) override {
      ++lookups;
      // Last seen at 0, yet the ID still counts as taken, since forget_unseen_since removes
      // nothing here. No draw can ever find a free one.
      return IdOwner{"someone", 0, true};
    }
    void claim(const PartnerDigits&, const std::string&, std::int64_t) override {}
    void touch(const PartnerDigits&, std::int64_t) override {}
    void make_durable(const PartnerDigits&, std::int64_t) override {}
    void forget_unseen_since(std::int64_t, std::int64_t) override {}
    int lookups = 0;
  };
  auto store = std::make_shared<EveryIdOwned>();
  HubConfig config;
  config.owners = store;
  SignalingHub hub(config);
  hub.on_open(1, "192.0.2.1");
  const HubOutput out = hub.on_frame(1, register_frame("").dump());
  ASSERT_EQ(out.close.size(), 1u);
  EXPECT_EQ(out.close[0].code, kCloseTryAgain);
  EXPECT_EQ(out.close[0].reason, "no free partner ID, try again later");
  // The search is bounded by the configured number of draws. Without a bound this store would keep
  // the hub searching for ever.
  EXPECT_LE(store->lookups, config.id_search_draws);
  EXPECT_FALSE(hub.is_registered(1));
}

namespace {

// Writes wait until the gate opens, are noted in order, and a claim of 000000000 fails.
class GatedStore final : public IdOwnershipStore {
 public:
  // Reads bypass the gate, so lookups never wait for a blocked write.
  std::optional<IdOwner> find(const PartnerDigits& id) override { return memory.find(id); }
  void claim(const PartnerDigits& id, const std::string& digest, std::int64_t now) override {
    write("claim " + id);
    // Thrown after the attempt has been noted, so a failed claim still appears in `written` but
    // leaves no record in `memory`.
    if (id == "000000000") throw IdOwnershipError("disk full");
    memory.claim(id, digest, now);
  }
  void touch(const PartnerDigits& id, std::int64_t now) override {
    write("touch " + id);
    memory.touch(id, now);
  }
  void make_durable(const PartnerDigits& id, std::int64_t now) override {
    write("durable " + id);
    memory.make_durable(id, now);
  }
  void forget_unseen_since(std::int64_t d, std::int64_t p) override {
    write("forget");
    memory.forget_unseen_since(d, p);
  }
  // The flag is set under the mutex, so a writer between checking it and going to sleep cannot
  // miss the wake-up. Once open, the gate stays open.
  void open() {
    std::lock_guard l(m);
    opened = true;
    cv.notify_all();
  }

  MemoryIdOwnershipStore memory;
  std::vector<std::string> written;

 private:
  // Notes the operation only after the gate has opened, so `written` shows what got through and
  // not what is still waiting.
  void write(std::string what) {
    std::unique_lock l(m);
    cv.wait(l, [this] { return opened; });
    written.push_back(std::move(what));
  }
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
};

}  // namespace

TEST(WriteBehindOwnershipStore, AnswersFromWritesNotYetMadeAndMakesThemInOrder) {
  auto writes = std::make_shared<GatedStore>();
  // Put straight into the inner store, past the gate, as a record that existed before the queue
  // did.
  writes->memory.claim("222222222", "stored", 100);
  // Reads go straight to the stored records, as a second connection would.
  auto reads = std::shared_ptr<IdOwnershipStore>(writes, &writes->memory);
  // Declared before the store, whose error callback refers to it, so it outlives the store. It is
  // read only after flush().
  std::vector<std::string> errors;
  WriteBehindOwnershipStore store(writes, reads, [&](std::string_view e) { errors.emplace_back(e); });

  store.claim("111111111", "new", 200);
  store.touch("222222222", 300);
  store.make_durable("222222222", 400);
  store.touch("333333333", 500);  // nobody owns it
  store.claim("000000000", "lost", 600);
  const auto fresh = store.find("111111111");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->secret_digest, "new");
  EXPECT_EQ(fresh->last_seen, 200);
  const auto settled = store.find("222222222");
  ASSERT_TRUE(settled);
  // The answer combines both sources: the digest comes from the stored record, while the time and
  // the settled mark come from the queued writes, the later of which set 400.
  EXPECT_EQ(settled->secret_digest, "stored");
  EXPECT_EQ(settled->last_seen, 400);
  EXPECT_TRUE(settled->durable);
  // A queued touch must not make an owner appear, just as it would not in the store itself.
  EXPECT_FALSE(store.find("333333333"));
  EXPECT_TRUE(writes->written.empty()) << "nothing written while the disk is held up";

  // The gate has to open before flush(), which waits for the queued writes and could not return
  // while they are blocked.
  writes->open();
  store.flush();
  // The touch of the unowned ID and the failing claim are in the list too: every queued operation
  // is passed on, in the order of the calls.
  EXPECT_EQ(writes->written,
            (std::vector<std::string>{"claim 111111111", "touch 222222222", "durable 222222222",
                                      "touch 333333333", "claim 000000000"}));
  EXPECT_EQ(errors, std::vector<std::string>{"disk full"})
      << "a failed write is told, not thrown at the caller";
  EXPECT_FALSE(store.find("000000000")) << "and its ID is free again, as after a power cut";
  // The queue is empty by now, so this answer comes from the stored record and must match the one
  // given while the writes were pending.
  EXPECT_EQ(store.find("222222222")->last_seen, 400);
  EXPECT_EQ(writes->memory.find("111111111")->secret_digest, "new");
}
