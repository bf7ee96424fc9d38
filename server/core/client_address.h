#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace skarvo::server {

// Reverse proxies whose X-Forwarded-For header is believed. Everyone else's is ignored, so a
// client cannot pick the address its limits are counted under.
class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Each entry an address or a network ("10.0.0.0/8", "fd00::/8"); throws std::invalid_argument
  // naming the entry that is neither.
  explicit TrustedProxies(const std::vector<std::string>& entries);

  bool contains(const boost::asio::ip::address& address) const;
  bool empty() const { return v4_.empty() && v6_.empty(); }

 private:
  std::vector<boost::asio::ip::network_v4> v4_;
  std::vector<boost::asio::ip::network_v6> v6_;
};

// The key limits count the client behind `peer` under: the peer itself unless it is a trusted
// proxy, else the right-most address of X-Forwarded-For that is not a trusted proxy (hops
// appended by untrusted parties further left are not believed). Hops may carry a port
// ("192.0.2.1:5000", "[2001:db8::1]:443") or quotes. A hop that is no address at all was still
// written by a trusted proxy, so it names that client: it gets a key of its own rather than the
// proxy's, where it would share one bucket with every other client.
std::string client_key_behind(const boost::asio::ip::address& peer, std::string_view forwarded_for,
                              const TrustedProxies& proxies);

// The key limits are counted under: an IPv4 address as such, IPv6 by its /64, since one
// subscriber usually holds a whole /64.
std::string address_key(const boost::asio::ip::address& address);

// The wider networks an address key lies in, narrowest first: for an IPv6 /64 key its /56 and
// /48 (what one subscriber or one site is usually given); nothing for IPv4 or other keys.
std::vector<std::string> enclosing_prefix_keys(std::string_view key);

}  // namespace skarvo::server
