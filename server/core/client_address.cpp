#include "client_address.h"

#include <optional>
#include <stdexcept>

namespace skarvo::server {

namespace ip = boost::asio::ip;

namespace {

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<ip::address> parse_address(std::string_view text) {
  boost::system::error_code ec;
  const auto a = ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return unmapped(a);
}

// One X-Forwarded-For entry: an address, optionally quoted, bracketed or with a port.
std::optional<ip::address> hop_address(std::string_view hop) {
  // A lone quote is both front and back; without the size check, size() - 2 would wrap around.
  if (hop.size() >= 2 && hop.front() == '"' && hop.back() == '"') hop = hop.substr(1, hop.size() - 2);
  // The whole text is tried first, so a bare IPv6 address is not taken apart at its colons.
  if (auto a = parse_address(hop)) return a;
  if (hop.starts_with('[')) {
    const auto close = hop.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto after = hop.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    return parse_address(hop.substr(1, close - 1));
  }
  const auto colon = hop.find(':');
  if (colon != std::string_view::npos && hop.find(':', colon + 1) == std::string_view::npos)
    return parse_address(hop.substr(0, colon));  // IPv4 with a port
  return std::nullopt;
}

// Printable and short, since the key also appears in logs.
std::string unparsed_key(std::string_view hop) {
  std::string key = "unparsed:";
  for (char c : hop.substr(0, 64)) key.push_back(c > ' ' && c < 0x7f ? c : '?');
  return key;
}

}  // namespace

TrustedProxies::TrustedProxies(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    boost::system::error_code ec;
    if (entry.find('/') == std::string::npos) {
      const auto a = unmapped(ip::make_address(entry, ec));
      // A single address is kept as a /32 or /128 network, so contains has one kind of entry to
      // compare.
      if (!ec && a.is_v4())
        v4_.emplace_back(a.to_v4(), 32);
      else if (!ec)
        v6_.emplace_back(a.to_v6(), 128);
    } else if (entry.find(':') == std::string::npos) {
      const auto n = ip::make_network_v4(entry, ec);
      if (!ec) v4_.push_back(n.canonical());
    } else {
      const auto n = ip::make_network_v6(entry, ec);
      if (!ec) v6_.push_back(n.canonical());
    }
    if (ec) throw std::invalid_argument("not an address or network: " + entry);
  }
}

bool TrustedProxies::contains(const ip::address& address) const {
  const auto a = unmapped(address);
  if (a.is_v4()) {
    for (const auto& n : v4_)
      if (ip::make_network_v4(a.to_v4(), n.prefix_length()).canonical() == n) return true;
    return false;
  }
  for (const auto& n : v6_)
    if (ip::make_network_v6(a.to_v6(), n.prefix_length()).canonical() == n) return true;
  return false;
}

std::string client_key_behind(const ip::address& peer, std::string_view forwarded_for,
                              const TrustedProxies& proxies) {
  ip::address client = unmapped(peer);
  if (!proxies.contains(client)) return address_key(client);
  while (!forwarded_for.empty()) {
    const auto comma = forwarded_for.rfind(',');
    const std::string_view hop =
        trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for = comma == std::string_view::npos ? std::string_view{} : forwarded_for.substr(0, comma);
    if (hop.empty()) continue;  // "a, , b": an empty list element
    const auto parsed = hop_address(hop);
    if (!parsed) return unparsed_key(hop);  // and nothing further left is believed
    client = *parsed;
    if (!proxies.contains(client)) return address_key(client);
  }
  // Reached when the header is empty or names trusted proxies alone; client is then the left-most
  // hop, or the peer if there was none.
  return address_key(client);
}

std::vector<std::string> enclosing_prefix_keys(std::string_view key) {
  if (!key.ends_with("/64")) return {};
  boost::system::error_code ec;
  const auto network = ip::make_network_v6(key, ec);
  // An "unparsed:" key may end in "/64" too; it fails to parse and has no wider networks.
  if (ec) return {};
  // 2001:db8:1:2ff::/64 gives 2001:db8:1:200::/56, then 2001:db8:1::/48. NewIdBudget::take relies
  // on the /48 being last.
  return {ip::make_network_v6(network.address(), 56).canonical().to_string(),
          ip::make_network_v6(network.address(), 48).canonical().to_string()};
}

std::string address_key(const ip::address& address) {
  const auto a = unmapped(address);
  if (a.is_v4()) return a.to_string();
  return ip::make_network_v6(a.to_v6(), 64).canonical().to_string();
}

}  // namespace skarvo::server
