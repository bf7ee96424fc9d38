#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/signaling_hub.h"

namespace skarvo::server {

// One signaling WebSocket as the service sees it; the session delivers on its own strand.
class SignalingConnection {
 public:
  virtual ~SignalingConnection() = default;
  virtual void send(std::string text) = 0;
  virtual void close_for_shutdown() = 0;
  // Closes after the frames already sent, telling the peer why.
  virtual void close(std::uint16_t code, std::string reason) = 0;
};

// The hub behind a lock, plus the table of live connections that its output is delivered to.
class SignalingService {
 public:
  // With a cluster, devices on other nodes are reachable and IDs are unique across nodes.
  explicit SignalingService(HubConfig config, Cluster* cluster = nullptr);

  ConnectionId open(std::weak_ptr<SignalingConnection> conn, std::string remote_address);
  // Returns whether the connection is registered after this frame.
  bool frame(ConnectionId id, std::string_view text);
  void close(ConnectionId id);
  void node_messages(const std::vector<std::string_view>& envelopes);
  // Messages for other nodes that reached nobody there.
  void undelivered(std::vector<NodeMessage> lost);
  void check_partner_nodes();
  std::vector<PartnerDigits> local_ids() const;
  void ids_held_elsewhere(const std::vector<PartnerDigits>& ids);

  // For the account API: whether a device with this ID is registered on a live connection, here
  // or on another node.
  bool is_online(std::string_view partner_id) const;
  // For the account API: a machine was saved in an account.
  void settle_id(std::string_view partner_id);
  void close_all();

 private:
  void deliver(HubOutput out);
  // Under the lock.
  std::shared_ptr<SignalingConnection> live(ConnectionId id) const;

  Cluster* cluster_;
  mutable std::mutex mutex_;
  SignalingHub hub_;
  std::unordered_map<ConnectionId, std::weak_ptr<SignalingConnection>> connections_;
  std::atomic<ConnectionId> next_id_{1};
};

}  // namespace skarvo::server
