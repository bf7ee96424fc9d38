#include "server_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace skarvo::server {
namespace {

std::optional<ServerConfig> parse(std::vector<std::string> args, int& exit_code) {
  args.insert(args.begin(), "skarvo-server");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parse_server_config(static_cast<int>(argv.size()), argv.data(), exit_code);
}

TEST(ServerConfig, ReadsEachKindOfValue) {
  const struct {
    std::vector<std::string> args;
    std::function<void(const ServerConfig&)> check;
  } cases[] = {
      {{},
       [](const ServerConfig& c) {
         EXPECT_EQ(c.port, 8080);
         EXPECT_EQ(c.heartbeat_timeout, std::chrono::seconds(50));
         EXPECT_EQ(c.register_timeout, std::chrono::seconds(10));
         EXPECT_EQ(c.write_timeout, std::chrono::seconds(30));
         EXPECT_FALSE(c.tls());
         EXPECT_GE(c.threads, 1);
       }},
      {{"--port", "65535"}, [](const ServerConfig& c) { EXPECT_EQ(c.port, 65535); }},
      {{"--heartbeat-timeout", "1", "--register-timeout", "3600", "--write-timeout", "2"},
       [](const ServerConfig& c) {
         EXPECT_EQ(c.heartbeat_timeout, std::chrono::seconds(1));
         EXPECT_EQ(c.register_timeout, std::chrono::seconds(3600));
         EXPECT_EQ(c.write_timeout, std::chrono::seconds(2));
       }},
      {{"--stun", "stun:a:1,stun:b:2", "--stun", "stun:c:3"},
       [](const ServerConfig& c) {
         EXPECT_EQ(c.ice.stun_urls, (std::vector<std::string>{"stun:a:1", "stun:b:2", "stun:c:3"}));
       }},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem"}, [](const ServerConfig& c) { EXPECT_TRUE(c.tls()); }},
      {{"--turn-ttl", "60", "--token-lifetime", "5"},
       [](const ServerConfig& c) {
         EXPECT_EQ(c.ice.turn_ttl, std::chrono::seconds(60));
         EXPECT_EQ(c.token_lifetime, std::chrono::seconds(5));
       }},
      {{"--max-frame", "1024", "--log-level", "debug"},
       [](const ServerConfig& c) {
         EXPECT_EQ(c.max_frame, 1024u);
         EXPECT_EQ(c.log_level, "debug");
       }},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    int exit_code = -1;
    const auto config = parse(c.args, exit_code);
    ASSERT_TRUE(config);
    EXPECT_EQ(exit_code, 0);
    c.check(*config);
  }
}

TEST(ServerConfig, RefusesWhatItCannotUse) {
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"},
      {"--port"},           // no value
      {"--port", "65536"},  // past the port range
      {"--port", "-1"},
      {"--port", "http"},
      {"--heartbeat-timeout", "0"},
      {"--heartbeat-timeout", "3601"},
      {"--register-timeout", "0"},
      {"--write-timeout", "1.5"},
      {"--max-frame", "1023"},
      {"--max-frame", "18446744073709551616"},
      {"--threads", "0"},
      {"--log-level", "loud"},
      {"--tls-cert", "c.pem"},  // a certificate without its key
      {"--tls-key", "k.pem"},
      {"--max-connections-per-address", "0"},
      {"--max-connections", "-1"},
      {"--max-unregistered-connections", "-1"},
      {"--turn-ttl", "59"},
      {"--new-ids-per-hour", "0"},
      {"stray"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    int exit_code = 0;
    EXPECT_FALSE(parse(args, exit_code));
    EXPECT_NE(exit_code, 0);
  }
}

TEST(ServerConfig, HelpEndsWithoutAnError) {
  int exit_code = -1;
  EXPECT_FALSE(parse({"--help"}, exit_code));
  EXPECT_EQ(exit_code, 0);
}

// The environment fills in what the command line leaves out, and the command line wins.
TEST(ServerConfig, TakesTheEnvironmentUnderTheFlags) {
  ::setenv("SKARVO_PORT", "9001", 1);
  ::setenv("SKARVO_HEARTBEAT_TIMEOUT", "7", 1);
  int exit_code = -1;
  const auto from_env = parse({}, exit_code);
  const auto both = parse({"--port", "9002"}, exit_code);
  ::setenv("SKARVO_HEARTBEAT_TIMEOUT", "0", 1);
  const auto bad = parse({}, exit_code);
  ::unsetenv("SKARVO_PORT");
  ::unsetenv("SKARVO_HEARTBEAT_TIMEOUT");
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->port, 9001);
  EXPECT_EQ(from_env->heartbeat_timeout, std::chrono::seconds(7));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->port, 9002);
  EXPECT_FALSE(bad) << "a bad value from the environment is refused like one on the command line";
}

}  // namespace
}  // namespace skarvo::server
