/*
 * Tests password hashing, session tokens, key loading and sealed secrets through their public
 * functions. Randomised results are checked by their shape, by a round trip and by the fact that
 * two runs differ, since exact values can't be predicted. Hashing runs at the minimum cost to keep
 * the suite quick. Bad stored data has two expected outcomes: key loading throws CryptoError,
 * while verifying or opening reports false or nullopt.
 */
#include "account_crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <set>

#include "api_fixture.h"

namespace skarvo::server::accounts::testing {
namespace {

TEST(PasswordHashTest, ArgonHashVerifiesOnlyTheSamePassword) {
  auto hash = hash_password("riktig passord", HashCost::minimum());
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(verify_password(hash, "riktig passord"));
  EXPECT_FALSE(verify_password(hash, "riktig passord "));
  EXPECT_NE(hash_password("riktig passord", HashCost::minimum()), hash) << "each hash has its own salt";
  EXPECT_FALSE(verify_password("not a hash", "x"));
}

TEST(TokenTest, TokensAreRandomUrlSafeAndHashedToThirtyTwoBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = new_token();
    // 32 bytes are 256 bits, and unpadded base64 carries 6 bits a character, so 43 characters are
    // needed.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(token_hash("a").size(), 32u);
  EXPECT_EQ(token_hash("a"), token_hash("a"));
  EXPECT_NE(token_hash("a"), token_hash("b"));
}

TEST(KeyTest, KeyFileIsCreatedPrivateAndReadBack) {
  TempDir dir;
  auto file = dir.path() / "accounts.key";
  auto key = load_or_create_key_file(file);
  EXPECT_EQ(std::filesystem::file_size(file), 32u);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The second call must read the stored key. Making a new one would leave everything sealed
  // earlier unreadable.
  EXPECT_EQ(load_or_create_key_file(file), key);

  std::ofstream(dir.path() / "short.key") << "too short";
  EXPECT_THROW(load_or_create_key_file(dir.path() / "short.key"), CryptoError);
  EXPECT_THROW(load_or_create_key_file(dir.path() / "missing-dir" / "k"), CryptoError);
}

TEST(KeyTest, KeyFromBase64NeedsExactlyThirtyTwoBytes) {
  SecretKey expected{};
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<unsigned char>(i);
  // The macro counts the terminating NUL, so the array has 45 elements for 44 characters.
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, expected.data(), expected.size(), sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(std::string(text).size(), 44u);
  EXPECT_EQ(key_from_base64(text), expected);
  // Well-formed base64, but its 8 characters with one pad hold 5 bytes, so the length check has to
  // refuse it.
  EXPECT_THROW(key_from_base64("c2hvcnQ="), CryptoError);
  EXPECT_THROW(key_from_base64("not base64 at all!"), CryptoError);
}

TEST(SecretBoxTest, SealedTextOpensOnlyWithTheSameKeyAndUnaltered) {
  SecretBox box(SecretKey{7});
  auto sealed = box.seal("fast passord æøå");
  EXPECT_EQ(box.open(sealed), "fast passord æøå");
  EXPECT_NE(box.seal("fast passord æøå"), sealed) << "a fresh nonce each time";

  EXPECT_EQ(SecretBox(SecretKey{8}).open(sealed), std::nullopt);
  auto altered = sealed;
  altered.back() ^= 1;
  EXPECT_EQ(box.open(altered), std::nullopt);
  EXPECT_EQ(box.open({1, 2, 3}), std::nullopt);
  // An empty text must come back as an empty string, distinct from the nullopt that means failure.
  EXPECT_EQ(box.open(box.seal("")), "");
}

}  // namespace
}  // namespace skarvo::server::accounts::testing
