#include "signaling_service.h"

#include <spdlog/spdlog.h>

#include <iterator>
#include <vector>

namespace skarvo::server {

SignalingService::SignalingService(HubConfig config, Cluster* cluster)
    : cluster_(cluster),
      hub_(
          std::move(config),
          [](bool notable, std::string_view line) {
            if (notable)
              spdlog::info("{}", line);
            else
              spdlog::debug("{}", line);
          },
          cluster) {}

ConnectionId SignalingService::open(std::weak_ptr<SignalingConnection> conn, std::string remote_address) {
  // The counter is atomic, so the ID can be taken before the lock; numbering starts at 1.
  const ConnectionId id = next_id_++;
  std::lock_guard lock(mutex_);
  connections_[id] = std::move(conn);
  hub_.on_open(id, std::move(remote_address));
  return id;
}

bool SignalingService::frame(ConnectionId id, std::string_view text) {
  HubOutput out;
  bool registered = false;
  std::shared_ptr<SignalingConnection> only;  // the one receiver of a relayed frame
  {
    std::lock_guard lock(mutex_);
    out = hub_.on_frame(id, text);
    // Read under the same lock as on_frame, so it tells the state right after this frame, whatever
    // other threads do during delivery.
    registered = hub_.is_registered(id);
    // A single text with nothing to close or forward is resolved under the lock already held,
    // which spares deliver() its second lock and its vectors.
    if (out.send.size() == 1 && out.close.empty() && out.forward.empty()) {
      only = live(out.send.front().to);
      // The receiver is gone and the output holds nothing else, so the text is dropped.
      if (!only) return registered;
    }
  }
  if (only)
    only->send(std::move(out.send.front().text));
  else
    deliver(std::move(out));
  return registered;
}

std::shared_ptr<SignalingConnection> SignalingService::live(ConnectionId id) const {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.lock();
}

void SignalingService::close(ConnectionId id) {
  HubOutput out;
  {
    std::lock_guard lock(mutex_);
    // Erased before its output is delivered, so anything the hub still addresses to this
    // connection finds no entry in live().
    connections_.erase(id);
    out = hub_.on_close(id);
  }
  deliver(std::move(out));
}

namespace {
void append(HubOutput& to, HubOutput&& more) {
  if (to.send.empty() && to.close.empty() && to.forward.empty()) {
    to = std::move(more);
    return;
  }
  std::move(more.send.begin(), more.send.end(), std::back_inserter(to.send));
  std::move(more.close.begin(), more.close.end(), std::back_inserter(to.close));
  std::move(more.forward.begin(), more.forward.end(), std::back_inserter(to.forward));
}
}  // namespace

void SignalingService::node_messages(const std::vector<std::string_view>& envelopes) {
  HubOutput out;
  {
    std::lock_guard lock(mutex_);
    for (auto envelope : envelopes) append(out, hub_.on_node_message(envelope));
  }
  deliver(std::move(out));
}

void SignalingService::undelivered(std::vector<NodeMessage> lost) {
  HubOutput out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& m : lost) append(out, hub_.on_undelivered(m));
  }
  deliver(std::move(out));
}

void SignalingService::check_partner_nodes() {
  HubOutput out;
  {
    std::lock_guard lock(mutex_);
    out = hub_.check_partner_nodes();
  }
  deliver(std::move(out));
}

void SignalingService::ids_held_elsewhere(const std::vector<PartnerDigits>& ids) {
  HubOutput out;
  {
    std::lock_guard lock(mutex_);
    out = hub_.ids_held_elsewhere(ids);
  }
  deliver(std::move(out));
}

std::vector<PartnerDigits> SignalingService::local_ids() const {
  std::lock_guard lock(mutex_);
  return hub_.local_ids();
}

void SignalingService::settle_id(std::string_view partner_id) {
  std::lock_guard lock(mutex_);
  hub_.settle_id(partner_id);
}

bool SignalingService::is_online(std::string_view partner_id) const {
  {
    // The lock covers the hub's answer only; a slow cluster lookup must not hold up signaling.
    std::lock_guard lock(mutex_);
    if (hub_.is_online(partner_id)) return true;
  }
  if (!cluster_) return false;
  auto digits = partner_digits(partner_id);
  if (!digits) return false;
  try {
    return cluster_->locate(*digits).has_value();
  } catch (const ClusterError& e) {
    // The device list still answers; a device on another node shows as offline meanwhile.
    spdlog::warn("online state of a device on another node unknown: {}", e.what());
    return false;
  }
}

void SignalingService::deliver(HubOutput out) {
  // A message that reaches nobody comes back through undelivered().
  for (auto& m : out.forward) cluster_->send(m.node, std::move(m.envelope));
  if (out.send.empty() && out.close.empty()) return;
  std::vector<std::pair<std::shared_ptr<SignalingConnection>, std::string>> targets;
  std::vector<std::pair<std::shared_ptr<SignalingConnection>, Closing>> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto& o : out.send)
      if (auto conn = live(o.to)) targets.emplace_back(std::move(conn), std::move(o.text));
    for (auto& c : out.close)
      if (auto conn = live(c.conn)) closing.emplace_back(std::move(conn), std::move(c));
  }
  for (auto& [conn, text] : targets) conn->send(std::move(text));
  for (auto& [conn, c] : closing) conn->close(c.code, std::move(c.reason));
}

void SignalingService::close_all() {
  std::vector<std::shared_ptr<SignalingConnection>> all;
  {
    std::lock_guard lock(mutex_);
    // Entries stay in the table here; each session removes its own through close() when it ends.
    for (auto& [id, weak] : connections_)
      if (auto c = weak.lock()) all.push_back(std::move(c));
  }
  for (auto& c : all) c->close_for_shutdown();
}

}  // namespace skarvo::server
