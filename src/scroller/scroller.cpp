#include "scroller/scroller.h"

#include <array>

#include "assets/font.h"
#include "assets/scroll_text.h"
#include "vga/vga.h"

namespace zuv {

std::uint16_t text_cursor = 0;
std::uint8_t glyph_row = 0;
std::uint16_t scroll_delay = 1;

namespace {
constexpr std::uint8_t blank_slot = 37;
constexpr std::uint16_t ring_bytes = ring_row_count * bytes_per_row;
}  // namespace

namespace {

constexpr std::uint8_t slot_of(std::uint8_t c) {
    if (c >= 'a' && c <= 'z') return std::uint8_t(c - 'a');
    switch (c) {
    case 'S': return 26;
    case 'T': return 27;
    case ':': return 28;
    case '-': return 29;
    case '_': return 30;
    case ')': return 31;
    case '.': return 32;
    case ',': return 33;
    case '\'': return 34;
    case '!': return 35;
    case '(': return 36;
    default: return blank_slot;
    }
}

// The character map as a table, one slot per byte value.
constexpr std::array<std::uint8_t, 256> make_slot_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = slot_of(std::uint8_t(c));
    return table;
}

constexpr std::array<std::uint8_t, 256> slot_table = make_slot_table();

#if defined(ZUV_DOS)
// One pixel row of the 20 characters in 16-bit code: SI walks the text, BX
// the slot table (XLAT), BP the glyph row's bytes in the font (a slot is 256
// bytes, so slot << 8 plus BP addresses it), DI the bar row, DL the
// background. Each pair goes to the mirror row first, then to the ring row.
void draw_text_row(const std::uint8_t* text, std::uint16_t offset, std::uint8_t bg) {
    const std::uint8_t* glyph_rows = font.data() + glyph_row * 16;
    asm volatile(
        "pushw %%bp\n\t"
        "movw %%ax, %%bp\n\t"
        "movw %[vram], %%ax\n\t"
        "movw %%ax, %%fs\n\t"
        "movb %[chars], %%ch\n"
        "1:\n\t"
        "lodsb\n\t"
        "xlatb\n\t"
        "pushw %%si\n\t"
        "movb %%al, %%ah\n\t"
        "xorb %%al, %%al\n\t"
        "addw %%bp, %%ax\n\t"
        "movw %%ax, %%si\n\t"
        "movb $8, %%cl\n"
        "2:\n\t"
        "lodsw\n\t"
        "testb %%al, %%al\n\t"
        "jnz 3f\n\t"
        "movb %%dl, %%al\n"
        "3:\n\t"
        "testb %%ah, %%ah\n\t"
        "jnz 4f\n\t"
        "movb %%dl, %%ah\n"
        "4:\n\t"
        "movw %%ax, %%fs:%c[mirror](%%di)\n\t"
        "movw %%ax, %%fs:(%%di)\n\t"
        "addw $2, %%di\n\t"
        "decb %%cl\n\t"
        "jnz 2b\n\t"
        "popw %%si\n\t"
        "decb %%ch\n\t"
        "jnz 1b\n\t"
        "popw %%bp"
        : "+S"(text), "+D"(offset), "+a"(glyph_rows)
        : "b"(slot_table.data()),
          "d"(bg), [vram] "i"(frame_buffer_segment), [chars] "i"(text_row_chars), [mirror] "i"(mirror_distance)
        : "ecx", "cc", "memory");
}
#else
void draw_text_row(const std::uint8_t* text, std::uint16_t offset, std::uint8_t bg) {
    for (int k = 0; k < text_row_chars; ++k) {
        const std::uint8_t* pixels = font.data() + slot_table[text[k]] * font_slot_bytes + glyph_row * 16;
        for (int p = 0; p < 16; p += 2) {
            std::uint8_t left = pixels[p];
            std::uint8_t right = pixels[p + 1];
            if (left == 0) left = bg;
            if (right == 0) right = bg;
            const std::uint16_t pair = std::uint16_t(left | (right << 8));
            hw::poke16(frame_buffer_segment, std::uint16_t(offset + mirror_distance), pair);
            hw::poke16(frame_buffer_segment, offset, pair);
            offset = std::uint16_t(offset + 2);
        }
    }
}
#endif

}  // namespace

std::uint8_t glyph_slot(std::uint8_t c) { return slot_table[c]; }

void scroll_step() {
    const std::uint16_t delay = std::uint16_t(scroll_delay - 1);
    if (delay != 0) {
        scroll_delay = delay;
        return;
    }
    // One pixel row of the text row, into the bar row and its mirror; the
    // glyphs' transparent pixels take the stripe colour of this row.
    const std::uint8_t* text = scroll_text.data() + text_cursor;
    draw_text_row(text, scroll_offset, stripe_background());
    glyph_row = std::uint8_t((glyph_row + 1) & 15);
    if (glyph_row == 0) {
        const std::uint8_t control = text[text_row_chars];
        text_cursor = std::uint16_t(text_cursor + text_row_bytes);
        if (control == control_restart) {
            text_cursor = 0;
            scroll_delay = 1;
        } else if (control != 0) {
            scroll_delay = std::uint16_t(2 * (control + 1));
        }
    }
    advance_stripe_phase();
    scroll_offset = std::uint16_t(scroll_offset + bytes_per_row);
    if (scroll_offset >= ring_bytes) scroll_offset = 0;
    // The adapter counts the start address in 4-byte units; it takes the new
    // value up at the next retrace.
    const std::uint16_t start = std::uint16_t(scroll_offset >> 2);
    crtc_write(crtc_start_high, std::uint8_t(start >> 8));
    crtc_write(crtc_start_low, std::uint8_t(start));
}

}  // namespace zuv
