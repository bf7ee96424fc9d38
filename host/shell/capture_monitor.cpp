/*
 * Answers the `capture_monitor` command and defines the process's own XRRGetMonitors, which
 * changes the X server's monitor list to match the last choice. The command checks the id against
 * the current displays and stores it in one atomic. Later calls to XRRGetMonitors read that
 * atomic, fetch the real list and let arrange_for_capture reorder or collapse it. The choice must
 * therefore be stored before the list is asked for, and it stays until another command succeeds.
 */
#include "capture_monitor.h"

#include <dlfcn.h>

#include <atomic>
#include <optional>
#include <utility>

#include "command_json.h"
#include "display_list.h"

// Last: Xlib's macros (True, None, ...) clash with the names above.
#include "capture_order.h"

namespace skarvo::host {
namespace {

// Atomic because the command and the callers of XRRGetMonitors may be on different threads. No
// command leads back to kEngineDefault: ids start at 1 and null becomes -1.
std::atomic<long> g_choice{kEngineDefault};

using GetMonitors = XRRMonitorInfo* (*)(Display*, Window, Bool, int*);

// RTLD_NEXT looks past this object, so the lookup finds libXrandr's function and not the one
// defined below, which would call itself without end. The result, null included, is looked up once
// and kept.
GetMonitors system_get_monitors() {
  static const auto function = reinterpret_cast<GetMonitors>(dlsym(RTLD_NEXT, "XRRGetMonitors"));
  return function;
}

CommandReply capture_monitor(std::string_view args_json) {
  std::optional<long> choice;
  const ArgumentReading reading =
      read_arguments(args_json, {"id"}, [&](const json::Member& m, std::string& fault) {
        if (m.kind == json::ValueKind::Null) {
          choice = kWholeDesktop;
          return;
        }
        json::Number number;
        // Zero must not pass, as it equals kEngineDefault. The upper bound is the largest 32-bit
        // value, so the cast to std::uint32_t further down loses nothing.
        if (m.kind != json::ValueKind::Number || !read_number(m.value, number).ok() || number.negative ||
            number.has_fraction || number.has_exponent || number.value < 1 || number.value > 4294967295.0) {
          fault = "`id` must be a monitor's id or null";
          return;
        }
        choice = static_cast<long>(number.value);
      });
  if (!reading.syntax.ok())
    return {false, "invalid args for command `capture_monitor`: " + reading.syntax.error};
  // Checked before the missing key: a bad `id` also leaves `choice` empty and would otherwise be
  // reported as absent.
  if (!reading.fault.empty()) return {false, "invalid args for command `capture_monitor`: " + reading.fault};
  if (reading.not_object || !choice) return {false, "command capture_monitor missing required key id"};

  // Needed for null as well, since the answer carries the desktop's size.
  const DisplayListing listing = list_displays();
  if (!listing.error.empty()) return {false, "cannot list the displays: " + listing.error};
  if (*choice != kWholeDesktop) {
    bool known = false;
    for (const DisplayInfo& d : listing.displays)
      known = known || d.id == static_cast<std::uint32_t>(*choice);
    if (!known) return {false, "no monitor has the id " + std::to_string(*choice)};
  }
  // Stored only after every check, so a refused command leaves the earlier choice in force.
  g_choice.store(*choice);
  return {true, JsonObjectWriter()
                    .integer("x", 0)
                    .integer("y", 0)
                    .number("width", listing.desktop_width)
                    .number("height", listing.desktop_height)
                    .done()};
}

}  // namespace

int arrange_for_capture(XRRMonitorInfo* list, int count, long choice, Atom desktop, int width, int height) {
  if (list == nullptr || count <= 0 || choice == kEngineDefault) return count;
  if (choice == kWholeDesktop) {
    XRRMonitorInfo& whole = list[0];
    whole.name = desktop;
    whole.primary = True;
    whole.automatic = True;
    whole.x = 0;
    whole.y = 0;
    whole.width = width;
    whole.height = height;
    whole.noutput = 0;  // the outputs stay in the list's one allocation, which the caller frees
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    if (static_cast<long>(list[i].name) != choice) continue;
    // Adjacent swaps keep the other monitors in their order: with the third of A, B, C chosen, the
    // list becomes C, A, B.
    for (int j = i; j > 0; --j) std::swap(list[j], list[j - 1]);
    break;
  }
  return count;
}

void add_capture_commands(CommandTable& table) {
  table.add("capture_monitor", capture_monitor);
}

}  // namespace skarvo::host

// The engine's question. Every other caller in this process gets the server's answer unchanged
// while no capture was chosen; the app's own monitor list asks the system's function directly.
extern "C" __attribute__((visibility("default"))) XRRMonitorInfo* XRRGetMonitors(Display* display,
                                                                                 Window window,
                                                                                 Bool get_active,
                                                                                 int* count) {
  using namespace skarvo::host;
  const GetMonitors system = system_get_monitors();
  // With nothing to forward to, the caller gets an empty list, not a call through a null pointer.
  if (system == nullptr) {
    *count = 0;
    return nullptr;
  }
  XRRMonitorInfo* list = system(display, window, get_active, count);
  const long choice = g_choice.load();
  if (list == nullptr || choice == kEngineDefault) return list;
  XWindowAttributes root{};
  XGetWindowAttributes(display, window, &root);
  *count = arrange_for_capture(list, *count, choice, XInternAtom(display, "SKARVO_WHOLE_DESKTOP", False),
                               root.width, root.height);
  return list;
}
