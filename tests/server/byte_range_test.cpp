/*
 * Runs a table of Range header values and resource sizes through parse_byte_range and checks which
 * of three outcomes each one gives. A range that overlaps the resource is partial, a well-formed
 * one that selects no byte is unsatisfiable, and anything malformed, in another unit or listing
 * several ranges falls back to the whole resource.
 */
#include "byte_range.h"

#include <gtest/gtest.h>

#include <string>

namespace skarvo::server {
namespace {

using Kind = ByteRange::Kind;
// The largest 64-bit value, 18446744073709551615. As a resource size it puts the last byte at kMax
// - 1, where careless arithmetic on the ends would wrap round.
constexpr std::uint64_t kMax = ~std::uint64_t{0};

TEST(ByteRange, ReadsOneRangeAndFallsBackToTheWholeResource) {
  const struct {
    std::string_view header;
    std::uint64_t size;
    Kind kind;
    // Both ends are inclusive: the last 100 of 1000 bytes are 900 to 999. Rows that are not
    // partial leave these at zero.
    std::uint64_t first = 0, last = 0;
  } cases[] = {
      {"bytes=0-99", 1000, Kind::partial, 0, 99},
      {"bytes=500-", 1000, Kind::partial, 500, 999},
      {"bytes=-100", 1000, Kind::partial, 900, 999},
      {"bytes=-5000", 1000, Kind::partial, 0, 999},  // a suffix longer than the file is all of it
      {"bytes=900-5000", 1000, Kind::partial, 900, 999},
      {"bytes=999-999", 1000, Kind::partial, 999, 999},
      {"Bytes= 1 - 2 ", 1000, Kind::partial, 1, 2},
      {"bytes=1-18446744073709551615", 1000, Kind::partial, 1, 999},
      {"bytes=1000-", 1000, Kind::unsatisfiable},
      {"bytes=1000-2000", 1000, Kind::unsatisfiable},
      {"bytes=18446744073709551615-", 1000, Kind::unsatisfiable},
      {"bytes=-0", 1000, Kind::unsatisfiable},
      {"bytes=0-", 0, Kind::unsatisfiable},
      {"bytes=-1", 0, Kind::unsatisfiable},
      {"", 1000, Kind::whole},
      {"bytes=", 1000, Kind::whole},
      {"bytes=-", 1000, Kind::whole},
      {"items=0-1", 1000, Kind::whole},
      {"bytes=5-2", 1000, Kind::whole},
      {"bytes=0-1,5-6", 1000, Kind::whole},
      {"bytes=+1-2", 1000, Kind::whole},
      {"bytes=--1", 1000, Kind::whole},
      {"bytes=1x-2", 1000, Kind::whole},
      {"bytes=18446744073709551616-", 1000, Kind::whole},  // one past what fits
      {"bytes=0-18446744073709551616", 1000, Kind::whole},
      {"bytes=-18446744073709551616", 1000, Kind::whole},
      {"bytes=0-0", kMax, Kind::partial, 0, 0},
      {"bytes=-1", kMax, Kind::partial, kMax - 1, kMax - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " of " + std::to_string(c.size));
    const ByteRange r = parse_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    // The ends are compared only for partial results; for the other kinds the test demands nothing
    // of them.
    if (c.kind == Kind::partial) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

}  // namespace
}  // namespace skarvo::server
