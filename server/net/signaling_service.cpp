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
  if (out.send.empty() && out.close.empty()) return;
  std::vector<std::pair<std::shared_ptr<SignalingConnection>, std::shared_ptr<const std::string>>>
      targets;
  std::vector<std::pair<std::shared_ptr<SignalingConnection>, Closing>> closing;
  {
    std::lock_guard lock(mutex_);
    auto live = [this](ConnectionId id) -> std::shared_ptr<SignalingConnection> {
      auto it = connections_.find(id);
      return it == connections_.end() ? nullptr : it->second.lock();
    };
    for (auto& o : out.send)
      if (auto conn = live(o.to))
        targets.emplace_back(std::move(conn), std::make_shared<const std::string>(std::move(o.text)));
    for (auto& c : out.close)
      if (auto conn = live(c.conn)) closing.emplace_back(std::move(conn), std::move(c));
  }
  for (auto& [conn, text] : targets) conn->send(text);
  for (auto& [conn, c] : closing) conn->close(c.code, std::move(c.reason));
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
