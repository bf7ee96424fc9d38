#include "download_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "json_text.h"
#include "utf8_path.h"

namespace skarvo::host {
namespace {

namespace fs = std::filesystem;

// A new, empty directory of its own under the system's temporary folder; empty on failure.
fs::path fresh_directory() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = fs::temp_directory_path() / ("skarvo-downloads-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir;
  }
  return {};
}

std::optional<CommandReply> dispatch_download_command(DownloadStore& store, std::string_view name,
                                                      std::string_view args_json) {
  CommandTable table;
  add_download_commands(table, store);
  return table.run(name, args_json);
}

class DownloadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_directory();
    ASSERT_FALSE(root_.empty());
    folder_ = root_ / "Nedlastinger";  // missing: created on the first download
    store_ = std::make_unique<DownloadStore>(folder_);
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(root_);
  }

  CommandReply run(std::string_view name, const std::string& args) {
    auto reply = dispatch_download_command(*store_, name, args);
    EXPECT_TRUE(reply.has_value()) << name;
    // If the name was not recognised, the failure is already recorded; an empty reply lets the
    // test go on without reading an empty optional.
    return reply.value_or(CommandReply{});
  }

  std::string begin(const std::string& name, std::uint64_t size) {
    const auto reply =
        run("download_begin", R"({"name":")" + name + R"(","size":)" + std::to_string(size) + "}");
    EXPECT_TRUE(reply.ok) << reply.text;
    // The 5 is the length of `"id":`. The id runs from there to the next comma, so the reply must
    // have another member after it: `{"id":7,"x":...` would give "7".
    const auto at = reply.text.find(R"("id":)") + 5;
    return reply.text.substr(at, reply.text.find(',', at) - at);
  }

  // The id goes in without quotes, because the commands accept it only as a JSON number.
  CommandReply append(const std::string& id, const std::string& base64) {
    return run("download_append", R"({"id":)" + id + R"(,"data":")" + base64 + R"("})");
  }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    if (!fs::exists(folder_)) return names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(utf8_of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // A member of a reply, decoded.
  static std::string member(const std::string& reply, std::string_view name) {
    std::string value;
    bool not_object = false;
    const Result scanned = json::for_each_member(reply, not_object, [&](const json::Member& m) {
      if (m.name() == name) {
        EXPECT_TRUE(json::read_string(m.value, value).ok()) << reply;
      }
    });
    EXPECT_TRUE(scanned.ok()) << scanned.error;
    return value;
  }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
  fs::path folder_;
  std::unique_ptr<DownloadStore> store_;
};

TEST_F(DownloadCommands, WritesThroughAPartFileAndRenamesWhenComplete) {
  const std::string id = begin("../../bl\u00e5b\u00e6r.txt", 6);
  EXPECT_EQ(listing(), std::vector<std::string>{"bl\u00e5b\u00e6r.txt.part"});
  EXPECT_TRUE(append(id, "aGVp").ok);  // "hei"
  EXPECT_TRUE(append(id, "").ok);
  EXPECT_TRUE(append(id, "IGR1").ok);  // " du"
  const auto done = run("download_finish", R"({"id":)" + id + "}");
  ASSERT_TRUE(done.ok) << done.text;
  const fs::path saved = folder_ / fs::path(u8"bl\u00e5b\u00e6r.txt");
  EXPECT_EQ(member(done.text, "path"), utf8_of(saved));
  EXPECT_EQ(member(done.text, "name"), "bl\u00e5b\u00e6r.txt");
  EXPECT_EQ(listing(), std::vector<std::string>{"bl\u00e5b\u00e6r.txt"});
  EXPECT_EQ(contents(saved), "hei du");
}

// With a.txt taken, the first download plans a (1).txt. Its .part file holds that name, so the
// second plans a (2).txt.
TEST_F(DownloadCommands, NeverOverwritesAndNumbersTheNextName) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "a.txt") << "old";
  const std::string first = begin("a.txt", 1);
  const std::string second = begin("a.txt", 1);
  // "a (1)" sorts before "a.txt" because a space comes before a dot in byte order.
  EXPECT_EQ(listing(), (std::vector<std::string>{"a (1).txt.part", "a (2).txt.part", "a.txt"}));
  ASSERT_TRUE(append(second, "Mg==").ok);
  ASSERT_TRUE(append(first, "MQ==").ok);
  // A file that appeared under the planned name meanwhile is kept too.
  std::ofstream(folder_ / "a (2).txt") << "other";
  // The planned a (2).txt now exists, so the name must be chosen again at finish: the second
  // download lands in a (3).txt. Finishing it before the first also shows that the transfers are
  // independent.
  EXPECT_TRUE(run("download_finish", R"({"id":)" + second + "}").ok);
  EXPECT_TRUE(run("download_finish", R"({"id":)" + first + "}").ok);
  EXPECT_EQ(listing(), (std::vector<std::string>{"a (1).txt", "a (2).txt", "a (3).txt", "a.txt"}));
  EXPECT_EQ(contents(folder_ / "a.txt"), "old");
  EXPECT_EQ(contents(folder_ / "a (2).txt"), "other");
  EXPECT_EQ(contents(folder_ / "a (1).txt"), "1");
  EXPECT_EQ(contents(folder_ / "a (3).txt"), "2");
}

TEST_F(DownloadCommands, FailuresLeaveNoFileBehind) {
  // "YWJj" decodes to the 3 bytes "abc". Against 5 announced bytes the shortfall shows only at
  // finish; against 2 the append itself fails.
  const struct {
    const char* what;
    std::uint64_t size;
    const char* data;
    const char* error;
  } cases[] = {
      {"short", 5, "YWJj", "command download_finish: received 3 of 5 bytes"},
      {"long", 2, "YWJj", "command download_append: more bytes than the announced 2"},
      {"not base64", 3, "YW!j", "command download_append: `data` is not Base64"},
  };
  for (const auto& c : cases) {
    const std::string id = begin("f.bin", c.size);
    auto reply = append(id, c.data);
    if (reply.ok) reply = run("download_finish", R"({"id":)" + id + "}");
    EXPECT_FALSE(reply.ok) << c.what;
    EXPECT_EQ(reply.text, c.error) << c.what;
    EXPECT_TRUE(listing().empty()) << c.what;
    // Any failure, in append or finish, ends the transfer for good, so even valid data for the
    // same id is refused.
    EXPECT_FALSE(append(id, "YQ==").ok) << c.what << ": the transfer is gone";
  }

  const std::string id = begin("aborted.bin", 10);
  ASSERT_TRUE(append(id, "YWJj").ok);
  EXPECT_TRUE(run("download_abort", R"({"id":)" + id + "}").ok);
  EXPECT_TRUE(run("download_abort", R"({"id":)" + id + "}").ok) << "a second abort is harmless";
  EXPECT_TRUE(listing().empty());

  begin("left-open.bin", 10);
  // The new store is built before the assignment destroys the old one, so the listing is read
  // after the old store has closed with a download still open.
  store_ = std::make_unique<DownloadStore>(folder_);
  EXPECT_TRUE(listing().empty()) << "closing the store removes what is still open";
}

// A partner announces what it likes: the store keeps a few files open and stays within a share of
// the free space, counting what the open files have still to write.
TEST_F(DownloadCommands, BoundsOpenFilesAndTheShareOfFreeSpace) {
  std::uintmax_t free_bytes = 1000;
  store_ =
      std::make_unique<DownloadStore>(folder_, [&](const fs::path&) { return std::optional(free_bytes); });
  const auto begin_reply = [&](const std::string& name, std::uint64_t size) {
    return run("download_begin", R"({"name":")" + name + R"(","size":)" + std::to_string(size) + "}");
  };

  EXPECT_TRUE(begin_reply("half.bin", 500).ok) << "exactly the share";
  const auto over = begin_reply("one-more.bin", 1);
  EXPECT_FALSE(over.ok);
  EXPECT_NE(over.text.find("not enough free space"), std::string::npos) << over.text;

  free_bytes = 1u << 30;
  store_ =
      std::make_unique<DownloadStore>(folder_, [&](const fs::path&) { return std::optional(free_bytes); });
  for (std::size_t i = 0; i < kMaxOpenDownloads; ++i) {
    EXPECT_TRUE(begin_reply("f" + std::to_string(i) + ".bin", 1).ok) << i;
  }
  const auto crowded = begin_reply("ninth.bin", 1);
  EXPECT_FALSE(crowded.ok);
  EXPECT_NE(crowded.text.find("downloads open"), std::string::npos) << crowded.text;
  EXPECT_EQ(listing().size(), kMaxOpenDownloads) << "the refused file made no part file";

  const std::string id = "1";
  ASSERT_TRUE(append(id, "YQ==").ok);
  ASSERT_TRUE(run("download_finish", R"({"id":1})").ok);
  EXPECT_TRUE(begin_reply("ninth.bin", 1).ok) << "a finished file frees its place";

  store_ = std::make_unique<DownloadStore>(folder_,
                                           [](const fs::path&) { return std::optional<std::uintmax_t>(); });
  EXPECT_TRUE(begin_reply("unknown-space.bin", 1u << 20).ok) << "no disk check where the space is unknown";
}

// Several cases fix the order of checks: `{"id":1}` reports the missing data although no download
// 1 is open, and only complete arguments get as far as looking up id 99.
TEST_F(DownloadCommands, RejectsBadArguments) {
  const struct {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"download_begin", "{}", "command download_begin: missing required key name or size"},
      {"download_begin", R"({"name":"a","size":-1})",
       "command download_begin: invalid args: `size` must be a whole number from 0 to 2^53"},
      {"download_begin", R"({"name":"a","size":1.5})",
       "command download_begin: invalid args: `size` must be a whole number from 0 to 2^53"},
      {"download_begin", R"({"name":7,"size":1})",
       "command download_begin: invalid args: `name` must be a string"},
      {"download_begin", R"({"name":"a","name":"b","size":1})",
       "command download_begin: invalid args: duplicate member `name`"},
      {"download_begin", "[1]", "command download_begin: invalid args: arguments must be an object"},
      {"download_append", R"({"id":99,"data":""})", "command download_append: no open download 99"},
      {"download_append", R"({"id":1})", "command download_append: missing required key id or data"},
      {"download_finish", R"({"id":"1"})", "command download_finish: invalid args: `id` must be a number"},
      {"download_abort", "{}", "command download_abort: missing required key id"},
  };
  for (const auto& c : cases) {
    const auto reply = run(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name << " " << c.args;
    EXPECT_EQ(reply.text, c.error) << c.name << " " << c.args;
  }
  // A name outside this group gives no reply at all, which a caller can tell apart from a failed
  // download command.
  EXPECT_FALSE(dispatch_download_command(*store_, "inject_input", "{}").has_value());
  EXPECT_TRUE(listing().empty());
}

TEST(Base64, DecodesStandardTextOnly) {
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("QQ=="), "A");
  EXPECT_EQ(decode_base64("QUI="), "AB");
  EXPECT_EQ(decode_base64("QUJD"), "ABC");
  // The sextets 63, 62, 60 and 0 join into the bytes FF EF 00. The explicit length keeps the final
  // zero byte in the expected string.
  EXPECT_EQ(decode_base64("/+8A"), std::string("\xff\xef\x00", 3));
  // Rejected are incomplete groups, misplaced padding, the URL-safe letters - and _, a line break,
  // and data after padding.
  for (const char* bad : {"Q", "QQ=", "QQ=A", "Q===", "=QQQ", "QU-_", "QUJD\n", "QQ==QQ=="}) {
    EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace skarvo::host
