#include "host/beam_chart.h"

#include <algorithm>
#include <map>

#include "app/main.h"
#include "host/beam.h"
#include "host/messages.h"

namespace host {

namespace {

constexpr int dots = int(sim::dots_per_line);     // 800 across
constexpr int lines = int(sim::lines_per_frame);  // 449 down
constexpr int display = int(sim::display_dots);
constexpr int visible_rows = int(sim::visible_lines);

constexpr int x0 = chart_timeline_x, y0 = chart_timeline_y;
constexpr int right_column = x0 + dots + 8;  // the deadlines' names
constexpr int legend_top = y0 + lines + 12, legend_row = 20, legend_columns = 3;
constexpr int legend_entry = (chart_width - 16) / legend_columns;
static_assert(right_column + 40 * 8 + 8 <= chart_width, "a deadline's name of 40 letters fits beside the timeline");
static_assert(legend_top + 5 * legend_row + 2 * 18 + 4 <= chart_height, "the legend and its notes fit below it");

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour white{255, 255, 255}, grey{170, 170, 170}, black{0, 0, 0};
// The late writes' rings: a red no stage has, in black to part them from
// what is under them.
constexpr Colour ring{255, 60, 60};

// Code page 437's micro sign.
constexpr const char* micro = "\xE6";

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
    void frame(int x, int y, int w, int h, Colour c) {
        fill(x, y, w, 1, c);
        fill(x, y + h - 1, w, 1, c);
        fill(x, y, 1, h, c);
        fill(x + w - 1, y, 1, h, c);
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
    static int width_of(const std::string& s) { return int(s.size()) * 8; }
};

// The scanline of the frame's picture at which a deadline falls (449 for the
// end of the frame, which is the next one's scanline 0).
int deadline_line(std::int64_t deadline) {
    const std::int64_t in_frame = deadline % std::int64_t(sim::dots_per_frame);
    return in_frame == 0 ? lines : int(in_frame / std::int64_t(sim::dots_per_line));
}

using zuv::Stage;

struct StageText {
    Stage stage;
    const char* words;     // what it does
    const char* deadline;  // what its deadline protects
};

constexpr std::array<StageText, beam_stage_count> stage_texts = {{
    {Stage::compute_bar_table, "works out the bars", "the next pass starts in this retrace"},
    {Stage::clear_bar_row, "clears the bar row", "the next pass starts in this retrace"},
    {Stage::wait_in_retrace, "waits for the retrace", "the next pass starts in this retrace"},
    {Stage::offset_zero, "repeats one row", "Offset 0 and stripes by the frame"},
    {Stage::rotate_stripes, "turns the stripes", "Offset 0 and stripes by the frame"},
    {Stage::draw_bars, "draws the bars", "bars must be drawn by here"},
    {Stage::split_screen, "splits the screen", "split by here"},
    {Stage::scroll_step, "scrolls the text", "text scrolled by here"},
    {Stage::exit_test, "looks for Esc", "the next pass starts in this retrace"},
}};

// Row i is the stage the program marks as i + 1.
constexpr bool in_the_program_order() {
    for (std::size_t i = 0; i < stage_texts.size(); ++i) {
        if (std::size_t(stage_texts[i].stage) != i + 1) return false;
    }
    return true;
}
static_assert(in_the_program_order());

}  // namespace

const char* stage_words(int stage) { return stage_texts[std::size_t(stage - 1)].words; }

const char* stage_deadline_words(int stage) { return stage_texts[std::size_t(stage - 1)].deadline; }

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

std::vector<LateMark> late_marks(const std::vector<LateWrite>& late) {
    std::vector<LateMark> marks;
    for (const LateWrite& w : late) marks.push_back({write_kind_name(w.kind), w.scanline, w.dot});
    return marks;
}

std::vector<std::uint8_t> timeline_rgb(const std::vector<std::uint8_t>& stages, const sim::Frame* frame) {
    std::vector<std::uint8_t> rgb(std::size_t(dots) * std::size_t(lines) * 3);
    const std::vector<std::uint8_t> picture = frame ? sim::to_rgb(*frame) : std::vector<std::uint8_t>();
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < dots; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(dots) + std::size_t(x);
            const Colour c = BeamWatch::stage_colour(stages[at]);
            const bool blanked = y >= visible_rows || x >= display;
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

// Along the top, microseconds into the scanline (and where the display's
// part of it ends); down the left side, the scanlines.
void draw_scales(Canvas& c, const sim::Glyphs& glyphs) {
    const double dots_per_us = double(sim::dot_clock_hz) / 1e6;
    c.text(4, y0 - 22, std::string(micro) + "s", grey, glyphs);
    for (int us = 0; us <= 30; us += 5) {
        const int d = int(us * dots_per_us + 0.5);
        c.fill(x0 + d, y0 - 4, 1, 4, grey);
        const std::string label = std::to_string(us);
        c.text(x0 + d - Canvas::width_of(label) / 2, y0 - 22, label, grey, glyphs);
    }
    // The horizontal blank begins 25.4 us in, after the display's 640 dots.
    c.fill(x0 + display, y0 - 8, 1, 8, white);
    c.text(x0 + display + 4, y0 - 22, "blank", white, glyphs);
    for (int l = 0; l <= visible_rows; l += 50) {
        c.fill(x0 - 4, y0 + l, 4, 1, grey);
        const std::string label = std::to_string(l);
        c.text(x0 - 6 - Canvas::width_of(label), y0 + l - 8, label, l == visible_rows ? white : grey, glyphs);
    }
    c.fill(x0 - 4, y0 + lines - 1, 4, 1, grey);
    c.text(x0 - 6 - 24, y0 + lines - 9, std::to_string(lines - 1), grey, glyphs);
}

// Each deadline: a dashed line across at its scanline, and beside it what it
// protects (the words of every stage due there, each once).
void draw_deadlines(Canvas& c, const sim::Glyphs& glyphs) {
    std::map<int, std::vector<std::string>> by_line;
    for (int stage = 1; stage <= beam_stage_count; ++stage) {
        std::vector<std::string>& words = by_line[deadline_line(beam_stage_deadline(stage))];
        const std::string w = stage_deadline_words(stage);
        if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    }
    c.text(right_column, y0 - 22, "deadlines, by scanline:", white, glyphs);
    int free_from = y0 - 4;  // the first row below the last label
    for (const auto& [l, words] : by_line) {
        for (int x = 0; x < dots; ++x) c.put(x0 + x, y0 + l, (x / 4) % 2 ? black : white);
        // (Appended piece by piece: GCC 12 sees a false overlap in a + b.)
        std::string label = std::to_string(l);
        for (std::size_t i = 0; i < words.size(); ++i) label.append(i == 0 ? " " : "; ").append(words[i]);
        // Beside its line, or just below the label before it where two lines
        // are closer than a line of text, with a stroke down to it.
        const int y = std::max(y0 + l - 8, free_from);
        c.fill(right_column - 6, y0 + l, 4, 1, white);
        if (y + 8 > y0 + l) c.fill(right_column - 3, y0 + l, 1, y + 8 - (y0 + l), white);
        c.text(right_column, y, label, white, glyphs);
        free_from = y + 16;
    }
}

// A late write's ring, centred on the dot where it landed (and the dot
// itself: after every ring is drawn, so that none hides another's).
void draw_ring(Canvas& c, int x, int y) {
    c.frame(x - 5, y - 5, 11, 11, black);
    c.frame(x - 4, y - 4, 9, 9, ring);
    c.frame(x - 3, y - 3, 7, 7, black);
}

}  // namespace

std::string late_writes_said(const std::vector<LateMark>& late) {
    if (late.empty()) return "no write landed late in this frame";
    std::vector<std::pair<std::string, int>> kinds;
    for (const LateMark& m : late) {
        auto at = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == m.kind; });
        if (at == kinds.end()) {
            kinds.emplace_back(m.kind, 1);
        } else {
            ++at->second;
        }
    }
    std::string text = count_of(late.size(), "write", "writes") + " landed late, each ringed where it landed:";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        text.append(i == 0 ? " " : ", ").append(count_of(kinds[i].second, kinds[i].first, kinds[i].first + "s"));
    }
    return text;
}

namespace {

// The legend: a swatch of each stage's colour, the stage in words and its
// name in the code; the late writes; what the scales and the dim parts are.
void draw_legend(Canvas& c, const sim::Glyphs& glyphs, const std::vector<LateMark>& late) {
    for (int stage = 0; stage <= beam_stage_count; ++stage) {
        const int x = 8 + (stage % legend_columns) * legend_entry;
        const int y = legend_top + (stage / legend_columns) * legend_row;
        if (stage == 0) {
            // Black on black: its outline.
            c.fill(x, y + 2, 12, 12, {90, 90, 90});
            c.fill(x + 1, y + 3, 10, 10, black);
        } else {
            c.fill(x, y + 2, 12, 12, BeamWatch::stage_colour(stage));
        }
        std::string name = "0 not in the frame loop";
        if (stage > 0) {
            name = std::to_string(stage);
            name.append(1, ' ').append(stage_words(stage)).append(" (").append(beam_stage_name(stage)).append(1, ')');
        }
        c.text(x + 16, y, name, grey, glyphs);
    }
    // The late writes, a row of their own (the kinds may be many).
    const int yl = legend_top + 4 * legend_row;
    draw_ring(c, 8 + 6, yl + 8);
    c.put(8 + 6, yl + 8, ring);
    std::string said = late_writes_said(late);
    const std::size_t fits = std::size_t((chart_width - 24 - 8) / 8);
    if (said.size() > fits) said = said.substr(0, fits - 3) + "...";
    c.text(8 + 16, yl, said, late.empty() ? grey : white, glyphs);
    const int notes = legend_top + 5 * legend_row + 2;
    c.text(8, notes,
           "down: scanlines, 31.8 " + std::string(micro) + "s each, 449 a frame (70.086 a second); across: " + micro +
               "s into the scanline",
           grey, glyphs);
    c.text(8, notes + 18, "dim, or in plain colour over the picture: the display is blanked (the border)", grey,
           glyphs);
}

}  // namespace

Picture beam_chart(const std::vector<std::uint8_t>& rgb, const std::string& title, const sim::Glyphs& glyphs,
                   const std::vector<LateMark>& late) {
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
    for (const LateMark& m : late) draw_ring(c, x0 + int(m.dot), y0 + int(m.scanline));
    for (const LateMark& m : late) c.put(x0 + int(m.dot), y0 + int(m.scanline), ring);
    draw_legend(c, glyphs, late);
    return p;
}

std::string beam_chart_title(std::uint64_t frame, const std::string& cpu, const sim::Machine& machine, bool overlay) {
    const unsigned waits = machine.config().wait_states;
    std::string on = cpu;
    if (waits) on += ", " + std::to_string(waits) + (waits == 1 ? " wait state" : " wait states");
    on += ", " + std::string(machine.config().vga.name);
    return "raster time of frame " + std::to_string(frame) + " on " + on +
           (overlay ? ": the frame under the stage of the frame loop at each dot"
                    : ": the stage of the frame loop the CPU was in at each dot");
}

}  // namespace host
