/*
 * Checks the table of page files built into the program against the page directory in the source
 * tree, and the way requests are matched to it. Lookup is by exact path or by the request-path
 * rule, and the entry found is then expanded from its compressed bytes. The tests read the source
 * tree while they run, so the directory must match the one the table was built from.
 */
#include "embedded_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace skarvo::page_table {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  // Binary mode prevents line-ending conversion, which would spoil the byte comparison.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file under page/ comes back byte for byte, and nothing else is in the table.
TEST(EmbeddedPage, RoundTripsEveryPageFile) {
  const fs::path root = fs::path(SKARVO_SOURCE_DIR) / "page";
  std::size_t on_disk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    // generic_string uses "/" on every platform, so page/docs/a.js gives the key "/docs/a.js".
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    const EmbeddedFile* file = find_embedded_file(key);
    ASSERT_NE(file, nullptr) << key;
    EXPECT_EQ(file->path, key);
    EXPECT_EQ(expand_embedded_file(*file), read_bytes(entry.path())) << key;
  }
  EXPECT_EQ(embedded_page_files().size(), on_disk);
}

TEST(EmbeddedPage, ServesByThePathRuleWithContentTypes) {
  const EmbeddedFile* index = resolve_embedded_file("/?app=desktop");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_EQ(index->mime_type, "text/html");
  // Compares pointers: an unknown path must give the very same table entry as the index.
  EXPECT_EQ(resolve_embedded_file("/no/such/page"), index);
  for (const EmbeddedFile& file : embedded_page_files()) {
    const std::string_view p = file.path;
    std::string_view expected;
    if (p.ends_with(".js")) expected = "text/javascript";
    if (p.ends_with(".css")) expected = "text/css";
    if (p.ends_with(".png")) expected = "image/png";
    // Files with other extensions are left unchecked.
    if (!expected.empty()) {
      EXPECT_EQ(file.mime_type, expected) << p;
    }
  }
}

TEST(EmbeddedPage, RefusesBytesThatDoNotExpandToTheRecordedSize) {
  const EmbeddedFile* index = find_embedded_file("/index.html");
  ASSERT_NE(index, nullptr);
  EmbeddedFile damaged = *index;
  damaged.expanded_size += 1;
  EXPECT_THROW(expand_embedded_file(damaged), std::runtime_error);
  damaged = *index;
  // Shortens the view in the copied entry and leaves the embedded bytes as they are.
  damaged.compressed = damaged.compressed.first(damaged.compressed.size() / 2);
  EXPECT_THROW(expand_embedded_file(damaged), std::runtime_error);
}

}  // namespace
}  // namespace skarvo::page_table
