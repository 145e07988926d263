// The font is built at compile time from the glyph shapes (font/glyphs.h) and
// the colour rules (font/shading.h): each symbol of a shape becomes the colour
// of its stroke part in its pixel row.
#include "assets/font.h"

#include "assets/font/glyphs.h"
#include "assets/font/shading.h"

namespace zuv {

// Never defined: reaching it during the build stops compilation, which is how
// a malformed glyph shape is reported.
void bad_glyph_shape();

namespace {

using Font = std::array<std::uint8_t, font_bytes>;

constexpr int slot_s = 18;
constexpr int slot_t = 19;
constexpr int slot_s_joined = 26;
constexpr int slot_t_joined = 27;
constexpr int first_mark_slot = 28;

consteval std::uint8_t colour_of(char symbol, int row) {
    for (const font_source::Shade& shade : font_source::shades) {
        if (shade.symbol == symbol) {
            return shade.by_row[row];
        }
    }
    bad_glyph_shape();  // a symbol without a colour rule
    return 0;
}

// Draws a shape into a slot; outside slot 27 the pixels of column 0 must stay
// transparent.
consteval void draw(Font& out, int slot, const font_source::Shape& shape) {
    for (int row = 0; row < font_source::glyph_rows; ++row) {
        const char* text = shape[row];
        for (int col = 0; col < 16; ++col) {
            if (text[col] == '\0') {
                bad_glyph_shape();  // row shorter than 16 pixels
            }
            const std::uint8_t colour = colour_of(text[col], row);
            if (col == 0 && colour != 0 && slot != slot_t_joined) {
                bad_glyph_shape();  // column 0 keeps characters apart
            }
            out[slot * font_slot_bytes + row * 16 + col] = colour;
        }
        if (text[16] != '\0') {
            bad_glyph_shape();  // row longer than 16 pixels
        }
    }
}

consteval font_source::Shape with_top(const font_source::Shape& base,
                                      const std::array<const char*, font_source::joined_rows>& top) {
    font_source::Shape shape = base;
    for (int row = 0; row < font_source::joined_rows; ++row) {
        shape[row] = top[row];
    }
    return shape;
}

consteval Font build_font() {
    Font out{};  // row 15 of every slot and slots 37..39 stay 0
    for (int slot = 0; slot < static_cast<int>(font_source::letters.size()); ++slot) {
        draw(out, slot, font_source::letters[slot]);
    }
    draw(out, slot_s_joined, with_top(font_source::letters[slot_s], font_source::s_joined_top));
    draw(out, slot_t_joined, with_top(font_source::letters[slot_t], font_source::t_joined_top));
    for (int mark = 0; mark < static_cast<int>(font_source::marks.size()); ++mark) {
        draw(out, first_mark_slot + mark, font_source::marks[mark]);
    }
    return out;
}

}  // namespace

constexpr Font font = build_font();

}  // namespace zuv
