// The cluster state against a real redis-server on a loopback port.
#include "cluster/redis_cluster.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "cluster/redis_id_ownership_store.h"
#include "cluster/redis_sign_in_guesses.h"
#include "free_port.h"

using namespace skarvo::server;
using namespace std::chrono_literals;

namespace {

// A missing port means 6379 and a missing database 0, while the brackets around an IPv6 address
// are not part of the host. Rejected are another scheme, an empty host, ports outside 1 to 65535,
// and a port or database that is not wholly a number.
TEST(RedisUrl, ParsesTheFormsADeploymentUses) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    int db;
    const char* password;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6380/2", true, "127.0.0.1", 6380, 2, ""},
      {"redis://cache.internal", true, "cache.internal", 6379, 0, ""},
      {"redis://:s3cret@cache:7000", true, "cache", 7000, 0, "s3cret"},
      {"redis://[::1]:6379/1", true, "::1", 6379, 1, ""},
      {"http://cache:6379", false, "", 0, 0, ""},
      {"redis://", false, "", 0, 0, ""},
      {"redis://cache:0", false, "", 0, 0, ""},
      {"redis://cache:70000", false, "", 0, 0, ""},
      {"redis://cache:63x9", false, "", 0, 0, ""},
      {"redis://cache/db", false, "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto url = parse_redis_url(c.url);
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    // A rejected URL has no fields to compare, and dereferencing the empty result would be
    // undefined.
    if (!url) continue;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->db, c.db) << c.url;
    EXPECT_EQ(url->password, c.password) << c.url;
  }
}

RedisUrl loopback(int port) {
  RedisUrl url;
  url.host = "127.0.0.1";
  url.port = port;
  return url;
}

// redis-server without persistence, ended by its PID.
class RedisServer {
 public:
  explicit RedisServer(int port) : port_(port) { start(); }
  ~RedisServer() { stop(); }

  // Starts the child and returns once it answers, so callers can connect straight away. It is also
  // called again after stop() to bring an empty server back on the same port. The wait sits here
  // and not in the constructor because FAIL returns from its function, which gtest allows only in
  // one returning void.
  void start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string port = std::to_string(port_);
      ::execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
               "--appendonly", "no", "--loglevel", "warning", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The connection is made before the server is known to listen, so early PINGs are expected to
    // throw. A hundred tries with 50 ms pauses give the server at least 5 s to come up.
    RedisConnection probe(loopback(port_), 500ms);
    for (int i = 0; i < 100; ++i) {
      try {
        probe.run({"PING"});
        return;
      } catch (const ClusterError&) {
        std::this_thread::sleep_for(50ms);
      }
    }
    FAIL() << "redis-server did not start on port " << port_;
  }
  void stop() {
    // After a stop, or a failed fork, pid_ is -1, and kill(-1) would signal every process the user
    // may signal. The guard also lets a test stop the server itself and leave the destructor
    // nothing to do. Waiting for the killed child reaps it, so the process is gone before start()
    // can reuse the port.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Timings short enough for a test: a node beats four times within its 400 ms of liveness, so one
// late beat does not make it look dead. Three failures from a source start a lock-out of 1 s.
RedisClusterOptions options_for(int port) {
  RedisClusterOptions o;
  o.url = loopback(port);
  o.node_ttl = 400ms;
  o.beat = 100ms;
  o.guesses.per_source.free_failures = 3;
  o.guesses.per_source.first_lockout = 1s;
  return o;
}

// A check that throws ClusterError counts as not yet true.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = 5s) {
  const auto holds = [&] {
    try {
      return static_cast<bool>(check());
    } catch (const ClusterError&) {
      return false;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last check after the deadline, for a condition that became true during the final sleep or
  // while a slow check was running.
  return holds();
}

class RedisClusterTest : public ::testing::Test {
 protected:
  // A member of the fixture, so each test gets its own empty server, and the nodes a test body
  // creates are destroyed before the server is.
  RedisServer redis{skarvo::test_support::free_loopback_port()};
};

TEST_F(RedisClusterTest, AnIdBelongsToOneLiveNodeAndIsFreedWhenItsNodeDies) {
  RedisCluster a(options_for(redis.port()));
  RedisCluster b(options_for(redis.port()));
  a.start({});
  b.start({});
  // Claims depend on liveness, so both nodes must have been seen alive first; otherwise b could
  // rightly take an ID whose holder does not count as alive yet.
  ASSERT_TRUE(eventually([&] { return a.node_alive(b.node()) && b.node_alive(a.node()); }));

  EXPECT_TRUE(a.claim("582194301"));
  EXPECT_TRUE(a.claim("582194301")) << "a node may renew its own ID";
  EXPECT_FALSE(b.claim("582194301"));
  EXPECT_EQ(b.locate("582194301"), a.node());
  EXPECT_EQ(b.locate("111222333"), std::nullopt);

  b.release("582194301");
  EXPECT_EQ(b.locate("582194301"), a.node()) << "only the holder releases";
  a.release("582194301");
  EXPECT_EQ(b.locate("582194301"), std::nullopt);

  // A node that stops beating (killed) loses its IDs once its liveness lapses.
  RedisCluster silent(options_for(redis.port()));
  EXPECT_TRUE(silent.claim("999888777"));
  EXPECT_EQ(a.locate("999888777"), std::nullopt) << "a node that never beat is not alive";
  EXPECT_TRUE(a.claim("999888777"));
  EXPECT_FALSE(silent.claim("999888777")) << "the live holder keeps it";
  a.stop();
  EXPECT_FALSE(b.node_alive(a.node())) << "a stopping node says so at once";
  // b can take the ID at once because a's stop ended its liveness. Had a merely gone silent, b
  // would have had to wait for the 400 ms to lapse.
  EXPECT_TRUE(b.claim("999888777"));
}

TEST_F(RedisClusterTest, AProvenOwnerTakesItsIdOverAndTheOldNodeLearnsOfIt) {
  auto fast_renewal = options_for(redis.port());
  // Node a learns of a loss when it renews its IDs, so the renewal must come round well within the
  // 5 s that eventually() waits.
  fast_renewal.id_renewal = 1s;
  RedisCluster a(fast_renewal);
  RedisCluster b(options_for(redis.port()));
  std::mutex m;
  std::vector<PartnerDigits> lost_by_a;
  ClusterHooks hooks;
  // The test never calls a.claim: a started node registers the IDs this hook lists. The hook goes
  // on listing the ID after b has taken it, so a's next renewal tries it again and has to notice
  // the new holder instead of overwriting it.
  hooks.local_ids = [] { return std::vector<PartnerDigits>{"582194301"}; };
  hooks.on_ids_lost = [&](std::vector<PartnerDigits> ids) {
    std::lock_guard l(m);
    lost_by_a.insert(lost_by_a.end(), ids.begin(), ids.end());
  };
  a.start(hooks);
  b.start({});
  ASSERT_TRUE(eventually([&] { return b.locate("582194301") == a.node(); }));

  // Unlike claim, take succeeds against a live holder and returns that node. With the ID already
  // b's own, or held by nobody, there is no other node to name and the result is nullopt.
  EXPECT_EQ(b.take("582194301"), a.node()) << "names the live node whose connection is stale";
  EXPECT_EQ(a.locate("582194301"), b.node());
  EXPECT_EQ(b.take("582194301"), std::nullopt) << "taking one's own ID names no one";
  EXPECT_EQ(b.take("111222333"), std::nullopt);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return lost_by_a == std::vector<PartnerDigits>{"582194301"};
  })) << "the old node's renewal finds it held elsewhere";
  EXPECT_EQ(a.locate("582194301"), b.node()) << "and does not take it back";
}

TEST_F(RedisClusterTest, IdOwnersAreSeenByEveryNodeAndLapseAfterTheReservation) {
  // The two times are the reservation of a settled owner, 60 s, and of a provisional one, 30 s.
  // They are far enough apart for the TTL checks below to tell which was applied.
  RedisIdOwnershipStore a(loopback(redis.port()), 60s, 30s);
  RedisIdOwnershipStore b(loopback(redis.port()), 60s, 30s);
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
  // Together with the 0xff byte it shows that a digest survives storage as raw bytes.
  const std::string digest = std::string("\0\1", 2) + "binary\xff";
  EXPECT_EQ(b.find("582194301"), std::nullopt);
  a.claim("582194301", digest, 1000);
  auto owner = b.find("582194301");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->secret_digest, digest);
  EXPECT_EQ(owner->last_seen, 1000);
  a.touch("111222333", 2000);
  EXPECT_EQ(a.find("111222333"), std::nullopt) << "touching makes no owner";
  a.claim("582194301", "other", 3000);
  EXPECT_EQ(b.find("582194301")->secret_digest, "other") << "a claim replaces the owner";

  // A device seen again gets the whole reservation anew: the short one while it is provisional,
  // the long one once settled.
  RedisConnection raw(loopback(redis.port()), 1s);
  EXPECT_FALSE(b.find("582194301")->durable);
  // Cutting the key's life to 1 s makes the renewal visible: a TTL above 20 s afterwards can only
  // come from touch, and one of at most 30 s rules out the settled reservation of 60 s.
  raw.run({"PEXPIRE", "skarvo:owner:582194301", "1000"});
  b.touch("582194301", 4000);
  EXPECT_EQ(a.find("582194301")->last_seen, 4000);
  const auto provisional_ttl = raw.run({"PTTL", "skarvo:owner:582194301"}).integer;
  EXPECT_GT(provisional_ttl, 20000);
  EXPECT_LE(provisional_ttl, 30000);
  a.make_durable("582194301", 4500);
  EXPECT_TRUE(b.find("582194301")->durable);
  raw.run({"PEXPIRE", "skarvo:owner:582194301", "1000"});
  b.touch("582194301", 5000);
  // More than 50 s is beyond the provisional 30 s, so make_durable has moved the record to the
  // long reservation and touch has kept it there.
  EXPECT_GT(raw.run({"PTTL", "skarvo:owner:582194301"}).integer, 50000);
  // Records written before IDs could be provisional have no such field: they count as settled.
  raw.run({"HSET", "skarvo:owner:123123123", "digest", "old", "seen", "100"});
  EXPECT_TRUE(a.find("123123123")->durable);

  // The expiry sits on the Redis key, so the 1 s given here applies although b, which looks the
  // owner up, was built with longer times. Polling works because find does not renew the
  // reservation.
  RedisIdOwnershipStore short_lived(loopback(redis.port()), 1s, 1s);
  short_lived.claim("999888777", digest, 1000);
  EXPECT_TRUE(eventually([&] { return !b.find("999888777"); })) << "an owner away too long frees the ID";

  redis.stop();
  EXPECT_THROW(a.find("582194301"), IdOwnershipError);
  EXPECT_THROW(a.claim("582194301", digest, 1), IdOwnershipError);
}

// Two counts run side by side: one for a source at one account, here up to 2 failures, and one for
// a source at whatever account, up to 4. One failure on each node fills the first, though neither
// node alone has seen enough to refuse.
TEST_F(RedisClusterTest, SignInGuessesAreCountedForAllNodes) {
  GuessLimiter::Policy policy;
  policy.per_source = {4, 1s, 1s, 60s};
  policy.per_pair = {2, 1s, 1s, 60s};
  RedisSignInGuesses a(loopback(redis.port()), policy);
  RedisSignInGuesses b(loopback(redis.port()), policy);

  a.record_failure("10.0.0.1", "kari@example.no");
  EXPECT_TRUE(b.admit("10.0.0.1", "kari@example.no"));
  b.record_failure("10.0.0.1", "kari@example.no");
  EXPECT_FALSE(a.admit("10.0.0.1", "kari@example.no")) << "the address at the account, on any node";
  EXPECT_TRUE(a.admit("10.0.0.2", "kari@example.no")) << "the owner elsewhere is not locked out";
  EXPECT_TRUE(a.admit("10.0.0.1", "ola@example.no"));
  b.record_success("10.0.0.1", "kari@example.no");
  EXPECT_TRUE(a.admit("10.0.0.1", "kari@example.no")) << "the right password clears the pair";

  // Each account gets a single failure, so no pair reaches its limit of 2. Three failures spread
  // over both nodes leave the address admitted, and the fourth, at yet another account, locks it
  // for an account it never tried.
  for (const char* account : {"a@example.no", "b@example.no", "c@example.no"})
    (account[0] == 'b' ? b : a).record_failure("10.0.0.7", account);
  EXPECT_TRUE(a.admit("10.0.0.7", "f@example.no"));
  b.record_failure("10.0.0.7", "d@example.no");
  EXPECT_FALSE(a.admit("10.0.0.7", "f@example.no")) << "the address, for any account";
  EXPECT_TRUE(eventually([&] { return a.admit("10.0.0.7", "f@example.no"); }, 15s)) << "the lock-out ends";

  // Without Redis the count is each node's own limiter's: the shared one neither refuses nor throws.
  redis.stop();
  EXPECT_NO_THROW(a.record_failure("10.0.0.7", "a@example.no"));
  EXPECT_TRUE(a.admit("10.0.0.7", "a@example.no"));
  EXPECT_NO_THROW(a.record_success("10.0.0.7", "a@example.no"));
}

// Neither node is started: the guess counts live in Redis and need no beat or subscription.
TEST_F(RedisClusterTest, DialGuessCountsAreSharedByAllNodes) {
  RedisCluster a(options_for(redis.port()));
  RedisCluster b(options_for(redis.port()));
  a.record_source_failure("10.0.0.1");
  b.record_source_failure("10.0.0.1");
  EXPECT_FALSE(a.source_blocked("10.0.0.1"));
  b.record_source_failure("10.0.0.1");  // the third, the last free one, starts the lock-out
  EXPECT_TRUE(a.source_blocked("10.0.0.1"));
  EXPECT_TRUE(b.source_blocked("10.0.0.1"));
  EXPECT_FALSE(b.admit_guess("10.0.0.1", "582194301")) << "a locked-out source guesses at nothing";
  EXPECT_FALSE(a.source_blocked("10.0.0.2")) << "sources are independent";
  EXPECT_TRUE(eventually([&] { return !b.source_blocked("10.0.0.1"); }, 3s))
      << "the first lock-out lasts 1 s";
  a.record_source_failure("10.0.0.1");
  EXPECT_TRUE(b.source_blocked("10.0.0.1")) << "the next failure locks again, for longer";

  // At one target a source has fewer free guesses than in all (3 and 5 by default), counted on
  // both nodes; the right secret clears them.
  auto defaults = options_for(redis.port());
  // Replaces the tight limits of options_for with the defaults, so that the limit at one target is
  // reached before the limit for the source as a whole.
  defaults.guesses = {};
  RedisCluster c(defaults);
  RedisCluster d(defaults);
  // The nodes take turns as c, d, c, so c records two failures and d one. The three fill the limit
  // at this target but stay below the source's 5, which is why the source may still guess at
  // another target.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE((i % 2 ? d : c).admit_guess("10.0.0.3", "582194301")) << i;
    (i % 2 ? d : c).record_guess_failure("10.0.0.3", "582194301");
  }
  EXPECT_FALSE(c.admit_guess("10.0.0.3", "582194301"));
  EXPECT_TRUE(c.admit_guess("10.0.0.3", "111222333")) << "other targets are not locked";
  d.record_guess_success("10.0.0.4", "582194301");
  EXPECT_FALSE(c.admit_guess("10.0.0.3", "582194301")) << "another source's success clears nothing";
  d.record_guess_success("10.0.0.3", "582194301");
  EXPECT_TRUE(c.admit_guess("10.0.0.3", "582194301")) << "its own success clears it";
}

// Past a target's daily cap its guesses are slowed, not refused, and the cap counts the guesses
// of every node once: dials at a partner ID and sign-ins to an account alike.
TEST_F(RedisClusterTest, ATargetsDailyCapCountsTheGuessesOfAllNodes) {
  GuessLimiter::Policy policy;
  policy.target_failures_per_day = 3;
  policy.over_cap_spacing = 1s;
  // Gives dials and sign-ins the same two calls, with the target already bound, so one sequence of
  // checks can run against both kinds of limiter.
  struct Counts {
    std::function<bool(const std::string& source)> admit;
    std::function<void(const std::string& source)> fail;
  };
  struct Kind {
    const char* name;
    std::function<std::array<Counts, 2>()> make;
  };
  auto dial_options = options_for(redis.port());
  dial_options.guesses = policy;
  RedisCluster dial_a(dial_options), dial_b(dial_options);
  RedisSignInGuesses sign_in_a(loopback(redis.port()), policy), sign_in_b(loopback(redis.port()), policy);
  // The node is captured by reference and must outlive the Counts, but the target is captured by
  // value: the argument may be a temporary made from a literal, gone once this lambda returns.
  auto dials = [](RedisCluster& node, const PartnerDigits& target) {
    return Counts{[&node, target](const std::string& s) { return node.admit_guess(s, target); },
                  [&node, target](const std::string& s) { node.record_guess_failure(s, target); }};
  };
  auto sign_ins = [](RedisSignInGuesses& node, const std::string& account) {
    return Counts{[&node, account](const std::string& s) { return node.admit(s, account); },
                  [&node, account](const std::string& s) { node.record_failure(s, account); }};
  };
  const Kind kinds[] = {
      {"dial",
       [&] {
         return std::array{dials(dial_a, "582194301"), dials(dial_b, "582194301")};
       }},
      {"sign-in",
       [&] {
         return std::array{sign_ins(sign_in_a, "kari@example.no"), sign_ins(sign_in_b, "kari@example.no")};
       }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto [a, b] = kind.make();
    // Each node alone sees fewer failures than the cap.
    const std::pair<const char*, Counts*> failures[] = {{"10.0.1.1", &a}, {"10.0.1.2", &b}, {"10.0.1.3", &a}};
    for (const auto& [source, node] : failures) {
      ASSERT_TRUE(node->admit(source)) << source;
      node->fail(source);
    }
    EXPECT_FALSE(b.admit("10.0.1.1")) << "past the cap a source that failed here waits";
    EXPECT_TRUE(b.admit("10.0.1.4")) << "another source gets the one check";
    EXPECT_FALSE(a.admit("10.0.1.5")) << "which was the whole cluster's for the spacing";
    EXPECT_TRUE(eventually([&] { return a.admit("10.0.1.5"); })) << "slowed, not locked";
  }
  EXPECT_TRUE(dial_a.admit_guess("10.0.1.6", "111222333")) << "other targets are not capped";
  EXPECT_TRUE(sign_in_a.admit("10.0.1.6", "ola@example.no"));
}

// What one node's listener was handed, and what its publisher gave back as lost.
struct Inbox {
  std::mutex m;
  std::vector<std::string> received;
  std::vector<NodeMessage> lost;

  ClusterHooks hooks() {
    ClusterHooks hooks;
    hooks.on_messages = [this](const std::vector<std::string_view>& envelopes) {
      std::lock_guard l(m);
      // The envelopes arrive as views, so they are copied into strings here and do not depend on
      // the caller's buffer after the hook returns.
      received.insert(received.end(), envelopes.begin(), envelopes.end());
    };
    hooks.on_lost = [this](std::vector<NodeMessage> messages) {
      std::lock_guard l(m);
      std::move(messages.begin(), messages.end(), std::back_inserter(lost));
    };
    return hooks;
  }
  std::size_t received_count() {
    std::lock_guard l(m);
    return received.size();
  }
  std::size_t lost_count() {
    std::lock_guard l(m);
    return lost.size();
  }
};

// Both nodes listen: the probe goes on until b's subscription is up.
void wait_until_listening(RedisCluster& a, Inbox& to_a, RedisCluster& b, Inbox& to_b) {
  ASSERT_TRUE(eventually([&] {
    // Each try sends another probe, because one published before b has subscribed reaches nobody
    // and is handed back to a as lost.
    a.send(b.node(), "probe");
    return to_b.received_count() > 0;
  })) << "the listener subscribes shortly after start";
  // Lets probes still under way arrive or come back before both lists are cleared; a straggler
  // would upset the exact counts the tests compare. The scoped_lock takes both mutexes without
  // risk of deadlock.
  std::this_thread::sleep_for(100ms);
  std::scoped_lock l(to_a.m, to_b.m);
  to_b.received.clear();
  to_a.lost.clear();
}

TEST_F(RedisClusterTest, MessagesReachTheNamedNodeOnlyInTheOrderSent) {
  Inbox to_a, to_b;
  RedisCluster a(options_for(redis.port()));
  RedisCluster b(options_for(redis.port()));
  a.start(to_a.hooks());
  b.start(to_b.hooks());
  wait_until_listening(a, to_a, b, to_b);

  // Sent faster than one round trip each, so most go out several to a write.
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) a.send(b.node(), "{\"n\":" + std::to_string(i) + "}");
  a.send(b.node(), std::string("{\"k\":\"relay\",\"text\":\"\\u0000 binary-safe\"}"));
  // Waits for all 5001 messages before comparing, so the indexing below stays within the list. An
  // exact count also catches a message delivered twice, and the comparison by index catches one
  // out of order.
  ASSERT_TRUE(eventually([&] { return to_b.received_count() == kCount + 1; })) << to_b.received_count();
  std::lock_guard l(to_b.m);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(to_b.received[i], "{\"n\":" + std::to_string(i) + "}");
  EXPECT_NE(to_b.received.back().find("binary-safe"), std::string::npos);
  EXPECT_EQ(to_a.lost_count(), 0u);
  EXPECT_EQ(to_a.received_count(), 0u);
}

TEST_F(RedisClusterTest, MessagesThatReachNobodyAreHandedBack) {
  Inbox to_a, to_b;
  RedisCluster a(options_for(redis.port()));
  RedisCluster b(options_for(redis.port()));
  a.start(to_a.hooks());
  b.start(to_b.hooks());
  wait_until_listening(a, to_a, b, to_b);

  a.send("0000000000000000", "{\"to\":\"nobody\"}");
  a.send(b.node(), "{\"to\":\"b\"}");
  // Both counts are awaited together: the message nobody received comes back, and the one sent
  // right after it still reaches b. The lost one brings its node and envelope along, so the sender
  // can tell what failed and for whom.
  ASSERT_TRUE(eventually([&] { return to_a.lost_count() == 1 && to_b.received_count() == 1; }));
  {
    std::lock_guard l(to_a.m);
    EXPECT_EQ(to_a.lost[0].node, "0000000000000000");
    EXPECT_EQ(to_a.lost[0].envelope, "{\"to\":\"nobody\"}");
  }

  redis.stop();
  for (int i = 0; i < 3; ++i) a.send(b.node(), "{\"n\":" + std::to_string(i) + "}");
  // The message lost earlier still counts, so three more make 4, and the new ones sit at indexes 1
  // to 3 in the order they were sent.
  ASSERT_TRUE(eventually([&] { return to_a.lost_count() == 4; })) << "with Redis gone every one is lost";
  std::lock_guard l(to_a.m);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(to_a.lost[1 + i].envelope, "{\"n\":" + std::to_string(i) + "}");
}

TEST_F(RedisClusterTest, PresenceIsRebuiltAfterRedisRestarts) {
  RedisCluster a(options_for(redis.port()));
  RedisCluster b(options_for(redis.port()));
  std::atomic<int> beats{0};
  ClusterHooks hooks;
  hooks.local_ids = [] { return std::vector<PartnerDigits>{"582194301"}; };
  // Counts beats whether or not Redis can be reached, which is how the test sees that a's loop
  // survives the outage. The counter is atomic because the beats do not come from the test's
  // thread.
  hooks.on_beat = [&] { ++beats; };
  a.start(hooks);
  ASSERT_TRUE(eventually([&] { return b.locate("582194301") == a.node(); }));

  redis.stop();
  EXPECT_THROW(b.locate("582194301"), ClusterError);
  const int before = beats;
  // Requires at least three further beats, so one already under way when the server was stopped is
  // not enough.
  EXPECT_TRUE(eventually([&] { return beats > before + 2; })) << "the node keeps beating through the outage";
  // The server keeps nothing on disk and comes back empty. b can find the ID again only if a
  // registers itself and its IDs anew.
  redis.start();
  EXPECT_TRUE(eventually([&] { return b.locate("582194301") == a.node(); }))
      << "without a restart of the node";
}

TEST_F(RedisClusterTest, ANodeIsNotDeclaredGoneForAnOutageOfTheStore) {
  auto slow = options_for(redis.port());
  // With b beating every 100 ms and a every 300 ms, there is a stretch after the restart in which
  // b reaches the store but a's key is still missing. That is when a wrong "dead" would show.
  slow.beat = 300ms;  // a's key is back well after b can ask
  RedisCluster a(slow);
  RedisCluster b(options_for(redis.port()));
  a.start({});
  b.start({});
  ASSERT_TRUE(eventually([&] { return b.node_alive(a.node()); }));

  redis.stop();
  EXPECT_THROW(b.node_alive(a.node()), ClusterError);
  std::this_thread::sleep_for(600ms);  // longer than a node's liveness lasts
  redis.start();
  // Asked at every moment after the store is back, b never calls a live a dead.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  bool known = false;
  while (std::chrono::steady_clock::now() < until) {
    try {
      // Two answers are acceptable here: alive, or a ClusterError meaning that b cannot tell yet.
      // A plain false fails the test at once. Asking every 10 ms makes it unlikely that a short
      // false answer slips between two polls.
      ASSERT_TRUE(b.node_alive(a.node()));
      known = true;
    } catch (const ClusterError&) {
      // Unknown yet.
    }
    std::this_thread::sleep_for(10ms);
  }
  // Without this, a node that answered "unknown" for the whole 1.5 s would pass the loop.
  EXPECT_TRUE(known) << "it is told again once every node had time to beat";
  a.stop();
  // The caution after an outage must not hide a real stop: by now b trusts the store again, so a's
  // absence is reported as false and not as an error.
  EXPECT_FALSE(b.node_alive(a.node())) << "a node that really stops is still seen gone";
}

}  // namespace
