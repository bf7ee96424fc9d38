#pragma once

#include <string>
#include <string_view>

namespace skarvo::host {

// Received files are named by the partner, so the name is cleaned before it touches the disk:
// path parts are dropped (only the last usable part is joined with the rest by '_'), control
// characters and characters that other systems forbid become '_', bidirectional controls and
// zero-width characters are dropped, leading dots and trailing dots
// and spaces go, reserved device names get a leading '_', the length is capped in bytes at a
// character boundary keeping a short extension, and an empty result becomes kDefaultDownloadName.
inline constexpr std::string_view kDefaultDownloadName = "mottatt-fil";
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

std::string clean_download_name(std::string_view partner_name);

// "name.ext" -> "name (n).ext"; n = 0 gives the name unchanged.
std::string numbered_download_name(std::string_view clean_name, int n);

}  // namespace skarvo::host
