// What the service accepts as names, e-mail addresses, passwords and device entries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace skarvo::server::accounts {

inline constexpr std::size_t kMaxPasswordBytes = 1024;  // bounds the hashing work per request

std::string trim(std::string_view text);
// Unicode code points in UTF-8 text (bytes that do not start a code point are not counted).
std::size_t utf8_length(std::string_view text);

bool valid_email(std::string_view email);

// The nine digits of a partner ID typed with optional spaces or dashes; nullopt otherwise.
std::optional<std::string> partner_id_digits(std::string_view device_id);

}  // namespace skarvo::server::accounts
