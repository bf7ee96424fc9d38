#include "input_event.h"

#include <array>
#include <charconv>

#include "json_text.h"

namespace skarvo::host {
namespace {

// The enumerators index kFieldNames, `values` and `counts` and give the shift in bit(), so their
// order must match kFieldNames. kType has to stay 0, because the presence check starts at 1 to
// leave it out.
enum Field { kType, kX, kY, kButton, kDeltaX, kDeltaY, kKey, kCode, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"type",   "x",      "y",   "button",
                                                                   "deltaX", "deltaY", "key", "code"};

struct KindInfo {
  std::string_view type;
  InputEventKind kind;
  unsigned fields;  // bit per Field the kind reads (besides `type`)
};
constexpr unsigned bit(Field f) {
  return 1u << f;
}
// For example, the mousedown mask is 2 | 4 | 8 = 14 for kX, kY and kButton. A new row also needs a
// case in the decoder's switch and its name in the unknown type message.
constexpr std::array<KindInfo, 6> kKinds = {{
    {"mousemove", InputEventKind::MouseMove, bit(kX) | bit(kY)},
    {"mousedown", InputEventKind::MouseDown, bit(kX) | bit(kY) | bit(kButton)},
    {"mouseup", InputEventKind::MouseUp, bit(kX) | bit(kY) | bit(kButton)},
    {"wheel", InputEventKind::Scroll, bit(kDeltaX) | bit(kDeltaY)},
    {"keydown", InputEventKind::KeyDown, bit(kKey) | bit(kCode)},
    {"keyup", InputEventKind::KeyUp, bit(kKey) | bit(kCode)},
}};
// Members that may be absent from a kind that reads them; giving one twice is still refused.
constexpr unsigned kOptional = bit(kCode);

std::string quoted(std::string_view name) {
  return "`" + std::string(name) + "`";
}

// At most 40 bytes of outside text, never cut inside a UTF-8 sequence.
std::string excerpt(std::string_view text) {
  if (text.size() <= 40) return std::string(text);
  // Byte 40 exists here and is the first one dropped. If it continues a character, the cut moves
  // back to that character's lead byte: a three-byte character at 39 to 41 leaves 39 bytes.
  std::size_t n = 40;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "...";
}

InputEventDecoding failure(std::string message) {
  return {{std::move(message)}, {}};
}

Result read_double(std::string_view name, std::string_view value, double& out) {
  if (json::kind_of(value) != json::ValueKind::Number) {
    return {"member " + quoted(name) + " must be a number"};
  }
  json::Number n;
  if (Result e = json::read_number(value, n); !e.ok()) return {"member " + quoted(name) + ": " + e.error};
  out = n.value;
  return {};
}

Result read_button(std::string_view value, std::uint32_t& out) {
  const auto rule = [value]() -> Result {
    return {
        "member `button` must be a non-negative integer below 4294967296 without fraction or "
        "exponent, got " +
        excerpt(value)};
  };
  if (json::kind_of(value) != json::ValueKind::Number) return rule();
  json::Number n;
  if (!json::read_number(value, n).ok() || n.negative || n.has_fraction || n.has_exponent) return rule();
  const char* end = n.integer_digits.data() + n.integer_digits.size();
  const auto [p, ec] = std::from_chars(n.integer_digits.data(), end, out);
  if (ec != std::errc() || p != end) return rule();
  return {};
}

Result read_text(std::string_view name, std::string_view value, std::string& out) {
  if (json::kind_of(value) != json::ValueKind::String) {
    return {"member " + quoted(name) + " must be a string"};
  }
  if (Result e = json::read_string(value, out); !e.ok()) return {"member " + quoted(name) + ": " + e.error};
  return {};
}

}  // namespace

InputEventDecoding decode_input_event(std::string_view json_text) {
  std::array<std::string_view, kFieldCount> values{};
  std::array<int, kFieldCount> counts{};
  bool not_object = false;
  const Result scanned = json::for_each_member(json_text, not_object, [&](const json::Member& m) {
    if (m.name_too_long) return;
    for (int f = 0; f < kFieldCount; ++f) {
      if (m.name() == kFieldNames[f]) {
        if (counts[f]++ == 0) values[f] = m.value;
        return;
      }
    }
  });
  if (!scanned.ok()) return failure(scanned.error);
  if (not_object) return failure("expected an object");

  if (counts[kType] == 0) return failure("missing member `type`");
  if (counts[kType] > 1) return failure("duplicate member `type`");
  std::string type;
  if (Result e = read_text("type", values[kType], type); !e.ok()) return failure(e.error);
  const KindInfo* info = nullptr;
  for (const KindInfo& k : kKinds) {
    if (k.type == type) info = &k;
  }
  if (info == nullptr) {
    return failure("unknown type `" + excerpt(type) +
                   "`, expected one of mousemove, mousedown, mouseup, wheel, keydown, keyup");
  }

  for (int f = 1; f < kFieldCount; ++f) {
    if ((info->fields & bit(Field(f))) == 0) continue;
    if (counts[f] > 1) return failure("duplicate member " + quoted(kFieldNames[f]));
    if (counts[f] == 0 && (kOptional & bit(Field(f))) == 0) {
      return failure("missing member " + quoted(kFieldNames[f]));
    }
  }

  InputEvent event;
  event.kind = info->kind;
  Result e;
  switch (info->kind) {
    case InputEventKind::MouseDown:
    case InputEventKind::MouseUp:
      if (e = read_button(values[kButton], event.button); !e.ok()) return failure(e.error);
      [[fallthrough]];
    case InputEventKind::MouseMove:
      if (e = read_double("x", values[kX], event.x); !e.ok()) return failure(e.error);
      if (e = read_double("y", values[kY], event.y); !e.ok()) return failure(e.error);
      break;
    case InputEventKind::Scroll:
      if (e = read_double("deltaX", values[kDeltaX], event.delta_x); !e.ok()) return failure(e.error);
      if (e = read_double("deltaY", values[kDeltaY], event.delta_y); !e.ok()) return failure(e.error);
      break;
    case InputEventKind::KeyDown:
    case InputEventKind::KeyUp:
      if (e = read_text("key", values[kKey], event.key); !e.ok()) return failure(e.error);
      if (counts[kCode] == 1 && json::kind_of(values[kCode]) != json::ValueKind::Null) {
        if (json::kind_of(values[kCode]) != json::ValueKind::String) {
          return failure("member `code` must be a string or null");
        }
        event.code.emplace();
        if (e = read_text("code", values[kCode], *event.code); !e.ok()) return failure(e.error);
      }
      break;
  }
  return {{}, std::move(event)};
}

}  // namespace skarvo::host
