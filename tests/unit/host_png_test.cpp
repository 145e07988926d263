// Frames as PNG files: the adapter's pixels exactly, indexed where the frame
// allows it, and files that appear whole or not at all.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "host/files.h"
#include "host/png.h"
#include "host/version.h"
#include "sim/machine.h"
#include "support/temp_dir.h"

using namespace host;
namespace fs = std::filesystem;

namespace {

struct Decoded {
    int width = 0, height = 0;
    int colour_type = -1;  // from the header: 3 indexed, 2 RGB
    std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& png) {
    Decoded d;
    if (png.size() < 33) return d;
    d.colour_type = png[25];
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return d;
    image.format = PNG_FORMAT_RGB;
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) return {};
    d.width = int(image.width);
    d.height = int(image.height);
    return d;
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// 256 different colours, and different from those of any other seed.
sim::Palette ramp(int seed) {
    sim::Palette p{};
    for (int e = 0; e < 256; ++e) {
        p[std::size_t(3 * e)] = std::uint8_t(e % 64);
        p[std::size_t(3 * e + 1)] = std::uint8_t((e / 64 + 4 * seed) % 64);
        p[std::size_t(3 * e + 2)] = std::uint8_t((e * 5 + seed) % 64);
    }
    return p;
}

sim::Frame frame_of(int width, std::vector<sim::Palette> palettes) {
    sim::Frame f;
    f.width = std::uint16_t(width);
    f.mode = width == 320 ? 0x13 : 0x03;
    f.pixels.resize(std::size_t(width) * sim::visible_lines);
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::uint8_t((i * 13 + i / 320) % 256);
    f.row_palette.assign(sim::visible_lines, 0);
    f.palettes = std::move(palettes);
    return f;
}

std::optional<std::string> write_frame_png(const sim::Frame& f, const std::string& path) {
    const std::vector<std::uint8_t> png = frame_png(f, std::nullopt, "native");
    return write_file_atomically(path, png.data(), png.size());
}

}  // namespace

TEST(HostPng, OnePaletteFrameIsIndexedAndExact) {
    for (int width : {320, 720}) {
        SCOPED_TRACE(width);
        const sim::Frame f = frame_of(width, {ramp(3)});
        const Decoded d = decode(frame_png(f, std::nullopt, "native"));
        EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, 400);
        EXPECT_EQ(d.rgb, sim::to_rgb(f));
    }
}

// The pHYs chunk's pixels per unit across and down and its unit, or nothing.
std::optional<std::array<std::uint32_t, 3>> phys_of(const std::vector<std::uint8_t>& png) {
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
               png[at + 3];
    };
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(at);
        if (std::equal(png.begin() + long(at + 4), png.begin() + long(at + 8), "pHYs") && length == 9) {
            return std::array<std::uint32_t, 3>{be32(at + 8), be32(at + 12), png[at + 16]};
        }
        at += 12 + length;
    }
    return std::nullopt;
}

TEST(HostPng, NativeShotsSayTheShapeOfTheirPixels) {
    // 320 x 400 and 720 x 400 both fill a 4:3 screen: a mode 13h pixel is 5
    // wide to 3 high, a text mode dot 20 to 27; pHYs counts pixels per unit.
    struct Case {
        int width;
        std::array<std::uint32_t, 3> phys;
    };
    for (const Case c : {Case{320, {3, 5, 0}}, Case{720, {27, 20, 0}}}) {
        SCOPED_TRACE(c.width);
        const auto phys = phys_of(frame_png(frame_of(c.width, {ramp(1)}), std::nullopt, "native"));
        ASSERT_TRUE(phys);
        EXPECT_EQ(*phys, c.phys);
        // A picture of it at 4:3 with those pixels: width x across / down = 4/3 height.
        EXPECT_EQ(std::uint64_t(c.width) * c.phys[1] * 3, std::uint64_t(400) * c.phys[0] * 4);
    }
}

TEST(HostPng, SeenShotsAreFourByThreeWithSquarePixels) {
    for (int width : {320, 720}) {
        SCOPED_TRACE(width);
        sim::Frame f = frame_of(width, {ramp(2)});
        for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::uint8_t(i % width < 100 ? 7 : 9);
        const std::vector<std::uint8_t> png = frame_png(f, Size{1600, 1200}, "native");
        const Decoded d = decode(png);
        EXPECT_EQ(d.width, 1600);
        EXPECT_EQ(d.height, 1200);
        EXPECT_EQ(d.rgb, seen_picture(f, {1600, 1200}));
        // Few colours, so indexed still.
        EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(phys_of(png), (std::array<std::uint32_t, 3>{1, 1, 0}));
    }
}

TEST(HostPng, SixBitComponentsScaleAsTheAdapterDoes) {
    sim::Palette p{};
    const std::uint8_t dac[][3] = {{63, 1, 32}, {0, 62, 21}};
    for (int i = 0; i < 2; ++i) {
        for (int c = 0; c < 3; ++c) p[std::size_t(3 * i + c)] = dac[i][c];
    }
    sim::Frame f = frame_of(320, {p});
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = i < f.pixels.size() / 2 ? 0 : 1;
    const Decoded d = decode(frame_png(f, std::nullopt, "native"));
    ASSERT_EQ(d.rgb.size(), 320u * 400 * 3);
    // (c * 255 + 31) / 63
    EXPECT_EQ(d.rgb[0], 255);
    EXPECT_EQ(d.rgb[1], 4);
    EXPECT_EQ(d.rgb[2], 130);
    const std::size_t last = d.rgb.size() - 3;
    EXPECT_EQ(d.rgb[last], 0);
    EXPECT_EQ(d.rgb[last + 1], 251);
    EXPECT_EQ(d.rgb[last + 2], 85);
}

TEST(HostPng, FrameWhoseColoursChangedMidwayStaysExact) {
    // Two palettes with few colours in use: still indexed.
    sim::Frame few = frame_of(320, {ramp(1), ramp(2)});
    for (std::size_t i = 0; i < few.pixels.size(); ++i) few.pixels[i] = std::uint8_t(i % 7);
    for (int line = 200; line < 400; ++line) few.row_palette[std::size_t(line)] = 1;
    Decoded d = decode(frame_png(few, std::nullopt, "native"));
    EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(d.rgb, sim::to_rgb(few));

    // A palette per band, all 256 entries shown in each: more colours than
    // an indexed PNG holds.
    sim::Frame many = frame_of(720, {ramp(1), ramp(5), ramp(9)});
    for (int line = 0; line < 400; ++line) many.row_palette[std::size_t(line)] = std::uint16_t(line / 134);
    d = decode(frame_png(many, std::nullopt, "native"));
    EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(d.rgb, sim::to_rgb(many));
}

// The tEXt chunks of a PNG, key to text, as any reader finds them.
std::map<std::string, std::string> text_of(const std::vector<std::uint8_t>& png) {
    std::map<std::string, std::string> text;
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
               png[at + 3];
    };
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(at);
        if (std::equal(png.begin() + long(at + 4), png.begin() + long(at + 8), "tEXt")) {
            const std::string body(png.begin() + long(at + 8), png.begin() + long(at + 8 + length));
            const std::size_t nul = body.find('\0');
            text[body.substr(0, nul)] = body.substr(nul + 1);
        }
        at += 12 + length;
    }
    return text;
}

TEST(HostPng, EveryPngSaysItsFrameItsCpuAndZuvsVersion) {
    sim::Frame f = frame_of(320, {ramp(1)});
    f.number = 3694;
    const std::string software = std::string("zuv ") + version();
    const std::map<std::string, std::string> want = {{"Software", software},
                                                     {"Source", "ZUV on a simulated VGA PC, CPU 386sx-16"},
                                                     {"Frame", "3694"},
                                                     {"CPU", "386sx-16"}};
    EXPECT_EQ(text_of(frame_png(f, std::nullopt, "386sx-16")), want);
    EXPECT_EQ(text_of(frame_png(f, Size{800, 600}, "386sx-16")), want);
    const std::vector<std::uint8_t> rgb(800 * 449 * 3, 40);
    EXPECT_EQ(text_of(rgb_png(800, 449, rgb.data(), {"486dx2-66", 600})),
              (std::map<std::string, std::string>{{"Software", software},
                                                  {"Source", "ZUV on a simulated VGA PC, CPU 486dx2-66"},
                                                  {"Frame", "600"},
                                                  {"CPU", "486dx2-66"}}));
    // And the picture is still what it was.
    EXPECT_EQ(decode(frame_png(f, std::nullopt, "native")).rgb, sim::to_rgb(f));
}

TEST(HostPng, FilesAppearWholeOrNotAtAll) {
    tests::TempDir dir;
    const sim::Frame f = frame_of(720, {ramp(4)});
    const fs::path good = dir.path / "shot.png";
    EXPECT_FALSE(write_frame_png(f, good.string()));
    EXPECT_EQ(decode(read_all(good)).rgb, sim::to_rgb(f));

    // Nowhere to write: a reason, and nothing left behind.
    const fs::path bad = dir.path / "no-such-folder" / "shot.png";
    const auto why = write_frame_png(f, bad.string());
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("No such file"), std::string::npos) << *why;
    EXPECT_TRUE(check_writable(bad.string()).has_value());
    EXPECT_TRUE(check_writable((good / "x.png").string()).has_value());  // below a file
    EXPECT_TRUE(check_writable(dir.path.string()).has_value());          // a folder
    EXPECT_FALSE(check_writable((dir.path / "new.png").string()).has_value());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shot.png"});
}

TEST(HostPng, NumberedNamesNeverReplaceAFile) {
    tests::TempDir dir;
    std::ofstream(dir.path / "zuv-0001.png") << "mine";
    std::ofstream(dir.path / "zuv-0003.png") << "mine too";
    // A dangling link is a name taken too.
    fs::create_symlink(dir.path / "nowhere", dir.path / "zuv-0004.png");
    std::string error;
    const std::string data = "picture";
    const std::string a = write_numbered(dir.path.string(), "zuv-", ".png", data.data(), data.size(), error);
    const std::string b = write_numbered(dir.path.string(), "zuv-", ".png", data.data(), data.size(), error);
    const std::string c = write_numbered(dir.path.string(), "zuv-", ".png", data.data(), data.size(), error);
    EXPECT_EQ(fs::path(a).filename(), "zuv-0002.png");
    EXPECT_EQ(fs::path(b).filename(), "zuv-0005.png");
    EXPECT_EQ(fs::path(c).filename(), "zuv-0006.png");
    EXPECT_EQ(read_all(dir.path / "zuv-0001.png").size(), 4u);
    EXPECT_EQ(read_all(dir.path / "zuv-0003.png").size(), 8u);
    EXPECT_EQ(read_all(c).size(), data.size());
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
    EXPECT_TRUE(
        write_numbered((dir.path / "missing").string(), "zuv-", ".png", data.data(), data.size(), error).empty());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 6);
}
