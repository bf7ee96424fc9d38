// Accounts in PostgreSQL, for several server nodes that share one user base.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "account_store.h"

struct pg_conn;

namespace skarvo::server::accounts {

class PostgresAccountStore final : public AccountStore {
 public:
  // Connects and migrates at once when the database answers; when it does not, the store still
  // comes up and every call retries the connection (and throws StoreUnavailable meanwhile).
  // Throws StoreError for a schema newer than this server knows.
  explicit PostgresAccountStore(std::string url);
  ~PostgresAccountStore() override;
  PostgresAccountStore(const PostgresAccountStore&) = delete;
  PostgresAccountStore& operator=(const PostgresAccountStore&) = delete;

  std::optional<std::int64_t> create_account(const std::string& name, const std::string& email,
                                             const std::string& password_hash, const Vault& vault,
                                             std::int64_t now) override;
  std::optional<Account> find_account_by_email(const std::string& email) override;
  std::optional<Account> find_account(std::int64_t id) override;

  void set_password(std::int64_t account_id, const std::string& password_hash, const Vault& vault) override;
  bool set_vault_if_absent(std::int64_t account_id, const Vault& vault) override;

  void add_token(const TokenRecord& token, std::int64_t account_id) override;
  std::optional<std::int64_t> account_for_token(const std::vector<unsigned char>& token_hash,
                                                std::int64_t now) override;
  void delete_expired_tokens(std::int64_t now) override;
  std::vector<TokenRecord> list_tokens(std::int64_t account_id, std::int64_t now) override;
  bool delete_token(std::int64_t account_id, const std::vector<unsigned char>& token_hash) override;
  void delete_tokens(std::int64_t account_id) override;

  std::vector<DeviceRecord> list_devices(std::int64_t account_id) override;
  DeviceRecord save_device(const DeviceRecord& device, std::int64_t now) override;
  bool delete_device(std::int64_t account_id, std::int64_t device_id) override;

  int schema_version();

 private:
  pg_conn* connection();  // connected and migrated; caller holds mutex_
  // Runs `work` on the connection; a connection that broke since its last use (database
  // restarted) is replaced and the work tried once more.
  template <typename Work>
  auto with_connection(Work&& work);
  void migrate(pg_conn* conn);

  std::string url_;
  pg_conn* conn_ = nullptr;
  std::mutex mutex_;  // one connection shared by the worker threads
};

}  // namespace skarvo::server::accounts
