/*
 * Tables of accepted and refused input pin down the rules for e-mail addresses and partner IDs,
 * followed by checks of trimming and character counting. Each row is streamed into its assertion,
 * so a failure names the input that broke the rule.
 */
#include "account_rules.h"

#include <gtest/gtest.h>

namespace skarvo::server::accounts {
namespace {

TEST(AccountRulesTest, EmailAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"kari@example.no", true},
      {"o'brien+tag@sub.example.no", true},
      {"a@b.c", true},
      {"", false},
      {"kari", false},
      {"@example.no", false},
      {"kari@", false},
      {"kari@no", false},
      {"kari@.no", false},
      {"kari@example.", false},
      {"kari@exa..mple.no", false},
      {"ka ri@example.no", false},
      {"kari@ex@ample.no", false},
      {"<kari@example.no>", false},
      {"kari@example.no\n", false},
  };
  for (auto [email, valid] : cases) EXPECT_EQ(valid_email(email), valid) << email;
  // 65 letters before the at sign is one more than the 64 that mail standards allow.
  EXPECT_FALSE(valid_email(std::string(65, 'a') + "@example.no"));
  // The address is 2 + 250 + 3 = 255 characters long with a one-letter local part, so the refusal
  // must come from the length after the at sign or in total.
  EXPECT_FALSE(valid_email("a@" + std::string(250, 'b') + ".no"));
}

TEST(AccountRulesTest, PartnerIdDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"582 194 301", "582194301"},
      {"582194301", "582194301"},
      {"582-194-301", "582194301"},
      {"582 194 30", nullptr},
      {"5821943011", nullptr},
      {"582 194 30a", nullptr},
      {"", nullptr},
      {"582;194;301", nullptr},
  };
  // A null second column marks input that must be refused.
  for (auto [input, digits] : cases) {
    auto got = partner_id_digits(input);
    if (digits)
      EXPECT_EQ(got, std::optional<std::string>(digits)) << input;
    else
      EXPECT_EQ(got, std::nullopt) << input;
  }
}

TEST(AccountRulesTest, TrimAndLength) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("   "), "");
  // Three characters but six bytes in UTF-8, so counting bytes would fail here.
  EXPECT_EQ(utf8_length("æøå"), 3u);
  EXPECT_EQ(utf8_length("abc"), 3u);
}

}  // namespace
}  // namespace skarvo::server::accounts
