#include "host/messages.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

// One character of UTF-8 at the start of `s`: its length in bytes and its
// code point, or length 0 when the bytes there are not UTF-8 (an overlong
// form, a surrogate, a sequence cut short).
struct Character {
    std::size_t length = 0;
    char32_t code = 0;
};

Character decode(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char first = byte(0);
    if (first < 0x80) return {1, first};
    std::size_t length = first >= 0xF0 && first <= 0xF4 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
    if (first >= 0xF5 || length == 0 || s.size() < length) return {};
    char32_t code = first & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {length, code};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The escape of a control character (or a byte that is not UTF-8) as bash's
// $'...' reads it.
std::string escape(char32_t c, bool byte) {
    switch (c) {
    case 0x07: return "\\a";
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0B: return "\\v";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    case 0x1B: return "\\e";
    default: break;
    }
    char text[8];
    std::snprintf(text, sizeof text, byte || c < 0x80 ? "\\x%02X" : "\\u%04X", unsigned(c));
    return text;
}

// Characters that need no quotes: letters, digits and what a shell leaves
// alone anywhere in a word.
bool is_plain(char32_t c) {
    if (c >= 0xA0) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("_-+=.,:/@%^").find(char(c)) != std::string_view::npos;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string as_typed(std::string_view text) {
    bool plain = !text.empty(), controls = false;
    for (std::size_t i = 0; i < text.size();) {
        const Character ch = decode(text.substr(i));
        if (ch.length == 0 || is_control(ch.code)) controls = true;
        if (ch.length == 0 || !is_plain(ch.code)) plain = false;
        i += std::max<std::size_t>(ch.length, 1);
    }
    if (plain) return std::string(text);
    std::string out = controls ? "$'" : "'";
    for (std::size_t i = 0; i < text.size();) {
        const Character ch = decode(text.substr(i));
        if (ch.length == 0) {
            out += escape(static_cast<unsigned char>(text[i]), true);
            ++i;
            continue;
        }
        if (is_control(ch.code)) {
            out += escape(ch.code, false);
        } else if (text[i] == '\'') {
            out += controls ? "\\'" : "'\\''";
        } else if (text[i] == '\\' && controls) {
            out += "\\\\";
        } else {
            out.append(text.substr(i, ch.length));
        }
        i += ch.length;
    }
    return out + "'";
}

std::string visible(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        const Character ch = decode(line.substr(i));
        if (ch.length == 0) {
            out += escape(static_cast<unsigned char>(line[i]), true);
            ++i;
            continue;
        }
        if (is_control(ch.code)) {
            out += escape(ch.code, false);
        } else {
            out.append(line.substr(i, ch.length));
        }
        i += ch.length;
    }
    return out;
}

std::size_t edit_distance(std::string_view a_text, std::string_view b_text) {
    const std::string a = lower(a_text), b = lower(b_text);
    // d[i][j]: edits from a's first i letters to b's first j, two letters
    // swapped counting as one ("spcae" for "space").
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::vector<std::string> nearest_names(std::string_view typed, std::span<const std::string> names) {
    const std::string wanted = lower(typed);
    std::size_t best = 3;
    std::vector<std::string> nearest;
    for (const std::string& name : names) {
        std::size_t d = edit_distance(wanted, name);
        // "386" for "386sx-16", "--beam" for "--beam-report": as near as a
        // letter off.
        if (wanted.size() >= 3 && lower(name).find(wanted) != std::string::npos) d = std::min<std::size_t>(d, 1);
        if (d < best) {
            best = d;
            nearest.clear();
        }
        if (d == best && std::find(nearest.begin(), nearest.end(), name) == nearest.end()) nearest.push_back(name);
    }
    // Two letters off a name of three is another name.
    if (best > 2 || best * 3 > wanted.size()) return {};
    return nearest;
}

std::string listed(std::span<const std::string> names, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // (Appended piece by piece: GCC 12 sees a false overlap in a + b.)
        if (i > 0 && i + 1 == names.size()) {
            text.append(1, ' ').append(last).append(1, ' ');
        } else if (i > 0) {
            text.append(", ");
        }
        text.append(names[i]);
    }
    return text;
}

std::string did_you_mean(std::span<const std::string> names) { return "did you mean " + listed(names) + "?"; }

std::string unknown_name(std::string_view typed, std::string_view what, std::span<const std::string> names) {
    const std::vector<std::string> nearest = nearest_names(typed, names);
    if (!nearest.empty()) return "unknown " + std::string(what) + "; " + did_you_mean(nearest);
    return "unknown " + std::string(what) + "; the choices are " + listed(names, "and");
}

std::string in_thousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
    return in_thousands(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace host
