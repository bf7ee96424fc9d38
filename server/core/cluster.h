#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "partner_id.h"

namespace skarvo::server {

// The shared store cannot be reached; the hub then carries on with what it knows locally.
class ClusterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A message for the hub of another node.
struct NodeMessage {
  std::string node;
  std::string envelope;
};

// What the hub needs from the other nodes that serve the same user base: who holds which
// partner ID, dial guess counts that every node sees, and a way to hand a message to another
// node. Calls may block briefly; they throw ClusterError when the shared store is unreachable.
class Cluster {
 public:
  virtual ~Cluster() = default;

  virtual const std::string& node() const = 0;
  // Takes `id` for this node unless a live node other than this one holds it.
  virtual bool claim(const PartnerDigits& id) = 0;
  // Takes `id` for this node whoever holds it, for its proven owner; returns the other live node
  // that held it, whose connection of that device is now stale.
  virtual std::optional<std::string> take(const PartnerDigits& id) = 0;
  // Gives `id` up, if this node holds it.
  virtual void release(const PartnerDigits& id) = 0;
  // The live node that holds `id`, if any.
  virtual std::optional<std::string> locate(const PartnerDigits& id) = 0;
  // Throws ClusterError too while the store has been back too briefly for every live node to
  // have announced itself again.
  virtual bool node_alive(const std::string& node) = 0;

  // Dial guesses counted for all nodes with GuessLimiter's rules; `source` is a client address
  // key. admit_guess takes the target's slot past its daily cap, as GuessLimiter::admit does.
  virtual bool source_blocked(const std::string& source) = 0;
  virtual void record_source_failure(const std::string& source) = 0;
  virtual bool admit_guess(const std::string& source, const PartnerDigits& target) = 0;
  virtual void record_guess_failure(const std::string& source, const PartnerDigits& target) = 0;
  virtual void record_guess_success(const std::string& source, const PartnerDigits& target) = 0;

  // Hands `envelope` (one line of JSON) to `node`'s hub (SignalingHub::on_node_message) without
  // waiting for it, after the messages sent to that node before. One that reaches nobody there is
  // handed back later (SignalingHub::on_undelivered).
  virtual void send(const std::string& node, std::string envelope) = 0;
};

}  // namespace skarvo::server
