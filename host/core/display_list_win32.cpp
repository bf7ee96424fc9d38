// Windows: every monitor of the virtual desktop, placed as the system places them (the primary at
// 0,0, others possibly at negative offsets).
#include <windows.h>

#include "display_list.h"

namespace skarvo::host {
namespace {

std::string narrow(const WCHAR* text) {
  std::string out;
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';  // device names are ASCII
  return out;
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& displays = *reinterpret_cast<std::vector<DisplayInfo>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  DisplayInfo display;
  display.id = static_cast<std::uint32_t>(displays.size() + 1);
  display.width = static_cast<std::uint64_t>(r.right - r.left);
  display.height = static_cast<std::uint64_t>(r.bottom - r.top);
  display.is_primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  display.x = r.left;
  display.y = r.top;
  display.name = narrow(info.szDevice);
  displays.push_back(std::move(display));
  return TRUE;
}

}  // namespace

DisplayListing list_displays() {
  DisplayListing listing;
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&listing.displays)) ||
      listing.displays.empty()) {
    listing.displays.clear();
    listing.error = "the system listed no monitors";
    return listing;
  }
  ensure_one_primary(listing.displays);
  listing.desktop_width = static_cast<std::uint64_t>(GetSystemMetrics(SM_CXVIRTUALSCREEN));
  listing.desktop_height = static_cast<std::uint64_t>(GetSystemMetrics(SM_CYVIRTUALSCREEN));
  return listing;
}

}  // namespace skarvo::host
