/*
 * Drives the rules for a WebSocket connection's lifetime on a fake clock, with no socket involved.
 * Each case opens a connection, applies events to it, and then asks when the next deadline falls
 * and what has expired just before and exactly at that moment. The later tests follow the state
 * from open through closing to ended, and check what is still allowed in each. Times are passed in
 * as plain milliseconds, so no test waits.
 */
#include "connection_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace skarvo::server {
namespace {

// Whole seconds keep the figures readable: the clock is in milliseconds.
constexpr std::uint64_t s(std::uint64_t seconds) {
  return seconds * 1000;
}

// The three timeouts differ, so the due time in a case also tells which limit produced it.
WebSocketLimits limits() {
  WebSocketLimits l;
  l.heartbeat_timeout = std::chrono::seconds(50);
  l.register_timeout = std::chrono::seconds(10);
  l.write_timeout = std::chrono::seconds(30);
  l.max_queued_bytes = 1000;
  return l;
}

// A connection opened at 100 s on a fake clock, then taken through `steps`.
struct Case {
  std::string name;
  std::function<void(ConnectionPolicy&)> steps;
  // Worked out by hand from the limits above: opening at 100 s plus 10 s to register gives 110 s.
  std::uint64_t due;   // the earliest deadline
  Expiry just_before;  // at due - 1 ms
  Expiry at_due;
};

TEST(ConnectionPolicy, EachStateWatchesItsOwnDeadlines) {
  const Case cases[] = {
      {"a new connection must register", [](ConnectionPolicy&) {}, s(110), Expiry::none,
       Expiry::not_registered},
      {"frames do not stand in for registering", [](ConnectionPolicy& p) { note_activity(p, s(105)); },
       s(110), Expiry::none, Expiry::not_registered},
      {"a registered connection must keep talking",
       [](ConnectionPolicy& p) {
         // Registering lifts the 10 s limit. The heartbeat then counts from the last activity: 130
         // + 50 = 180 s.
         note_registered(p, true);
         note_activity(p, s(130));
       },
       s(180), Expiry::none, Expiry::silent},
      {"the service may take the registration back",
       [](ConnectionPolicy& p) {
         note_registered(p, true);
         // The limit for registering applies again, still counted from the opening at 100 s and
         // not from the moment the registration was lost.
         note_registered(p, false);
       },
       s(110), Expiry::none, Expiry::not_registered},
      {"a write that waits has its own limit",
       [](ConnectionPolicy& p) {
         note_registered(p, true);
         note_write_waiting(p, s(101));
         // Had this second call restarted the wait, the deadline would be the heartbeat's at 150 s
         // instead of 101 + 30 = 131 s.
         note_write_waiting(p, s(120));  // still the same wait
       },
       s(131), Expiry::none, Expiry::write_stuck},
      {"progress starts the write's time anew",
       [](ConnectionPolicy& p) {
         note_registered(p, true);
         note_write_waiting(p, s(101));
         note_write_progress(p, s(125));
         // Moves the heartbeat's deadline to 200 s, leaving the write's, 125 + 30 = 155 s, as the
         // earliest. Without it the heartbeat would be due first, at 150 s.
         note_activity(p, s(150));
       },
       s(155), Expiry::none, Expiry::write_stuck},
      {"a finished write leaves only the heartbeat",
       [](ConnectionPolicy& p) {
         note_registered(p, true);
         note_write_waiting(p, s(101));
         // Registering was not counted as activity, so the heartbeat still runs from the opening:
         // 100 + 50 = 150 s.
         note_write_done(p);
       },
       s(150), Expiry::none, Expiry::silent},
      {"once closing, only the peer's answer is awaited",
       [](ConnectionPolicy& p) {
         note_activity(p, s(108));
         // This connection never registered, yet the deadline at 110 s no longer counts once the
         // close has begun.
         begin_close(p, s(109));
       },
       s(109) + ConnectionPolicy::kCloseHandshakeMs, Expiry::none, Expiry::close_unanswered},
      {"a second close keeps the first one's time",
       [](ConnectionPolicy& p) {
         begin_close(p, s(101));
         // False tells the caller that a close is already under way. The later time is ignored, so
         // repeated closes cannot put off the end.
         EXPECT_FALSE(begin_close(p, s(104)));
       },
       s(101) + ConnectionPolicy::kCloseHandshakeMs, Expiry::none, Expiry::close_unanswered},
      {"a stuck write is dropped before the close would be",
       [](ConnectionPolicy& p) {
         note_write_waiting(p, s(101));
         // Closing does not cancel the limit of a write begun earlier: it is due at 131 s, one
         // second after the close started.
         begin_close(p, s(130));
       },
       s(131), Expiry::none, Expiry::write_stuck},
      {"the peer's close ends the wait the same way",
       [](ConnectionPolicy& p) {
         begin_close(p, s(102));
         peer_closed(p);
       },
       s(102) + ConnectionPolicy::kCloseHandshakeMs, Expiry::none, Expiry::close_unanswered},
  };
  const WebSocketLimits l = limits();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPolicy p = open_connection(s(100));
    c.steps(p);
    EXPECT_EQ(due_at(p, l), c.due);
    // Checking one millisecond before and then the exact time pins the boundary: a deadline counts
    // as passed once the clock reaches it.
    EXPECT_EQ(expiry(p, c.due - 1, l), c.just_before);
    EXPECT_EQ(expiry(p, c.due, l), c.at_due);
  }
}

TEST(ConnectionPolicy, AnEndedConnectionHasNothingLeftToDo) {
  const WebSocketLimits l = limits();
  ConnectionPolicy p = open_connection(0);
  // Leaves a write pending, so the test also shows that ending the connection drops a deadline
  // that was already running.
  note_write_waiting(p, 0);
  end_connection(p);
  EXPECT_EQ(due_at(p, l), ConnectionPolicy::kNever);
  EXPECT_EQ(expiry(p, s(1000), l), Expiry::none);
  EXPECT_FALSE(begin_close(p, s(1)));
  // A late close from the peer must not bring an ended connection back to an earlier state.
  peer_closed(p);
  EXPECT_EQ(p.state, ConnectionState::ended);
  EXPECT_FALSE(note_registered(p, true));
  EXPECT_FALSE(takes_messages(p));
  EXPECT_FALSE(reads_frames(p));
}

TEST(ConnectionPolicy, ClosingStopsMessagesAndThePeersCloseStopsReading) {
  ConnectionPolicy p = open_connection(0);
  EXPECT_TRUE(note_registered(p, true));
  // True is returned only when the state changes, so a caller that counts registrations does not
  // count a repeated one twice.
  EXPECT_FALSE(note_registered(p, true)) << "counted once";
  EXPECT_TRUE(takes_messages(p));
  ASSERT_TRUE(begin_close(p, 1));
  EXPECT_FALSE(takes_messages(p)) << "nothing may follow our close frame";
  EXPECT_TRUE(reads_frames(p)) << "the peer's answer is still to come";
  // Registering is refused once closing has begun, and the attempt leaves the state at closing.
  EXPECT_FALSE(note_registered(p, true));
  EXPECT_EQ(p.state, ConnectionState::closing);
  peer_closed(p);
  EXPECT_FALSE(reads_frames(p));
}

}  // namespace
}  // namespace skarvo::server
