/*
 * Builds the server's configuration from command-line options and environment variables. Defaults
 * come from a fresh ServerConfig, options are bound to its fields or to local counters, and a
 * single parse fills them in. Durations are read as whole seconds and copied back after the parse
 * succeeds. The caller gets either a complete configuration or nothing, with the process exit code
 * in `exit_code`.
 */
#include "server_config.h"

#include <CLI/CLI.hpp>
#include <thread>

namespace skarvo::server {
namespace {

// An unsigned option would take "-1" as the largest number, which here means no limit at all.
CLI::Validator not_negative() {
  // CLI11 takes an empty string from a validator as approval and other text as the error message.
  // The check sees the raw text, before it is converted to a number.
  return CLI::Validator(
      [](std::string& value) {
        return value.starts_with('-') ? "Value " + value + " is negative" : std::string();
      },
      "NONNEGATIVE");
}

}  // namespace

std::optional<ServerConfig> parse_server_config(int argc, char** argv, int& exit_code) {
  ServerConfig c;
  // The library fills plain integers here, not chrono values. Starting from the defaults makes the
  // help text show them and keeps them when an option is absent.
  long long heartbeat_s = c.heartbeat_timeout.count();
  long long turn_ttl_s = c.ice.turn_ttl.count();
  long long token_lifetime_s = c.token_lifetime.count();
  // One network thread per core, between 1 and 4: 2 cores give 2 and 16 give 4.
  // hardware_concurrency() may return 0 when the count is unknown, which becomes 1.
  c.threads = static_cast<int>(std::max(1u, std::min(4u, std::thread::hardware_concurrency())));

  CLI::App app{"skarvo-server: signaling, the web client, update manifest and downloads"};
  // Must precede the add_option calls, since it affects options added later. Each default is
  // captured as its option is added, so c.threads has to be set before that too.
  app.option_defaults()->always_capture_default();
  app.add_option("--host", c.host, "Address to listen on")->envname("SKARVO_HOST");
  app.add_option("--port", c.port, "TCP port for HTTP and WebSocket")->envname("SKARVO_PORT");
  app.add_option("--data-dir", c.data_dir, "Directory for the server's stored data (created)")
      ->envname("SKARVO_DATA_DIR");
  auto* cert = app.add_option("--tls-cert", c.tls_cert, "PEM certificate chain; enables TLS")
                   ->envname("SKARVO_TLS_CERT");
  auto* key =
      app.add_option("--tls-key", c.tls_key, "PEM private key for --tls-cert")->envname("SKARVO_TLS_KEY");
  // The requirement runs both ways: a certificate without a key, or a key without a certificate,
  // is a parse error and not a silent fall back to plain HTTP.
  cert->needs(key);
  key->needs(cert);
  app.add_option("--public-url", c.public_url,
                 "Public base URL, e.g. https://support.example.com (used for the page's /ws URL)")
      ->envname("SKARVO_PUBLIC_URL");
  // The delimiter splits a value at commas, so one environment variable can hold a list:
  // "stun:a,stun:b" gives two entries, as does repeating the option.
  app.add_option("--stun", c.ice.stun_urls, "STUN URL handed to clients (repeatable)")
      ->envname("SKARVO_STUN")
      ->delimiter(',');
  app.add_option("--turn-url", c.ice.turn_urls, "TURN URL handed to clients (repeatable)")
      ->envname("SKARVO_TURN_URL")
      ->delimiter(',');
  app.add_option("--turn-secret", c.ice.turn_secret, "Shared secret of the TURN server's REST credentials")
      ->envname("SKARVO_TURN_SECRET");
  // Accepts from one minute to seven days, 604800 seconds.
  app.add_option("--turn-ttl", turn_ttl_s, "Lifetime of TURN credentials in seconds")
      ->envname("SKARVO_TURN_TTL")
      ->check(CLI::Range(60LL, 7LL * 24 * 3600));
  app.add_option("--manifest", c.manifest, "Update manifest JSON served at /updates/latest.json")
      ->envname("SKARVO_MANIFEST");
  app.add_option("--downloads-dir", c.downloads_dir, "Directory served under /downloads/")
      ->envname("SKARVO_DOWNLOADS_DIR");
  app.add_option("--heartbeat-timeout", heartbeat_s,
                 "Seconds of silence after which a signaling connection is closed")
      ->envname("SKARVO_HEARTBEAT_TIMEOUT")
      ->check(CLI::Range(1LL, 3600LL));
  // Accepts 1 KiB to 16 MiB. WebSocketLimits has a matching max_frame, which the frame reader is
  // constructed with.
  app.add_option("--max-frame", c.max_frame, "Largest signaling frame in bytes")
      ->envname("SKARVO_MAX_FRAME")
      ->check(CLI::Range(std::size_t{1024}, std::size_t{16} * 1024 * 1024));
  app.add_option("--threads", c.threads, "Network threads")
      ->envname("SKARVO_THREADS")
      ->check(CLI::Range(1, 64));
  app.add_option("--log-level", c.log_level, "trace, debug, info, warn, error")
      ->envname("SKARVO_LOG_LEVEL")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));

  // Kept as text; its Base64 form and length are not checked here, so a malformed key passes this
  // function. The same holds for --manifest-key.
  app.add_option("--accounts-key", c.accounts_key,
                 "Base64 key (32 bytes) sealing stored device passwords; default: a key file in the data dir")
      ->envname("SKARVO_ACCOUNTS_KEY");
  app.add_option(
         "--manifest-key", c.manifest_key,
         "Base64 seed (32 bytes) of the Ed25519 key signing the update manifest; default: a key file in the "
         "data dir")
      ->envname("SKARVO_MANIFEST_KEY");
  // The upper bound is 366 days, 31622400 seconds.
  app.add_option("--token-lifetime", token_lifetime_s, "Seconds a sign-in token stays valid")
      ->envname("SKARVO_TOKEN_LIFETIME")
      ->check(CLI::Range(1LL, 366LL * 24 * 3600));

  app.add_option(
         "--redis-url", c.redis_url,
         "redis://HOST:PORT[/DB]: share presence, partner IDs, sessions and dial limits with other nodes")
      ->envname("SKARVO_REDIS_URL");
  app.add_option("--database-url", c.database_url,
                 "postgresql://... : keep accounts and devices in PostgreSQL instead of SQLite")
      ->envname("SKARVO_DATABASE_URL");
  app.add_option("--trusted-proxy", c.trusted_proxies,
                 "Reverse proxy address or network whose X-Forwarded-For is believed (repeatable)")
      ->envname("SKARVO_TRUSTED_PROXY")
      ->delimiter(',');
  app.add_option(
         "--allowed-origin", c.allowed_origins,
         "Web origin (https://portal.example.com) whose pages may use /ws besides this server's own and "
         "the app's (repeatable)")
      ->envname("SKARVO_ALLOWED_ORIGINS")
      ->delimiter(',');
  // Zero is a valid value with a meaning of its own, so the check turns away negative numbers and
  // nothing else.
  app.add_option("--max-connections", c.max_connections,
                 "Open connections in total; 0: the descriptor limit less a reserve")
      ->envname("SKARVO_MAX_CONNECTIONS")
      ->check(not_negative());
  // Starts at 1, unlike the total above: zero has no special meaning here and is rejected. The
  // upper bound is 1048576.
  app.add_option("--max-connections-per-address", c.max_connections_per_address,
                 "Open connections from one client address (IPv6: one /64; a /56 may hold four times, a /48 "
                 "eight times as many)")
      ->envname("SKARVO_MAX_CONNECTIONS_PER_ADDRESS")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
  app.add_option("--max-unregistered-connections", c.max_unregistered_connections,
                 "Open connections without a registered device (HTTP, WebSockets before registering); "
                 "0: half of --max-connections")
      ->envname("SKARVO_MAX_UNREGISTERED_CONNECTIONS")
      ->check(not_negative());
  // Like the other counters, these must stay in scope until the parse, because the options hold
  // references to them.
  long long register_s = c.register_timeout.count();
  long long write_s = c.write_timeout.count();
  app.add_option("--register-timeout", register_s,
                 "Seconds a signaling connection may stay open without registering")
      ->envname("SKARVO_REGISTER_TIMEOUT")
      ->check(CLI::Range(1LL, 3600LL));
  app.add_option("--write-timeout", write_s,
                 "Seconds a write to a client may take before its connection is dropped")
      ->envname("SKARVO_WRITE_TIMEOUT")
      ->check(CLI::Range(1LL, 3600LL));
  app.add_option("--guesses-per-target", c.guesses_per_target,
                 "Wrong passwords a day at one partner ID or account before guesses are slowed")
      ->envname("SKARVO_GUESSES_PER_TARGET")
      ->check(CLI::Range(1, 100000));
  app.add_option("--registrations-per-hour", c.registrations_per_hour,
                 "New accounts an hour from one client address (IPv6: one /64)")
      ->envname("SKARVO_REGISTRATIONS_PER_HOUR")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));

  // Fractions are allowed: 0.01 an hour means one new ID in 100 hours.
  app.add_option(
         "--new-ids-per-hour", c.new_ids_per_hour,
         "New partner IDs an hour for one client address (IPv6: one /64; a /48 gets four times as many), "
         "after a first 20")
      ->envname("SKARVO_NEW_IDS_PER_HOUR")
      ->check(CLI::Range(0.01, 1e6));
  app.add_option("--new-ids-per-second", c.new_ids_per_second,
                 "New partner IDs a second for all clients together")
      ->envname("SKARVO_NEW_IDS_PER_SECOND")
      ->check(CLI::Range(0.01, 1e6));

  try {
    // A value on the command line takes precedence over the environment variable of the same
    // option.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for --help arrives as a ParseError too. exit() prints the help or the error and
    // returns the matching code, 0 for help, so an empty result does not by itself mean failure.
    exit_code = app.exit(e);
    return std::nullopt;
  }
  // The counters reach the configuration only here; a duration option added without such a line
  // would be parsed and then ignored.
  c.heartbeat_timeout = std::chrono::seconds(heartbeat_s);
  c.ice.turn_ttl = std::chrono::seconds(turn_ttl_s);
  c.token_lifetime = std::chrono::seconds(token_lifetime_s);
  c.register_timeout = std::chrono::seconds(register_s);
  c.write_timeout = std::chrono::seconds(write_s);
  exit_code = 0;
  return c;
}

}  // namespace skarvo::server
