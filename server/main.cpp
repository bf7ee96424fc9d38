#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <thread>
#include <vector>

#include "account_crypto.h"
#include "accounts_api_handler.h"
#include "cluster/redis_cluster.h"
#include "net/api_handler.h"
#include "net/config_script.h"
#include "net/listener.h"
#include "net/server_config.h"
#include "store/sqlite_id_ownership_store.h"

using namespace skarvo::server;

namespace {

std::string authority_of(const net::ip::tcp::endpoint& ep) {
  const auto addr = ep.address();
  std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return host + ":" + std::to_string(ep.port());
}

int run(const ServerConfig& config) {
  spdlog::set_level(spdlog::level::from_str(config.log_level));
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v");

  std::filesystem::create_directories(config.data_dir);
  if (!config.public_url.empty() && !signaling_url_from_public(config.public_url))
    throw std::runtime_error("--public-url must be an http(s) URL such as https://support.example.com");
  if (!config.ice.turn_urls.empty() && config.ice.turn_secret.empty())
    spdlog::warn("--turn-url given without --turn-secret: TURN is not offered to clients");

  UpdateManifest manifest(config.manifest);
  Downloads downloads(config.downloads_dir);
  accounts::AccountsConfig accounts_config;
  accounts_config.data_dir = config.data_dir;
  accounts_config.key_base64 = config.accounts_key;
  accounts_config.api.token_lifetime = config.token_lifetime;
  accounts_config.database_url = config.database_url;
  HubConfig hub_config;
  hub_config.ice = config.ice;
  hub_config.owners = std::make_shared<SqliteIdOwnershipStore>(std::filesystem::path(config.data_dir) /
                                                               "partner-ids.sqlite3");
  const auto owner_key = accounts::derive_key(accounts::load_server_key(accounts_config), 1, "partnrid");
  hub_config.owner_key.assign(owner_key.begin(), owner_key.end());
  std::unique_ptr<RedisCluster> cluster;
  if (!config.redis_url.empty()) {
    auto url = parse_redis_url(config.redis_url);
    if (!url) throw std::runtime_error("--redis-url must look like redis://HOST:PORT[/DB]");
    RedisClusterOptions options;
    options.url = *url;
    options.limits = hub_config.limits;
    cluster = std::make_unique<RedisCluster>(options);
  }
  SignalingService signaling(hub_config, cluster.get());
  // Its threads call into the service: stop them before the service goes.
  struct StopCluster {
    RedisCluster* cluster;
    ~StopCluster() {
      if (cluster) cluster->stop();
    }
  } stop_cluster{cluster.get()};
  if (cluster) {
    cluster->start(ClusterHooks{[&signaling](std::string_view envelope) { signaling.node_message(envelope); },
                                [&signaling] { return signaling.local_ids(); },
                                [&signaling] { signaling.check_partner_nodes(); }});
    spdlog::info("cluster node {}: sharing presence and sessions through Redis at {}:{}", cluster->node(),
                 parse_redis_url(config.redis_url)->host, parse_redis_url(config.redis_url)->port);
  }
  accounts::AccountService account_service(
      accounts_config, [&signaling](std::string_view digits) { return signaling.is_online(digits); });
  AccountsApiHandler api(account_service);

  std::optional<net::ssl::context> tls;
  if (config.tls()) {
    tls.emplace(net::ssl::context::tls_server);
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                     net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    tls->use_certificate_chain_file(config.tls_cert);
    tls->use_private_key_file(config.tls_key, net::ssl::context::pem);
  }

  net::io_context ioc(config.threads);
  const net::ip::tcp::endpoint endpoint(net::ip::make_address(config.host), config.port);
  Router router(RouterDeps{config.public_url, "", &manifest, &downloads, &api});
  SessionShared shared{router, signaling, WebSocketLimits{config.heartbeat_timeout, config.max_frame}};
  auto listener = std::make_shared<Listener>(ioc, endpoint, shared, tls ? &*tls : nullptr);
  const auto bound = listener->local_endpoint();
  router = Router(RouterDeps{config.public_url, authority_of(bound), &manifest, &downloads, &api});
  net::signal_set signals(ioc, SIGINT, SIGTERM);
  net::steady_timer grace(ioc);
  signals.async_wait([&](beast::error_code ec, int sig) {
    if (ec) return;
    spdlog::info("signal {} received: shutting down", sig);
    listener->stop();
    signaling.close_all();
    // Give close frames a moment to go out, then stop whatever is left.
    grace.expires_after(std::chrono::milliseconds(500));
    grace.async_wait([&](beast::error_code) { ioc.stop(); });
  });

  listener->run();
  spdlog::info("listening on {}://{} (data dir {}, heartbeat time-out {} s, max frame {} bytes)",
               config.tls() ? "https" : "http", authority_of(bound), config.data_dir,
               config.heartbeat_timeout.count(), config.max_frame);

  std::vector<std::thread> threads;
  for (int i = 1; i < config.threads; ++i) threads.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  spdlog::info("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  auto config = parse_server_config(argc, argv, exit_code);
  if (!config) return exit_code;
  try {
    return run(*config);
  } catch (const std::exception& e) {
    spdlog::critical("skarvo-server cannot start: {}", e.what());
    return 1;
  }
}
