#include "download_commands.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "base64.h"
#include "command_json.h"
#include "utf8_path.h"

namespace skarvo::host {
namespace {

// Integers up to 2^53 are exact in the page's numbers.
constexpr double kMaxSafeInteger = 9007199254740992.0;

// An empty optional means the member was absent, which keeps a size of 0 or an empty data string
// valid.
struct DownloadArgs {
  std::optional<std::string> name;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> id;
  std::optional<std::string> data;
};

std::optional<std::uint64_t> read_count(const json::Member& m, std::string& error) {
  json::Number number;
  if (m.kind != json::ValueKind::Number || !json::read_number(m.value, number).ok()) {
    error = "`" + std::string(m.name()) + "` must be a number";
    return std::nullopt;
  }
  if (number.negative || number.has_fraction || number.value > kMaxSafeInteger ||
      std::floor(number.value) != number.value) {
    error = "`" + std::string(m.name()) + "` must be a whole number from 0 to 2^53";
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number.value);
}

std::optional<std::string> read_text(const json::Member& m, std::string& error) {
  std::string text;
  if (m.kind != json::ValueKind::String || !json::read_string(m.value, text).ok()) {
    error = "`" + std::string(m.name()) + "` must be a string";
    return std::nullopt;
  }
  return text;
}

// Reads the members the download commands use; a repeated or mistyped one is an error.
Result parse_args(std::string_view args_json, DownloadArgs& args) {
  const ArgumentReading reading = read_arguments(args_json, {"name", "data", "size", "id"},
                                                 [&](const json::Member& m, std::string& error) {
                                                   const std::string_view name = m.name();
                                                   if (name == "name")
                                                     args.name = read_text(m, error);
                                                   else if (name == "data")
                                                     args.data = read_text(m, error);
                                                   else if (name == "size")
                                                     args.size = read_count(m, error);
                                                   else
                                                     args.id = read_count(m, error);
                                                 });
  if (!reading.syntax.ok()) return reading.syntax;
  if (reading.not_object) return {"arguments must be an object"};
  return {reading.fault};
}

CommandReply reject(std::string_view command, const std::string& why) {
  return {false, "command " + std::string(command) + ": " + why};
}

CommandReply begin(DownloadStore& store, const DownloadArgs& args) {
  if (!args.name || !args.size) return reject("download_begin", "missing required key name or size");
  const auto begun = store.begin(*args.name, *args.size);
  if (!begun.result.ok()) return reject("download_begin", begun.result.error);
  return {true, JsonObjectWriter().number("id", begun.id).text("part_path", utf8_of(begun.part_path)).done()};
}

CommandReply append(DownloadStore& store, const DownloadArgs& args) {
  if (!args.id || !args.data) return reject("download_append", "missing required key id or data");
  const auto bytes = decode_base64(*args.data);
  if (!bytes) {
    store.abort(*args.id);
    return reject("download_append", "`data` is not Base64");
  }
  const auto result = store.append(*args.id, *bytes);
  if (!result.ok()) return reject("download_append", result.error);
  return {true, "null"};
}

CommandReply finish(DownloadStore& store, const DownloadArgs& args) {
  if (!args.id) return reject("download_finish", "missing required key id");
  const auto finished = store.finish(*args.id);
  if (!finished.result.ok()) return reject("download_finish", finished.result.error);
  return {true, JsonObjectWriter()
                    .text("path", utf8_of(finished.path))
                    .text("name", utf8_of(finished.path.filename()))
                    .done()};
}

CommandReply abort(DownloadStore& store, const DownloadArgs& args) {
  if (!args.id) return reject("download_abort", "missing required key id");
  store.abort(*args.id);
  return {true, "null"};
}

}  // namespace

void add_download_commands(CommandTable& table, DownloadStore& store) {
  using Handler = CommandReply (*)(DownloadStore&, const DownloadArgs&);
  const auto add = [&](std::string name, Handler handler) {
    table.add(name, [&store, name, handler](std::string_view args_json) {
      DownloadArgs args;
      if (const Result parsed = parse_args(args_json, args); !parsed.ok()) {
        return reject(name, "invalid args: " + parsed.error);
      }
      return handler(store, args);
    });
  };
  add("download_begin", begin);
  add("download_append", append);
  add("download_finish", finish);
  add("download_abort", abort);
}

}  // namespace skarvo::host
