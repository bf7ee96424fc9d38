#include "signaling_service.h"

#include <spdlog/spdlog.h>

#include <vector>

namespace skarvo::server {

SignalingService::SignalingService(HubConfig config)
    : hub_(std::move(config), [](std::string_view line) { spdlog::info("{}", line); }) {}

ConnectionId SignalingService::open(std::weak_ptr<SignalingConnection> conn,
                                    std::string remote_address) {
  const ConnectionId id = next_id_++;
  std::lock_guard lock(mutex_);
  connections_[id] = std::move(conn);
  hub_.on_open(id, std::move(remote_address));
  return id;
}

void SignalingService::frame(ConnectionId id, std::string_view text) {
  HubOutput out;
  {
    std::lock_guard lock(mutex_);
    out = hub_.on_frame(id, text);
  }
  deliver(std::move(out));
}

void SignalingService::close(ConnectionId id) {
  HubOutput out;
  {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
    out = hub_.on_close(id);
  }
  deliver(std::move(out));
}

bool SignalingService::is_online(std::string_view partner_id) const {
  std::lock_guard lock(mutex_);
  return hub_.is_online(partner_id);
}

std::size_t SignalingService::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void SignalingService::deliver(HubOutput out) {
  if (out.send.empty()) return;
  std::vector<std::pair<std::shared_ptr<SignalingConnection>, std::shared_ptr<const std::string>>>
      targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& o : out.send) {
      auto it = connections_.find(o.to);
      if (it == connections_.end()) continue;
      if (auto conn = it->second.lock())
        targets.emplace_back(std::move(conn), std::make_shared<const std::string>(std::move(o.text)));
    }
  }
  for (auto& [conn, text] : targets) conn->send(text);
}

void SignalingService::close_all() {
  std::vector<std::shared_ptr<SignalingConnection>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : connections_)
      if (auto c = weak.lock()) all.push_back(std::move(c));
  }
  for (auto& c : all) c->close_for_shutdown();
}

}  // namespace skarvo::server
