#include "host/font.h"

#include <cstring>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace zuv_host {

namespace {
constexpr std::uint8_t psf1_magic0 = 0x36;
constexpr std::uint8_t psf1_magic1 = 0x04;
constexpr std::size_t psf1_header = 4;
constexpr std::uint8_t glyph_rows = 16;
} // namespace

std::array<std::uint8_t, 4096> load_vga_font(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        throw std::runtime_error("cannot open the VGA font " + path + " (Debian's console-data package installs it)");
    }
    std::array<std::uint8_t, 4096> glyphs{};
    std::vector<std::uint8_t> data(psf1_header + glyphs.size());
    const int n = gzread(f, data.data(), unsigned(data.size()));
    gzclose(f);
    if (n < int(data.size()) || data[0] != psf1_magic0 || data[1] != psf1_magic1 || data[3] != glyph_rows) {
        throw std::runtime_error("not an 8 x 16 PSF1 font: " + path);
    }
    std::memcpy(glyphs.data(), data.data() + psf1_header, glyphs.size());
    return glyphs;
}

} // namespace zuv_host
