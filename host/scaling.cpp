#include "host/scaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/machine.h"

namespace host {

int width_for_height(int h) { return (h * 4 + 1) / 3; }

namespace {

// The largest 4:3 picture inside w x h.
Size fit(Size window) {
    if (window.w <= 0 || window.h <= 0) return {0, 0};
    // Height-bound when the window is wider than 4:3.
    if (std::int64_t(window.w) * 3 >= std::int64_t(window.h) * 4) return {width_for_height(window.h), window.h};
    return {window.w, std::min(window.h, (window.w * 3 + 2) / 4)};
}

// For each output pixel along one axis: the source pixels under it and how
// much of each, in units of 1/16384 of the output pixel.
constexpr int weight_bits = 14;

struct Taps {
    std::vector<int> first, count;
    std::vector<std::uint32_t> weights;  // count[i] for output i, one after another
    std::vector<int> offset;
};

Taps taps(int from, int to) {
    Taps t;
    for (int i = 0; i < to; ++i) {
        // Output pixel i covers [i * from, (i + 1) * from) in units of 1/to of
        // a source pixel; source pixel j covers [j * to, (j + 1) * to).
        const std::int64_t lo = std::int64_t(i) * from, hi = std::int64_t(i + 1) * from;
        const int first = int(lo / to);
        t.first.push_back(first);
        t.offset.push_back(int(t.weights.size()));
        std::uint32_t sum = 0, largest = 0;
        std::size_t largest_at = t.weights.size();
        for (std::int64_t j = first; j * to < hi; ++j) {
            const std::int64_t a = std::max(lo, j * to), b = std::min(hi, (j + 1) * to);
            const auto w = std::uint32_t(((b - a) << weight_bits) / from);
            if (w > largest) {
                largest = w;
                largest_at = t.weights.size();
            }
            t.weights.push_back(w);
            sum += w;
        }
        // The weights of each output pixel add up to exactly one.
        t.weights[largest_at] += (1u << weight_bits) - sum;
        t.count.push_back(int(t.weights.size()) - t.offset.back());
    }
    return t;
}

}  // namespace

Rect picture_rect(Size window) {
    const Size s = fit(window);
    return {(window.w - s.w) / 2, (window.h - s.h) / 2, s.w, s.h};
}

Rect integer_rect(Size window, Size frame) {
    if (frame.w <= 0 || frame.h <= 0 || window.w < frame.w || window.h < frame.h) return picture_rect(window);
    constexpr double tolerance = 0.15;  // of the aspect, as a natural log: about 16%
    int best_a = 1, best_b = 1;
    double best_error = 1e9;
    std::int64_t best_area = 0;
    bool best_within = false;
    for (int b = 1; frame.h * b <= window.h; ++b) {
        for (int a = 1; frame.w * a <= window.w; ++a) {
            const double aspect = double(frame.w) * a / (double(frame.h) * b);
            const double error = std::fabs(std::log(aspect * 3.0 / 4.0));
            const std::int64_t area = std::int64_t(frame.w) * a * frame.h * b;
            const bool within = error <= tolerance;
            const bool better =
                within != best_within ? within
                : within              ? (area > best_area || (area == best_area && error < best_error))
                         : (error < best_error - 1e-12 || (std::fabs(error - best_error) <= 1e-12 && area > best_area));
            if (better) {
                best_a = a;
                best_b = b;
                best_error = error;
                best_area = area;
                best_within = within;
            }
        }
    }
    const int w = frame.w * best_a, h = frame.h * best_b;
    return {(window.w - w) / 2, (window.h - h) / 2, w, h};
}

Size window_for_scale(int n) { return {width_for_height(200 * n), 200 * n}; }

int largest_scale_within(Size bounds) {
    int n = 1;
    while (window_for_scale(n + 1).w <= bounds.w && window_for_scale(n + 1).h <= bounds.h) ++n;
    return n;
}

int default_scale(Size desktop) {
    int n = 1;
    while (200 * (n + 1) <= desktop.h * 85 / 100 && width_for_height(200 * (n + 1)) <= desktop.w * 95 / 100) ++n;
    return n;
}

namespace {

// Enlarging, each output pixel lies over one or two source pixels: that case
// runs without inner loops, from these tables.
struct PairTaps {
    bool usable = true;
    std::vector<std::size_t> at;
    std::vector<std::uint32_t> w0, w1;
};

PairTaps pair_taps(const Taps& xs, int width) {
    PairTaps p;
    p.at.resize(std::size_t(width));
    p.w0.resize(std::size_t(width));
    p.w1.resize(std::size_t(width));
    for (int x = 0; x < width; ++x) {
        const int n = xs.count[std::size_t(x)];
        if (n > 2) p.usable = false;
        const std::uint32_t* wx = xs.weights.data() + xs.offset[std::size_t(x)];
        p.at[std::size_t(x)] = std::size_t(xs.first[std::size_t(x)]) * 3;
        p.w0[std::size_t(x)] = wx[0];
        p.w1[std::size_t(x)] = n > 1 ? wx[1] : 0;
    }
    return p;
}

// One output row's vertical pass, over whole source rows (which the compiler
// vectorises), into 8.8 fixed point.
void vertical_pass(const std::uint8_t* rows, int n, const std::uint32_t* w, std::size_t in_stride,
                   std::uint32_t* __restrict sum, std::uint16_t* __restrict out) {
    constexpr int vshift = weight_bits - 8;
    constexpr std::uint32_t vhalf = 1u << (vshift - 1);
    if (n <= 2) {
        const std::uint8_t* __restrict r0 = rows;
        const std::uint8_t* __restrict r1 = n > 1 ? rows + in_stride : rows;
        const std::uint32_t w0 = w[0], w1 = n > 1 ? w[1] : 0;
        for (std::size_t i = 0; i < in_stride; ++i) {
            out[i] = std::uint16_t((vhalf + w0 * r0[i] + w1 * r1[i]) >> vshift);
        }
        return;
    }
    for (std::size_t i = 0; i < in_stride; ++i) sum[i] = vhalf;
    for (int k = 0; k < n; ++k) {
        const std::uint8_t* __restrict row = rows + std::size_t(k) * in_stride;
        const std::uint32_t wk = w[k];
        for (std::size_t i = 0; i < in_stride; ++i) sum[i] += wk * row[i];
    }
    for (std::size_t i = 0; i < in_stride; ++i) out[i] = std::uint16_t(sum[i] >> vshift);
}

constexpr int hshift = weight_bits + 8;
constexpr std::uint32_t hhalf = 1u << (hshift - 1);

// One output row's horizontal pass when no output pixel covers more than two
// source pixels.
void horizontal_pairs(const std::uint16_t* __restrict c, const PairTaps& pairs, int width, std::uint8_t* __restrict d) {
    const std::size_t* __restrict at = pairs.at.data();
    const std::uint32_t* __restrict w0s = pairs.w0.data();
    const std::uint32_t* __restrict w1s = pairs.w1.data();
    for (int x = 0; x < width; ++x) {
        const std::uint16_t* p = c + at[x];
        const std::uint32_t w0 = w0s[x], w1 = w1s[x];
        d[3 * x] = std::uint8_t((hhalf + w0 * p[0] + w1 * p[3]) >> hshift);
        d[3 * x + 1] = std::uint8_t((hhalf + w0 * p[1] + w1 * p[4]) >> hshift);
        d[3 * x + 2] = std::uint8_t((hhalf + w0 * p[2] + w1 * p[5]) >> hshift);
    }
}

// One output row's horizontal pass, any number of source pixels an output one.
void horizontal_pass(const std::uint16_t* column, const Taps& xs, int width, std::uint8_t* d) {
    for (int x = 0; x < width; ++x) {
        const std::uint16_t* p = column + std::size_t(xs.first[std::size_t(x)]) * 3;
        const std::uint32_t* wx = xs.weights.data() + xs.offset[std::size_t(x)];
        std::uint32_t r = hhalf, g = hhalf, b = hhalf;
        for (int k = 0; k < xs.count[std::size_t(x)]; ++k, p += 3) {
            r += wx[k] * p[0];
            g += wx[k] * p[1];
            b += wx[k] * p[2];
        }
        d[3 * x] = std::uint8_t(r >> hshift);
        d[3 * x + 1] = std::uint8_t(g >> hshift);
        d[3 * x + 2] = std::uint8_t(b >> hshift);
    }
}

}  // namespace

void scale_rgb(const std::uint8_t* src, Size from, std::uint8_t* dst, Size to) {
    const Taps xs = taps(from.w, to.w), ys = taps(from.h, to.h);
    const PairTaps pairs = pair_taps(xs, to.w);
    // Vertical pass first, then the horizontal one, an output row at a time.
    const std::size_t in_stride = std::size_t(from.w) * 3;
    std::vector<std::uint32_t> acc(in_stride);
    std::vector<std::uint16_t> column(in_stride + 3);  // one spare pixel for the two-tap path
    for (int y = 0; y < to.h; ++y) {
        const std::size_t at = std::size_t(y);
        vertical_pass(src + std::size_t(ys.first[at]) * in_stride, ys.count[at], ys.weights.data() + ys.offset[at],
                      in_stride, acc.data(), column.data());
        std::uint8_t* d = dst + std::size_t(y) * to.w * 3;
        if (pairs.usable) {
            horizontal_pairs(column.data(), pairs, to.w, d);
        } else {
            horizontal_pass(column.data(), xs, to.w, d);
        }
    }
}

void scale_sharp(const std::uint8_t* src, Size from, std::uint8_t* dst, Size to) {
    if (from.w <= 0 || from.h <= 0 || to.w % from.w != 0 || to.h % from.h != 0) {
        scale_rgb(src, from, dst, to);
        return;
    }
    const int kx = to.w / from.w, ky = to.h / from.h;
    const std::size_t out_stride = std::size_t(to.w) * 3;
    for (int y = 0; y < from.h; ++y) {
        const std::uint8_t* s = src + std::size_t(y) * from.w * 3;
        std::uint8_t* d = dst + std::size_t(y) * ky * out_stride;
        for (int x = 0; x < from.w; ++x, s += 3) {
            for (int k = 0; k < kx; ++k, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
        for (int k = 1; k < ky; ++k) {
            std::memcpy(dst + (std::size_t(y) * ky + k) * out_stride, dst + std::size_t(y) * ky * out_stride,
                        out_stride);
        }
    }
}

std::vector<std::uint8_t> seen_picture(const sim::Frame& frame, Size size) {
    std::vector<std::uint8_t> out(std::size_t(size.w) * size.h * 3, 0);
    const Rect r = picture_rect(size);
    if (r.w <= 0 || r.h <= 0) return out;
    const std::vector<std::uint8_t> rgb = sim::to_rgb(frame);
    const Size from{frame.width, int(sim::visible_lines)};
    if (r.w == size.w && r.h == size.h) {
        scale_sharp(rgb.data(), from, out.data(), size);
        return out;
    }
    std::vector<std::uint8_t> picture(std::size_t(r.w) * r.h * 3);
    scale_sharp(rgb.data(), from, picture.data(), {r.w, r.h});
    for (int y = 0; y < r.h; ++y) {
        std::memcpy(out.data() + (std::size_t(r.y + y) * size.w + r.x) * 3, picture.data() + std::size_t(y) * r.w * 3,
                    std::size_t(r.w) * 3);
    }
    return out;
}

}  // namespace host
