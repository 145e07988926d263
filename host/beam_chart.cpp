#include "host/beam_chart.h"

#include <algorithm>
#include <map>

#include "host/beam.h"

namespace host {

namespace {

constexpr int dots = int(sim::dots_per_line);     // 800 across
constexpr int lines = int(sim::lines_per_frame);  // 449 down
constexpr int display = int(sim::display_dots);
constexpr int visible = int(sim::visible_lines);

constexpr int right_column = 27 * 8;
constexpr int legend_rows = 2, legend_columns = 5, legend_entry = 208, legend_row = 20;
constexpr int chart_width = chart_timeline_x + dots + 8 + right_column + 8;
constexpr int chart_height = chart_timeline_y + lines + 12 + legend_rows * legend_row + 24;

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour white{255, 255, 255}, grey{170, 170, 170}, black{0, 0, 0};

struct Canvas {
    Picture& p;
    void put(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
        std::uint8_t* o = &p.rgb[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3];
        o[0] = c[0];
        o[1] = c[1];
        o[2] = c[2];
    }
    void fill(int x, int y, int w, int h, Colour c) {
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) put(x + i, y + j, c);
        }
    }
    // Text in the 8 x 16 font, its top left at x, y.
    void text(int x, int y, const std::string& s, Colour c, const sim::Glyphs& glyphs) {
        for (std::size_t n = 0; n < s.size(); ++n) {
            const std::uint8_t* g = &glyphs[std::size_t(static_cast<unsigned char>(s[n])) * 16];
            for (int row = 0; row < 16; ++row) {
                for (int bit = 0; bit < 8; ++bit) {
                    if (g[row] & (0x80 >> bit)) put(x + int(n) * 8 + bit, y + row, c);
                }
            }
        }
    }
    int width_of(const std::string& s) const { return int(s.size()) * 8; }
};

// The scanline of the frame's picture at which a deadline falls (449 for the
// end of the frame, which is the next one's scanline 0).
int deadline_line(std::int64_t deadline) {
    const std::int64_t in_frame = deadline % std::int64_t(sim::dots_per_frame);
    return in_frame == 0 ? lines : int(in_frame / std::int64_t(sim::dots_per_line));
}

}  // namespace

StageTimeline::StageTimeline(sim::Machine& machine) : machine_(machine) {
    machine.add_stage_observer([this](std::uint8_t stage, std::uint64_t t) { on_stage(stage, t); });
}

void StageTimeline::on_stage(std::uint8_t stage, std::uint64_t t) {
    marks_.emplace_back(t, stage <= beam_stage_count ? stage : 0);
    const std::uint64_t frame = machine_.frame_of(t);
    if (frame >= stage_timeline_frames) forget_before(machine_.frame_start(frame + 1 - stage_timeline_frames));
}

void StageTimeline::forget_before(std::uint64_t t) {
    while (!marks_.empty() && marks_.front().first < t) {
        stage_at_kept_from_ = marks_.front().second;
        marks_.pop_front();
    }
    kept_from_ = std::max(kept_from_, t);
}

std::vector<std::uint8_t> StageTimeline::stages_of(std::uint64_t frame) const {
    const std::uint64_t start = machine_.frame_start(frame), end = machine_.frame_start(frame + 1);
    if (start < kept_from_ || machine_.now() < end) return {};
    std::vector<std::uint8_t> out(std::size_t(dots) * std::size_t(lines));
    std::uint8_t stage = stage_at_kept_from_;
    auto next = marks_.begin();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t t = start + i;
        while (next != marks_.end() && next->first <= t) stage = (next++)->second;
        out[i] = stage;
    }
    return out;
}

std::vector<std::uint8_t> timeline_rgb(const std::vector<std::uint8_t>& stages, const sim::Frame* frame) {
    std::vector<std::uint8_t> rgb(std::size_t(dots) * std::size_t(lines) * 3);
    const std::vector<std::uint8_t> picture = frame ? sim::to_rgb(*frame) : std::vector<std::uint8_t>();
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < dots; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(dots) + std::size_t(x);
            const Colour c = BeamWatch::stage_colour(stages[at]);
            const bool blanked = y >= visible || x >= display;
            std::uint8_t* out = &rgb[at * 3];
            if (frame && !blanked) {
                // The picture's pixel under the dot (320 or 720 of them
                // across the 640 dots), three parts to the stage's two.
                const std::size_t px = std::size_t(x) * frame->width / std::size_t(display);
                const std::uint8_t* p = &picture[(std::size_t(y) * frame->width + px) * 3];
                for (int i = 0; i < 3; ++i) out[i] = std::uint8_t((3 * p[i] + 2 * c[std::size_t(i)]) / 5);
            } else {
                const bool dim = blanked && !frame;
                for (int i = 0; i < 3; ++i) out[i] = dim ? std::uint8_t(c[std::size_t(i)] / 2) : c[std::size_t(i)];
            }
        }
    }
    return rgb;
}

namespace {

constexpr int x0 = chart_timeline_x, y0 = chart_timeline_y;

// The dot scale along the top (every hundredth dot, and where the horizontal
// blank begins) and the scanline scale down the left side.
void draw_scales(Canvas& c, const sim::Glyphs& glyphs) {
    for (int d : {0, 100, 200, 300, 400, 500, 600, display, 700, dots - 1}) {
        c.fill(x0 + d, y0 - 4, 1, 4, grey);
        const std::string label = std::to_string(d);
        c.text(x0 + d - c.width_of(label) / 2, y0 - 22, label, d == display ? white : grey, glyphs);
    }
    for (int l = 0; l <= visible; l += 50) {
        c.fill(x0 - 4, y0 + l, 4, 1, grey);
        const std::string label = std::to_string(l);
        c.text(x0 - 6 - c.width_of(label), y0 + l - 8, label, l == visible ? white : grey, glyphs);
    }
    c.fill(x0 - 4, y0 + lines - 1, 4, 1, grey);
    c.text(x0 - 6 - 24, y0 + lines - 9, std::to_string(lines - 1), grey, glyphs);
}

// Each deadline: a dashed line across at its scanline, and to the right the
// stages that must have ended by then.
void draw_deadlines(Canvas& c, const sim::Glyphs& glyphs) {
    std::map<int, std::vector<int>> by_line;
    for (int stage = 1; stage <= beam_stage_count; ++stage) {
        by_line[deadline_line(beam_stage_deadline(stage))].push_back(stage);
    }
    const int xr = x0 + dots + 8;
    c.text(xr + 16, y0 - 22, "ends by scanline:", white, glyphs);
    for (const auto& [l, stages] : by_line) {
        for (int x = 0; x < dots; ++x) c.put(x0 + x, y0 + l, (x / 4) % 2 ? black : white);
        // (Appended piece by piece: GCC 12 sees a false overlap in a + b.)
        std::string label = std::to_string(l);
        label.append(1, ':');
        for (int s : stages) label.append(1, ' ').append(std::to_string(s));
        if (stages.size() == 1) label.append(1, ' ').append(beam_stage_name(stages[0]));
        c.fill(xr - 6, y0 + l, 4, 1, white);
        c.text(xr, y0 + l - 8, label, white, glyphs);
    }
}

// The legend: a swatch of each stage's colour, its number and name.
void draw_legend(Canvas& c, const sim::Glyphs& glyphs) {
    const int yl = y0 + lines + 12;
    for (int stage = 0; stage <= beam_stage_count; ++stage) {
        const int x = 8 + (stage % legend_columns) * legend_entry;
        const int y = yl + (stage / legend_columns) * legend_row;
        if (stage == 0) {
            // Black on black: its outline.
            c.fill(x, y + 2, 12, 12, {90, 90, 90});
            c.fill(x + 1, y + 3, 10, 10, black);
        } else {
            c.fill(x, y + 2, 12, 12, BeamWatch::stage_colour(stage));
        }
        const std::string name =
            stage == 0 ? "0 not in the loop" : std::to_string(stage) + " " + beam_stage_name(stage);
        c.text(x + 16, y, name, grey, glyphs);
    }
    c.text(8, yl + legend_rows * legend_row + 4,
           "dots 640..799 and scanlines 400..448: the display is blanked (the border)", grey, glyphs);
}

}  // namespace

Picture beam_chart(const std::vector<std::uint8_t>& rgb, const std::string& title, const sim::Glyphs& glyphs) {
    Picture p;
    p.width = chart_width;
    p.height = chart_height;
    p.rgb.assign(std::size_t(p.width) * std::size_t(p.height) * 3, 0);
    Canvas c{p};
    for (int y = 0; y < lines; ++y) {
        std::copy_n(&rgb[std::size_t(y) * dots * 3], std::size_t(dots) * 3,
                    &p.rgb[(std::size_t(y0 + y) * std::size_t(p.width) + std::size_t(x0)) * 3]);
    }
    c.text(8, 2, title, white, glyphs);
    draw_scales(c, glyphs);
    draw_deadlines(c, glyphs);
    draw_legend(c, glyphs);
    return p;
}

}  // namespace host
