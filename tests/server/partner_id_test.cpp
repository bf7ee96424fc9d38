/*
 * Checks that partner_digits reduces a written ID to nine digits or nothing, that
 * format_partner_id groups them, and that whatever random_partner_digits makes is accepted by
 * partner_digits.
 */
#include "core/partner_id.h"

#include <gtest/gtest.h>

#include <set>

using namespace skarvo::server;

TEST(PartnerId, WrittenFormsNameTheSameDigits) {
  struct Case {
    const char* written;
    std::optional<std::string> digits;
  };
  const Case cases[] = {
      {"582 194 301", "582194301"},    {"582194301", "582194301"},
      {"582-194-301", "582194301"},    {" 582 194 301 ", "582194301"},
      {"58219430", std::nullopt},      {"5821943011", std::nullopt},
      {"582 194 30a", std::nullopt},   {"", std::nullopt},
      {"582\n194\n301", std::nullopt}, {"5 8 2 1 9 4 3 0 1 5 8 2 1 9 4 3 0 1", std::nullopt},
  };
  // Spaces and hyphens are skipped, while a letter or a line break rejects the whole text, as does
  // a count of 8, 10 or 18 digits.
  for (const auto& c : cases) EXPECT_EQ(partner_digits(c.written), c.digits) << c.written;
}

TEST(PartnerId, FormatsInThreeGroups) {
  EXPECT_EQ(format_partner_id("582194301"), "582 194 301");
}

TEST(PartnerId, RandomIdsAreNineDigitsWithoutLeadingZero) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = random_partner_digits();
    ASSERT_EQ(id.size(), 9u);
    ASSERT_NE(id[0], '0');
    ASSERT_TRUE(partner_digits(id).has_value());
    seen.insert(id);
  }
  // Random IDs may repeat, so up to nine duplicates in 1000 are tolerated.
  EXPECT_GT(seen.size(), 990u);
}
