// Feeds arbitrary requests to the account API over an in-memory SQLite store, with one signed-in
// account that owns a device. The first byte picks the route and the credentials, the first line
// is a path suffix or token, the rest is the body. Whatever comes in, the answer must be a client
// error or success with a JSON object body: a 500 means a request reached an unexpected exception.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "account_api.h"
#include "sqlite_account_store.h"

using namespace skarvo::server::accounts;
using namespace std::chrono_literals;

namespace {

struct Route {
  const char* method;
  const char* path;
};
constexpr Route kRoutes[] = {
    {"POST", "/api/auth/register"}, {"POST", "/api/auth/login"}, {"GET", "/api/auth/me"},
    {"GET", "/api/devices"},        {"POST", "/api/devices"},    {"DELETE", "/api/devices/"},
    {"OPTIONS", "/api/devices"},    {"POST", "/api/"},
};

// A fresh store now and then bounds what registrations and limiter keys accumulate.
constexpr int kRequestsPerWorld = 50000;

struct World {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1'800'000'000s);
  std::shared_ptr<SqliteAccountStore> store = std::make_shared<SqliteAccountStore>(":memory:");
  std::unique_ptr<AccountApi> api;
  std::string token;
  int requests = 0;

  World() {
    AccountApiOptions options;
    options.hash_cost = HashCost::minimum();
    // A small cap keeps its path in reach and every device listing short (a full default list
    // made most of the time per request).
    options.max_devices_per_account = 8;
    options.token_lifetime = std::chrono::hours(24 * 366);  // outlives a world's clock
    api = std::make_unique<AccountApi>(
        store, SecretBox(SecretKey{7}), [](std::string_view digits) { return digits == "123456789"; },
        options, [this] { return now; });
    auto r =
        api->handle("POST", "/api/auth/register", "",
                    R"({"name":"Kari","email":"kari@example.no","password":"riktig-passord"})", "192.0.2.1");
    token = nlohmann::json::parse(r.body).at("token").get<std::string>();
    api->handle("POST", "/api/devices", "Bearer " + token,
                R"({"deviceId":"123 456 789","alias":"Kontor","permanentPassword":"fast"})", "192.0.2.1");
  }
};

bool acceptable(int status) {
  switch (status) {
    case 200:
    case 201:
    case 204:
    case 400:
    case 401:
    case 404:
    case 405:
    case 409:
    case 413:
    case 429:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<World> world;
  if (!world || world->requests >= kRequestsPerWorld) world = std::make_unique<World>();
  ++world->requests;
  // Limits count in hours; a few minutes per request lets most registrations and sign-ins through.
  world->now += 7min;
  if (size == 0) return 0;

  const auto pick = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto line_end = rest.find('\n');
  const std::string_view line = rest.substr(0, line_end);
  const std::string_view body =
      line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);

  const Route& route = kRoutes[pick % std::size(kRoutes)];
  std::string target = route.path;
  if (target.back() == '/') target += line;
  std::string authorization;
  switch ((pick >> 3) % 3) {
    case 0:
      break;
    case 1:
      authorization = "Bearer " + world->token;
      break;
    default:
      authorization = std::string(line);
      break;
  }

  const ApiResponse r = world->api->handle(route.method, target, authorization, body, "198.51.100.4");
  if (!acceptable(r.status)) __builtin_trap();
  if (r.status != 204) {
    const auto parsed = nlohmann::json::parse(r.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) __builtin_trap();
    if (r.status >= 400 && !(parsed.contains("error") && parsed["error"].is_string())) __builtin_trap();
  }
  return 0;
}
