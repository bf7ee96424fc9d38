#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace skarvo::page_table {

// Decodes %XX escapes; a malformed escape stays as written.
std::string percent_decode(std::string_view text);

// The page's path rule: query and fragment ignored, one trailing "/" dropped, escapes decoded,
// leading "/" dropped, empty means index.html; then the path, path + ".html", path + "/index.html"
// and finally "index.html" are tried. Returns the matching key with a leading "/", or nullopt.
std::optional<std::string> resolve_page_path(std::string_view request_target,
                                             const std::function<bool(std::string_view)>& exists);

}  // namespace skarvo::page_table
