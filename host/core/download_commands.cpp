#include "download_commands.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "base64.h"
#include "json_text.h"
#include "utf8_path.h"

namespace skarvo::host {
namespace {

// Integers up to 2^53 are exact in the page's numbers.
constexpr double kMaxSafeInteger = 9007199254740992.0;

struct DownloadArgs {
  std::optional<std::string> name;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> id;
  std::optional<std::string> data;
};

std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::optional<std::uint64_t> read_count(const json::Member& m, std::string& error) {
  json::Number number;
  if (m.kind != json::ValueKind::Number || json::read_number(m.value, number)) {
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
  if (m.kind != json::ValueKind::String || json::read_string(m.value, text)) {
    error = "`" + std::string(m.name()) + "` must be a string";
    return std::nullopt;
  }
  return text;
}

// Reads the members the download commands use; a repeated or mistyped one is an error.
std::string parse_args(std::string_view args_json, DownloadArgs& args) {
  std::string error;
  bool not_object = false;
  const json::Error syntax = json::for_each_member(args_json, not_object, [&](const json::Member& m) {
    if (!error.empty() || m.name_too_long) return;
    const std::string_view name = m.name();
    const auto take = [&](auto& slot, auto&& read) {
      if (slot) {
        error = "duplicate member `" + std::string(name) + "`";
        return;
      }
      slot = read(m, error);
    };
    if (name == "name")
      take(args.name, read_text);
    else if (name == "data")
      take(args.data, read_text);
    else if (name == "size")
      take(args.size, read_count);
    else if (name == "id")
      take(args.id, read_count);
  });
  if (syntax) return syntax.message;
  if (not_object) return "arguments must be an object";
  return error;
}

CommandReply reject(std::string_view command, const std::string& why) {
  return {false, "command " + std::string(command) + ": " + why};
}

CommandReply begin(DownloadStore& store, const DownloadArgs& args) {
  if (!args.name || !args.size) return reject("download_begin", "missing required key name or size");
  const auto begun = store.begin(*args.name, *args.size);
  if (!begun.result) return reject("download_begin", begun.result.error);
  return {true, R"({"id":)" + std::to_string(begun.id) + R"(,"part_path":)" +
                    json_quoted(utf8_of(begun.part_path)) + "}"};
}

CommandReply append(DownloadStore& store, const DownloadArgs& args) {
  if (!args.id || !args.data) return reject("download_append", "missing required key id or data");
  const auto bytes = decode_base64(*args.data);
  if (!bytes) {
    store.abort(*args.id);
    return reject("download_append", "`data` is not Base64");
  }
  const auto result = store.append(*args.id, *bytes);
  if (!result) return reject("download_append", result.error);
  return {true, "null"};
}

CommandReply finish(DownloadStore& store, const DownloadArgs& args) {
  if (!args.id) return reject("download_finish", "missing required key id");
  const auto finished = store.finish(*args.id);
  if (!finished.result) return reject("download_finish", finished.result.error);
  return {true, R"({"path":)" + json_quoted(utf8_of(finished.path)) + R"(,"name":)" +
                    json_quoted(utf8_of(finished.path.filename())) + "}"};
}

}  // namespace

std::optional<CommandReply> dispatch_download_command(DownloadStore& store, std::string_view name,
                                                      std::string_view args_json) {
  using Handler = CommandReply (*)(DownloadStore&, const DownloadArgs&);
  Handler handler = nullptr;
  if (name == "download_begin")
    handler = begin;
  else if (name == "download_append")
    handler = append;
  else if (name == "download_finish")
    handler = finish;
  else if (name == "download_abort")
    handler = [](DownloadStore& s, const DownloadArgs& a) -> CommandReply {
      if (!a.id) return reject("download_abort", "missing required key id");
      s.abort(*a.id);
      return {true, "null"};
    };
  if (handler == nullptr) return std::nullopt;

  DownloadArgs args;
  if (const std::string error = parse_args(args_json, args); !error.empty()) {
    return reject(name, "invalid args: " + error);
  }
  return handler(store, args);
}

}  // namespace skarvo::host
