#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skarvo::host {

// Standard Base64 (RFC 4648, with '=' padding) to bytes; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace skarvo::host
