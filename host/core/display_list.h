#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skarvo::host {

// One monitor of the host's desktop. `x` and `y` place it on the desktop, in the pixels the
// injection scales to; they may be negative where the system puts a monitor left of or above
// the primary one.
struct DisplayInfo {
  std::uint32_t id = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool is_primary = false;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::string name;

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct DisplayListing {
  std::vector<DisplayInfo> displays;
  // The whole desktop that the injection's 0..1 positions span (on X11 the screen, which may
  // reach past every monitor).
  std::uint64_t desktop_width = 0;
  std::uint64_t desktop_height = 0;
  std::string error;  // why the system could not be asked; `displays` is then empty
};

// The monitors as the system has them now, in its order; exactly one is primary.
DisplayListing list_displays();

// The answer of `get_displays`. The first four members keep their place, so pages that know
// only those read it as before.
std::string displays_json(const std::vector<DisplayInfo>& displays);

// Marks the first display primary when the system named none (a desktop split by hand names
// none), so a page always has one to fall back to.
void ensure_one_primary(std::vector<DisplayInfo>& displays);

}  // namespace skarvo::host
