// The service's secrets: Argon2id password hashes, bearer tokens kept only as hashes, and the
// server key that seals devices' permanent passwords at rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skarvo::server::accounts {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls sodium_init once; throws CryptoError when libsodium cannot start.
void ensure_sodium();

struct HashCost {
  unsigned long long opslimit;
  std::size_t memlimit;
  static HashCost interactive();
  static HashCost minimum();  // for tests only: fast, still Argon2id
};

// Argon2id via crypto_pwhash_str. Slow by design: call from a worker thread.
std::string hash_password(std::string_view password, const HashCost& cost);
bool verify_password(const std::string& stored_hash, std::string_view password);

// 256-bit random value in URL-safe Base64 without padding (43 characters).
std::string new_token();
// BLAKE2b-256 of the token text: what the store keeps and looks up.
std::vector<unsigned char> token_hash(std::string_view token);

using SecretKey = std::array<unsigned char, 32>;

// Key from Base64 text (standard or URL-safe) holding exactly 32 bytes.
SecretKey key_from_base64(std::string_view text);
// Reads the 32-byte key file, or creates it with a fresh random key, mode 0600.
SecretKey load_or_create_key_file(const std::filesystem::path& file);
// An independent key for another purpose, so one server key serves several without reuse.
// `context` names the purpose in exactly eight characters.
SecretKey derive_key(const SecretKey& server_key, std::uint64_t id, std::string_view context);

class SecretBox {
 public:
  explicit SecretBox(const SecretKey& key);
  // nonce || crypto_secretbox_easy(plain)
  std::vector<unsigned char> seal(std::string_view plain) const;
  // nullopt when the data was not sealed with this key or was altered.
  std::optional<std::string> open(const std::vector<unsigned char>& sealed) const;

 private:
  SecretKey key_;
};

}  // namespace skarvo::server::accounts
