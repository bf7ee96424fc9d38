/*
 * Finds the client address behind a chain of known proxies and turns an address into a key. IPv4
 * addresses mapped into IPv6 are unwrapped first, so both spellings match the same proxy entries
 * and give the same key. The forwarded header is consulted only when the direct peer is a listed
 * proxy, and is then read from its right end.
 */
#include "client_address.h"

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

}  // namespace

// Single addresses are kept as /32 or /128 networks, so contains() needs one kind of test. One bad
// entry makes the constructor throw.
TrustedProxies::TrustedProxies(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    boost::system::error_code ec;
    if (entry.find('/') == std::string::npos) {
      const auto a = unmapped(ip::make_address(entry, ec));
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
    // Cuts the address to each entry's prefix length and compares the resulting networks.
    for (const auto& n : v4_)
      if (ip::make_network_v4(a.to_v4(), n.prefix_length()).canonical() == n) return true;
    return false;
  }
  for (const auto& n : v6_)
    if (ip::make_network_v6(a.to_v6(), n.prefix_length()).canonical() == n) return true;
  return false;
}

ip::address client_behind(const ip::address& peer, std::string_view forwarded_for,
                          const TrustedProxies& proxies) {
  ip::address client = unmapped(peer);
  // Any peer can write the header, so it counts only when it comes from a listed proxy.
  if (!proxies.contains(client)) return client;
  // Proxies append the address they saw, so the rightmost hop is the nearest. With "X, C, Q" and
  // only Q listed, Q is passed over, C is returned and X is never read.
  while (!forwarded_for.empty()) {
    const auto comma = forwarded_for.rfind(',');
    const std::string_view hop =
        trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for = comma == std::string_view::npos ? std::string_view{} : forwarded_for.substr(0, comma);
    boost::system::error_code ec;
    const auto a = unmapped(ip::make_address(hop, ec));
    if (ec) return client;  // a garbled hop: trust nothing further left
    client = a;
    if (!proxies.contains(client)) return client;
  }
  // Every hop was a listed proxy, so the leftmost one is the answer.
  return client;
}

std::string address_key(const ip::address& address) {
  const auto a = unmapped(address);
  if (a.is_v4()) return a.to_string();
  // One IPv6 client commonly has a whole /64 to choose from, so keying on the full address would
  // give it a new key for each one.
  return ip::make_network_v6(a.to_v6(), 64).canonical().to_string();
}

}  // namespace skarvo::server
