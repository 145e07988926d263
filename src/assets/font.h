// The colour font of the scroll text: 40 glyph slots of 16 x 16 pixels, one
// palette index per pixel, 0 transparent.
#pragma once

#include <array>
#include <cstdint>

namespace zuv {

inline constexpr int font_slot_count = 40;
inline constexpr int font_slot_bytes = 256;  // 16 rows of 16 pixels
inline constexpr int font_bytes = font_slot_count * font_slot_bytes;

// Pixel row r of slot g is the 16 bytes from 256 g + 16 r.
extern const std::array<std::uint8_t, font_bytes> font;

}  // namespace zuv
