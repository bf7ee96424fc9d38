#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "json_text.h"

// How the native commands read their argument objects and write their answers.
namespace skarvo::host {

struct ArgumentReading {
  Result syntax;            // fails when the text is not JSON
  bool not_object = false;  // JSON, but not an object
  std::string fault;        // the first fault in a member, e.g. "duplicate member `id`"
};

// Reads the argument object `args_json`: `on_member(const json::Member&, std::string& fault)` gets
// the first occurrence of each of `names` in the order written; other members are ignored, a
// second occurrence is a fault. The first fault, found here or set by on_member, ends the reading.
template <typename OnMember>
ArgumentReading read_arguments(std::string_view args_json, std::initializer_list<std::string_view> names,
                               OnMember&& on_member) {
  ArgumentReading reading;
  std::uint32_t seen = 0;  // one bit per entry of `names`
  reading.syntax = json::for_each_member(args_json, reading.not_object, [&](const json::Member& m) {
    if (!reading.fault.empty() || m.name_too_long) return;
    const auto at = std::find(names.begin(), names.end(), m.name());
    if (at == names.end()) return;
    const std::uint32_t bit = 1u << (at - names.begin());
    if (seen & bit) {
      reading.fault = "duplicate member `" + std::string(m.name()) + "`";
      return;
    }
    seen |= bit;
    on_member(m, reading.fault);
  });
  return reading;
}

// `text` as a JSON string literal.
std::string json_quoted(std::string_view text);

// A compact JSON object, members in the order added.
class JsonObjectWriter {
 public:
  JsonObjectWriter& text(std::string_view name, std::string_view value);
  JsonObjectWriter& number(std::string_view name, std::uint64_t value);
  JsonObjectWriter& integer(std::string_view name, std::int64_t value);
  JsonObjectWriter& boolean(std::string_view name, bool value);
  std::string done() const { return out_ + '}'; }

 private:
  JsonObjectWriter& key(std::string_view name);

  std::string out_ = "{";
};

}  // namespace skarvo::host
