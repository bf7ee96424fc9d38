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

// The client behind `peer`: the peer itself unless it is a trusted proxy, else the right-most
// address of X-Forwarded-For that is not a trusted proxy (hops appended by untrusted parties
// further left are not believed).
boost::asio::ip::address client_behind(const boost::asio::ip::address& peer, std::string_view forwarded_for,
                                       const TrustedProxies& proxies);

// The key limits are counted under: an IPv4 address as such, IPv6 by its /64, since one
// subscriber usually holds a whole /64.
std::string address_key(const boost::asio::ip::address& address);

}  // namespace skarvo::server
