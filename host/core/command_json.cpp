#include "command_json.h"

namespace skarvo::host {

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

JsonObjectWriter& JsonObjectWriter::key(std::string_view name) {
  if (out_.size() > 1) out_ += ',';
  out_ += json_quoted(name);
  out_ += ':';
  return *this;
}

JsonObjectWriter& JsonObjectWriter::text(std::string_view name, std::string_view value) {
  key(name).out_ += json_quoted(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::number(std::string_view name, std::uint64_t value) {
  key(name).out_ += std::to_string(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::integer(std::string_view name, std::int64_t value) {
  key(name).out_ += std::to_string(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view name, bool value) {
  key(name).out_ += value ? "true" : "false";
  return *this;
}

}  // namespace skarvo::host
