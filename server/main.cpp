/*
 * Builds the server from its parsed settings and runs it until SIGINT or SIGTERM. The objects in
 * `run` are created in the order they depend on each other: settings become the hub and accounts
 * configuration, partner-ID owners go to Redis or a local SQLite file, and the signaling service,
 * account service, router and listener follow. Later objects hold references and pointers to
 * earlier ones, so the reverse order of destruction is part of the design. The network loops start
 * last and are all joined before anything is torn down.
 */
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <thread>
#include <vector>

#include "account_crypto.h"
#include "accounts_api_handler.h"
#include "cluster/redis_cluster.h"
#include "cluster/redis_id_ownership_store.h"
#include "cluster/redis_sign_in_guesses.h"
#include "core/write_behind_ownership.h"
#include "net/api_handler.h"
#include "net/config_script.h"
#include "net/event_loop.h"
#include "net/listener.h"
#include "net/origin_check.h"
#include "net/server_config.h"
#include "store/sqlite_id_ownership_store.h"

using namespace skarvo::server;

namespace {

std::string authority_of(const net::ip::tcp::endpoint& ep) {
  const auto addr = ep.address();
  std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return host + ":" + std::to_string(ep.port());
}

// Every socket is a descriptor: the soft limit (often 1024) would refuse connections long before
// memory runs out. Returns the limit in force.
rlim_t raise_descriptor_limit() {
  // A result of 0 means the limit could not be read; `run` then reckons with 128 descriptors.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    // A process may raise its soft limit up to the hard one without privileges. If that is refused
    // all the same, the old soft limit stays in force and is returned, so the connection limit
    // still fits it.
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
    spdlog::warn("cannot raise the descriptor limit from {} to {}", limit.rlim_cur, limit.rlim_max);
  }
  return limit.rlim_cur;
}

// TLS 1.2 only with forward-secret key exchange and authenticated encryption; TLS 1.3 suites
// are all of that kind already.
void restrict_tls(net::ssl::context& tls) {
  SSL_CTX* ctx = tls.native_handle();
  // Both OpenSSL calls report success as 1. Throwing ends start-up rather than serving with weaker
  // settings than intended.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL") != 1)
    throw std::runtime_error("the TLS library refuses the cipher settings");
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
}

// Returns 0 after an orderly shutdown; a start-up error leaves as an exception, which `main` turns
// into exit code 1.
int run(const ServerConfig& config) {
  spdlog::set_level(spdlog::level::from_str(config.log_level));
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v");
  // The data directory holds e-mail addresses, password hashes and the sealing key.
  umask(077);
  // Must come before `max_connections` is worked out, which depends on the raised limit.
  const auto descriptor_limit = raise_descriptor_limit();

  // Follows the umask, so directories and files created from here on carry no group or other
  // permissions; those that exist already keep theirs.
  std::filesystem::create_directories(config.data_dir);
  // An empty public URL is allowed: /config.js then derives the address from the request's Host
  // header.
  if (!config.public_url.empty() && !signaling_url_from_public(config.public_url))
    throw std::runtime_error("--public-url must be an http(s) URL such as https://support.example.com");
  if (!config.ice.turn_urls.empty() && config.ice.turn_secret.empty())
    spdlog::warn("--turn-url given without --turn-secret: TURN is not offered to clients");

  // The signing key lives beside the data like the accounts key, or comes from the settings.
  const auto manifest_seed =
      config.manifest_key.empty()
          ? accounts::load_or_create_key_file(std::filesystem::path(config.data_dir) / "manifest-signing.key")
          : accounts::key_from_base64(config.manifest_key);
  ManifestSeed seed{};
  std::copy(manifest_seed.begin(), manifest_seed.end(), seed.begin());
  UpdateManifest manifest(config.manifest, config.downloads_dir, seed);
  spdlog::info("update manifest signed with Ed25519 public key {}", manifest.public_key());
  Downloads downloads(config.downloads_dir);
  const TrustedProxies proxies(config.trusted_proxies);
  const WebSocketOrigins origins(config.public_url, config.allowed_origins);
  // A reserve of descriptors stays free for the database, files and logs.
  const std::size_t max_connections =
      config.max_connections != 0 ? config.max_connections
                                  : static_cast<std::size_t>(std::max<rlim_t>(descriptor_limit, 128) - 64);
  const std::size_t per_address = config.max_connections_per_address;
  // The /56 and /48 limits grow with the one per address: 20 per address allows 80 per /56 and 160
  // per /48. Without settings, a descriptor limit of 1024 gives 1024 - 64 = 960 connections in
  // total, and half of them, 480, may be unregistered. The lower bound of 1 keeps a total of 1
  // from halving to 0, which would refuse every connection.
  ConnectionCounter connections(ConnectionCounter::Limits{
      max_connections, per_address, 4 * per_address, 8 * per_address,
      config.max_unregistered_connections != 0 ? config.max_unregistered_connections
                                               : std::max<std::size_t>(1, max_connections / 2)});
  accounts::AccountsConfig accounts_config;
  accounts_config.data_dir = config.data_dir;
  accounts_config.key_base64 = config.accounts_key;
  accounts_config.api.token_lifetime = config.token_lifetime;
  accounts_config.database_url = config.database_url;
  accounts_config.api.guesses.target_failures_per_day = config.guesses_per_target;
  accounts_config.api.registrations_per_address_per_hour = config.registrations_per_hour;
  HubConfig hub_config;
  hub_config.ice = config.ice;
  hub_config.limits.target_failures_per_day = config.guesses_per_target;
  hub_config.new_ids.per_address_per_hour = config.new_ids_per_hour;
  // A site gets four times the hourly allowance of one address: 30 per address makes 120 per site.
  hub_config.new_ids.per_site_per_hour = 4.0 * config.new_ids_per_hour;
  hub_config.new_ids.total_per_second = config.new_ids_per_second;
  // The burst is ten seconds' worth of the steady rate but at least 10: a rate of 3 per second
  // allows 30 at once, a rate of 0.5 still allows 10.
  hub_config.new_ids.total_burst = std::max(10.0, 10.0 * config.new_ids_per_second);
  // `load_server_key` is given `accounts_config`, so the data directory and key must have been set
  // in it above.
  const auto owner_key = accounts::derive_key(accounts::load_server_key(accounts_config), 1, "partnrid");
  hub_config.owner_key.assign(owner_key.begin(), owner_key.end());
  // Stays null without a Redis URL, which makes this a single node. Declared before the signaling
  // service, which gets the raw pointer, so that it is destroyed after it.
  std::unique_ptr<RedisCluster> cluster;
  if (!config.redis_url.empty()) {
    auto url = parse_redis_url(config.redis_url);
    if (!url) throw std::runtime_error("--redis-url must look like redis://HOST:PORT[/DB]");
    RedisClusterOptions options;
    options.url = *url;
    // Takes the guess limits as they stand now, so they have to be set before this.
    options.guesses = hub_config.limits;
    cluster = std::make_unique<RedisCluster>(options);
    // Owners and sign-in counts must be seen by every node a device or a guesser may reach.
    hub_config.owners = std::make_shared<RedisIdOwnershipStore>(*url, hub_config.id_reservation,
                                                                hub_config.provisional_reservation);
    accounts_config.api.shared_guesses =
        std::make_shared<RedisSignInGuesses>(*url, accounts_config.api.guesses);
  } else {
    // The disk is written by a thread of its own: a registration storm must not stall relaying.
    const auto owners_file = std::filesystem::path(config.data_dir) / "partner-ids.sqlite3";
    // Two stores on the same file give the writer's thread and the lookups a connection each, so
    // they need not take turns on one object.
    hub_config.owners = std::make_shared<WriteBehindOwnershipStore>(
        std::make_shared<SqliteIdOwnershipStore>(owners_file),
        std::make_shared<SqliteIdOwnershipStore>(owners_file),
        [](std::string_view cause) { spdlog::error("a partner-ID owner was not stored: {}", cause); });
  }
  // The owner store and limits in `hub_config` must be complete by now.
  SignalingService signaling(hub_config, cluster.get());
  // Its threads call into the service: stop them before the service goes.
  struct StopCluster {
    RedisCluster* cluster;
    // Also runs when a later step of start-up throws, for instance because the port is taken, so
    // the cluster's threads are stopped then too.
    ~StopCluster() {
      if (cluster) cluster->stop();
    }
  } stop_cluster{cluster.get()};
  if (cluster) {
    // Started only now because the hooks capture `signaling` by reference and may run as soon as
    // the cluster does.
    cluster->start(ClusterHooks{
        [&signaling](const std::vector<std::string_view>& envelopes) { signaling.node_messages(envelopes); },
        [&signaling](std::vector<NodeMessage> lost) { signaling.undelivered(std::move(lost)); },
        [&signaling] { return signaling.local_ids(); }, [&signaling] { signaling.check_partner_nodes(); },
        [&signaling](std::vector<PartnerDigits> ids) { signaling.ids_held_elsewhere(ids); }});
    spdlog::info("cluster node {}: sharing presence and sessions through Redis at {}:{}", cluster->node(),
                 parse_redis_url(config.redis_url)->host, parse_redis_url(config.redis_url)->port);
  }
  // Has to be set before the account service is built from this configuration, and after
  // `signaling`, which it captures.
  accounts_config.api.on_device_saved = [&signaling](std::string_view digits) {
    signaling.settle_id(digits);
  };
  accounts::AccountService account_service(
      accounts_config, [&signaling](std::string_view digits) { return signaling.is_online(digits); });
  AccountsApiHandler api(account_service);

  // Stays empty for plain HTTP. The listener gets a pointer into it, so it is declared before the
  // listener and outlives that local.
  std::optional<net::ssl::context> tls;
  if (config.tls()) {
    tls.emplace(net::ssl::context::tls_server);
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                     net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    tls->use_certificate_chain_file(config.tls_cert);
    tls->use_private_key_file(config.tls_key, net::ssl::context::pem);
    restrict_tls(*tls);
  }

  // One event loop per network thread; a loop is only ever run by its own thread, so it needs no
  // locks and a connection needs no strand.
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<std::unique_ptr<EventLoop>> event_loops;
  // `config.threads` must be at least 1, since the first loop is used unconditionally below. The
  // argument 1 is Asio's concurrency hint for a context run by one thread.
  for (int i = 0; i < config.threads; ++i) {
    loops.push_back(std::make_unique<net::io_context>(1));
    event_loops.push_back(std::make_unique<EventLoop>(*loops.back()));
  }
  net::io_context& ioc = *loops.front();
  const net::ip::tcp::endpoint endpoint(net::ip::make_address(config.host), config.port);
  // The router is built twice. The listener needs the shared state before it is bound, but the
  // fallback authority is known only afterwards, as port 0 lets the system choose one. The second
  // assignment comes before the listener runs and before the loops start.
  Router router(RouterDeps{config.public_url, "", &manifest, &downloads, &api, manifest.public_key()});
  WebSocketLimits ws_limits;
  ws_limits.heartbeat_timeout = config.heartbeat_timeout;
  ws_limits.max_frame = config.max_frame;
  ws_limits.register_timeout = config.register_timeout;
  ws_limits.write_timeout = config.write_timeout;
  SessionShared shared{router, signaling, ws_limits, proxies, connections, origins};
  auto listener = std::make_shared<Listener>(loops, endpoint, shared, tls ? &*tls : nullptr);
  const auto bound = listener->local_endpoint();
  router = Router(
      RouterDeps{config.public_url, authority_of(bound), &manifest, &downloads, &api, manifest.public_key()});
  // Signals and the grace timer live on the first loop, which the main thread runs. The wait is
  // armed once, so a second signal during the grace period starts no second shutdown.
  net::signal_set signals(ioc, SIGINT, SIGTERM);
  net::steady_timer grace(ioc);
  signals.async_wait([&](beast::error_code ec, int sig) {
    // An error here means that the wait was cancelled, not that a signal came.
    if (ec) return;
    spdlog::info("signal {} received: shutting down", sig);
    // Stops the listener before closing the connections, so that new ones do not arrive while the
    // old ones are being closed.
    listener->stop();
    signaling.close_all();
    // Give close frames a moment to go out, then stop whatever is left.
    grace.expires_after(std::chrono::milliseconds(500));
    grace.async_wait([&](beast::error_code) {
      // Stopping an `io_context` from another thread is allowed. It makes `run` return despite the
      // work guards, which lets the joins below finish.
      for (auto& loop : loops) loop->stop();
    });
  });

  listener->run();
  spdlog::info(
      "listening on {}://{} (data dir {}, heartbeat time-out {} s, max frame {} bytes, "
      "descriptor limit {}, at most {} connections, {} of them unregistered, {} per address)",
      config.tls() ? "https" : "http", authority_of(bound), config.data_dir, config.heartbeat_timeout.count(),
      config.max_frame, descriptor_limit, max_connections, connections.limits().unregistered,
      config.max_connections_per_address);

  // Without a guard, a loop that has no connection yet would run out of work and its thread would
  // end at once.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  for (auto& loop : loops) keep_running.push_back(net::make_work_guard(*loop));
  std::vector<std::thread> threads;
  // Starts at 1 because loop 0 runs on the main thread. `i` is captured by value, since the loop
  // variable changes while the threads start.
  for (std::size_t i = 1; i < loops.size(); ++i) threads.emplace_back([&, i] { event_loops[i]->run(); });
  event_loops.front()->run();
  // The joins must precede the return: the loops' handlers use the locals of this function.
  for (auto& t : threads) t.join();
  spdlog::info("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  auto config = parse_server_config(argc, argv, exit_code);
  // Without a configuration there is nothing to run, and the parser has chosen the exit code.
  if (!config) return exit_code;
  try {
    return run(*config);
  } catch (const std::exception& e) {
    spdlog::critical("skarvo-server cannot start: {}", e.what());
    return 1;
  }
}
