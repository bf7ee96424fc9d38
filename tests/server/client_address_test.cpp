#include "core/client_address.h"

#include <gtest/gtest.h>

using namespace skarvo::server;
namespace ip = boost::asio::ip;

TEST(ClientAddress, KeysIpv4ByAddressAndIpv6ByItsSlash64) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  // An IPv4-mapped address gets the key of its plain IPv4 form. For other IPv6 addresses the last
  // 64 bits drop out, so ::1 gives ::/64.
  for (const auto& c : cases) EXPECT_EQ(address_key(ip::make_address(c.address)), c.key) << c.address;
}

TEST(ClientAddress, ForwardedForIsBelievedOnlyFromTrustedProxies) {
  const TrustedProxies proxies({"127.0.0.1", "10.0.0.0/8", "fd00::/8"});
  const struct {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  } cases[] = {
      {"192.0.2.1", "203.0.113.9", "192.0.2.1"},  // not a proxy: header ignored
      {"127.0.0.1", "203.0.113.9", "203.0.113.9"},
      {"127.0.0.1", "", "127.0.0.1"},                             // a proxy's own request
      {"127.0.0.1", "198.51.100.1, 203.0.113.9", "203.0.113.9"},  // left of the last hop is the client's say
      {"127.0.0.1", "203.0.113.9, 10.1.2.3", "203.0.113.9"},      // a chain of trusted proxies
      {"10.9.9.9", "2001:db8::5", "2001:db8::/64"},
      {"fd12::1", " 203.0.113.9 ", "203.0.113.9"},
      {"::ffff:127.0.0.1", "203.0.113.9", "203.0.113.9"},
      // Forms proxies write besides the bare address.
      {"127.0.0.1", "203.0.113.9:51234", "203.0.113.9"},
      {"127.0.0.1", "[2001:db8::5]:443", "2001:db8::/64"},
      {"127.0.0.1", "\"[2001:db8::5]\"", "2001:db8::/64"},
      {"127.0.0.1", "203.0.113.9, , 10.1.2.3", "203.0.113.9"},
      // What is no address is that client's own bucket, never the proxy's; nothing left of it counts.
      {"127.0.0.1", "203.0.113.9, garbage", "unparsed:garbage"},
      {"127.0.0.1", "198.51.100.1, unknown, 10.1.2.3", "unparsed:unknown"},
      {"127.0.0.1", "[2001:db8::5]x", "unparsed:[2001:db8::5]x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_key_behind(ip::make_address(c.peer), c.forwarded_for, proxies), c.client)
        << c.peer << " / " << c.forwarded_for;
  EXPECT_TRUE(TrustedProxies().empty());
  EXPECT_THROW(TrustedProxies({"10.0.0.0/33"}), std::invalid_argument);
  EXPECT_THROW(TrustedProxies({"proxy.example"}), std::invalid_argument);
}
