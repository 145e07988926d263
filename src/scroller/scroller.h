// The text scroller: a ring of 70 video rows, held twice, moved through by the
// adapter's start address.
#pragma once

#include <cstdint>

#include "shared/state.h"

namespace zuv {

inline constexpr std::uint16_t ring_row_count = 70;
inline constexpr std::uint16_t mirror_distance = 22400;  // 70 rows of 320 bytes

extern std::uint16_t text_cursor;   // byte position of the text row being drawn
extern std::uint8_t glyph_row;      // pixel row 0..15 of that row drawn next
extern std::uint16_t scroll_delay;  // frames to wait; 1 draws every frame

// The glyph slot that shows a character byte.
std::uint8_t glyph_slot(std::uint8_t character);

void scroll_step();

}  // namespace zuv
