// The scroll text: rows of 20 characters, each followed by its control byte.
#pragma once

#include <array>
#include <cstdint>

namespace zuv {

inline constexpr int text_row_chars = 20;
inline constexpr int text_row_bytes = 21;  // 20 characters and the control byte
inline constexpr int scroll_text_rows = 157;
inline constexpr int scroll_text_bytes = scroll_text_rows * text_row_bytes;

// Control byte values: 0 the next row follows at once, 1..254 a pause of
// 2c + 1 frames, 255 the text starts again at row 0.
inline constexpr std::uint8_t control_restart = 255;

// Row i: characters at 21 i .. 21 i + 19, control byte at 21 i + 20.
extern const std::array<std::uint8_t, scroll_text_bytes> scroll_text;

}  // namespace zuv
