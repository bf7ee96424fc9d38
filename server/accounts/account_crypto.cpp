/*
 * Wraps libsodium for the account code: password hashes, random tokens and their hashes, and the
 * server key with the boxes it seals. The free functions run ensure_sodium() before touching the
 * library, and SecretBox does so in its constructor, so seal() and open() need no call of their
 * own. Library and key file failures are thrown as CryptoError, while a wrong password or an
 * altered box is an ordinary result, false or nullopt.
 */
#include "account_crypto.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace skarvo::server::accounts {
namespace {

std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace

void ensure_sodium() {
  static std::once_flag once;
  static int result = 0;
  // The lambda does not throw, so call_once counts a failed start as done: the negative result
  // stays and later calls throw again without a retry.
  std::call_once(once, [] { result = sodium_init(); });
  if (result < 0) throw CryptoError("libsodium failed to initialise");
}

HashCost HashCost::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::minimum() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::string hash_password(std::string_view password, const HashCost& cost) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  // The output string carries its own random salt and cost limits, which is why verify_password()
  // takes no HashCost and old hashes still verify after the cost changes.
  if (crypto_pwhash_str(out, password.data(), password.size(), cost.opslimit, cost.memlimit) != 0)
    throw CryptoError("Argon2id hashing failed (out of memory)");
  return out;
}

bool verify_password(const std::string& stored_hash, std::string_view password) {
  ensure_sodium();
  return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string new_token() {
  ensure_sodium();
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // The length macro counts the terminating NUL: 32 bytes give 43 characters, so 44 in all.
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw, sizeof raw);
  return out;
}

std::vector<unsigned char> token_hash(std::string_view token) {
  ensure_sodium();
  std::vector<unsigned char> out(crypto_generichash_BYTES);
  // Unkeyed and unsalted on purpose: the same token must give the same bytes for the store to find
  // it. The Base64 text is hashed, not the 32 bytes behind it.
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return out;
}

SecretKey key_from_base64(std::string_view text) {
  ensure_sodium();
  SecretKey key{};
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_URLSAFE,
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING, sodium_base64_VARIANT_URLSAFE_NO_PADDING}) {
    std::size_t length = 0;
    // Text that decodes to more than 32 bytes fails here because of the buffer size; shorter text
    // decodes but is stopped by the length check.
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                          variant) == 0 &&
        length == key.size())
      return key;
  }
  throw CryptoError("the accounts key must be Base64 text of exactly 32 bytes");
}

SecretKey derive_key(const SecretKey& server_key, std::uint64_t id, std::string_view context) {
  ensure_sodium();
  if (context.size() != crypto_kdf_CONTEXTBYTES) throw CryptoError("key context must be 8 characters");
  const std::string ctx(context);
  SecretKey key{};
  if (crypto_kdf_derive_from_key(key.data(), key.size(), id, ctx.c_str(), server_key.data()) != 0)
    throw CryptoError("key derivation failed");
  return key;
}

SecretKey load_or_create_key_file(const std::filesystem::path& file) {
  ensure_sodium();
  SecretKey key{};
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      // Taken before close(), which may overwrite errno.
      std::string cause = errno_text();
      ::close(fd);
      throw CryptoError("cannot stat key file " + file.string() + ": " + cause);
    }
    // A file of the wrong size is refused, not replaced: a new key could not open what the old one
    // sealed.
    if (info.st_size != static_cast<off_t>(key.size())) {
      ::close(fd);
      throw CryptoError("key file " + file.string() + " must hold exactly 32 bytes");
    }
    ssize_t got = ::read(fd, key.data(), key.size());
    std::string cause = errno_text();
    ::close(fd);
    if (got != static_cast<ssize_t>(key.size()))
      throw CryptoError("cannot read key file " + file.string() + ": " + cause);
    return key;
  }
  // Only a missing file leads to a new key. A permission error, for instance, must not.
  if (errno != ENOENT) throw CryptoError("cannot open key file " + file.string() + ": " + errno_text());

  randombytes_buf(key.data(), key.size());
  // O_EXCL: two servers starting on one data directory must not write different keys.
  fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return load_or_create_key_file(file);
    throw CryptoError("cannot create key file " + file.string() + ": " + errno_text());
  }
  // fsync makes sure the key is on disk before the caller seals anything with it.
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  std::string cause = errno_text();
  ::close(fd);
  // A partial file left behind would fail the size check at the next start.
  if (!ok) {
    ::unlink(file.c_str());
    throw CryptoError("cannot write key file " + file.string() + ": " + cause);
  }
  return key;
}

SecretBox::SecretBox(const SecretKey& key) : key_(key) {
  ensure_sodium();
}

std::vector<unsigned char> SecretBox::seal(std::string_view plain) const {
  // Layout is a 24-byte nonce, a 16-byte MAC, then the ciphertext: 10 plain bytes become 50.
  std::vector<unsigned char> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  // A fresh nonce for each call, so equal passwords seal to different bytes. It is stored in front
  // because open() needs it.
  randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out.data(),
                        key_.data());
  return out;
}

std::optional<std::string> SecretBox::open(const std::vector<unsigned char>& sealed) const {
  // Without this check the subtraction below would wrap around for short input.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(plain.data()), sealed.data() + crypto_secretbox_NONCEBYTES,
          sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(), key_.data()) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace skarvo::server::accounts
