// The hub's part in a cluster: partner IDs claimed in the shared store, dial guesses counted
// there, and sessions whose partner sits on another node. Such a partner is represented by a
// stand-in device; what the hub sends to a stand-in goes to its node, where the receiving hub
// checks again that the two devices share a session before it delivers anything.
#include "json_members.h"
#include "refusal_texts.h"
#include "relay_envelope.h"
#include "signaling_hub.h"

namespace skarvo::server {

using json_members::dump;
using json_members::string_member;
using nlohmann::json;

// Not a mere query: with a cluster the answer comes from claim() in the shared store, so a true
// result can leave the ID claimed for this node. An ID in use on a connection here is refused
// before the store is asked.
bool SignalingHub::id_available(const PartnerDigits& id) {
  if (online_.contains(id)) return false;
  if (!cluster_) return true;
  try {
    return cluster_->claim(id);
  } catch (const ClusterError& e) {
    // Only this node can vouch for the ID now; presence is written again once the store is back.
    log(std::string("cluster store unavailable, ID checked on this node only: ") + e.what(), true);
    return true;
  }
}

void SignalingHub::take_id(const PartnerDigits& id, HubOutput& out) {
  if (!cluster_) return;
  try {
    if (auto previous = cluster_->take(id)) {
      // on_node_message drops an envelope unless `from` and `to` are both valid IDs and `node` is
      // set, so the ID fills both ends here, although the receiver acts on `to` alone.
      out.forward.push_back(
          {*previous, dump(json{{"k", "replaced"}, {"from", id}, {"to", id}, {"node", cluster_->node()}})});
      log("ID " + format_partner_id(id) + " taken over from node " + *previous);
    }
  } catch (const ClusterError& e) {
    // The beat claims it once the store is back.
    log(std::string("cluster store unavailable, ID recorded on this node only: ") + e.what());
  }
}

// Does nothing for an ID with no connection here, so a repeated or late notice is harmless.
void SignalingHub::drop_replaced(const PartnerDigits& id, HubOutput& out) {
  auto local = online_.find(id);
  if (local == online_.end()) return;
  // Copied out first, because erasing the entry invalidates `local`.
  const ConnectionId conn = local->second;
  online_.erase(local);
  replace_connection(conn, out);
  log("connection " + std::to_string(conn) + " of " + format_partner_id(id) + " replaced on another node");
}

HubOutput SignalingHub::ids_held_elsewhere(const std::vector<PartnerDigits>& ids) {
  HubOutput out;
  for (const auto& id : ids) drop_replaced(id, out);
  route_to_nodes(out);
  return out;
}

void SignalingHub::release_id(const PartnerDigits& id) {
  if (!cluster_) return;
  try {
    cluster_->release(id);
  } catch (const ClusterError& e) {
    log(std::string("cluster store unavailable, ID left to expire: ") + e.what(), true);
  }
}

namespace {
const std::string kGuessesLocal = "cluster store unavailable, guess limits counted on this node: ";
}  // namespace

// Each node's own limiter always counts too, so it holds alone while the store is down.
bool SignalingHub::source_blocked(const std::string& source, GuessLimiter::Clock::time_point now) {
  if (limiter_.source_blocked(source, now)) return true;
  if (!cluster_) return false;
  try {
    return cluster_->source_blocked(source);
  } catch (const ClusterError& e) {
    log(kGuessesLocal + e.what(), true);
    // This node's own limiter has already found the source not blocked, so its verdict stands
    // while the store is down.
    return false;
  }
}

void SignalingHub::record_source_failure(const std::string& source, GuessLimiter::Clock::time_point now) {
  limiter_.record_source_failure(source, now);
  if (!cluster_) return;
  try {
    cluster_->record_source_failure(source);
  } catch (const ClusterError& e) {
    log(kGuessesLocal + e.what(), true);
  }
}

// The shared count goes first: past the cap its slot is the cluster's, and a guess it holds back
// must not take this node's slot.
bool SignalingHub::admit_guess(const std::string& source, const PartnerDigits& target,
                               GuessLimiter::Clock::time_point now) {
  if (cluster_) {
    try {
      if (!cluster_->admit_guess(source, target)) return false;
    } catch (const ClusterError& e) {
      log(kGuessesLocal + e.what(), true);
    }
  }
  // Reached when the shared count admitted the guess, when the store failed, or without a cluster.
  // In each case the local limiter has the last word.
  return limiter_.admit(source, target, now);
}

void SignalingHub::record_guess_failure(const std::string& source, const PartnerDigits& target,
                                        GuessLimiter::Clock::time_point now) {
  limiter_.record_failure(source, target, now);
  if (!cluster_) return;
  try {
    cluster_->record_guess_failure(source, target);
  } catch (const ClusterError& e) {
    log(kGuessesLocal + e.what(), true);
  }
}

void SignalingHub::record_guess_success(const std::string& source, const PartnerDigits& target) {
  limiter_.record_success(source, target);
  if (!cluster_) return;
  try {
    cluster_->record_guess_success(source, target);
  } catch (const ClusterError& e) {
    log(kGuessesLocal + e.what(), true);
  }
}

ConnectionId SignalingHub::add_proxy(const PartnerDigits& id, const std::string& node, std::string address) {
  const ConnectionId conn = next_proxy_++;
  Device proxy;
  proxy.address = std::move(address);
  proxy.registered = true;
  proxy.id = id;
  proxy.node = node;
  devices_[conn] = std::move(proxy);
  proxies_.insert(conn);
  return conn;
}

// Returns true once the dial is on its way, not when it is accepted: the answer comes back later
// as a "relay" envelope. False means that no other node is known to hold the target, and nothing
// has been changed.
bool SignalingHub::dial_remote(ConnectionId conn, Device& dev, const PartnerDigits& target, const json& msg,
                               HubOutput& out) {
  if (!cluster_) return false;
  std::optional<std::string> node;
  try {
    node = cluster_->locate(target);
  } catch (const ClusterError& e) {
    log(std::string("cluster store unavailable, dial treated as offline: ") + e.what(), true);
    return false;
  }
  if (!node || *node == cluster_->node()) return false;
  // The target's node checks the password and the limits, as it holds the target's secrets.
  const ConnectionId proxy = add_proxy(target, *node, {});
  const std::uint64_t sid = next_session_++;
  // The session exists before the target's node has answered, because on_node_message accepts a
  // relay only from the session partner and on_undelivered needs the session to undo a lost dial.
  sessions_[sid] = Session{conn, proxy, false};
  dev.session = sid;
  Device& stand_in = devices_.at(proxy);
  stand_in.session = sid;
  stand_in.peer = dev.id;
  out.forward.push_back({*node, dump(json{{"k", "dial"},
                                          {"from", dev.id},
                                          {"to", target},
                                          {"node", cluster_->node()},
                                          {"address", dev.address},
                                          {"dial", msg}})});
  log("dial " + format_partner_id(dev.id) + " -> " + format_partner_id(target) + " passed to node " + *node);
  return true;
}

void SignalingHub::route_to_nodes(HubOutput& out) {
  if (proxies_.empty()) return;
  std::vector<Outgoing> local;
  std::vector<ConnectionId> touched;
  for (auto& o : out.send) {
    auto it = devices_.find(o.to);
    if (it == devices_.end() || it->second.node.empty()) {
      local.push_back(std::move(o));
      continue;
    }
    const Device& proxy = it->second;
    const bool running = proxy.session && sessions_.at(*proxy.session).running;
    out.forward.push_back({proxy.node, write_relay_envelope(proxy.peer, proxy.id, cluster_->node(), running,
                                                            !proxy.session, o.text)});
    touched.push_back(o.to);
  }
  out.send = std::move(local);
  for (ConnectionId c : touched) {
    auto it = devices_.find(c);
    if (it != devices_.end() && !it->second.session) {
      devices_.erase(it);
      proxies_.erase(c);
    }
  }
}

HubOutput SignalingHub::on_node_message(std::string_view envelope) {
  HubOutput out;
  if (const auto relay = read_relay_envelope(envelope)) {
    const auto from = partner_digits(relay->from);
    const auto to = partner_digits(relay->to);
    if (from && to)
      relay_from_node(false, *from, *to, std::string(relay->node), relay->running, relay->end, relay->text,
                      out);
    route_to_nodes(out);
    return out;
  }
  json m = json::parse(envelope, nullptr, /*allow_exceptions=*/false);
  if (!m.is_object()) return out;
  const std::string kind = string_member(m, "k");
  const auto from = partner_digits(string_member(m, "from"));
  const auto to = partner_digits(string_member(m, "to"));
  const std::string node = string_member(m, "node");
  if (!from || !to || node.empty()) return out;
  try {
    if (kind == "dial") {
      const ConnectionId proxy = add_proxy(*from, node, string_member(m, "address"));
      devices_.at(proxy).peer = *to;
      json dial = m.contains("dial") && m["dial"].is_object() ? m["dial"] : json::object();
      dial["targetId"] = *to;
      handle_dial(proxy, devices_.at(proxy), dial, out);
    } else if (kind == "replaced") {
      drop_replaced(*to, out);
    } else if (kind == "ended") {
      relay_from_node(true, *from, *to, node, false, false, {}, out);
    }
  } catch (const json::exception& e) {
    log(std::string("dropped a malformed message from node ") + node + ": " + e.what(), true);
  }
  route_to_nodes(out);
  return out;
}

void SignalingHub::relay_from_node(bool ended, const PartnerDigits& from, const PartnerDigits& to,
                                   const std::string& node, bool running, bool end, std::string_view text,
                                   HubOutput& out) {
  auto local = online_.find(to);
  Device* dev = local == online_.end() ? nullptr : &devices_.at(local->second);
  std::optional<ConnectionId> partner;
  if (dev && dev->session) {
    const Session& s = sessions_.at(*dev->session);
    partner = s.dialer == local->second ? s.host : s.dialer;
    const Device& p = devices_.at(*partner);
    // Only the device's own session partner gets through, across nodes too.
    if (p.node != node || p.id != from) partner.reset();
  }
  if (!partner) {
    // The session is over here (a message of it was lost on the way): the other node still
    // holds it and learns so, lest its device wait on a partner that is gone.
    if (!ended && !end)
      out.forward.push_back(
          {node, dump(json{{"k", "ended"}, {"from", to}, {"to", from}, {"node", cluster_->node()}})});
    return;
  }
  if (ended) {
    log("session of " + format_partner_id(to) + " ended: node " + node + " had lost a message of it");
    partner_gone(*partner, devices_.at(*partner), /*quiet_if_running=*/false, out);
  } else {
    const std::uint64_t sid = *dev->session;
    out.send.push_back({local->second, std::string(text)});
    if (running) sessions_.at(sid).running = true;
    if (!end) return;
    end_session(sid);
  }
  devices_.erase(*partner);
  proxies_.erase(*partner);
}

HubOutput SignalingHub::on_undelivered(const NodeMessage& message) {
  HubOutput out;
  std::string kind;
  std::optional<PartnerDigits> from, to;
  if (const auto relay = read_relay_envelope(message.envelope)) {
    kind = "relay";
    from = partner_digits(relay->from);
    to = partner_digits(relay->to);
  } else {
    json m = json::parse(message.envelope, nullptr, /*allow_exceptions=*/false);
    if (!m.is_object()) return out;
    kind = string_member(m, "k");
    from = partner_digits(string_member(m, "from"));
    to = partner_digits(string_member(m, "to"));
  }
  if (!from || !to) return out;
  auto local = online_.find(*from);
  if (local == online_.end()) return out;
  Device& dev = devices_.at(local->second);
  if (!dev.session) return out;
  const Session& s = sessions_.at(*dev.session);
  const ConnectionId partner = s.dialer == local->second ? s.host : s.dialer;
  auto stand_in = devices_.find(partner);
  if (stand_in == devices_.end() || stand_in->second.node != message.node || stand_in->second.id != *to)
    return out;
  if (kind == "dial") {
    // The target's node never heard of the dial: to the dialler the target is not reachable.
    end_session(*dev.session);
    out.send.push_back(
        {local->second,
         dump(json{{"type", "dial_response"}, {"success", false}, {"reason", texts::kOffline}})});
    log("dial " + format_partner_id(*from) + " -> " + format_partner_id(*to) + " lost on its way to node " +
        message.node);
  } else if (kind == "relay") {
    // Even a session whose peers talk directly is told: what it signals from now on would be lost.
    log("session of " + format_partner_id(*from) + " ended: a message to node " + message.node + " was lost");
    partner_gone(partner, stand_in->second, /*quiet_if_running=*/false, out);
  } else {
    return out;
  }
  devices_.erase(partner);
  proxies_.erase(partner);
  route_to_nodes(out);
  return out;
}

void SignalingHub::partner_gone(ConnectionId gone, Device& dev, bool quiet_if_running, HubOutput& out) {
  if (dev.session && quiet_if_running && sessions_.at(*dev.session).running) {
    // The peers talk directly by now; only the signaling path went away.
    end_session(*dev.session);
    return;
  }
  leave_session(gone, dev, out);
}

HubOutput SignalingHub::check_partner_nodes() {
  HubOutput out;
  if (!cluster_ || proxies_.empty()) return out;
  std::unordered_map<std::string, bool> alive;
  std::vector<ConnectionId> gone;
  for (ConnectionId c : proxies_) {
    const Device& proxy = devices_.at(c);
    auto [it, fresh] = alive.try_emplace(proxy.node, true);
    if (fresh) {
      try {
        it->second = cluster_->node_alive(proxy.node);
      } catch (const ClusterError&) {
        // Unknown is not dead: keep the session.
      }
    }
    // Collected first, because erasing from proxies_ inside this loop would invalidate its
    // iterator.
    if (!it->second) gone.push_back(c);
  }
  for (ConnectionId c : gone) {
    log("node " + devices_.at(c).node + " is gone: ending its sessions with this node", true);
    partner_gone(c, devices_.at(c), /*quiet_if_running=*/true, out);
    devices_.erase(c);
    proxies_.erase(c);
  }
  return out;
}

std::vector<PartnerDigits> SignalingHub::local_ids() const {
  std::vector<PartnerDigits> ids;
  ids.reserve(online_.size());
  for (const auto& [id, conn] : online_) ids.push_back(id);
  return ids;
}

}  // namespace skarvo::server
