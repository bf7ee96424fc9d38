#include "display_list.h"

#include <algorithm>

#include "command_json.h"

namespace skarvo::host {

std::string displays_json(const std::vector<DisplayInfo>& displays) {
  std::string out = "[";
  for (const DisplayInfo& d : displays) {
    if (out.size() > 1) out += ',';
    out += JsonObjectWriter()
               .number("id", d.id)
               .number("width", d.width)
               .number("height", d.height)
               .boolean("is_primary", d.is_primary)
               .integer("x", d.x)
               .integer("y", d.y)
               .text("name", d.name)
               .done();
  }
  return out + ']';
}

void ensure_one_primary(std::vector<DisplayInfo>& displays) {
  const auto primary =
      std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.is_primary; });
  if (primary == displays.end()) {
    if (!displays.empty()) displays.front().is_primary = true;
    return;
  }
  for (auto it = std::next(primary); it != displays.end(); ++it) it->is_primary = false;
}

}  // namespace skarvo::host
