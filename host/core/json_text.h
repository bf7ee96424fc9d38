#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "result.h"

// A small strict JSON reader (RFC 8259) for the bridge's argument texts. It works on the text in
// place: values are handed out as spans of the original text, so the callers can decode only the
// members they use and still tell `1` from `1.0` or see a member twice.
//
// Why our own reader: the InputEvent decoder's rules need the members as written (an integer
// member refuses `1.0` and `1e0`, a repeated member is refused, `1e400` is out of range while
// `1e-400` reads as 0) and its refusals name the fault and the byte where it sits. nlohmann's
// document folds numbers and keeps one of two equal names; its SAX events and simdjson's
// on-demand reader do expose both, but the one validates only what it visits and needs a padded
// copy, the other allocates each string and would turn the decoder into an event state machine,
// and either would bring the host core its first outside dependency while changing the refusal
// texts the bridge answers with. This file is that much smaller than those costs.
namespace skarvo::host::json {

enum class ValueKind { Object, Array, String, Number, True, False, Null };

// One member of an object: the decoded name (or a marker that it is longer than `kMaxName`) and
// the value's span in the text.
inline constexpr std::size_t kMaxName = 16;
struct Member {
  char name_buffer[kMaxName];
  std::size_t name_size = 0;
  bool name_too_long = false;
  std::string_view value;
  ValueKind kind = ValueKind::Null;

  std::string_view name() const { return {name_buffer, name_size}; }
};

// The kind of a complete value span (its first character decides).
ValueKind kind_of(std::string_view value);

// Checks that `text` is exactly one JSON value surrounded by optional whitespace.
Result validate(std::string_view text, std::string_view* value = nullptr);

// Calls `on_member(const Member&)` for each member of the object `text` (whitespace around it is
// allowed) after checking the whole text. Returns an error when the text is not valid JSON;
// `not_object` is set (and nothing is called) when it is valid but not an object.
template <typename OnMember>
Result for_each_member(std::string_view text, bool& not_object, OnMember&& on_member);

// A JSON number literal as written.
struct Number {
  double value = 0;
  bool negative = false;
  bool has_fraction = false;
  bool has_exponent = false;
  std::string_view integer_digits;  // digits before any fraction or exponent
};
Result read_number(std::string_view literal, Number& out);

// Decodes a JSON string literal (with its quotes) into UTF-8.
Result read_string(std::string_view literal, std::string& out);

namespace detail {
Result scan_object(std::string_view text, bool& not_object, void* context,
                   void (*on_member)(void*, const Member&));
}

template <typename OnMember>
Result for_each_member(std::string_view text, bool& not_object, OnMember&& on_member) {
  return detail::scan_object(text, not_object, &on_member, [](void* context, const Member& member) {
    (*static_cast<std::remove_reference_t<OnMember>*>(context))(member);
  });
}

}  // namespace skarvo::host::json
