// The text screen shown after the demonstration: 25 rows of 80 cells, each a
// code page 437 character byte and an attribute byte, the layout of page 0 of
// the mode 03h text buffer.
#pragma once

#include <array>
#include <cstdint>

namespace zuv {

inline constexpr int end_screen_rows = 25;
inline constexpr int end_screen_cols = 80;
inline constexpr int end_screen_bytes = end_screen_rows * end_screen_cols * 2;
inline constexpr std::uint8_t end_screen_cursor_row = 23;
inline constexpr std::uint8_t end_screen_cursor_col = 0;

extern const std::array<std::uint8_t, end_screen_bytes> end_screen;

}  // namespace zuv
