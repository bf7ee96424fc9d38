#include "json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace skarvo::host::json {
namespace {

// Deep enough for any argument record; bounded so hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 64;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that is at most U+10FFFF and no surrogate; escape() rules both out before
// calling. U+20AC, for instance, takes the three-byte branch and comes out as E2 82 AC.
void append_utf8(char32_t cp, auto&& put) {
  if (cp < 0x80) {
    put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    put(static_cast<char>(0xC0 | (cp >> 6)));
    put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    put(static_cast<char>(0xE0 | (cp >> 12)));
    put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    put(static_cast<char>(0xF0 | (cp >> 18)));
    put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip_space() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }

  Result fail(std::string_view what) const {
    if (at_end()) return {"malformed JSON: " + std::string(what) + " at end of text"};
    return {"malformed JSON at byte " + std::to_string(pos_) + ": " + std::string(what)};
  }

  bool consume(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }

  // Scans one value starting at the current position (no leading space).
  Result value(int depth, ValueKind& kind) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    switch (peek()) {
      case '{':
        kind = ValueKind::Object;
        return object(depth);
      case '[':
        kind = ValueKind::Array;
        return array(depth);
      case '"':
        kind = ValueKind::String;
        return string([](char) {});
      case 't':
        kind = ValueKind::True;
        return literal("true");
      case 'f':
        kind = ValueKind::False;
        return literal("false");
      case 'n':
        kind = ValueKind::Null;
        return literal("null");
      default:
        if (peek() == '-' || is_digit(peek())) {
          kind = ValueKind::Number;
          return number(nullptr);
        }
        return fail("expected a value");
    }
  }

  // Decodes a string literal, handing each UTF-8 byte of its content to `put`.
  template <typename Put>
  Result string(Put&& put) {
    if (!consume('"')) return fail("expected '\"'");
    while (true) {
      if (at_end()) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        if (Result e = escape(put); !e.ok()) return e;
        continue;
      }
      if (c < 0x80) {
        put(static_cast<char>(c));
        ++pos_;
        continue;
      }
      if (Result e = utf8_sequence(put); !e.ok()) return e;
    }
  }

  // Scans a number literal; `out` (optional) receives its parts and value.
  Result number(Number* out) {
    const std::size_t start = pos_;
    Number n;
    if (consume('-')) n.negative = true;
    const std::size_t int_start = pos_;
    if (consume('0')) {
      if (is_digit(peek())) return fail("leading zero in number");
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++pos_;
    } else {
      return fail("expected a digit");
    }
    n.integer_digits = text_.substr(int_start, pos_ - int_start);
    if (consume('.')) {
      n.has_fraction = true;
      if (!is_digit(peek())) return fail("expected a digit after '.'");
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      n.has_exponent = true;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek())) return fail("expected a digit in exponent");
      while (is_digit(peek())) ++pos_;
    }
    if (out == nullptr) return {};
    const std::string_view literal = text_.substr(start, pos_ - start);
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n.value);
    if (ec == std::errc::result_out_of_range) {
      if (!underflows(literal)) return {"number out of range: " + excerpt(literal)};
      n.value = n.negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != literal.data() + literal.size()) {
      return {"malformed number: " + excerpt(literal)};
    }
    *out = n;
    return {};
  }

  Result object(int depth) {
    return members(depth, [](const Member&) {});
  }

  // Scans an object, calling `on_member` per member.
  template <typename OnMember>
  Result members(int depth, OnMember&& on_member) {
    if (!consume('{')) return fail("expected '{'");
    skip_space();
    if (consume('}')) return {};
    while (true) {
      Member m;
      if (peek() != '"') return fail("expected a member name");
      Result e = string([&m](char c) {
        if (m.name_size < kMaxName) {
          m.name_buffer[m.name_size++] = c;
        } else {
          m.name_too_long = true;
        }
      });
      if (!e.ok()) return e;
      skip_space();
      if (!consume(':')) return fail("expected ':'");
      skip_space();
      const std::size_t value_start = pos_;
      if (Result ve = value(depth + 1, m.kind); !ve.ok()) return ve;
      m.value = text_.substr(value_start, pos_ - value_start);
      on_member(m);
      skip_space();
      if (consume('}')) return {};
      if (!consume(',')) return fail("expected ',' or '}'");
      skip_space();
    }
  }

 private:
  Result array(int depth) {
    consume('[');
    skip_space();
    if (consume(']')) return {};
    while (true) {
      ValueKind kind;
      if (Result e = value(depth + 1, kind); !e.ok()) return e;
      skip_space();
      if (consume(']')) return {};
      if (!consume(',')) return fail("expected ',' or ']'");
      skip_space();
    }
  }

  Result literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("expected a value");
    pos_ += word.size();
    return {};
  }

  template <typename Put>
  Result escape(Put&& put) {
    ++pos_;  // the backslash
    if (at_end()) return fail("unterminated escape");
    const char c = text_[pos_++];
    switch (c) {
      case '"':
        put('"');
        return {};
      case '\\':
        put('\\');
        return {};
      case '/':
        put('/');
        return {};
      case 'b':
        put('\b');
        return {};
      case 'f':
        put('\f');
        return {};
      case 'n':
        put('\n');
        return {};
      case 'r':
        put('\r');
        return {};
      case 't':
        put('\t');
        return {};
      case 'u':
        break;
      default:
        --pos_;
        return fail("unknown escape");
    }
    char32_t cp = 0;
    if (Result e = hex4(cp); !e.ok()) return e;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail("lone high surrogate escape");
      pos_ += 2;
      char32_t low = 0;
      if (Result e = hex4(low); !e.ok()) return e;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(cp, put);
    return {};
  }

  Result hex4(char32_t& cp) {
    if (text_.size() - pos_ < 4) return fail("short \\u escape");
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(text_[pos_]);
      if (h < 0) return fail("bad hex digit in \\u escape");
      cp = cp * 16 + static_cast<char32_t>(h);
      ++pos_;
    }
    return {};
  }

  // One multi-byte UTF-8 sequence; overlong forms, surrogates and values past U+10FFFF are refused.
  template <typename Put>
  Result utf8_sequence(Put&& put) {
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    int extra = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      return fail("invalid UTF-8");
    }
    if (text_.size() - pos_ <= static_cast<std::size_t>(extra)) return fail("invalid UTF-8");
    for (int i = 1; i <= extra; ++i) {
      const auto c = static_cast<unsigned char>(text_[pos_ + i]);
      if ((c & 0xC0) != 0x80) return fail("invalid UTF-8");
      cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return fail("invalid UTF-8");
    for (int i = 0; i <= extra; ++i) put(text_[pos_ + i]);
    pos_ += extra + 1;
    return {};
  }

  // Number literals are ASCII, so a byte cut is safe; hostile input may make them megabytes long.
  static std::string excerpt(std::string_view literal) {
    constexpr std::size_t kMax = 40;
    if (literal.size() <= kMax) return std::string(literal);
    return std::string(literal.substr(0, kMax)) + "...";
  }

  // Whether an out-of-range literal is tiny (rounds to zero) rather than huge.
  static bool underflows(std::string_view literal) {
    // Works out the power of ten of the first significant digit, exponent included, and looks only
    // at its sign. That is enough because literals outside a double's range lie far from 1 either
    // way. Expects a literal that number() has already checked.
    std::size_t i = literal[0] == '-' ? 1 : 0;
    long long magnitude = 0;  // decimal exponent of the first significant digit
    bool seen_digit = false;
    long long int_digits = 0;
    while (i < literal.size() && is_digit(literal[i])) {
      if (seen_digit || literal[i] != '0') {
        seen_digit = true;
        ++int_digits;
      }
      ++i;
    }
    if (seen_digit) {
      // 123 has three integer digits, so its first stands for 10^2.
      magnitude = int_digits - 1;
    } else if (i < literal.size() && literal[i] == '.') {
      ++i;
      long long zeros = 0;
      while (i < literal.size() && literal[i] == '0') {
        ++zeros;
        ++i;
      }
      // 0.001 has two zeros after the point, giving -3.
      magnitude = -(zeros + 1);
    }
    while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E') ++i;
    if (i < literal.size()) {
      long long exponent = 0;
      const char* first = literal.data() + i + 1;
      // from_chars takes a '-' but no '+'.
      if (*first == '+') ++first;
      const auto [p, ec] = std::from_chars(first, literal.data() + literal.size(), exponent);
      // An exponent too long even for long long outweighs the digit count, so its sign decides.
      if (ec == std::errc::result_out_of_range) return *first == '-';
      // The digit counts are bounded by the text's length, far below this clamp, so the sum
      // cannot overflow and keeps its sign.
      constexpr long long kFar = 1LL << 53;
      magnitude += std::clamp(exponent, -kFar, kFar);
    }
    return magnitude < 0;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Looks at one character and checks nothing, so pass only spans already found valid; an empty span
// or an unlisted character counts as Number.
ValueKind kind_of(std::string_view value) {
  switch (value.empty() ? '\0' : value.front()) {
    case '{':
      return ValueKind::Object;
    case '[':
      return ValueKind::Array;
    case '"':
      return ValueKind::String;
    case 't':
      return ValueKind::True;
    case 'f':
      return ValueKind::False;
    case 'n':
      return ValueKind::Null;
    default:
      return ValueKind::Number;
  }
}

Result validate(std::string_view text, std::string_view* value) {
  Scanner s(text);
  s.skip_space();
  const std::size_t start = s.pos();
  ValueKind kind;
  if (Result e = s.value(0, kind); !e.ok()) return e;
  const std::size_t end = s.pos();
  s.skip_space();
  if (!s.at_end()) return s.fail("trailing characters after the value");
  if (value != nullptr) *value = text.substr(start, end - start);
  return {};
}

Result read_number(std::string_view literal, Number& out) {
  Scanner s(literal);
  if (Result e = s.number(&out); !e.ok()) return e;
  if (!s.at_end()) return s.fail("trailing characters after the number");
  return {};
}

Result read_string(std::string_view literal, std::string& out) {
  Scanner s(literal);
  out.clear();
  if (Result e = s.string([&out](char c) { out.push_back(c); }); !e.ok()) return e;
  if (!s.at_end()) return s.fail("trailing characters after the string");
  return {};
}

namespace detail {

Result scan_object(std::string_view text, bool& not_object, void* context,
                   void (*on_member)(void*, const Member&)) {
  not_object = false;
  std::string_view value;
  if (Result e = validate(text, &value); !e.ok()) return e;
  if (kind_of(value) != ValueKind::Object) {
    not_object = true;
    return {};
  }
  Scanner s(value);
  return s.members(0, [&](const Member& m) { on_member(context, m); });
}

}  // namespace detail
}  // namespace skarvo::host::json
