// The headers that keep other sites out: CORS for the desktop app's origin only, and each
// document's Content-Security-Policy.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <string>

#include "cors.h"
#include "page_files.h"

namespace skarvo::server {
namespace {

// An empty origin leaves the Origin header out altogether, so the "" row of the CORS table stands
// for a request that names no origin, not for one with a blank value. The 11 is Beast's way of
// writing HTTP/1.1.
Request request(http::verb method, std::string_view target, std::string_view origin = {}) {
  Request req{method, target, 11};
  if (!origin.empty()) req.set(http::field::origin, origin);
  return req;
}

// Response is a variant of message types, so the field is read through a visitor. Beast returns an
// empty string for a field that is not set, which lets callers test absence by comparing with "".
// Field is a template parameter because callers pass both http::field values and plain names such
// as "X-Frame-Options".
template <class Field>
std::string header(const Response& res, Field field) {
  return std::visit([&](const auto& r) { return std::string(r[field]); }, res);
}

TEST(Cors, OnlyTheAppsOriginIsLetIn) {
  const struct {
    std::string_view origin;
    bool allowed;
  } cases[] = {
      {"skarvo://app", true},
      {"", false},
      {"null", false},
      {"https://evil.example", false},
      {"skarvo://app.evil", false},
      {"skarvo://APP", false},
      {"skarvo://app/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin));
    Response res = StringResponse{http::status::ok, 11};
    apply_cors(request(http::verb::get, "/api/devices", c.origin), res);
    EXPECT_EQ(header(res, http::field::access_control_allow_origin), c.allowed ? "skarvo://app" : "");
    // Vary is expected on refused origins too: a cache that stored a refusal without it could hand
    // that answer to the app.
    EXPECT_EQ(header(res, http::field::vary), "Origin") << "caches must keep the answers apart";

    const Response pre = preflight_response(request(http::verb::options, "/api/devices", c.origin));
    EXPECT_EQ(std::visit([](const auto& r) { return r.result(); }, pre), http::status::no_content);
    EXPECT_EQ(header(pre, http::field::access_control_allow_origin), c.allowed ? "skarvo://app" : "");
    EXPECT_EQ(header(pre, http::field::access_control_allow_headers).empty(), !c.allowed);
    EXPECT_EQ(header(pre, http::field::access_control_allow_methods).empty(), !c.allowed);
  }
}

// Base64 turns 3 bytes into 4 characters, so the 32-byte digest becomes 44. EVP_EncodeBlock also
// writes a terminating NUL, 45 bytes in all, which the 64-byte buffer holds. Its return value
// leaves the NUL out, so the resize cuts the string to exactly the 44 characters.
std::string sha256_base64(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                      digest.data(), static_cast<int>(digest.size()))));
  return out;
}

std::string directive(const std::string& policy, std::string_view name) {
  // The trailing space keeps a longer name from matching: "script-src " is not found inside
  // "script-src-elem 'self'". For the last directive there is no ';', and the huge length that
  // results is clamped by substr to the end of the policy.
  const std::size_t at = policy.find(std::string(name) + " ");
  return at == std::string::npos ? std::string() : policy.substr(at, policy.find(';', at) - at);
}

// A browser runs an inline script only if the header lists the hash of the script it got, in
// whichever encoding it got the document.
TEST(ContentSecurityPolicyHeader, ListsTheServedDocumentsOwnInlineScripts) {
  // The reference text comes from a request without Accept-Encoding, so it can be searched and
  // hashed as it stands. The hashes for the "br" answer are checked against this same text, since
  // a browser hashes a script after decoding the body.
  const std::string html = std::get<StringResponse>(page_response(request(http::verb::get, "/"))).body();
  for (const std::string_view encoding : {"", "br"}) {
    SCOPED_TRACE(std::string("Accept-Encoding: ") + std::string(encoding));
    Request req = request(http::verb::get, "/");
    if (!encoding.empty()) req.set(http::field::accept_encoding, encoding);
    const Response res = page_response(req);
    const std::string policy = header(res, "Content-Security-Policy");
    const std::string scripts = directive(policy, "script-src");
    ASSERT_FALSE(scripts.empty()) << policy;
    EXPECT_EQ(scripts.find("'unsafe-inline'"), std::string::npos);
    EXPECT_EQ(directive(policy, "frame-ancestors"), "frame-ancestors 'none'");
    EXPECT_EQ(directive(policy, "object-src"), "object-src 'none'");
    EXPECT_EQ(header(res, "X-Frame-Options"), "DENY");

    std::size_t inline_scripts = 0;
    for (std::size_t pos = html.find("<script"); pos != std::string::npos;
         pos = html.find("<script", pos + 1)) {
      const std::size_t open_end = html.find('>', pos);
      if (html.substr(pos, open_end - pos).find(" src=") != std::string::npos) continue;
      const std::size_t close = html.find("</script", open_end);
      ++inline_scripts;
      // The hash covers exactly what lies between '>' and "</script", whitespace included. In
      // "<script>x</script>" open_end is 7 and close is 9, so the substring starts at 8 and is 9 -
      // 7 - 1 = 1 character long.
      const std::string hash =
          "'sha256-" + sha256_base64(html.substr(open_end + 1, close - open_end - 1)) + "'";
      EXPECT_NE(scripts.find(hash), std::string::npos) << hash << " in " << scripts;
    }
    // Without this the loop could find no inline script, compare nothing and still pass.
    EXPECT_GT(inline_scripts, 0u) << "the document has inline scripts to check";
  }
}

TEST(ContentSecurityPolicyHeader, OnlyDocumentsCarryOne) {
  for (const std::string_view target : {"/", "/index.html"})
    EXPECT_FALSE(header(page_response(request(http::verb::get, target)), "Content-Security-Policy").empty())
        << target;
  EXPECT_TRUE(header(page_response(request(http::verb::get, "/app.js")), "Content-Security-Policy").empty());
}

}  // namespace
}  // namespace skarvo::server
