/*
 * Answers page requests from files compiled into the server and stored Brotli-compressed.
 * page_response() looks up the target, lets accepts_brotli() choose between the stored bytes and
 * an expanded copy, and adds the headers. HTML documents also get a content security policy, taken
 * from a table built at first use.
 */
#include "page_files.h"

#include <string>
#include <unordered_map>

#include "content_security_policy.h"
#include "embedded_page.h"

namespace skarvo::server {

// Walks the comma-separated codings; the first "br" entry decides, and its parameters are read
// with spaces removed. "gzip, br;q=0.5" gives true, because the 5 is neither a zero nor a dot,
// while "br; q=0.0" gives false. A header that is empty or lacks "br" gives false; "*" is not
// taken to mean Brotli.
bool accepts_brotli(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const auto semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    std::string_view params = semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (coding != "br") continue;
    std::string compact;
    for (char c : params)
      if (c != ' ') compact.push_back(c);
    // "q=0", "q=0.0", "q=0.00" ... switch the coding off.
    if (compact.starts_with("q=0") && compact.find_first_not_of("0.", 2) == std::string::npos) return false;
    return true;
  }
  return false;
}

namespace {

// Computed once: the documents are compiled in and never change while the server runs.
const std::string* document_policy(std::string_view path) {
  // The keys are views of the paths in the embedded table, not copies. Being static, the map also
  // keeps the returned pointers valid for later callers.
  static const auto policies = [] {
    std::unordered_map<std::string_view, std::string> out;
    for (const auto& file : page_table::embedded_page_files())
      if (file.path.ends_with(".html"))
        out.emplace(file.path, page_table::content_security_policy(page_table::expand_embedded_file(file)));
    return out;
  }();
  auto it = policies.find(path);
  return it == policies.end() ? nullptr : &it->second;
}

}  // namespace

Response page_response(const Request& req) {
  const page_table::EmbeddedFile* file = page_table::resolve_embedded_file(req.target());
  if (!file) return text_response(req, http::status::not_found, "Ikke funnet.\n");
  const bool br = accepts_brotli(req[http::field::accept_encoding]);
  std::string body =
      br ? std::string(reinterpret_cast<const char*>(file->compressed.data()), file->compressed.size())
         : page_table::expand_embedded_file(*file);
  StringResponse res = text_response(req, http::status::ok, std::move(body), file->mime_type);
  if (br) res.set(http::field::content_encoding, "br");
  // Set on both variants, so that a shared cache does not hand compressed bytes to a client that
  // cannot read them.
  res.set(http::field::vary, "Accept-Encoding");
  res.set("X-Content-Type-Options", "nosniff");
  if (const std::string* policy = document_policy(file->path)) {
    res.set("Content-Security-Policy", *policy);
    res.set("X-Frame-Options", "DENY");  // for browsers that predate frame-ancestors
  }
  // Documents revalidate so a new release shows at once; the rest may be cached briefly.
  res.set(http::field::cache_control, file->path.ends_with(".html") ? "no-cache" : "public, max-age=300");
  return res;
}

}  // namespace skarvo::server
