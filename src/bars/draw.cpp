#include "bars/bars.h"
#include "vga/vga.h"

namespace zuv {

// Bar A: colours 1..8. Bar B: 9..12, a 4-pixel gap left untouched, 13..16.
// Pixels travel in little-endian pairs: the left pixel is the low byte.
void draw_bars() {
    const std::uint16_t* pair = bar_table;
    for (int k = 0; k < bar_scanlines; ++k, pair += 2) {
        const std::uint16_t a = pair[0];
        const std::uint16_t b = pair[1];
        hw::poke16(frame_buffer_segment, a, 0x0201);
        hw::poke16(frame_buffer_segment, std::uint16_t(a + 2), 0x0403);
        hw::poke16(frame_buffer_segment, std::uint16_t(a + 4), 0x0605);
        hw::poke16(frame_buffer_segment, std::uint16_t(a + 6), 0x0807);
        hw::poke16(frame_buffer_segment, b, 0x0A09);
        hw::poke16(frame_buffer_segment, std::uint16_t(b + 2), 0x0C0B);
        hw::poke16(frame_buffer_segment, std::uint16_t(b + 8), 0x0E0D);
        hw::poke16(frame_buffer_segment, std::uint16_t(b + 10), 0x100F);
        wait_hblank_start();
    }
}

void split_screen() {
    for (int k = 0; k < split_scanlines; ++k) wait_hblank_start();
    // From pixel row 130 on, rows step by 320 bytes again: the scroll window.
    crtc_write(crtc_offset, 40);
    while (!(hw::in8(input_status_1_port) & status_blanking)) {
    }
    wait_hblank_start();
}

} // namespace zuv
