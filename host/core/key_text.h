#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace skarvo::host {

// The one printable character a UI Events key value stands for ("ø", "@", "€"), or nullopt for
// key names ("Enter", "Dead") and control characters. Space is left to the key table.
std::optional<char32_t> typed_character(std::string_view key);

// Modifier keys the operator holds, as far as the host has seen them.
struct HeldModifiers {
  bool control = false;
  bool alt = false;
  bool meta = false;
  bool alt_graph = false;

  // A character typed now is a shortcut (Ctrl+C), not text: AltGr alone, even when Windows reports
  // it as Ctrl+Alt, still types text.
  bool shortcut() const { return !alt_graph && (control || alt || meta); }
};

// Notes a key press or release of a modifier; other keys change nothing.
void note_modifier(HeldModifiers& held, std::string_view key, bool down);

}  // namespace skarvo::host
