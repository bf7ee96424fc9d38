/*
 * Converts partner IDs between written form and bare digits and draws random ones. Separators may
 * stand anywhere, even repeated, as long as the text has nine digits and at most 32 characters.
 */
#include "partner_id.h"

#include <sodium.h>

namespace skarvo::server {

std::optional<PartnerDigits> partner_digits(std::string_view written) {
  // Long inputs are garbage, not IDs; refusing them early keeps the scan bounded.
  if (written.size() > 32) return std::nullopt;
  PartnerDigits digits;
  for (char c : written) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != ' ' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  if (digits.size() != 9) return std::nullopt;
  return digits;
}

std::string format_partner_id(std::string_view digits) {
  if (digits.size() != 9) return std::string(digits);
  std::string out;
  out.reserve(11);
  out.append(digits.substr(0, 3)).push_back(' ');
  out.append(digits.substr(3, 3)).push_back(' ');
  out.append(digits.substr(6, 3));
  return out;
}

PartnerDigits random_partner_digits() {
  // The upper bound is exclusive: draws run from 0 to 899999999, so the sum stays at nine digits.
  const uint32_t n = 100000000u + randombytes_uniform(900000000u);
  return std::to_string(n);
}

}  // namespace skarvo::server
