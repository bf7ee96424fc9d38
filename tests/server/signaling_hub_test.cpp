// The signaling rules in process: scripted frames from a few connections, and what the hub sends
// back, without any network.
#include "core/signaling_hub.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace skarvo::server;
using nlohmann::json;

namespace {

// Connection 1 and 2 register as these IDs with passcode "abc234"; 3 registers with a permanent
// password and unattended access on.
constexpr const char* kHost = "111 111 111";
constexpr const char* kOperator = "222 222 222";
constexpr const char* kUnattended = "333 333 333";

// One scripted action: connection `from` sends `frame`, or closes. `from` need not be open: the
// last table case dials from 4, which the test body never opens.
struct Step {
  ConnectionId from;
  json frame;  // null: the connection closes
};

// One send the hub has to make. `to` must match, while members of the sent frame that `subset`
// leaves out are not compared, so a case names just what its rule decides.
struct Expected {
  ConnectionId to;
  json subset;  // every member here must be in the sent frame with this value
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // In the order the hub lists them. Empty means the last step must send nothing; what earlier
  // steps send is not checked.
  std::vector<Expected> last_step_sends;
};

// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// nlohmann::json turns a braced list of pairs that start with a string into an object, so the
// doubled braces make sdpOffer an object with the one member sdp.
json dial(const char* target, const char* password) {
  return {{"type", "dial"},
          {"targetId", target},
          {"password", password},
          {"sdpOffer", {{"sdp", "o"}}},
          {"deviceName", "Op"}};
}
// The answering side names the dialer as target: after 2 has dialled kHost, the host's step is {1,
// accept_from(kOperator)}.
json accept_from(const char* dialer) {
  return {{"type", "dial_answer"}, {"targetId", dialer}, {"accepted", true}, {"sdpAnswer", {{"sdp", "a"}}}};
}
json refusal(const char* reason) {
  return {{"type", "dial_response"}, {"success", false}, {"reason", reason}};
}

class SignalingHubTable : public ::testing::TestWithParam<Case> {};

TEST_P(SignalingHubTable, SendsWhatTheRulesSay) {
  // A new hub for each case, so sessions and wrong guesses from one case cannot change the next.
  SignalingHub hub(HubConfig{});
  for (ConnectionId c = 1; c <= 3; ++c) hub.on_open(c, "10.0.0." + std::to_string(c));
  hub.on_frame(
      1,
      json{
          {"type", "register"}, {"clientId", kHost}, {"password", "abc234"}, {"deviceName", "Skarvo Desktop"}}
          .dump());
  // The case where 2 dials itself uses this same passcode, so its refusal cannot be put down to a
  // wrong password.
  hub.on_frame(2, json{{"type", "register"}, {"clientId", kOperator}, {"password", "xyz789"}}.dump());
  // Registers no passcode, so the unattended case can get in by the permanent password alone.
  hub.on_frame(3, json{{"type", "register"},
                       {"clientId", kUnattended},
                       {"permanentPassword", "fast-passord"},
                       {"allowUnattended", true}}
                      .dump());

  HubOutput out;
  // `out` is overwritten on every step, which leaves the sends of the last one. dump() gives the
  // hub text, as it would get from a connection.
  for (const Step& s : GetParam().steps)
    out = s.frame.is_null() ? hub.on_close(s.from) : hub.on_frame(s.from, s.frame.dump());

  const auto& expected = GetParam().last_step_sends;
  // ASSERT rather than EXPECT, because the loop below indexes out.send by the positions in
  // `expected`.
  ASSERT_EQ(out.send.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(out.send[i].to, expected[i].to) << i;
    const json sent = json::parse(out.send[i].text);
    // value() gives null for a member that is not there, so an expected null means absent or null.
    // The passcode case uses this to show that `unattended` is not set.
    for (const auto& [key, value] : expected[i].subset.items())
      EXPECT_EQ(sent.value(key, json()), value) << key << " in " << sent.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SignalingHubTable,
    ::testing::Values(
        Case{"passcode_dial_reaches_the_host_without_the_unattended_flag",
             {{2, dial(kHost, "abc234")}},
             {{1,
               {{"type", "incoming_connection"},
                {"fromId", kOperator},
                {"deviceName", "Op"},
                {"unattended", nullptr}}}}},
        Case{"permanent_password_dial_is_unattended",
             {{2, dial(kUnattended, "fast-passord")}},
             {{3, {{"type", "incoming_connection"}, {"unattended", true}}}}},
        Case{"wrong_password", {{2, dial(kHost, "nope00")}}, {{2, refusal("Feil passord.")}}},
        Case{"offline_target",
             {{2, dial("999 999 999", "abc234")}},
             {{2, refusal("Enheten er ikke tilkoblet.")}}},
        Case{"malformed_target", {{2, dial("12", "abc234")}}, {{2, refusal("Ukjent partner-ID.")}}},
        Case{"dialling_itself",
             {{2, dial(kOperator, "xyz789")}},
             {{2, refusal("Du kan ikke koble til deg selv.")}}},
        Case{"busy_host",
             {{2, dial(kHost, "abc234")}, {3, dial(kHost, "abc234")}},
             {{3, refusal("Verten er opptatt i en annen økt.")}}},
        Case{"accept_reaches_the_dialer",
             {{2, dial(kHost, "abc234")}, {1, accept_from(kOperator)}},
             {{2,
               {{"type", "dial_response"},
                {"success", true},
                {"targetId", kHost},
                {"sdpAnswer", {{"sdp", "a"}}},
                {"remoteDeviceName", "Skarvo Desktop"},
                {"isDesktop", true}}}}},
        Case{"only_the_host_answers", {{2, dial(kHost, "abc234")}, {2, accept_from(kHost)}}, {}},
        Case{"candidates_pass_within_the_session_unchanged",
             {{2, dial(kHost, "abc234")},
              {2, {{"type", "ice_candidate"}, {"targetId", kHost}, {"candidate", {{"c", 1}}}}}},
             {{1, {{"type", "ice_candidate"}, {"fromId", kOperator}, {"candidate", {{"c", 1}}}}}}},
        Case{"candidates_to_an_outsider_are_dropped",
             {{2, dial(kHost, "abc234")},
              {2, {{"type", "ice_candidate"}, {"targetId", kUnattended}, {"candidate", 1}}}},
             {}},
        Case{"hangup_reaches_the_partner",
             {{2, dial(kHost, "abc234")},
              {1, accept_from(kOperator)},
              {1, {{"type", "hangup"}, {"targetId", kOperator}, {"reason", "ferdig"}}}},
             {{2, {{"type", "session_ended"}, {"reason", "ferdig"}}}}},
        Case{"a_lost_host_ends_a_running_session",
             {{2, dial(kHost, "abc234")}, {1, accept_from(kOperator)}, {1, nullptr}},
             {{2, {{"type", "session_ended"}, {"reason", "Forbindelsen til verten ble brutt."}}}}},
        Case{"a_lost_operator_ends_a_running_session",
             {{2, dial(kHost, "abc234")}, {1, accept_from(kOperator)}, {2, nullptr}},
             {{1, {{"type", "session_ended"}, {"reason", "Forbindelsen til operatøren ble brutt."}}}}},
        Case{"a_host_lost_before_answering_refuses_the_dial",
             {{2, dial(kHost, "abc234")}, {1, nullptr}},
             {{2, refusal("Verten koblet fra før forespørselen ble besvart.")}}},
        Case{"unregistered_connections_cannot_dial", {{4, dial(kHost, "abc234")}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignalingHub, AThirdWrongGuessFromOneAddressHoldsItBackButNotTheOwner) {
  SignalingHub hub(HubConfig{});
  hub.on_open(1, "10.0.0.1");
  hub.on_open(2, "10.0.0.2");
  hub.on_open(3, "10.0.0.3");
  hub.on_frame(1, json{{"type", "register"}, {"clientId", kHost}, {"password", "abc234"}}.dump());
  hub.on_frame(2, json{{"type", "register"}, {"clientId", kOperator}}.dump());
  hub.on_frame(3, json{{"type", "register"}, {"clientId", kUnattended}}.dump());
  std::vector<std::string> reasons;
  json last;
  for (const char* guess : {"aaaaaa", "bbbbbb", "cccccc", "abc234"}) {
    last = json::parse(hub.on_frame(2, dial(kHost, guess).dump()).send.at(0).text);
    reasons.push_back(last["reason"]);
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"Feil passord.", "Feil passord.", "Feil passord.",
                                               "For mange forsøk. Prøv igjen senere."}));
  // The refusal says how long the lock-out still runs: the first one lasts a minute.
  ASSERT_TRUE(last.contains("retryAfter"));
  EXPECT_GE(last["retryAfter"].get<int>(), 59);
  EXPECT_LE(last["retryAfter"].get<int>(), 60);
  const auto owner = hub.on_frame(3, dial(kHost, "abc234").dump());
  ASSERT_EQ(owner.send.size(), 1u);
  EXPECT_EQ(owner.send[0].to, 1u);
}

// Relay credentials go only to the two devices of a dial that passed its password check, and name
// each device's own ID; everyone gets STUN from the start.
TEST(SignalingHub, TurnCredentialsComeWithAPassedDialOnly) {
  HubConfig config;
  config.ice.stun_urls = {"stun:stun.example:3478"};
  config.ice.turn_urls = {"turn:turn.example:3478"};
  config.ice.turn_secret = "delt-hemmelighet";
  SignalingHub hub(config);
  hub.on_open(1, "10.0.0.1");
  hub.on_open(2, "10.0.0.2");
  const auto sent = [](const HubOutput& out, std::size_t i = 0) { return json::parse(out.send.at(i).text); };
  const json stun_only = json::parse(R"([{"urls":["stun:stun.example:3478"]}])");
  EXPECT_EQ(
      sent(hub.on_frame(
          1, json{{"type", "register"}, {"clientId", kHost}, {"password", "abc234"}}.dump()))["iceServers"],
      stun_only);
  EXPECT_EQ(sent(hub.on_frame(2, json{{"type", "register"}, {"clientId", kOperator}}.dump()))["iceServers"],
            stun_only);

  const json refused = sent(hub.on_frame(2, dial(kHost, "feil00").dump()));
  EXPECT_FALSE(refused.contains("iceServers")) << "a wrong password gets no relay";

  const json incoming = sent(hub.on_frame(2, dial(kHost, "abc234").dump()));
  ASSERT_EQ(incoming["iceServers"].size(), 2u);
  const json host_turn = incoming["iceServers"][1];
  EXPECT_EQ(host_turn["urls"], json::parse(R"(["turn:turn.example:3478"])"));
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string username = host_turn["username"];
  EXPECT_TRUE(username.ends_with(":111111111")) << username;
  const long long expiry = std::stoll(username.substr(0, username.find(':')));
  EXPECT_GT(expiry, now);
  EXPECT_LE(expiry, now + 600 + 5) << "valid for minutes, not a day";

  const json answered = sent(hub.on_frame(1, accept_from(kOperator).dump()));
  ASSERT_EQ(answered["iceServers"].size(), 2u);
  EXPECT_TRUE(answered["iceServers"][1]["username"].get<std::string>().ends_with(":222222222"));
}

TEST(SignalingHub, AWeakPermanentPasswordOpensNothing) {
  for (const char* weak : {"7", "1234567", "password", "Passord123", "QWERTY123"}) {
    SignalingHub hub(HubConfig{});
    hub.on_open(1, "10.0.0.1");
    hub.on_open(2, "10.0.0.2");
    hub.on_frame(1, json{{"type", "register"},
                         {"clientId", kUnattended},
                         {"password", "abc234"},
                         {"permanentPassword", weak},
                         {"allowUnattended", true}}
                        .dump());
    hub.on_frame(2, json{{"type", "register"}, {"clientId", kOperator}}.dump());
    const auto out = hub.on_frame(2, dial(kUnattended, weak).dump());
    ASSERT_EQ(out.send.size(), 1u) << weak;
    EXPECT_EQ(json::parse(out.send[0].text), refusal("Feil passord.")) << weak;
    // The passcode still works: the device is served, only unattended access is off.
    EXPECT_EQ(hub.on_frame(2, dial(kUnattended, "abc234").dump()).send.at(0).to, 1u) << weak;
  }
}

}  // namespace
