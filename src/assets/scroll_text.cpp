// The scroll text, one source line per text row: the twenty characters as the
// window shows them (lower case, drawn as capitals; "ST" joins into one shape)
// and the control byte after them: 0 the next row follows at once, 1..254 the
// text stands still for 2c + 1 frames, 255 the text starts again.
#include "assets/scroll_text.h"

#include <cstddef>

namespace zuv {

// Never defined and not constexpr: reaching one of these while the table is
// built at compile time stops the compiler with an error that names the fault.
void scroll_text_character_not_in_font();
void scroll_text_control_byte_out_of_range();

namespace {

struct TextRow {
    std::array<std::uint8_t, text_row_bytes> bytes;
};

// The characters the font draws, and the space.
constexpr bool allowed_in_text(char c) {
    if (c >= 'a' && c <= 'z') return true;
    switch (c) {
    // clang-format off
    case ' ': case 'S': case 'T':
    case ':': case '-': case '_': case ')': case '.': case ',': case '\'': case '!': case '(':
        return true;
    default:
        return false;
        // clang-format on
    }
}

// One text row. It is called only inside the consteval pack() below, so it runs
// at compile time alone: a literal longer or shorter than twenty characters, a
// character the font does not show, or a control byte beyond 255 does not compile.
template <std::size_t N>
constexpr TextRow row(const char (&text)[N], int control) {
    static_assert(N == text_row_chars + 1, "a text row is exactly 20 characters");
    TextRow r{};
    for (int k = 0; k < text_row_chars; ++k) {
        if (!allowed_in_text(text[k])) scroll_text_character_not_in_font();
        r.bytes[k] = static_cast<std::uint8_t>(text[k]);
    }
    if (control < 0 || control > 255) scroll_text_control_byte_out_of_range();
    r.bytes[text_row_chars] = static_cast<std::uint8_t>(control);
    return r;
}

consteval std::array<std::uint8_t, scroll_text_bytes> pack() {
    const TextRow text[] = {
        // opening
        row("      yippee!       ", 0),
        row("                    ", 0),
        row("hello there, viewer,", 0),
        row("welcome aboard!     ", 70),
        row("                    ", 0),
        row("    the zuv crew    ", 0),
        row("      presents      ", 0),
        row("  our firST intro   ", 240),

        // who we are
        row("                    ", 0),
        row("zuv is two friends, ", 0),
        row("an old pc with a    ", 0),
        row("noisy fan and far   ", 0),
        row("too much coffee.    ", 154),
        row("                    ", 40),
        row("we met at a party   ", 0),
        row("(the one with the   ", 0),
        row("leaky roof) and have", 0),
        row("pushed pixels ever  ", 0),
        row("since. this is what ", 0),
        row("came out of it.     ", 254),
        row("                    ", 0),
        row("                    ", 0),
        row("      the caST      ", 35),
        row("                    ", 0),

        // credits
        row("   code and bars:   ", 70),
        row("     rasterhund     ", 0),
        row("                    ", 154),
        row("                    ", 0),
        row(" font and stripes:  ", 70),
        row("     mauzi_kat      ", 0),
        row("                    ", 154),
        row("                    ", 0),
        row("                    ", 0),

        // a word to the viewer
        row("now, dear viewer,   ", 0),
        row("if you can read this", 0),
        row("your pc has a proper", 0),
        row("vga card. congrats! ", 140),
        row("                    ", 0),
        row("the bars up there   ", 0),
        row("bend on every       ", 0),
        row("scanline, and not a ", 0),
        row("pixel of this text  ", 0),
        row("is ever redrawn.    ", 140),
        row("                    ", 0),
        row("yes, it's all just  ", 0),
        row("smoke and mirrors.  ", 35),
        row("                    ", 0),
        row("sit back, grab a    ", 0),
        row("snack and enjoy the ", 0),
        row("wobbly show!        ", 140),
        row("                    ", 0),
        row("hit esc when you've ", 0),
        row("had enough. or stay!", 150),
        row("--------------------", 0),

        // greetings
        row("   greetings to:    ", 80),
        row("                    ", 40),
        row("    pixelpickle     ", 0),
        row("                    ", 15),
        row("     bytegnome      ", 0),
        row("                    ", 0),
        row("     crt cowboy     ", 0),
        row("                    ", 15),
        row("   vblank viking    ", 0),
        row("                    ", 0),
        row("     hamsterdam     ", 0),
        row("                    ", 15),
        row("     modem moth     ", 0),
        row("                    ", 0),
        row("     dr. wobble     ", 0),
        row("                    ", 15),
        row("      pudding       ", 0),
        row("                    ", 0),
        row("      dustbyte      ", 0),
        row("                    ", 0),
        row("     kernelkat      ", 0),
        row("                    ", 15),
        row("    lady lowres     ", 0),
        row("                    ", 0),
        row("    mr. flicker     ", 0),
        row("                    ", 0),
        row("      mop mob       ", 0),
        row("                    ", 15),
        row("      nibbler       ", 0),
        row("                    ", 0),
        row("(and to you, dear   ", 0),
        row("viewer, of course!) ", 50),
        row("                    ", 10),
        row("      jolly jo      ", 0),
        row("                    ", 0),
        row("    sir scanline    ", 0),
        row("                    ", 15),
        row("      tapeworm      ", 0),
        row("                    ", 0),
        row("       zigzag       ", 0),
        row("                    ", 0),
        row("      fuzzbox       ", 0),
        row("                    ", 15),
        row("     oxide owl      ", 0),
        row("                    ", 0),
        row("     dipswitch      ", 0),
        row("                    ", 0),
        row("      checksum      ", 0),
        row("                    ", 15),
        row("     beeperboy      ", 0),
        row("                    ", 0),
        row("       vexel        ", 0),
        row("                    ", 0),
        row("      gremlin       ", 0),
        row("                    ", 15),
        row("     pal pirate     ", 0),
        row("                    ", 0),
        row("     copperkopf     ", 0),
        row("                    ", 0),
        row("     wafflecat      ", 0),
        row("                    ", 70),
        row("                    ", 30),
        row("--------------------", 0),

        // hugs
        row("    and big hugs    ", 0),
        row("     go out to:     ", 80),
        row("                    ", 0),
        row("  humbert the fan   ", 0),
        row("                    ", 20),
        row("     cat-o-tron     ", 0),
        row("                    ", 20),
        row("   madame modulo    ", 0),
        row("                    ", 20),
        row("     bitrot bob     ", 0),
        row("                    ", 20),
        row("     the fixer      ", 0),
        row("                    ", 20),
        row("     loopy lou      ", 0),
        row("                    ", 20),
        row("                    ", 0),
        row("                    ", 0),
        row("--------------------", 0),

        // farewell
        row("     laST words     ", 100),
        row("                    ", 0),
        row("thanks for your     ", 0),
        row("patience and for    ", 0),
        row("watching all the way", 0),
        row("to the end!         ", 100),
        row("                    ", 0),
        row("more is coming soon:", 0),
        row("bigger, faster and  ", 0),
        row("even more wobbly.   ", 100),

        // signature
        row("                    ", 0),
        row("                    ", 0),
        row("                    ", 0),
        row(" - zuv signs off -  ", 0),

        // the empty window before the text starts again
        row("                    ", 254),
        row("                    ", 0),
        row("                    ", 0),
        row("                    ", 0),
        row("                    ", 254),
        row("                    ", 254),
        row("                    ", 254),
        row("                    ", 255),
    };
    static_assert(sizeof text / sizeof text[0] == scroll_text_rows, "the text has 157 rows");

    std::array<std::uint8_t, scroll_text_bytes> bytes{};
    std::size_t at = 0;
    for (const TextRow& r : text)
        for (std::uint8_t b : r.bytes) bytes[at++] = b;
    return bytes;
}

}  // namespace

const std::array<std::uint8_t, scroll_text_bytes> scroll_text = pack();

}  // namespace zuv
