#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace skarvo::host {

// Names and paths cross the bridge as UTF-8. A path built from or read as a plain std::string
// takes the system's narrow encoding instead, which on Windows is the ANSI code page: "blåbær"
// would be saved as "blÃ¥bÃ¦r".
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace skarvo::host
