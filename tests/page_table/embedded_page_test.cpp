/*
 * Checks the page files built into the program against the page/ directory of the source tree, and
 * the content security policy put into HTML documents. Entries of the table are reached by exact
 * key or by request path, and their compressed bytes are expanded and compared with the files on
 * disk. Damaged copies of one entry show that expansion throws instead of returning wrong bytes.
 * The policy test first uses a small document made for it, then the embedded index page.
 */
#include "embedded_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "content_security_policy.h"

namespace skarvo::page_table {
namespace {

namespace fs = std::filesystem;

// Opened in binary mode so that no line ending is translated. An empty file gives an empty string,
// and so does one that cannot be opened.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file under page/ comes back byte for byte, and nothing else is in the table.
TEST(EmbeddedPage, RoundTripsEveryPageFile) {
  // The tree is read when the test runs, so a page file added or changed since the table was built
  // shows up as a failure here.
  const fs::path root = fs::path(SKARVO_SOURCE_DIR) / "page";
  std::size_t on_disk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    // Keys start with a slash and use forward slashes on any platform: page/a/b.js is looked up as
    // "/a/b.js".
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    const EmbeddedFile* file = find_embedded_file(key);
    ASSERT_NE(file, nullptr) << key;
    EXPECT_EQ(file->path, key);
    EXPECT_EQ(expand_embedded_file(*file), read_bytes(entry.path())) << key;
  }
  // The loop has shown that each file on disk has an entry under its own path, so equal counts
  // leave no room for an extra one, such as a file since deleted from page/.
  EXPECT_EQ(embedded_page_files().size(), on_disk);
}

TEST(EmbeddedPage, ServesByThePathRuleWithContentTypes) {
  const EmbeddedFile* index = resolve_embedded_file("/?app=desktop");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_EQ(index->mime_type, "text/html");
  // The pointers are compared, not the contents: an unknown path must lead to the very same table
  // entry as the index.
  EXPECT_EQ(resolve_embedded_file("/no/such/page"), index);
  for (const EmbeddedFile& file : embedded_page_files()) {
    const std::string_view p = file.path;
    // Stays empty for endings not listed below, and the type of such a file is then not checked.
    std::string_view expected;
    if (p.ends_with(".js")) expected = "text/javascript";
    if (p.ends_with(".css")) expected = "text/css";
    if (p.ends_with(".png")) expected = "image/png";
    if (!expected.empty()) {
      EXPECT_EQ(file.mime_type, expected) << p;
    }
  }
}

TEST(EmbeddedPage, RefusesBytesThatDoNotExpandToTheRecordedSize) {
  const EmbeddedFile* index = find_embedded_file("/index.html");
  ASSERT_NE(index, nullptr);
  EmbeddedFile damaged = *index;
  // The bytes are intact here and only the recorded size is one too large, so the size comparison
  // itself must fail. The entry was copied first, which leaves the table as it was for other
  // tests.
  damaged.expanded_size += 1;
  EXPECT_THROW(expand_embedded_file(damaged), std::runtime_error);
  damaged = *index;
  // Now the recorded size is right and the input stops halfway. Only the copy's view is shortened,
  // not the embedded bytes.
  damaged.compressed = damaged.compressed.first(damaged.compressed.size() / 2);
  EXPECT_THROW(expand_embedded_file(damaged), std::runtime_error);
}

}  // namespace
}  // namespace skarvo::page_table

namespace skarvo::page_table {
namespace {

// The app's own scheme cannot send headers: its documents carry the policy as their first
// element, listing their inline scripts and leaving out what only a header may say.
TEST(ContentSecurityPolicy, DocumentsCarryTheirPolicyWhereNoHeaderCanBeSent) {
  const std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><script>theme()</script>"
      "<script src=\"app.js\"></script></head><body></body></html>";
  const std::string out = with_policy_element(html);
  const auto meta = out.find("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  ASSERT_NE(meta, std::string::npos);
  EXPECT_LT(meta, out.find("<meta charset")) << "before anything else in <head>";
  // Computed from the document before the element was inserted, and expected word for word in the
  // output. The element holds no script, so it adds nothing to hash.
  const std::string policy = content_security_policy(html, PolicyDelivery::meta);
  EXPECT_NE(out.find(policy), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("frame-ancestors"), std::string::npos) << "ignored in an element";
  EXPECT_NE(content_security_policy(html).find("frame-ancestors 'none'"), std::string::npos);
  // The element goes directly after the opening head tag, on a new line. A policy in an element
  // does not govern what comes before it.
  EXPECT_EQ(out.substr(0, meta), "<!DOCTYPE html><html><head>\n");
  // Without a head tag there is nowhere to put the element, and the text comes back unchanged.
  EXPECT_EQ(with_policy_element("no head here"), "no head here");

  // The app's real document: one inline script (the theme), and its hash in the policy.
  const auto* index = resolve_embedded_file("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string served = with_policy_element(expand_embedded_file(*index));
  EXPECT_NE(served.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(served.find("'sha256-"), std::string::npos);
}

}  // namespace
}  // namespace skarvo::page_table
