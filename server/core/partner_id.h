#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarvo::server {

// A partner ID is nine decimal digits; its written forms ("582 194 301", "582-194-301",
// "582194301") all name the same device.
using PartnerDigits = std::string;  // exactly nine characters '0'..'9'

// The digits of a written ID, or nullopt when it does not hold exactly nine digits.
std::optional<PartnerDigits> partner_digits(std::string_view written);

// "582194301" -> "582 194 301".
std::string format_partner_id(std::string_view digits);

// A uniformly random ID in 100 000 000 .. 999 999 999 (no leading zero, so it reads as a number).
PartnerDigits random_partner_digits();

}  // namespace skarvo::server
