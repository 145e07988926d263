// The text scroller: a ring of 70 video rows, held twice, moved through by the
// adapter's start address.
#pragma once

#include <cstdint>

namespace zuv {

inline constexpr std::uint16_t ring_row_count = 70;
inline constexpr std::uint16_t mirror_distance = 22400;  // 70 rows of 320 bytes
inline constexpr std::uint8_t first_stripe_phase = 208;

// Byte offset of the bar row, the video row at which the picture starts: a
// multiple of 320 in 0..22080.
extern std::uint16_t scroll_offset;
// Colour phase of the stripe background, 208..255.
extern std::uint8_t stripe_phase;
extern std::uint16_t text_cursor;   // byte position of the text row being drawn
extern std::uint8_t glyph_row;      // pixel row 0..15 of that row drawn next
extern std::uint16_t scroll_delay;  // frames to wait; 1 draws every frame

// The background colour of a row drawn now: (207 - stripe_phase) mod 256.
inline std::uint8_t stripe_background() { return std::uint8_t(207 - stripe_phase); }
// One row drawn: the phase moves on, 208 after 255.
inline void advance_stripe_phase() {
    stripe_phase = stripe_phase == 255 ? first_stripe_phase : std::uint8_t(stripe_phase + 1);
}

// The glyph slot that shows a character byte.
std::uint8_t glyph_slot(std::uint8_t character);

void scroll_step();

} // namespace zuv
