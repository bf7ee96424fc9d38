#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cluster.h"
#include "guess_limiter.h"
#include "ice_config.h"
#include "id_ownership.h"
#include "new_id_budget.h"
#include "partner_id.h"

namespace skarvo::server {

using ConnectionId = std::uint64_t;

struct Outgoing {
  ConnectionId to;
  std::string text;
};

// A connection the network layer must close, with the reason its peer is shown.
struct Closing {
  ConnectionId conn;
  std::uint16_t code;
  std::string reason;
};

// What the network layer must do after the hub has handled one event: first send, then close.
struct HubOutput {
  std::vector<Outgoing> send;
  std::vector<Closing> close;
  std::vector<NodeMessage> forward;
};

// WebSocket close code of a connection replaced by a newer registration of the same device.
inline constexpr std::uint16_t kCloseReplaced = 4001;
// ...and of a registration that cannot be served right now; the device should come back later.
inline constexpr std::uint16_t kCloseTryAgain = 1013;

struct HubConfig {
  IceConfig ice;
  GuessLimiter::Policy limits;
  // The browser page registers under this name and cannot have input injected.
  std::string web_client_device_name = "Skarvo Web Klient";
  // Where partner-ID ownership is kept; without one it lasts as long as the hub.
  std::shared_ptr<IdOwnershipStore> owners;
  // Key of the device-secret hash (32 bytes). A persistent store needs the same key after a
  // restart; empty: a random key for this process.
  std::string owner_key;
  // How long an offline owner's ID stays reserved for it.
  std::chrono::seconds id_reservation{std::chrono::hours(24 * 30)};
  // A new ID is reserved only this long after its device was last seen, until the device has
  // been online for `durable_after` in one connection; then for `id_reservation`.
  std::chrono::seconds provisional_reservation{std::chrono::hours(1)};
  std::chrono::seconds durable_after{std::chrono::minutes(10)};
  NewIdLimits new_ids;
  // How often the search for an unused ID draws before it gives up; with the space nearly full
  // the registration is refused instead of searching on.
  int id_search_draws = 64;
  // Unix seconds; empty: the system clock. Tests move it.
  std::function<std::int64_t()> clock;
};

// The signaling rules, free of any networking: the network layer feeds it connection events and
// text frames and delivers what it returns. Not thread-safe; the caller serialises access.
class SignalingHub {
 public:
  // `notable` lines (refused guesses) are worth an operator's eye; the rest is per-connection
  // detail for debugging.
  using Logger = std::function<void(bool notable, std::string_view)>;

  // Without a cluster the hub serves exactly the devices connected to this process.
  explicit SignalingHub(HubConfig config, Logger log = {}, Cluster* cluster = nullptr);

  void on_open(ConnectionId conn, std::string remote_address);
  HubOutput on_frame(ConnectionId conn, std::string_view text);
  HubOutput on_close(ConnectionId conn);

  // A message another node's hub sent to this one.
  HubOutput on_node_message(std::string_view envelope);
  // A message for another node that did not reach it: the session it belonged to ends here.
  HubOutput on_undelivered(const NodeMessage& message);
  // Ends sessions whose partner was on a node that has died; call now and then.
  HubOutput check_partner_nodes();
  // The IDs of the devices connected here, so presence can be rebuilt after a store restart.
  std::vector<PartnerDigits> local_ids() const;
  // Closes the connections here of IDs that another node has taken over since.
  HubOutput ids_held_elsewhere(const std::vector<PartnerDigits>& ids);

  // A machine saved in an account: its ID is reserved for the long period from now on, however
  // briefly its device has been online.
  void settle_id(std::string_view written_id);

  // Whether a device with this ID (any written form) is registered on a live connection here.
  bool is_online(std::string_view written_id) const;
  bool is_registered(ConnectionId conn) const {
    auto it = devices_.find(conn);
    return it != devices_.end() && it->second.registered;
  }
  std::size_t connection_count() const { return devices_.size() - proxies_.size(); }

 private:
  struct Device {
    std::string address;
    bool registered = false;
    PartnerDigits id;
    std::string passcode_digest;   // keyed hash; empty when no passcode was given
    std::string permanent_digest;  // keyed hash; empty when no permanent password was given
    bool allow_unattended = false;
    std::string device_name;
    std::int64_t online_since = 0;  // when this connection registered (Unix seconds)
    bool durable = false;           // its ID's reservation is the long one
    std::optional<std::uint64_t> session;
    // Set for a stand-in of a device connected to that other node: what the hub sends to it
    // goes there.
    std::string node;
    PartnerDigits peer;  // stand-ins: the local device of their session
  };
  struct Session {
    ConnectionId dialer;
    ConnectionId host;
    bool running = false;
  };

  void handle_register(ConnectionId conn, Device& dev, const nlohmann::json& msg, HubOutput& out);
  struct IdGrant {
    PartnerDigits id;
    std::string new_secret;  // handed to the device when it becomes the owner; else empty
    bool proven_owner = false;
    bool durable = false;
  };
  IdGrant grant_id(const std::optional<PartnerDigits>& wanted, std::string_view offered_secret,
                   const std::string& source);
  PartnerDigits unused_id();
  // A budget for one more new ID from `source`; throws GrantRefused when one is spent.
  void spend_new_id(const std::string& source, std::int64_t now);
  // Lengthens the reservation of a device that has been online long enough.
  void settle_if_due(Device& dev, std::int64_t now);
  std::int64_t now_seconds() const;
  void replace_connection(ConnectionId old_conn, HubOutput& out);
  void note_last_seen(const PartnerDigits& id);
  void handle_dial(ConnectionId conn, Device& dev, const nlohmann::json& msg, HubOutput& out);
  void handle_dial_answer(ConnectionId conn, Device& dev, const nlohmann::json& msg, HubOutput& out);
  void handle_ice_candidate(ConnectionId conn, Device& dev, const nlohmann::json& msg, HubOutput& out);
  // The same for a candidate frame read without a tree: its candidate goes on as sent.
  void relay_candidate(ConnectionId conn, const Device& dev, std::string_view target_id,
                       std::string_view candidate, HubOutput& out);
  void handle_hangup(ConnectionId conn, Device& dev, const nlohmann::json& msg, HubOutput& out);

  // The partner's connection when `targetId` names the other device of this device's session.
  std::optional<ConnectionId> session_partner_named(ConnectionId conn, const Device& dev,
                                                    std::string_view target_id) const;
  std::optional<ConnectionId> session_partner(ConnectionId conn, const Device& dev,
                                              const nlohmann::json& msg) const;
  void end_session(std::uint64_t session_id);
  // Ends this connection's session, if any, telling the partner that the connection is gone.
  void leave_session(ConnectionId conn, Device& dev, HubOutput& out);
  // As leave_session; a running session whose partner's node died ends without a message.
  void partner_gone(ConnectionId gone, Device& dev, bool quiet_if_running, HubOutput& out);
  bool dial_remote(ConnectionId conn, Device& dev, const PartnerDigits& target, const nlohmann::json& msg,
                   HubOutput& out);
  ConnectionId add_proxy(const PartnerDigits& id, const std::string& node, std::string address);
  // A frame relayed from `from` on `node` to the local device `to`, or word that the session
  // ended there (`ended`).
  void relay_from_node(bool ended, const PartnerDigits& from, const PartnerDigits& to,
                       const std::string& node, bool running, bool end, std::string_view text,
                       HubOutput& out);
  // Turns frames addressed to stand-ins into messages for their nodes; drops idle stand-ins.
  void route_to_nodes(HubOutput& out);
  bool id_available(const PartnerDigits& id);
  // Makes this node the holder of a proven owner's ID; a connection of it on another node is
  // told to close there.
  void take_id(const PartnerDigits& id, HubOutput& out);
  void drop_replaced(const PartnerDigits& id, HubOutput& out);
  void release_id(const PartnerDigits& id);
  // Guess limits: this node's own, and with a cluster also the counts all nodes share.
  bool source_blocked(const std::string& source, GuessLimiter::Clock::time_point now);
  void record_source_failure(const std::string& source, GuessLimiter::Clock::time_point now);
  bool admit_guess(const std::string& source, const PartnerDigits& target,
                   GuessLimiter::Clock::time_point now);
  void record_guess_failure(const std::string& source, const PartnerDigits& target,
                            GuessLimiter::Clock::time_point now);
  void record_guess_success(const std::string& source, const PartnerDigits& target);
  std::string digest(std::string_view secret) const;
  std::string owner_digest(std::string_view secret) const;
  bool matches(const std::string& stored_digest, std::string_view offered) const;
  void log(std::string_view line, bool notable = false) const;

  HubConfig config_;
  Logger log_;
  std::string digest_key_;
  std::string owner_key_;
  std::shared_ptr<IdOwnershipStore> owners_;
  std::int64_t next_owner_prune_ = 0;
  std::unordered_map<ConnectionId, Device> devices_;
  std::unordered_map<PartnerDigits, ConnectionId> online_;
  std::unordered_map<std::uint64_t, Session> sessions_;
  std::uint64_t next_session_ = 1;
  GuessLimiter limiter_;
  NewIdBudget new_ids_;
  std::int64_t next_budget_prune_ = 0;
  Cluster* cluster_ = nullptr;
  std::unordered_set<ConnectionId> proxies_;
  ConnectionId next_proxy_ = ConnectionId{1} << 62;
  std::uint64_t frames_since_prune_ = 0;
};

// Rejects nesting deeper than `max_depth` without parsing, so no later recursive walk can exhaust
// the stack on hostile input.
bool json_depth_within(std::string_view text, int max_depth);

}  // namespace skarvo::server
