/*
 * Recognises plain ice_candidate frames in one pass and returns views into the frame instead of a
 * parsed tree. scan_candidate_frame walks the top-level members itself and lets Scanner skip the
 * values it does not need, while still checking their syntax and depth. A nullopt is not a verdict
 * that the frame is bad: the hub then tries its full parser. The returned views last only as long
 * as the caller's text.
 */
#include "relay_scan.h"

#include <cstddef>

#include "websocket_frame.h"

namespace skarvo::server {
namespace {

// A strict reader of one JSON text: it only checks and skips, and gives up (returns false) on
// anything it does not accept, which sends the frame to the full parser.
class Scanner {
 public:
  Scanner(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Moves past white space even when the answer is false, so a failed test may still advance the
  // position.
  bool at(char c) {
    skip_space();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool eat(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  bool at_end() {
    skip_space();
    return i_ == s_.size();
  }

  // A string; `plain` tells whether it had no escapes, so that its bytes are its value.
  bool string(std::string_view& raw, bool& plain) {
    if (!eat('"')) return false;
    const std::size_t start = i_;
    plain = true;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        raw = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      // JSON allows control characters in strings only as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        plain = false;
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          // The position is on the 'u', so five characters must remain: the 'u' and its four hex
          // digits.
          if (s_.size() - i_ < 5) return false;
          for (int k = 1; k <= 4; ++k)
            if (!is_hex(s_[i_ + k])) return false;
          // Lone or mismatched surrogates are the full parser's to judge.
          const char first = s_[i_ + 1];
          if ((first == 'd' || first == 'D') && s_[i_ + 2] >= '8') return false;
          // Stops on the last hex digit; the shared increment below steps past it.
          i_ += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                   e != 't') {
          return false;
        }
      }
      ++i_;
    }
    return false;
  }

  // `depth` is the number of containers already open. With a limit of 32, a container met at depth
  // 31 is accepted as the 32nd and one met at 32 is refused, the same bound as json_depth_within.
  bool value(int depth) {
    skip_space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') {
      std::string_view raw;
      bool plain;
      return string(raw, plain);
    }
    if (c == '{' || c == '[') {
      if (depth >= max_depth_) return false;
      const char close = c == '{' ? '}' : ']';
      ++i_;
      if (eat(close)) return true;
      do {
        if (c == '{') {
          std::string_view key;
          bool plain;
          if (!string(key, plain) || !eat(':')) return false;
        }
        // A comma must be followed by another value, so "[1,]" fails here on the closing bracket.
        if (!value(depth + 1)) return false;
      } while (eat(','));
      return eat(close);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return literal("true") || literal("false") || literal("null");
  }

  std::size_t pos() const { return i_; }
  std::string_view text() const { return s_; }

 private:
  static bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  bool number() {
    if (s_[i_] == '-') ++i_;
    if (!digit()) return false;
    // A leading zero ends the integer part. In "01" the 1 is left over, and the caller refuses it
    // where it expects a comma or a closer.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    // Exponents can overflow; the full parser decides about those.
    return !(i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E'));
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::string_view s_;
  int max_depth_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<CandidateFrame> scan_candidate_frame(std::string_view text, int max_depth) {
  // Cheap refusal for every other message type.
  if (text.find("\"ice_candidate\"") == std::string_view::npos) return std::nullopt;
  // The candidate is forwarded byte for byte, without the replacement of bad UTF-8 that dump does
  // on the parsed path, so it has to be valid here.
  if (!valid_utf8(text)) return std::nullopt;
  Scanner sc(text, max_depth);
  if (!sc.eat('{')) return std::nullopt;
  bool has_type = false, has_target = false, has_candidate = false;
  CandidateFrame frame;
  if (!sc.eat('}')) {
    do {
      std::string_view key;
      bool plain;
      if (!sc.string(key, plain) || !plain || !sc.eat(':')) return std::nullopt;
      // Leading white space is passed before `start` is taken, so the candidate view begins at the
      // value itself.
      sc.skip_space();
      const std::size_t start = sc.pos();
      if (key == "type" || key == "targetId") {
        std::string_view value;
        bool value_plain;
        if (!sc.string(value, value_plain) || !value_plain) return std::nullopt;
        bool& seen = key == "type" ? has_type : has_target;
        if (seen) return std::nullopt;
        seen = true;
        if (key == "type" && value != "ice_candidate") return std::nullopt;
        if (key == "targetId") frame.target_id = value;
      } else {
        // Starts at 1 because the frame's outer object is already open.
        if (!sc.value(1)) return std::nullopt;
        if (key == "candidate") {
          if (has_candidate) return std::nullopt;
          has_candidate = true;
          frame.candidate = text.substr(start, sc.pos() - start);
        }
      }
    } while (sc.eat(','));
    if (!sc.eat('}')) return std::nullopt;
  }
  // An empty object ends up here with none of the three members seen, and text after the closing
  // brace is refused too.
  if (!sc.at_end() || !has_type || !has_target || !has_candidate) return std::nullopt;
  return frame;
}

}  // namespace skarvo::server
