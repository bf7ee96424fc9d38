#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skarvo::server {

inline constexpr std::size_t kMinPasswordChars = 8;

// Why `password` may not guard an account or unattended access (the Norwegian text users see),
// or nothing when it may: too short, or among the passwords guessing lists try first.
std::optional<std::string> password_problem(std::string_view password);

}  // namespace skarvo::server
