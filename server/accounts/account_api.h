// The account and device HTTP API under /api/, independent of any HTTP library: the server hands
// over method, target, Authorization header, body and client address and sends back the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "account_crypto.h"
#include "account_store.h"
#include "core/guess_limiter.h"
#include "shared_sign_in_guesses.h"
#include "sliding_window_limit.h"
#include "worker_pool.h"

namespace skarvo::server::accounts {

struct ApiResponse {
  int status = 200;
  std::string body;  // always a JSON object; errors are {"error": "<Norwegian text>"}
};

struct ApiRequest {
  std::string method;
  std::string target;  // path, optionally with a query
  std::string authorization;
  std::string body;
  std::string client_address;
  std::function<bool()> still_wanted;  // empty: always; false: the client left, drop the job
  std::string user_agent;              // empty: always; false: the client left, drop the job
};

// Whether a partner ID (its nine digits) is registered on the signaling endpoint right now.
using OnlineLookup = std::function<bool(std::string_view digits)>;
using NowFunction = std::function<std::chrono::system_clock::time_point()>;

struct AccountApiOptions {
  std::chrono::seconds token_lifetime{std::chrono::hours(24 * 30)};
  HashCost hash_cost = HashCost::interactive();
  // Sign-in guesses: per address, per address and account, and a daily cap per account past
  // which guesses are slowed.
  GuessLimiter::Policy guesses{
      DialLimiter::Policy{20, std::chrono::seconds(30), std::chrono::minutes(15), std::chrono::hours(1)},
      DialLimiter::Policy{5, std::chrono::seconds(60), std::chrono::hours(1), std::chrono::hours(24)}, 100,
      std::chrono::seconds(60)};
  // Counts every node of a cluster sees, beside this node's own; empty on a single node.
  std::shared_ptr<SharedSignInGuesses> shared_guesses;
  std::size_t registrations_per_address_per_hour = 10;
  std::size_t max_devices_per_account = 100;
  std::size_t device_adds_per_account_per_hour = 30;
  std::size_t max_body_bytes = 64 * 1024;
  // Told the digits of each machine saved in an account: its partner ID is worth keeping.
  std::function<void(std::string_view digits)> on_device_saved;
};

class AccountApi {
 public:
  AccountApi(std::shared_ptr<AccountStore> store, SecretBox box, OnlineLookup online,
             AccountApiOptions options = {}, NowFunction now = std::chrono::system_clock::now);

  // Blocking (hashing, storage): run it on a worker thread, never on the network thread.
  // `user_agent` names the signed-in program in the list of sign-ins.
  ApiResponse handle(std::string_view method, std::string_view target, std::string_view authorization,
                     std::string_view body, std::string_view client_address,
                     std::string_view user_agent = {});

 private:
  struct Caller {
    std::string_view authorization;
    std::string_view client_address;
    std::string_view user_agent;
  };
  ApiResponse route(std::string_view method, std::string_view path, std::string_view body,
                    const Caller& caller);
  ApiResponse register_account(std::string_view body, const Caller& caller);
  ApiResponse login(std::string_view body, const Caller& caller);
  ApiResponse me(std::string_view authorization);
  ApiResponse logout(std::string_view authorization);
  ApiResponse list_sessions(std::string_view authorization);
  ApiResponse end_session(std::string_view authorization, std::string_view id_text);
  ApiResponse change_password(std::string_view body, const Caller& caller);
  ApiResponse add_vault(std::string_view authorization, std::string_view body);
  ApiResponse list_devices(std::string_view authorization);
  ApiResponse add_device(std::string_view authorization, std::string_view body);
  ApiResponse delete_device(std::string_view authorization, std::string_view id_text);
  std::optional<Account> authenticate(std::string_view authorization);
  nlohmann::json device_json(const DeviceRecord& device, const std::string& password);
  std::string issue_token(std::int64_t account_id, std::string_view user_agent);
  // Admits one password check at an account, or refuses with 429 (the sign-in guess limits).
  bool admit_password_guess(const std::string& address_key, const std::string& account_key,
                            std::string_view client_address);
  void record_password_guess(const std::string& address_key, const std::string& account_key, bool right);
  std::int64_t now_seconds() const;
  const std::string& dummy_hash();

  std::shared_ptr<AccountStore> store_;
  SecretBox box_;
  OnlineLookup online_;
  AccountApiOptions options_;
  NowFunction now_;
  std::mutex guesses_mutex_;
  GuessLimiter guesses_;
  SlidingWindowLimit registrations_;
  SlidingWindowLimit device_adds_;
  std::once_flag dummy_once_;
  std::string dummy_hash_;
};

// Answer to a request that found every worker busy and the queue full.
ApiResponse busy_response();

struct AccountsConfig {
  std::filesystem::path data_dir;  // holds accounts.sqlite3 (and the key file by default)
  // Opens only the permanent passwords saved by versions before password boxes.
  std::string key_base64;          // the sealing key itself; empty: use the key file
  std::filesystem::path key_file;  // empty: <data_dir>/accounts.key
  std::string database_url;        // postgresql://...; empty: SQLite in data_dir
  std::size_t workers = 2;
  std::size_t max_queued = 64;  // requests waiting for a worker; more are answered 503
  AccountApiOptions api;
};

// The server key: the configured one, else the key file, created on first use.
SecretKey load_server_key(const AccountsConfig& config);

// The API with its store (SQLite, or PostgreSQL given a database URL) and worker pool, as the server runs it.
class AccountService {
 public:
  // Creates the data directory, database and key file as needed; throws on failure.
  AccountService(const AccountsConfig& config, OnlineLookup online);
  ~AccountService();

  // Runs the request on a worker thread; `done` is called there, so post back to your own
  // strand. When the queue is full, `done` gets busy_response() at once on the calling thread;
  // when the client has left before a worker got to it, `done` is never called.
  void handle_async(ApiRequest request, std::function<void(ApiResponse)> done);
  std::future<ApiResponse> handle_future(ApiRequest request);

 private:
  std::unique_ptr<AccountApi> api_;
  std::unique_ptr<WorkerPool> pool_;
  std::size_t max_queued_ = 0;
};

}  // namespace skarvo::server::accounts
