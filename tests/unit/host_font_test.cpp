// The VGA font from the bytes of a PSF1 file, plain or gzipped: the 256 glyphs
// exactly, and a one-line reason for everything else.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "host/font.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using host::decode_vga_font;
using host::load_vga_font;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Glyph bytes that differ from their neighbours, so a glyph or row taken from
// the wrong place shows.
std::uint8_t glyph_byte(std::size_t i) { return std::uint8_t(i * 7 + i / 256 + 1); }

std::array<std::uint8_t, 4096> expected_glyphs() {
    std::array<std::uint8_t, 4096> g{};
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = glyph_byte(i);
    return g;
}

// A PSF1 file: magic, mode (bit 0: 512 glyphs, bit 1: a Unicode table
// follows), rows per glyph, then the glyphs.
Bytes psf1(std::uint8_t mode = 0, std::uint8_t rows = 16) {
    const std::size_t glyphs = mode & 1 ? 512 : 256;
    Bytes f = {0x36, 0x04, mode, rows};
    for (std::size_t i = 0; i < glyphs * rows; ++i) f.push_back(glyph_byte(i));
    if (mode & 2) {
        for (std::size_t g = 0; g < glyphs; ++g) {  // each glyph its code point, then the end mark
            f.push_back(std::uint8_t(g));
            f.push_back(std::uint8_t(g >> 8));
            f.push_back(0xFF);
            f.push_back(0xFF);
        }
    }
    return f;
}

Bytes gzip(const Bytes& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes take(const Bytes& data, std::size_t n) { return Bytes(data.begin(), data.begin() + std::ptrdiff_t(n)); }

// gzip data whose first deflate block has the reserved block type.
Bytes damaged_gzip() {
    Bytes g = gzip(psf1());
    g[10] |= 0x06;
    return g;
}

struct Good {
    const char* name;
    Bytes file;
};

TEST(HostFont, DecodesTheFirst256GlyphsOfEveryFormOfTheFile) {
    const Bytes plain = psf1();
    const Good cases[] = {
        {"plain", plain},
        {"gzipped", gzip(plain)},
        {"plain, more after the glyphs", join(plain, Bytes(100, 0xEE))},
        {"512 glyphs and a Unicode table", psf1(3)},
        {"512 glyphs and a Unicode table, gzipped", gzip(psf1(3))},
        // gzip reads members one after another as one stream.
        {"two gzip members, split inside a glyph",
         join(gzip(take(plain, 1000)), gzip(Bytes(plain.begin() + 1000, plain.end())))},
        {"gzipped, garbage after the last member", join(gzip(plain), Bytes{1, 2, 3})},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 4096> glyphs{};
        ASSERT_NO_THROW(glyphs = decode_vga_font(c.file));
        EXPECT_EQ(glyphs, expected_glyphs());
    }
}

struct Bad {
    const char* name;
    Bytes file;
    const char* reason;
};

TEST(HostFont, RefusesWhatIsNotAWhole8x16Psf1Font) {
    const Bytes plain = psf1();
    Bytes psf2 = plain;
    psf2[0] = 0x72;
    psf2[1] = 0xB5;
    const Bad cases[] = {
        {"empty", {}, "not an 8 x 16 PSF1 font"},
        {"the gzip magic alone", {0x1F, 0x8B}, "not an 8 x 16 PSF1 font"},
        {"a PSF2 magic", psf2, "not an 8 x 16 PSF1 font"},
        {"8 x 8 glyphs", psf1(0, 8), "not an 8 x 16 PSF1 font"},
        {"512 8 x 8 glyphs, as many bytes as 256 of 16", psf1(1, 8), "not an 8 x 16 PSF1 font"},
        {"8 x 32 glyphs", psf1(0, 32), "not an 8 x 16 PSF1 font"},
        {"8 x 14 glyphs, gzipped", gzip(psf1(0, 14)), "not an 8 x 16 PSF1 font"},
        {"plain, one byte short", take(plain, plain.size() - 1), "not an 8 x 16 PSF1 font"},
        {"gzipped, one byte short", gzip(take(plain, plain.size() - 1)), "not an 8 x 16 PSF1 font"},
        {"gzip cut off inside the data", take(gzip(plain), 40), "not an 8 x 16 PSF1 font"},
        {"gzip with a damaged block", damaged_gzip(), "damaged gzip data"},
        {"a short gzip member, then what is not one", join(gzip(take(plain, 1000)), take(plain, 3100)),
         "not an 8 x 16 PSF1 font"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode_vga_font(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.reason);
        }
    }
}

void write(const fs::path& path, const Bytes& data) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::string load_error(const fs::path& path) {
    try {
        load_vga_font(path.string());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "accepted";
}

TEST(HostFont, LoadsAFileAndNamesItWhenItCannot) {
    tests::TempDir dir;
    write(dir.path / "font.psf.gz", gzip(psf1(2)));
    EXPECT_EQ(load_vga_font((dir.path / "font.psf.gz").string()), expected_glyphs());
    write(dir.path / "font.psf", psf1(3));
    EXPECT_EQ(load_vga_font((dir.path / "font.psf").string()), expected_glyphs());

    write(dir.path / "short.psf", take(psf1(), 100));
    EXPECT_EQ(load_error(dir.path / "short.psf"), "not an 8 x 16 PSF1 font: " + (dir.path / "short.psf").string());
    write(dir.path / "damaged.psf.gz", damaged_gzip());
    EXPECT_EQ(load_error(dir.path / "damaged.psf.gz"), "damaged gzip data: " + (dir.path / "damaged.psf.gz").string());
    const std::string missing = load_error(dir.path / "missing.psf.gz");
    EXPECT_EQ(missing.rfind("cannot open the VGA font " + (dir.path / "missing.psf.gz").string() + ": ", 0), 0u)
        << missing;
    EXPECT_NE(missing.find("console-data"), std::string::npos) << missing;
    EXPECT_EQ(load_error(dir.path).rfind("cannot read the VGA font " + dir.path.string() + ": ", 0), 0u)
        << load_error(dir.path);
}

}  // namespace
