#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ice_config.h"

namespace skarvo::server {

struct ServerConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;
  std::string data_dir = "data";
  std::string tls_cert;
  std::string tls_key;
  std::string public_url;  // "https://support.example.com"; empty = derive from the request
  IceConfig ice;
  std::string manifest;
  std::string downloads_dir;
  std::chrono::seconds heartbeat_timeout{50};
  std::size_t max_frame = 256 * 1024;
  int threads = 1;
  std::string log_level = "info";
  std::string accounts_key;  // Base64 of 32 bytes; empty: <data_dir>/accounts.key
  std::string manifest_key;  // Base64 of the 32-byte seed signing the manifest; empty: a key file
  std::chrono::seconds token_lifetime{std::chrono::hours(24 * 30)};
  // Scale-out: both empty runs one self-contained node (SQLite, presence in memory).
  std::string redis_url;                     // redis://HOST:PORT[/DB]
  std::string database_url;                  // postgresql://...
  std::vector<std::string> trusted_proxies;  // addresses or networks whose X-Forwarded-For counts
  std::vector<std::string> allowed_origins;  // further web origins whose pages may open /ws
  std::size_t max_connections = 0;           // 0: derived from the descriptor limit at start
  std::size_t max_connections_per_address = 256;
  std::size_t max_unregistered_connections = 0;  // 0: half of max_connections
  std::chrono::seconds register_timeout{10};
  std::chrono::seconds write_timeout{30};
  int guesses_per_target = 100;             // failed passwords a day at one partner ID or account
  std::size_t registrations_per_hour = 10;  // new accounts an hour from one client address
  double new_ids_per_hour = 30;             // new partner IDs an hour for one client address
  double new_ids_per_second = 20;           // new partner IDs a second for everyone

  bool tls() const { return !tls_cert.empty(); }
};

// Parses flags with SKARVO_* environment fallbacks. Returns nullopt after printing help or an
// error; `exit_code` then says how the process should end.
std::optional<ServerConfig> parse_server_config(int argc, char** argv, int& exit_code);

}  // namespace skarvo::server
