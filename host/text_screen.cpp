#include "host/text_screen.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace host {

namespace {

// Code page 437 as the VGA's character generator draws it: the control range
// 01h-1Fh and 7Fh are pictures (01h a smiling face, 0Dh a note, 7Fh a house),
// not controls.
// clang-format off
constexpr std::array<char32_t, 256> cp437 = {
    // 00h-0Fh
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 10h-1Fh
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20h-7Fh: ASCII, then the house
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 80h-9Fh: accented letters and currency
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // A0h-AFh
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h-DFh: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // E0h-FFh: Greek and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The same pictures in ASCII, sixteen to a row, where the range is not ASCII
// itself. The house (7Fh) is a caret.
constexpr const char* ascii_rows[] = {
    // 00h-1Fh: faces, suits, bullets, notes, arrows, triangles
    " @@v***.oo0mfdd*",
    "><|!PS_|^v><L-^v",
    // 80h-AFh: accented letters, currency, punctuation
    "CueaaaaceeeiiiAA",
    "EaAooouuyOUcLYPf",
    "aiounNao?--%%!<>",
    // B0h-DFh: shades, box drawing (single and double lines), blocks
    ".:#|++++++|+++++",
    "++++-++++++++=++",
    "+++++++++++#_||\"",
    // E0h-FFh: Greek letters and mathematics
    "aBGpSsutFTOd8fen",
    "=+><()/~o..vn2# ",
};

constexpr std::array<char, 256> make_ascii_table() {
    std::array<char, 256> t{};
    for (int i = 0; i < 256; ++i) {
        if (i >= 0x20 && i < 0x7F) {
            t[std::size_t(i)] = char(i);
        } else if (i == 0x7F) {
            t[std::size_t(i)] = '^';
        } else {
            const int row = i < 0x20 ? i / 16 : 2 + (i - 0x80) / 16;
            t[std::size_t(i)] = ascii_rows[row][i % 16];
        }
    }
    return t;
}

constexpr std::array<char, 256> cp437_ascii = make_ascii_table();

constexpr std::array<std::uint8_t, 16> attribute_to_dac = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                           0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
// clang-format on

std::uint8_t to_8bit(std::uint8_t c) { return std::uint8_t(((c & 63) * 255 + 31) / 63); }

bool blank_char(std::uint8_t ch) { return ch == 0x00 || ch == 0x20 || ch == 0xFF; }

// The ANSI colour number (red 1, green 2, blue 4) of a VGA colour (blue 1,
// green 2, red 4).
int ansi_of(int vga) { return ((vga >> 2) & 1) | (vga & 2) | ((vga & 1) << 2); }

std::string sgr(std::uint8_t attr, ColourMode mode, const std::array<Rgb, 16>& colours) {
    const int fg = attr & 15;
    const int bg = (attr >> 4) & 7;
    const char* blink = (attr & 0x80) ? ";5" : "";
    char buf[64];
    if (mode == ColourMode::truecolor) {
        const Rgb f = colours[std::size_t(fg)], b = colours[std::size_t(bg)];
        std::snprintf(buf, sizeof buf, "\x1b[0;38;2;%d;%d;%d;48;2;%d;%d;%d%sm", f.r, f.g, f.b, b.r, b.g, b.b, blink);
    } else if (mode == ColourMode::ansi256) {
        std::snprintf(buf, sizeof buf, "\x1b[0;38;5;%d;48;5;%d%sm", nearest_256(colours[std::size_t(fg)]),
                      nearest_256(colours[std::size_t(bg)]), blink);
    } else {
        std::snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", (fg & 8 ? 90 : 30) + ansi_of(fg), 40 + ansi_of(bg), blink);
    }
    return buf;
}

}  // namespace

const std::array<char32_t, 256>& cp437_table() { return cp437; }

const std::array<char, 256>& cp437_ascii_table() { return cp437_ascii; }

Charset charset_from_codeset(std::string_view codeset) {
    std::string letters;
    for (char c : codeset) {
        if (std::isalnum(static_cast<unsigned char>(c))) letters += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return letters == "utf8" ? Charset::utf8 : Charset::ascii;
}

Charset locale_charset() {
    // The environment's locale, without making it the program's.
    const locale_t chosen = ::newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
    if (chosen == locale_t(nullptr)) return Charset::ascii;
    const Charset charset = charset_from_codeset(::nl_langinfo_l(CODESET, chosen));
    ::freelocale(chosen);
    return charset;
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

std::array<Rgb, 16> text_colours_from_dac(std::span<const std::uint8_t, 768> dac) {
    std::array<Rgb, 16> out;
    for (int i = 0; i < 16; ++i) {
        const std::size_t e = std::size_t(attribute_to_dac[i]) * 3;
        out[i] = {to_8bit(dac[e]), to_8bit(dac[e + 1]), to_8bit(dac[e + 2])};
    }
    return out;
}

std::array<Rgb, 16> default_text_colours() {
    // The BIOS loads the first 64 DAC entries with the EGA's colours: two bits
    // of each component, the high one worth 2/3 and the low one 1/3.
    std::array<std::uint8_t, 768> dac{};
    for (int i = 0; i < 64; ++i) {
        dac[3 * i + 0] = std::uint8_t(42 * ((i >> 2) & 1) + 21 * ((i >> 5) & 1));
        dac[3 * i + 1] = std::uint8_t(42 * ((i >> 1) & 1) + 21 * ((i >> 4) & 1));
        dac[3 * i + 2] = std::uint8_t(42 * (i & 1) + 21 * ((i >> 3) & 1));
    }
    return text_colours_from_dac(dac);
}

ColourMode colour_mode_from(const char* no_color, const char* colorterm, const char* term) {
    if (no_color && *no_color) return ColourMode::none;
    if (term && std::strcmp(term, "dumb") == 0) return ColourMode::none;
    if (colorterm && (strcasecmp(colorterm, "truecolor") == 0 || strcasecmp(colorterm, "24bit") == 0)) {
        return ColourMode::truecolor;
    }
    if (term && std::strstr(term, "256color")) return ColourMode::ansi256;
    return ColourMode::ansi16;
}

ColourMode terminal_colour_mode() {
    return colour_mode_from(std::getenv("NO_COLOR"), std::getenv("COLORTERM"), std::getenv("TERM"));
}

int nearest_256(Rgb c) {
    static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
    auto distance = [&](int r, int g, int b) {
        return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
    };
    int best = 16, best_distance = 1 << 30;
    for (int i = 0; i < 216; ++i) {
        const int d = distance(level[i / 36], level[i / 6 % 6], level[i % 6]);
        if (d < best_distance) {
            best = 16 + i;
            best_distance = d;
        }
    }
    for (int i = 0; i < 24; ++i) {
        const int v = 8 + 10 * i;
        const int d = distance(v, v, v);
        if (d < best_distance) {
            best = 232 + i;
            best_distance = d;
        }
    }
    return best;
}

std::string render_text_screen(const TextScreenView& screen, ColourMode mode, const std::array<Rgb, 16>& colours,
                               int max_columns, Charset charset) {
    const bool colour = mode != ColourMode::none;
    const int columns = std::clamp(max_columns, 1, screen.columns);
    auto cell = [&](int row, int col) { return screen.cells.data() + 2 * (std::size_t(row) * screen.columns + col); };
    auto shows = [&](int row, int col) {
        const std::uint8_t* c = cell(row, col);
        return !blank_char(c[0]) || (colour && (c[1] & 0x70) != 0);
    };

    int rows = std::clamp(screen.cursor_row, 0, screen.rows);
    for (int row = screen.rows - 1; row >= rows; --row) {
        for (int col = 0; col < columns; ++col) {
            if (shows(row, col)) {
                rows = row + 1;
                break;
            }
        }
    }

    std::string out;
    for (int row = 0; row < rows; ++row) {
        int end = columns;
        if (!colour) {
            while (end > 0 && !shows(row, end - 1)) --end;
        }
        int current = -1;
        for (int col = 0; col < end; ++col) {
            const std::uint8_t* c = cell(row, col);
            if (colour && c[1] != current) {
                current = c[1];
                out += sgr(c[1], mode, colours);
            }
            if (charset == Charset::utf8) {
                out += utf8(cp437[c[0]]);
            } else {
                out += cp437_ascii[c[0]];
            }
        }
        if (colour) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

namespace {

void put_le16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

// A field of `size` bytes: the text, cut or padded with `pad`.
void put_field(std::string& out, const std::string& text, std::size_t size, char pad) {
    std::string f = text.substr(0, size);
    f.resize(size, pad);
    out += f;
}

// A cell an ANSI viewer shows as nothing: a blank on black.
bool empty_cell(const TextScreenView& screen, int row, int col) {
    const std::uint8_t* c = screen.cells.data() + 2 * (std::size_t(row) * screen.columns + col);
    return blank_char(c[0]) && (c[1] & 0x70) == 0;
}

// The rows the art holds: down to the cursor, or to the last one not empty.
int used_rows(const TextScreenView& screen) {
    int rows = std::clamp(screen.cursor_row, 0, screen.rows);
    for (int row = screen.rows - 1; row >= rows; --row) {
        for (int col = 0; col < screen.columns; ++col) {
            if (!empty_cell(screen, row, col)) {
                rows = row + 1;
                break;
            }
        }
    }
    return rows;
}

// The screen's first rows as characters and colour changes.
std::string ansi_body(const TextScreenView& screen, int rows) {
    std::string out = "\x1b[0m";
    int current = 0x07;
    for (int row = 0; row < rows; ++row) {
        int end = screen.columns;
        while (end > 0 && empty_cell(screen, row, end - 1)) --end;
        for (int col = 0; col < end; ++col) {
            const std::uint8_t* c = screen.cells.data() + 2 * (std::size_t(row) * screen.columns + col);
            if (c[1] != current) {
                current = c[1];
                char sgr_text[24];
                std::snprintf(sgr_text, sizeof sgr_text, "\x1b[0%s%s;%d;%dm", (current & 0x08) ? ";1" : "",
                              (current & 0x80) ? ";5" : "", 30 + ansi_of(current & 7),
                              40 + ansi_of((current >> 4) & 7));
                out += sgr_text;
            }
            const std::uint8_t ch = c[0];
            const bool acted_on = ch == 0x00 || ch == 0x07 || ch == 0x08 || ch == 0x09 || ch == 0x0A || ch == 0x0D ||
                                  ch == 0x1A || ch == 0x1B;
            out += acted_on ? ' ' : char(ch);
        }
        // A full row wraps by itself in an 80-column viewer.
        if (end < 80) {
            if (current != 0x07) {
                out += "\x1b[0m";
                current = 0x07;
            }
            out += "\r\n";
        }
    }
    out += "\x1b[0m";
    return out;
}

// The SAUCE record after the art: its title, date, size and how to show it.
void append_sauce(std::string& out, const std::string& title, const std::string& date, int columns, int rows) {
    const std::size_t size = out.size();
    out += '\x1a';  // the end of the art, before its record
    out += "SAUCE00";
    put_field(out, title, 35, ' ');
    put_field(out, "", 20, ' ');  // author
    put_field(out, "", 20, ' ');  // group
    put_field(out, date, 8, ' ');
    for (int i = 0; i < 4; ++i) out += char((size >> (8 * i)) & 0xFF);
    out += char(1);  // data type: character
    out += char(1);  // file type: ANSi
    put_le16(out, unsigned(columns));
    put_le16(out, unsigned(rows));
    put_le16(out, 0);
    put_le16(out, 0);
    out += char(0);  // no comments
    // Blink, not bright backgrounds; 9-dot letters (10b in bits 1..2); the
    // aspect of a 4:3 CRT (01b in bits 3..4).
    out += char((2 << 1) | (1 << 3));
    put_field(out, "IBM VGA", 22, '\0');
}

}  // namespace

std::string render_ansi_art(const TextScreenView& screen, const std::string& title, const std::string& date) {
    const int rows = used_rows(screen);
    std::string out = ansi_body(screen, rows);
    append_sauce(out, title, date, screen.columns, rows);
    return out;
}

}  // namespace host
