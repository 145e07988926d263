// What the program uses of the VGA (colour I/O addresses) and its video BIOS.
#pragma once

#include <cstdint>

#include "hw/hw.h"

namespace zuv {

// Ports.
inline constexpr std::uint16_t dac_read_index_port = 0x3C7;
inline constexpr std::uint16_t dac_write_index_port = 0x3C8;
inline constexpr std::uint16_t dac_data_port = 0x3C9;
inline constexpr std::uint16_t crtc_index_port = 0x3D4;
inline constexpr std::uint16_t input_status_1_port = 0x3DA;

// CRTC registers.
inline constexpr std::uint8_t crtc_start_high = 0x0C;
inline constexpr std::uint8_t crtc_start_low = 0x0D;
inline constexpr std::uint8_t crtc_offset = 0x13;

// Input Status 1 bits.
inline constexpr std::uint8_t status_blanking = 0x01;  // horizontal or vertical blank
inline constexpr std::uint8_t status_retrace = 0x08;   // vertical retrace

// Memory.
inline constexpr std::uint16_t frame_buffer_segment = 0xA000;
inline constexpr std::uint16_t text_buffer_segment = 0xB800;
inline constexpr std::uint16_t bytes_per_row = 320;

// Video modes.
inline constexpr std::uint8_t mode_graphics = 0x13;  // 320 x 200, 256 colours
inline constexpr std::uint8_t mode_text = 0x03;      // 80 x 25 colour text

// Display combination codes that mean a VGA or an MCGA.
inline constexpr std::uint8_t first_vga_display_code = 0x07;
inline constexpr std::uint8_t last_vga_display_code = 0x0C;

// One 16-bit write: the index in the low byte, the value in the high byte.
inline void crtc_write(std::uint8_t index, std::uint8_t value) {
    hw::out16(crtc_index_port, std::uint16_t(index | (value << 8)));
}

// Stores one colour in the 320 bytes of the frame buffer row at `offset`, two
// pixels a store.
inline void fill_row(std::uint16_t offset, std::uint8_t colour) {
    hw::fill16(frame_buffer_segment, offset, std::uint16_t(colour | (colour << 8)), bytes_per_row / 2);
}

// Returns at the start of a vertical retrace.
inline void wait_retrace_start() {
    hw::wait_while_set(input_status_1_port, status_retrace);
    hw::wait_while_clear(input_status_1_port, status_retrace);
}

// Returns as soon as a vertical retrace is in progress; at once during one.
inline void wait_in_retrace() { hw::wait_while_clear(input_status_1_port, status_retrace); }

// Returns at the start of the next horizontal blank; called in the vertical
// blank, at the end of the first visible scanline.
inline void wait_hblank_start() {
    hw::wait_while_set(input_status_1_port, status_blanking);
    hw::wait_while_clear(input_status_1_port, status_blanking);
}

}  // namespace zuv
