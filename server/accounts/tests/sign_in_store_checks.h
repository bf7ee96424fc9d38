// What every account store must do with sign-ins, checked the same way for each.
#pragma once

#include <gtest/gtest.h>

#include "account_store.h"

namespace skarvo::server::accounts::testing {

// Expects a store without these two email addresses and leaves both accounts behind. The four
// tokens differ in creation time, expiry and owner, so that each check below can single one out.
inline void check_sign_ins_are_listed_and_revoked(AccountStore& store) {
  const auto kari = *store.create_account("Kari", "kari.tokens@example.no", "hash", {}, 1);
  const auto ola = *store.create_account("Ola", "ola.tokens@example.no", "hash", {}, 1);
  store.add_token({{1}, 10, 1000, "Firefox på Linux"}, kari);
  store.add_token({{2}, 20, 1000, "Skarvo/1.0 (skrivebord) ' æøå"}, kari);
  store.add_token({{3}, 5, 50, "utløpt"}, kari);
  store.add_token({{4}, 30, 1000, "Ola sin"}, ola);

  // At time 100 the token that expired at 50 drops out. The other two were created at 10 and 20,
  // so {2} comes before {1}.
  const auto listed = store.list_tokens(kari, 100);
  ASSERT_EQ(listed.size(), 2u) << "expired sign-ins are not listed";
  EXPECT_EQ(listed[0].token_hash, std::vector<unsigned char>{2}) << "newest first";
  EXPECT_EQ(listed[0].label, "Skarvo/1.0 (skrivebord) ' æøå");
  EXPECT_EQ(listed[0].created_at, 20);
  EXPECT_EQ(listed[1].expires_at, 1000);

  EXPECT_FALSE(store.delete_token(kari, {4})) << "another account's sign-in is not this one's to end";
  EXPECT_EQ(store.account_for_token({4}, 100), ola);
  EXPECT_TRUE(store.delete_token(kari, {1}));
  EXPECT_EQ(store.account_for_token({1}, 100), std::nullopt);
  EXPECT_EQ(store.account_for_token({2}, 100), kari);

  store.set_password(kari, "new hash", {});
  EXPECT_EQ(store.find_account(kari)->password_hash, "new hash");
  store.delete_tokens(kari);
  EXPECT_EQ(store.account_for_token({2}, 100), std::nullopt);
  // Asked at time 0, when neither 50 nor 1000 has passed, so the list can be empty only because
  // the rows are gone, the expired one included.
  EXPECT_TRUE(store.list_tokens(kari, 0).empty());
  EXPECT_EQ(store.account_for_token({4}, 100), ola) << "other accounts keep theirs";
}

}  // namespace skarvo::server::accounts::testing
