/*
 * Checks the rule that maps a request target to a page file, and the percent-decoding of such
 * targets. The rule gets its knowledge of files through a callback, so a small set of names stands
 * in for a real file table. A target that matches nothing falls back to the index page, and only
 * when that is absent too is there no result.
 */
#include "page_path.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace skarvo::page_table {
namespace {

TEST(PagePathRule, ResolvesRequestTargets) {
  // std::less<> lets contains take a string_view without building a string.
  const std::set<std::string, std::less<>> files = {"/index.html",     "/app.js",          "/style.css",
                                                    "/help.html",      "/docs/index.html", "/a b.txt",
                                                    "/assets/icon.png"};
  const auto exists = [&](std::string_view p) { return files.contains(p); };
  const struct {
    const char* target;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html?app=desktop", "/index.html"},
      {"/app.js?v=2027_v16", "/app.js"},
      {"/app.js#top", "/app.js"},
      {"app.js", "/app.js"},
      {"/app.js/", "/app.js"},  // one trailing "/" dropped
      {"/help", "/help.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/assets%2Ficon.png", "/assets/icon.png"},
      {"/style", "/index.html"},  // not /style.css
      {"/missing/page", "/index.html"},
      {"/%zz", "/index.html"},       // malformed escape stays as written
      {"/app.js//", "/index.html"},  // only one "/" is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_page_path(c.target, exists), std::optional<std::string>(c.served)) << c.target;
  }
  EXPECT_EQ(resolve_page_path("/anything", [](std::string_view) { return false; }), std::nullopt);
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  EXPECT_EQ(percent_decode("%41%62c%2f%2F"), "Abc//");
  // An escape without two hex digits is copied through unchanged.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g1x"), "%g1x");
  // Decoding works byte by byte, so a two-byte UTF-8 character takes two escapes.
  EXPECT_EQ(percent_decode("%c3%a5"), "\xC3\xA5");
}

}  // namespace
}  // namespace skarvo::page_table
