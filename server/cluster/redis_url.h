#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skarvo::server {

// redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]
struct RedisUrl {
  std::string host;
  int port = 6379;
  int db = 0;
  std::string user;
  std::string password;
};

// nullopt for anything that is not such a URL.
std::optional<RedisUrl> parse_redis_url(std::string_view url);

}  // namespace skarvo::server
