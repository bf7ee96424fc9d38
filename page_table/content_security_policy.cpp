#include "content_security_policy.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace skarvo::page_table {

namespace {

std::string sha256_base64(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string out(4 * ((digest.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest.data(),
                                static_cast<int>(digest.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The 'sha256-...' sources of every <script> without a src attribute.
std::string inline_script_sources(std::string_view html) {
  std::string sources;
  std::size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string_view::npos) {
    const std::size_t tag_end = html.find('>', pos);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = html.substr(pos, tag_end - pos);
    const std::size_t close = html.find("</script", tag_end);
    if (close == std::string_view::npos) break;
    if (tag.find(" src=") == std::string_view::npos)
      sources += " 'sha256-" + sha256_base64(html.substr(tag_end + 1, close - tag_end - 1)) + "'";
    pos = close;
  }
  return sources;
}

}  // namespace

std::string content_security_policy(std::string_view html, PolicyDelivery delivery) {
  std::string policy =
      "default-src 'self'; script-src 'self'" + inline_script_sources(html) +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:; "
      "font-src 'self'; connect-src 'self' ws: wss: http: https:; object-src 'none'; "
      "base-uri 'none'; form-action 'self'";
  if (delivery == PolicyDelivery::header) policy += "; frame-ancestors 'none'";
  return policy;
}

std::string with_policy_element(std::string_view html) {
  const auto head = html.find("<head>");
  if (head == std::string_view::npos) return std::string(html);
  const auto at = head + std::string_view("<head>").size();
  // The policy holds only quotes of one kind, base64 and plain words: nothing to escape in a
  // double-quoted attribute.
  const std::string element = "\n<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                              content_security_policy(html, PolicyDelivery::meta) + "\">";
  std::string out(html.substr(0, at));
  out += element;
  out += html.substr(at);
  return out;
}

}  // namespace skarvo::page_table
