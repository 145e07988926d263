#include "bars/bars.h"
#include "vga/vga.h"

namespace zuv {

// Bar A: colours 1..8. Bar B: 9..12, a 4-pixel gap left untouched, 13..16.
// Pixels travel in little-endian pairs: the left pixel is the low byte.
#if defined(ZUV_DOS)
// The scanline loop in 16-bit code: the frame buffer's segment loaded once,
// the table walked by SI, the pair's offsets in BX and DI (16-bit addresses
// wrap at 64 KiB as the C++ below does), and the wait for the next horizontal
// blank inline, so that the eight stores follow the poll that sees the blank
// begin with nothing but the loop's own bookkeeping between.
void draw_bars() {
    const std::uint16_t* pair = bar_table;
    asm volatile("movw %[vram], %%ax\n\t"
                 "movw %%ax, %%fs\n\t"
                 "movw %[lines], %%cx\n"
                 "1:\n\t"
                 "movw (%%si), %%bx\n\t"
                 "movw 2(%%si), %%di\n\t"
                 "movw $0x0201, %%fs:(%%bx)\n\t"
                 "movw $0x0403, %%fs:2(%%bx)\n\t"
                 "movw $0x0605, %%fs:4(%%bx)\n\t"
                 "movw $0x0807, %%fs:6(%%bx)\n\t"
                 "movw $0x0A09, %%fs:(%%di)\n\t"
                 "movw $0x0C0B, %%fs:2(%%di)\n\t"
                 "movw $0x0E0D, %%fs:8(%%di)\n\t"
                 "movw $0x100F, %%fs:10(%%di)\n\t"
                 "addw $4, %%si\n"
                 "2:\n\t"
                 "inb %%dx, %%al\n\t"
                 "testb %[blank], %%al\n\t"
                 "jnz 2b\n"
                 "3:\n\t"
                 "inb %%dx, %%al\n\t"
                 "testb %[blank], %%al\n\t"
                 "jz 3b\n\t"
                 "decw %%cx\n\t"
                 "jnz 1b"
                 : "+S"(pair)
                 : "d"(input_status_1_port), [vram] "i"(frame_buffer_segment),
                   [lines] "i"(bar_scanlines), [blank] "i"(status_blanking)
                 : "eax", "ebx", "ecx", "edi", "cc", "memory");
}
#else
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
#endif

void split_screen() {
    for (int k = 0; k < split_scanlines; ++k) wait_hblank_start();
    // From pixel row 130 on, rows step by 320 bytes again: the scroll window.
    crtc_write(crtc_offset, 40);
    wait_blanking();
    wait_hblank_start();
}

} // namespace zuv
