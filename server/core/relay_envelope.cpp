#include "relay_envelope.h"

#include <algorithm>

namespace skarvo::server {
namespace {

constexpr std::string_view kHead = R"({"k":"relay","from":")";
constexpr std::string_view kTo = R"(","to":")";
constexpr std::string_view kNode = R"(","node":")";
constexpr std::string_view kRunning = R"(","running":)";
constexpr std::string_view kEnd = R"(,"end":)";
constexpr std::string_view kText = R"(,"msg":)";

// Reads `literal` at the front of `in`.
bool take(std::string_view& in, std::string_view literal) {
  if (!in.starts_with(literal)) return false;
  in.remove_prefix(literal.size());
  return true;
}

// A field of digits or hex up to the closing quote, which stays in `in`.
bool take_plain(std::string_view& in, std::string_view& out) {
  const auto quote = in.find('"');
  if (quote == std::string_view::npos || quote == 0) return false;
  out = in.substr(0, quote);
  if (!std::all_of(out.begin(), out.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  in.remove_prefix(quote);
  return true;
}

bool take_bool(std::string_view& in, bool& out) {
  if (take(in, "true")) return out = true;
  if (take(in, "false")) return !(out = false);
  return false;
}

}  // namespace

std::string write_relay_envelope(std::string_view from, std::string_view to, std::string_view node,
                                 bool running, bool end, std::string_view text) {
  std::string out;
  out.reserve(kHead.size() + from.size() + kTo.size() + to.size() + kNode.size() + node.size() + 40 +
              text.size());
  out.append(kHead).append(from).append(kTo).append(to).append(kNode).append(node);
  out.append(kRunning).append(running ? "true" : "false").append(kEnd).append(end ? "true" : "false");
  out.append(kText);
  const auto start = out.size();
  out.append(text);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\n', ' ');
  out.push_back('}');
  return out;
}

std::optional<RelayEnvelope> read_relay_envelope(std::string_view in) {
  RelayEnvelope e;
  if (!take(in, kHead) || !take_plain(in, e.from) || !take(in, kTo) || !take_plain(in, e.to) ||
      !take(in, kNode) || !take_plain(in, e.node) || !take(in, kRunning) || !take_bool(in, e.running) ||
      !take(in, kEnd) || !take_bool(in, e.end) || !take(in, kText) || in.size() < 2 || in.back() != '}')
    return std::nullopt;
  e.text = in.substr(0, in.size() - 1);
  return e;
}

}  // namespace skarvo::server
