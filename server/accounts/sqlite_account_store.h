// The embedded default store: one SQLite file in WAL mode, migrated when opened.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "account_store.h"

// Declared here and used only through a pointer below, so including this header does not pull in
// sqlite3.h.
struct sqlite3;

namespace skarvo::server::accounts {

class SqliteAccountStore final : public AccountStore {
 public:
  // Creates the file and brings its schema up to date; throws StoreError.
  explicit SqliteAccountStore(const std::filesystem::path& file);
  ~SqliteAccountStore() override;
  // A copy would hold the same raw db_ pointer under a mutex of its own, so two threads could then
  // use one connection without excluding each other.
  SqliteAccountStore(const SqliteAccountStore&) = delete;
  SqliteAccountStore& operator=(const SqliteAccountStore&) = delete;

  std::optional<std::int64_t> create_account(const std::string& name, const std::string& email,
                                             const std::string& password_hash, const Vault& vault,
                                             std::int64_t now) override;
  std::optional<Account> find_account_by_email(const std::string& email) override;
  std::optional<Account> find_account(std::int64_t id) override;

  void set_password(std::int64_t account_id, const std::string& password_hash, const Vault& vault) override;
  // Unlike set_password, which takes a new hash and vault together, this leaves a vault that is
  // already stored as it is, so the first device to offer one wins.
  bool set_vault_if_absent(std::int64_t account_id, const Vault& vault) override;

  void add_token(const TokenRecord& token, std::int64_t account_id) override;
  std::optional<std::int64_t> account_for_token(const std::vector<unsigned char>& token_hash,
                                                std::int64_t now) override;
  void delete_expired_tokens(std::int64_t now) override;
  std::vector<TokenRecord> list_tokens(std::int64_t account_id, std::int64_t now) override;
  // The account is part of the match, so a hash that belongs to somebody else's sign-in deletes
  // nothing.
  bool delete_token(std::int64_t account_id, const std::vector<unsigned char>& token_hash) override;
  void delete_tokens(std::int64_t account_id) override;

  std::vector<DeviceRecord> list_devices(std::int64_t account_id) override;
  // Saving a machine the account already has updates that entry under its old id.
  DeviceRecord save_device(const DeviceRecord& device, std::int64_t now) override;
  bool delete_device(std::int64_t account_id, std::int64_t device_id) override;

  int schema_version();

 private:
  void migrate();
  sqlite3* db_ = nullptr;
  std::mutex mutex_;  // one connection shared by the worker threads
};

}  // namespace skarvo::server::accounts
