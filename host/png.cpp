#include "host/png.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include "host/files.h"

namespace zuv_host {

namespace {

struct Image {
    int width = 0, height = 0;
    bool indexed = false;
    std::vector<png_color> palette;      // indexed only
    const std::uint8_t* data = nullptr;  // width (indexed) or 3 * width bytes a row
    // The shape of a pixel, as pHYs states it: pixels per unit across and
    // down (the unit unknown: only their ratio matters). 0: not stated.
    std::uint32_t per_unit_x = 0, per_unit_y = 0;
    // A large picture of repeated rows: the filter that takes each row from
    // the one above, and lighter compression.
    bool repeated_rows = false;
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

// libpng reports errors through longjmp; nothing with a destructor may live
// between setjmp and the calls that can jump.
bool encode(const Image& image, std::vector<std::uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows(std::size_t(image.height));
    const std::size_t stride = std::size_t(image.width) * (image.indexed ? 1 : 3);
    for (int y = 0; y < image.height; ++y) rows[std::size_t(y)] = const_cast<png_bytep>(image.data + y * stride);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, flush);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 image.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.indexed) {
        png_set_PLTE(png, info, image.palette.data(), int(image.palette.size()));
        png_set_filter(png, PNG_FILTER_TYPE_BASE, image.repeated_rows ? PNG_FILTER_UP : PNG_FILTER_NONE);
    }
    if (image.repeated_rows) png_set_compression_level(png, 3);
    if (image.per_unit_x) png_set_pHYs(png, info, image.per_unit_x, image.per_unit_y, PNG_RESOLUTION_UNKNOWN);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<std::uint8_t> encode_or_throw(const Image& image) {
    std::vector<std::uint8_t> out;
    if (!encode(image, out)) throw std::runtime_error("libpng could not encode the image");
    return out;
}

png_color colour(const sim::Palette& dac, std::uint8_t index) {
    return {sim::dac_to_8bit(dac[index * 3u] & 63), sim::dac_to_8bit(dac[index * 3u + 1] & 63),
            sim::dac_to_8bit(dac[index * 3u + 2] & 63)};
}

// Numbers the colours of an RGB picture into `indices` and `palette` when
// there are at most 256 of them.
bool index_colours(const std::uint8_t* rgb, std::size_t pixels, std::vector<std::uint8_t>& indices,
                   std::vector<png_color>& palette) {
    indices.resize(pixels);
    std::unordered_map<std::uint32_t, std::uint8_t> seen;
    std::uint32_t last_key = 0xFFFFFFFF;
    std::uint8_t last = 0;
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
        const std::uint32_t key = (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | rgb[2];
        if (key != last_key) {
            auto it = seen.find(key);
            if (it == seen.end()) {
                if (seen.size() == 256) return false;
                it = seen.emplace(key, std::uint8_t(seen.size())).first;
                palette.push_back({rgb[0], rgb[1], rgb[2]});
            }
            last_key = key;
            last = it->second;
        }
        indices[i] = last;
    }
    return true;
}

// Whether the DAC stood still while the frame was scanned.
bool one_palette(const sim::Frame& frame) {
    for (std::size_t line = 1; line < sim::visible_lines; ++line) {
        if (frame.row_palette[line] != frame.row_palette[0]) return false;
    }
    return true;
}

// The pixel's shape of a frame at its native resolution: 400 scanlines and
// `width` dots fill a 4:3 screen, so a dot is (4 / width) : (3 / 400), that
// is 1600 : 3 * width across to down; pHYs counts pixels per unit, the
// inverse.
void native_aspect(Image& image, int width) {
    std::uint32_t x = 3u * std::uint32_t(width), y = 1600;
    const std::uint32_t g = std::gcd(x, y);
    image.per_unit_x = x / g;
    image.per_unit_y = y / g;
}

}  // namespace

std::vector<std::uint8_t> encode_rgb_png(int width, int height, const std::uint8_t* rgb) {
    Image image;
    image.width = width;
    image.height = height;
    image.data = rgb;
    return encode_or_throw(image);
}

std::vector<std::uint8_t> encode_frame_png(const sim::Frame& frame) {
    const int width = frame.width;
    const int height = int(sim::visible_lines);
    Image image;
    image.width = width;
    image.height = height;
    image.indexed = true;
    native_aspect(image, width);

    if (one_palette(frame)) {
        // The DAC indices are the image: the palette is the DAC itself.
        const sim::Palette& dac = frame.palette_of(0);
        for (int i = 0; i < 256; ++i) image.palette.push_back(colour(dac, std::uint8_t(i)));
        image.data = frame.pixels.data();
        return encode_or_throw(image);
    }

    // The DAC changed during the frame: number the distinct colours shown.
    const std::vector<std::uint8_t> rgb = sim::to_rgb(frame);
    std::vector<std::uint8_t> indices;
    if (index_colours(rgb.data(), rgb.size() / 3, indices, image.palette)) {
        image.data = indices.data();
        return encode_or_throw(image);
    }
    image.indexed = false;
    image.palette.clear();
    image.data = rgb.data();
    return encode_or_throw(image);
}

std::vector<std::uint8_t> encode_seen_png(const sim::Frame& frame, Size size) {
    Image image;
    image.width = size.w;
    image.height = size.h;
    image.per_unit_x = image.per_unit_y = 1;  // square pixels
    image.repeated_rows = true;
    std::vector<std::uint8_t> indices;
    // Whole steps of a frame with one palette: its DAC indices repeated are
    // the picture, and the DAC its palette (as seen_picture would give).
    const int lines = int(sim::visible_lines);
    const Rect r = picture_rect(size);
    if (one_palette(frame) && r.w == size.w && r.h == size.h && size.w % frame.width == 0 && size.h % lines == 0) {
        const int kx = size.w / frame.width, ky = size.h / lines;
        indices.resize(std::size_t(size.w) * size.h);
        for (int line = 0; line < lines; ++line) {
            const std::uint8_t* src = frame.row(line);
            std::uint8_t* row = indices.data() + std::size_t(line) * ky * size.w;
            for (int x = 0; x < frame.width; ++x) std::memset(row + std::size_t(x) * kx, src[x], std::size_t(kx));
            for (int k = 1; k < ky; ++k) std::memcpy(row + std::size_t(k) * size.w, row, std::size_t(size.w));
        }
        const sim::Palette& dac = frame.palette_of(0);
        for (int i = 0; i < 256; ++i) image.palette.push_back(colour(dac, std::uint8_t(i)));
        image.indexed = true;
        image.data = indices.data();
        return encode_or_throw(image);
    }
    const std::vector<std::uint8_t> rgb = seen_picture(frame, size);
    image.indexed = index_colours(rgb.data(), rgb.size() / 3, indices, image.palette);
    image.data = image.indexed ? indices.data() : rgb.data();
    return encode_or_throw(image);
}

std::optional<std::string> write_png(const sim::Frame& frame, const std::string& path, const Size* seen) {
    std::vector<std::uint8_t> png;
    try {
        png = seen ? encode_seen_png(frame, *seen) : encode_frame_png(frame);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return write_file_atomically(path, png.data(), png.size());
}

std::optional<std::string> write_frame_png(const sim::Frame& frame, const std::string& path) {
    return write_png(frame, path, nullptr);
}

std::optional<std::string> write_shot(const sim::Frame& frame, const std::string& path, ShotView view, Size seen) {
    const ShotFiles files = shot_files(path, view);
    if (!files.native.empty()) {
        if (auto why = write_png(frame, files.native, nullptr)) return why;
    }
    if (!files.seen.empty()) {
        if (auto why = write_png(frame, files.seen, &seen)) return files.seen + ": " + *why;
    }
    return std::nullopt;
}

}  // namespace zuv_host
