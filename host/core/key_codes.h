#pragma once

#include <cstdint>
#include <string_view>

namespace skarvo::host {

// Windows virtual-key codes used by the key tables.
namespace vk {
inline constexpr std::uint16_t kBack = 0x08, kTab = 0x09, kClear = 0x0C, kReturn = 0x0D;
inline constexpr std::uint16_t kShift = 0x10, kControl = 0x11, kMenu = 0x12, kPause = 0x13;
inline constexpr std::uint16_t kCapital = 0x14, kEscape = 0x1B, kSpace = 0x20;
inline constexpr std::uint16_t kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
inline constexpr std::uint16_t kSnapshot = 0x2C, kInsert = 0x2D, kDelete = 0x2E;
inline constexpr std::uint16_t kLWin = 0x5B, kRWin = 0x5C, kApps = 0x5D;
inline constexpr std::uint16_t kNumpad0 = 0x60, kMultiply = 0x6A, kAdd = 0x6B, kSeparator = 0x6C;
inline constexpr std::uint16_t kSubtract = 0x6D, kDecimal = 0x6E, kDivide = 0x6F;
inline constexpr std::uint16_t kF1 = 0x70, kF24 = 0x87, kNumLock = 0x90, kScroll = 0x91;
inline constexpr std::uint16_t kLShift = 0xA0, kRShift = 0xA1, kLControl = 0xA2, kRControl = 0xA3;
inline constexpr std::uint16_t kLMenu = 0xA4, kRMenu = 0xA5;
inline constexpr std::uint16_t kOem1 = 0xBA, kOemPlus = 0xBB, kOemComma = 0xBC, kOemMinus = 0xBD;
inline constexpr std::uint16_t kOemPeriod = 0xBE, kOem2 = 0xBF, kOem3 = 0xC0, kOem4 = 0xDB;
inline constexpr std::uint16_t kOem5 = 0xDC, kOem6 = 0xDD, kOem7 = 0xDE, kOem102 = 0xE2;
}  // namespace vk

// Virtual-key code for a UI Events key value ("a", "Enter", "F5", " "), compared after Unicode
// lower-casing; 0 when the name is not a key of the table.
std::uint16_t key_name_to_vk(std::string_view name);

// Virtual-key code of the key in the same physical position (US layout) as a UI Events `code`
// value ("KeyA", "Digit1", "Period", "Numpad5"); 0 when unknown.
std::uint16_t physical_code_to_vk(std::string_view code);

}  // namespace skarvo::host
