// Any bytes as the argument text of inject_input, and as an InputEvent on its own: no crash, no
// undefined behaviour, and the answers keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core_commands.h"
#include "display_list.h"
#include "input_event.h"
#include "input_injection.h"

namespace skarvo::host {

namespace {
int g_sent = 0;
}

// Stands in for the desktop: counts what would have been injected.
int platform_send_input(const InputRecord& record) {
  if (record.dx < 0 || record.dx > 65535 || record.dy < 0 || record.dy > 65535) std::abort();
  ++g_sent;
  return 1;
}

// The display is never opened.
DisplayListing list_displays() {
  DisplayListing none;
  none.error = "no display in the fuzzer";
  return none;
}

}  // namespace skarvo::host

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace skarvo::host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const InputEventDecoding decoded = decode_input_event(text);
  if (decoded.result.ok()) {
    g_sent = 0;
    synthesize_input(decoded.event);
    if (g_sent > 1) std::abort();
  }

  static const CommandTable commands = [] {
    CommandTable table;
    add_core_commands(table);
    return table;
  }();
  g_sent = 0;
  const auto reply = commands.run("inject_input", text);
  if (!reply) std::abort();
  if (reply->ok ? reply->text != "null" : (reply->text.empty() || g_sent != 0)) std::abort();
  if (g_sent > 1) std::abort();
  return 0;
}
