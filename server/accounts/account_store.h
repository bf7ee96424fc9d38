// Records of the account service and the storage interface they live behind.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarvo::server::accounts {

// The account's key for its saved permanent passwords, wrapped on the user's devices with a key
// derived from the account password. Opaque here: the server can neither open nor make one.
struct Vault {
  std::string salt;
  std::string key;  // empty: the account has none yet
  bool empty() const { return key.empty(); }
};

struct Account {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::string password_hash;  // Argon2id string as crypto_pwhash_str writes it
  Vault vault;
};

struct DeviceRecord {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string device_id;      // as the user saved it, e.g. "582 194 301"
  std::string device_digits;  // the nine digits only; one entry per machine and account
  std::string alias;
  std::string platform;
  // Sealed with the server key by versions before password boxes; dropped when the entry is saved.
  std::vector<unsigned char> sealed_password;
  // Encrypted on the user's devices; the server stores and returns it unchanged.
  std::string password_box;
};

// One sign-in: the hash of its token and where it came from.
struct TokenRecord {
  std::vector<unsigned char> token_hash;
  std::int64_t created_at = 0;  // 0: issued by a version that did not keep it
  std::int64_t expires_at = 0;
  std::string label;  // the signed-in program's own description (its User-Agent), cut short
};

// Raised for any storage failure; the message carries the underlying cause.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store cannot be reached right now (database down, connection lost); worth retrying later.
class StoreUnavailable : public StoreError {
 public:
  using StoreError::StoreError;
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // nullopt when an account with this e-mail (case-insensitive) exists already.
  virtual std::optional<std::int64_t> create_account(const std::string& name, const std::string& email,
                                                     const std::string& password_hash, const Vault& vault,
                                                     std::int64_t now) = 0;
  virtual std::optional<Account> find_account_by_email(const std::string& email) = 0;
  virtual std::optional<Account> find_account(std::int64_t id) = 0;

  // Hash and vault change together: a vault wrapped for another password is useless.
  virtual void set_password(std::int64_t account_id, const std::string& password_hash,
                            const Vault& vault) = 0;
  // Gives an account made before vaults its first one; false when it has one already.
  virtual bool set_vault_if_absent(std::int64_t account_id, const Vault& vault) = 0;

  virtual void add_token(const TokenRecord& token, std::int64_t account_id) = 0;
  // The owner of an unexpired token, else nullopt.
  virtual std::optional<std::int64_t> account_for_token(const std::vector<unsigned char>& token_hash,
                                                        std::int64_t now) = 0;
  virtual void delete_expired_tokens(std::int64_t now) = 0;
  // The account's unexpired sign-ins, newest first.
  virtual std::vector<TokenRecord> list_tokens(std::int64_t account_id, std::int64_t now) = 0;
  // False when the account holds no such token.
  virtual bool delete_token(std::int64_t account_id, const std::vector<unsigned char>& token_hash) = 0;
  virtual void delete_tokens(std::int64_t account_id) = 0;

  virtual std::vector<DeviceRecord> list_devices(std::int64_t account_id) = 0;
  // Inserts, or replaces the account's entry for the same digits; returns the stored record.
  virtual DeviceRecord save_device(const DeviceRecord& device, std::int64_t now) = 0;
  // False when the account owns no device with this id.
  virtual bool delete_device(std::int64_t account_id, std::int64_t device_id) = 0;
};

}  // namespace skarvo::server::accounts
