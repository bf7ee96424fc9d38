// A real SQLite store in a temporary directory behind the API, with a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "account_api.h"
#include "sqlite_account_store.h"

namespace skarvo::server::accounts::testing {

// Owns a randomly named directory, so test processes running side by side don't share files.
// Whatever keeps a file open inside it should be destroyed first.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("skarvo-accounts-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The overload taking an error code reports failure without throwing, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Reply {
  int status;
  nlohmann::json body;
};

// Requests go straight to AccountApi::handle without a network. Tests change `options`, `online`
// and `now` to set the scene; the API's callbacks read the last two through `this`, so changes to
// them take effect without a rebuild.
class ApiTest : public ::testing::Test {
 protected:
  ApiTest() {
    options.hash_cost = HashCost::minimum();
    options.token_lifetime = std::chrono::hours(1);
    make_api();
  }

  // Builds the API over the same store with `options` as they stand.
  void make_api(const SecretKey& key = SecretKey{1, 2, 3}) {
    // The API shares ownership of the store, so it goes first. Only then can the second reset
    // close the database before the same file is opened again.
    api.reset();
    store.reset();
    store = std::make_shared<SqliteAccountStore>(dir.path() / "accounts.sqlite3");
    api = std::make_unique<AccountApi>(
        store, SecretBox(key),
        [this](std::string_view digits) { return online.count(std::string(digits)) > 0; }, options,
        [this] { return now; });
  }

  Reply call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
             const std::string& token = "", const std::string& address = "127.0.0.1") {
    // A null body becomes empty text, as dump() would send the word "null".
    auto text = body.is_null() ? std::string() : body.dump();
    return call_raw(method, path, text, token.empty() ? "" : "Bearer " + token, address);
  }

  Reply call_raw(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& authorization, const std::string& address = "127.0.0.1") {
    auto r = api->handle(method, path, authorization, body, address);
    // Parsing empty text would throw, so a reply without a body is returned as JSON null.
    auto parsed = r.body.empty() ? nlohmann::json() : nlohmann::json::parse(r.body);
    return {r.status, parsed};
  }

  // Registers and returns the token.
  std::string register_user(const std::string& email, const std::string& name = "Kari Nordmann",
                            const std::string& password = "hemmelig-passord") {
    auto r = call("POST", "/api/auth/register", {{"name", name}, {"email", email}, {"password", password}});
    // ASSERT_EQ can't be used in a function that returns a value. After a failure the caller gets
    // whatever token the body has, or "".
    EXPECT_EQ(r.status, 201) << r.body.dump();
    return r.body.value("token", "");
  }

  // Declared first and so destroyed last, after the API and the store have let go of the database
  // file.
  TempDir dir;
  AccountApiOptions options;
  std::set<std::string> online;
  // A fixed starting instant keeps expiry tests independent of the real clock; moving it past one
  // hour outlives a token.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::hours(500000));
  std::shared_ptr<SqliteAccountStore> store;
  std::unique_ptr<AccountApi> api;
};

}  // namespace skarvo::server::accounts::testing
