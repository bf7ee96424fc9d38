#pragma once

#include <cstdint>
#include <optional>

#include "input_event.h"
#include "input_record.h"
#include "key_text.h"

namespace skarvo::host {

// A 0..1 screen fraction on the 0..65535 scale: clamped, halves away from zero, NaN gives 0.
std::int32_t normalize_coordinate(double v);

// The one record an event becomes; nullopt when the event names no input to synthesise
// (an unknown button or key, a wheel event that turns neither wheel).
// A printable character is typed as itself unless a shortcut modifier is held; then, and for
// every other key, the key table decides.
std::optional<InputRecord> input_record_for(const InputEvent& event, const HeldModifiers& held = {});

// The record for an event about to be injected: notes the operator's modifier keys first, so a
// character under Ctrl, Alt or Meta becomes the shortcut key, and gives nullopt for the release of
// a key whose press was typed as a character (that press came up at once). Call it once per
// event, in order.
std::optional<InputRecord> record_for_injection(const InputEvent& event);

// Hands one record to the backend in use; returns its answer.
int send_input_record(const InputRecord& record);

// Builds the event's record (record_for_injection) and hands it to the backend; returns the
// backend's answer, or 0 when nothing was sent.
int synthesize_input(const InputEvent& event);

// Replaces the backend (nullptr restores the platform's) and returns the previous one. For
// benchmarks and tests that must not touch the desktop.
InputBackend set_input_backend(InputBackend backend);

}  // namespace skarvo::host
