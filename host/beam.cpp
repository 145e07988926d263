#include "host/beam.h"

#include <algorithm>
#include <cstdio>

#include "host/messages.h"

namespace host {

namespace {

constexpr std::int64_t line = sim::dots_per_line;
constexpr std::int64_t frame = std::int64_t(sim::dots_per_frame);
// The vertical retrace begins as scanline 412 does and ends as 414 begins.
constexpr std::int64_t retrace_start = std::int64_t(sim::retrace_start_line) * line;
constexpr std::int64_t retrace_end = (sim::retrace_start_line + sim::retrace_lines) * line;

using zuv::Stage;

struct StageInfo {
    Stage stage;
    const char* name;
    std::int64_t deadline;  // dots from the start of frame P
};

constexpr std::array<StageInfo, beam_stage_count> stage_info = {{
    {Stage::compute_bar_table, "compute_bar_table", retrace_end},
    {Stage::clear_bar_row, "clear_bar_row", retrace_end},
    {Stage::wait_in_retrace, "wait_in_retrace", retrace_end},
    {Stage::offset_zero, "set CRTC Offset to 0", frame},
    {Stage::rotate_stripes, "rotate_stripes", frame},
    {Stage::draw_bars, "draw_bars", frame + 200 * line + std::int64_t(sim::display_dots)},
    {Stage::split_screen, "split_screen", frame + 398 * line},
    {Stage::scroll_step, "scroll_step", frame + retrace_start},
    {Stage::exit_test, "exit test", frame + retrace_end},
}};

// Row i is the stage the program marks as i + 1.
constexpr bool in_the_program_order() {
    for (std::size_t i = 0; i < stage_info.size(); ++i) {
        if (std::size_t(stage_info[i].stage) != i + 1) return false;
    }
    return true;
}
static_assert(in_the_program_order());

constexpr std::uint8_t first_stage = std::uint8_t(Stage::compute_bar_table);
constexpr std::uint8_t stage_clear_bar_row = std::uint8_t(Stage::clear_bar_row);
constexpr std::uint8_t stage_offset_zero = std::uint8_t(Stage::offset_zero);
constexpr std::uint8_t stage_rotate_stripes = std::uint8_t(Stage::rotate_stripes);
constexpr std::uint8_t stage_draw_bars = std::uint8_t(Stage::draw_bars);
constexpr std::uint8_t stage_split_screen = std::uint8_t(Stage::split_screen);
constexpr std::uint8_t stage_scroll_step = std::uint8_t(Stage::scroll_step);
constexpr std::uint8_t stage_exit_test = std::uint8_t(Stage::exit_test);

// The blanks the scanline-timed stages end in, counted from frame P + 1:
// draw_bars returns as the blank after scanline 199 begins, split_screen as
// the one after scanline 260 does.
constexpr std::int64_t draw_bars_blank = frame + 199 * line + std::int64_t(sim::display_dots);
constexpr std::int64_t split_blank = frame + 260 * line + std::int64_t(sim::display_dots);

// Whole blanks between the one a stage should end in and its end.
std::uint64_t blanks_late(std::int64_t end, std::int64_t blank) {
    return end > blank ? std::uint64_t((end - blank) / line) : 0;
}

constexpr std::uint32_t bytes_per_pair = 16;
constexpr std::uint32_t graphics_end = sim::graphics_base + sim::graphics_size;
constexpr std::uint32_t row_bytes = 320;
constexpr std::uint32_t window_first_row = 130, window_rows = 70;
constexpr std::uint32_t split_scanline = 2 * window_first_row;
constexpr std::uint32_t window_top_second_scanline = split_scanline + 1;

std::string position_text(std::int64_t dots) {
    const BeamPosition p = beam_position(dots);
    char text[32];
    std::snprintf(text, sizeof text, "%+d %u:%u", p.frame, p.scanline, p.dot);
    return text;
}

std::string position_json(std::int64_t dots) {
    const BeamPosition p = beam_position(dots);
    return "{\"frame\": " + std::to_string(p.frame) + ", \"scanline\": " + std::to_string(p.scanline) +
           ", \"dot\": " + std::to_string(p.dot) + ", \"dots\": " + std::to_string(dots) + "}";
}

double to_us(std::int64_t dots) { return double(dots) * 1e6 / double(sim::dot_clock_hz); }

struct KindInfo {
    const char* name;
    const char* deadline;
};

constexpr std::array<KindInfo, write_kind_count> kind_info = {{
    {"bar store", "before the adapter fetches its first pixel on its scanline"},
    {"split's Offset write", "before the fetch for pixel row 130 (scanline 260) begins"},
    {"Offset := 0", "before the fetch for the frame's first pixel row begins"},
    {"start address", "both bytes before the vertical retrace latches them"},
    {"stripe colour", "before the frame's first scanline"},
    {"text row", "before the adapter fetches its pixel in the window"},
    {"bar row clear", "after the window's top row has shown the row"},
}};

}  // namespace

// ---- DotHistogram ------------------------------------------------------------------

void DotHistogram::add(std::int64_t v) {
    if (count_ == 0) {
        origin_ = v - fine_span / 2;
        fine_.assign(std::size_t(fine_span), 0);
        min_ = max_ = v;
    }
    ++count_;
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
    if (v >= origin_ && v < origin_ + fine_span) {
        ++fine_[std::size_t(v - origin_)];
    } else {
        ++coarse_[v >= 0 ? v / coarse_dots : -((-v + coarse_dots - 1) / coarse_dots)];
    }
}

// The value at `rank`: the coarse bins below the fine window, the window's
// dots, the bins above it (a bin that the window cuts holds only values
// outside it, so the order holds).
std::int64_t DotHistogram::locate(std::uint64_t rank, bool& exact) const {
    exact = true;
    std::uint64_t seen = 0;
    auto bin = coarse_.begin();
    for (; bin != coarse_.end() && bin->first * coarse_dots < origin_; ++bin) {
        if (rank < seen + bin->second) {
            exact = false;
            return std::max(bin->first * coarse_dots, min_);
        }
        seen += bin->second;
    }
    for (std::size_t i = 0; i < fine_.size(); ++i) {
        if (rank < seen + fine_[i]) return origin_ + std::int64_t(i);
        seen += fine_[i];
    }
    for (; bin != coarse_.end(); ++bin) {
        if (rank < seen + bin->second) {
            exact = false;
            return std::max(bin->first * coarse_dots, origin_ + fine_span);
        }
        seen += bin->second;
    }
    return max_;
}

std::int64_t DotHistogram::median() const {
    if (count_ == 0) return 0;
    bool exact = true;
    return locate(count_ / 2, exact);
}

bool DotHistogram::median_exact() const {
    if (count_ == 0) return true;
    bool exact = true;
    locate(count_ / 2, exact);
    return exact;
}

// ---- Names -------------------------------------------------------------------------

const char* beam_stage_name(int stage) { return stage_info[std::size_t(stage - 1)].name; }

std::int64_t beam_stage_deadline(int stage) { return stage_info[std::size_t(stage - 1)].deadline; }

const char* write_kind_name(WriteKind kind) { return kind_info[std::size_t(kind)].name; }

const char* write_kind_deadline(WriteKind kind) { return kind_info[std::size_t(kind)].deadline; }

BeamPosition beam_position(std::int64_t dots) {
    std::int64_t f = dots >= 0 ? dots / frame : -((-dots + frame - 1) / frame);
    const std::int64_t in_frame = dots - f * frame;
    return {int(f), std::uint32_t(in_frame / line), std::uint32_t(in_frame % line)};
}

// ---- Watching --------------------------------------------------------------------

BeamWatch::BeamWatch(sim::Machine& machine, std::string cpu, std::optional<std::uint64_t> picture_frame,
                     BeamKeeps keeps)
    : machine_(machine),
      cpu_(std::move(cpu)),
      report_(keeps == BeamKeeps::report) {
    if (picture_frame) {
        picture_wanted_ = true;
        picture_frame_start_ = machine.frame_start(*picture_frame);
    }
    machine_.add_stage_observer([this](std::uint8_t stage, std::uint64_t t) { on_stage(stage, t); });
    machine_.add_store_observer([this](const sim::StoreAccess& a) { on_store(a); });
    machine_.add_port_write_observer([this](const sim::PortAccess& a) { on_port_write(a); });
}

std::uint64_t BeamWatch::line_start(std::uint64_t f, std::uint32_t l) const {
    return machine_.frame_start(f) + std::uint64_t(l) * line;
}

std::int64_t BeamWatch::fetch_deadline(std::uint64_t f, std::uint32_t l) const {
    const std::uint32_t lead = machine_.bus().vga().fetch_lead();
    return std::int64_t(line_start(f, l)) - (lead ? std::int64_t(lead) : 1);
}

void BeamWatch::close_pass(std::uint64_t t) {
    if (!pass_.open) return;
    pass_.open = false;
    if (current_ != stage_exit_test) return;  // stopped before its exit test
    pass_.end = t;
    pass_.end_latest = machine_.bus().latest_now();
    ++loop_frames_;
    add_stage_figures(pass_);
    last_ = pass_;
    has_last_ = true;
}

// The pass's stage ends against its frame P (the first pass has none), and
// the blanks it missed against the frame it drew its bars into.
void BeamWatch::add_stage_figures(const Pass& pass) {
    const std::int64_t picture =
        std::int64_t(machine_.frame_start(machine_.frame_of(pass.start[stage_offset_zero]) + 1)) - frame;
    const std::uint64_t in_bars = blanks_late(std::int64_t(pass.start[stage_split_screen]) - picture, draw_bars_blank);
    const std::uint64_t in_split = blanks_late(std::int64_t(pass.start[stage_scroll_step]) - picture, split_blank);
    missed_blanks_ += std::max(in_bars, in_split);
    if (!has_last_) return;
    const std::int64_t frame_p =
        std::int64_t(machine_.frame_start(machine_.frame_of(last_.start[stage_offset_zero]) + 1));
    for (int st = 1; st <= beam_stage_count; ++st) {
        const std::uint64_t end = st < beam_stage_count ? pass.start[st + 1] : pass.end;
        const std::uint64_t latest = st < beam_stage_count ? pass.latest[st + 1] : pass.end_latest;
        DotHistogram& h = ends_[std::size_t(st - 1)];
        const std::int64_t bound = std::int64_t(latest) - frame_p;
        worst_latest_[std::size_t(st - 1)] = h.count() ? std::max(worst_latest_[std::size_t(st - 1)], bound) : bound;
        h.add(std::int64_t(end) - frame_p);
    }
    if (std::int64_t(pass.start[stage_offset_zero]) - frame_p >= retrace_end) ++missed_retraces_;
}

void BeamWatch::on_stage(std::uint8_t stage, std::uint64_t t) {
    if (picture_wanted_) {
        if (t < picture_frame_start_) {
            picture_first_stage_ = stage <= beam_stage_count ? stage : 0;
        } else if (t < picture_frame_start_ + sim::dots_per_frame) {
            picture_marks_.emplace_back(t, stage <= beam_stage_count ? stage : 0);
        }
    }
    if (stage == first_stage) {
        close_pass(t);
        pass_ = Pass{};
        pass_.open = true;
    }
    if (stage > beam_stage_count) {
        close_pass(t);
        current_ = 0;
        return;
    }
    if (!pass_.open) return;
    pass_.start[stage] = t;
    pass_.latest[stage] = machine_.bus().latest_now();
    current_ = stage;
    if (stage == stage_offset_zero) {
        // The frame after this retrace is the pass's: its bars, its split.
        pass_.frame = machine_.frame_of(t) + 1;
        pass_.has_frame = true;
    }
    if (stage == stage_draw_bars) bar_bytes_ = 0;
}

void BeamWatch::measure(WriteKind kind, std::uint64_t t, std::int64_t deadline, bool after) {
    if (!report_) {
        const std::int64_t margin = after ? std::int64_t(t) - deadline - 1 : deadline - std::int64_t(t);
        if (margin < 0) keep_late(kind, t, margin);
        return;
    }
    const sim::Bus& bus = machine_.bus();
    std::int64_t margin, bound;
    if (after) {
        margin = std::int64_t(t) - deadline - 1;
        bound = std::int64_t(bus.phase_bound().earliest(t, bus.refresh_stall_dots())) - deadline - 1;
    } else {
        margin = deadline - std::int64_t(t);
        bound = deadline - std::int64_t(bus.latest_now());
    }
    WriteFigures& w = writes_[std::size_t(kind)];
    ++w.writes;
    w.least_margin = std::min(w.least_margin, margin);
    w.least_bound = std::min(w.least_bound, bound);
    if (bound < 0) ++w.at_risk;
    if (margin >= 0) return;
    ++w.late;
    const LateWrite late = keep_late(kind, t, margin);
    const std::uint64_t in_frame = t - machine_.frame_start(late.frame);
    LateTable& at = late_at_[std::size_t(kind)];
    if (at.count.empty()) {
        at.count.resize(sim::dots_per_frame);
        at.first_frame.resize(sim::dots_per_frame);
    }
    if (at.count[std::size_t(in_frame)]++ == 0) at.first_frame[std::size_t(in_frame)] = late.frame;
}

LateWrite BeamWatch::keep_late(WriteKind kind, std::uint64_t t, std::int64_t margin) {
    const std::uint64_t f = machine_.frame_of(t);
    const std::uint64_t in_frame = t - machine_.frame_start(f);
    const LateWrite late{kind, f, std::uint32_t(in_frame / line), std::uint32_t(in_frame % line), margin};
    if (picture_wanted_ && t >= picture_frame_start_ && t < picture_frame_start_ + sim::dots_per_frame) {
        picture_late_.push_back(late);
    }
    recent_late_.push_back(late);
    while (recent_late_.front().frame + late_frames_kept <= f) recent_late_.pop_front();
    return late;
}

void BeamWatch::on_store(const sim::StoreAccess& a) {
    if (!pass_.open || a.address < sim::graphics_base || a.address >= graphics_end) return;
    switch (current_) {
    case stage_clear_bar_row:
        if (!pass_.has_bar_row) {
            pass_.bar_row = (a.address - sim::graphics_base) / row_bytes * row_bytes;
            pass_.has_bar_row = true;
        }
        // The row is the window's top row in the frame the pass before drew.
        if (has_last_ && last_.has_frame && last_.has_bar_row) {
            on_window_store(a, last_.frame, last_.bar_row, true);
        }
        break;
    case stage_draw_bars: on_bar_store(a); break;
    case stage_scroll_step:
        if (pass_.has_frame && pass_.has_bar_row) on_window_store(a, pass_.frame, pass_.bar_row, false);
        break;
    default: break;
    }
}

// Each store of the bar loop against the fetch of its first pixel on its
// scanline: pair k is for scanline k of the pass's frame, and each pair
// stores its two bars' 16 pixels, in words and bytes.
void BeamWatch::on_bar_store(const sim::StoreAccess& a) {
    if (!pass_.has_frame) return;
    const std::uint32_t k = bar_bytes_ / bytes_per_pair;
    const bool first = bar_bytes_ % bytes_per_pair == 0;
    bar_bytes_ += a.word ? 2 : 1;
    // The store's first pixel (the bar row starts at a multiple of 320).
    const std::uint32_t x = (a.address - sim::graphics_base) % row_bytes;
    const std::uint64_t scanline = line_start(pass_.frame, k);
    const std::int64_t deadline = std::int64_t(scanline) + machine_.bus().vga().fetch_dot(x);
    const std::uint64_t late_before = writes_[std::size_t(WriteKind::bar_store)].late;
    measure(WriteKind::bar_store, a.time, deadline);
    if (!report_) return;
    const bool late = writes_[std::size_t(WriteKind::bar_store)].late != late_before;
    if (late) ++late_words_;
    pair_late_ = (first ? false : pair_late_) || late;
    if (bar_bytes_ % bytes_per_pair != 0) return;
    ++pairs_;
    if (pair_late_) ++torn_scanlines_;
    if (k > 0) {
        const std::uint64_t blank = scanline - line + sim::display_dots;
        blank_to_store_.add(a.time > blank ? std::int64_t(a.time - blank) : 0);
    }
}

// A store into a video row that `frame`'s window shows below the bar row at
// `row_base`: the scroll step's, before the fetch of its pixel on the row's
// first scanline; clear_bar_row's, after that on the row's second.
void BeamWatch::on_window_store(const sim::StoreAccess& a, std::uint64_t f, std::uint32_t row_base, bool clear) {
    const std::uint32_t d = (a.address - sim::graphics_base - row_base) & (sim::graphics_size - 1);
    const std::uint32_t row = d / row_bytes, x = d % row_bytes;
    if (row < 1 || row > window_rows) return;
    const std::uint32_t first = 2 * (window_first_row - 1 + row);
    const sim::Vga& vga = machine_.bus().vga();
    if (clear) {
        if (row != 1) return;
        const std::int64_t fetched = std::int64_t(line_start(f, window_top_second_scanline)) + vga.fetch_dot(x);
        measure(WriteKind::bar_row_clear, a.time, fetched, true);
        return;
    }
    measure(WriteKind::text_row, a.time, std::int64_t(line_start(f, first)) + vga.fetch_dot(x));
}

void BeamWatch::on_port_write(const sim::PortAccess& a) {
    if (!pass_.open) return;
    if (a.port == sim::crtc_index_port) {
        crtc_index_ = std::uint8_t(a.value & 31);
        if (a.word) on_crtc(crtc_index_, std::uint8_t(a.value >> 8), a.time);
    } else if (a.port == sim::crtc_data_port) {
        on_crtc(crtc_index_, std::uint8_t(a.value), a.time);
    } else if (a.port == sim::dac_data_port && current_ == stage_rotate_stripes && pass_.has_frame) {
        measure(WriteKind::stripe_colour, a.time, std::int64_t(line_start(pass_.frame, 0)) - 1);
    }
}

void BeamWatch::on_crtc(std::uint8_t index, std::uint8_t value, std::uint64_t t) {
    if (!pass_.has_frame) return;
    if (index == sim::crtc_offset && value == 0 && current_ == stage_offset_zero) {
        measure(WriteKind::offset_zero, t, fetch_deadline(pass_.frame, 0));
    } else if (index == sim::crtc_offset && current_ == stage_split_screen) {
        measure(WriteKind::split_offset, t, fetch_deadline(pass_.frame, split_scanline));
    } else if ((index == sim::crtc_start_high || index == sim::crtc_start_low) && current_ == stage_scroll_step) {
        // Latched as the retrace begins: a write at that dot is the next frame's.
        measure(WriteKind::start_address, t, std::int64_t(line_start(pass_.frame, sim::retrace_start_line)) - 1);
    }
}

std::vector<LateWrite> BeamWatch::late_writes_in(std::uint64_t f) const {
    std::vector<LateWrite> in;
    if (picture_wanted_ && machine_.frame_start(f) == picture_frame_start_) return picture_late_;
    for (const LateWrite& w : recent_late_) {
        if (w.frame == f) in.push_back(w);
    }
    return in;
}

}  // namespace host

namespace host {

namespace {

// The first reason the beam is not kept, in words for someone who owns the
// machine and has never seen the code; empty when it is kept.
std::string first_reason(const BeamSummary& s) {
    const auto& w = s.writes;
    const auto kind = [&](WriteKind k) -> const WriteFigures& { return w[std::size_t(k)]; };
    if (s.missed_retraces) {
        return count_of(s.missed_retraces, "frame", "frames") +
               " lost: the loop came to its vertical retrace too late and waited for the next one";
    }
    if (s.torn_frames) {
        return count_of(s.torn_frames, "frame", "frames") +
               " began without the repeated bar row (the Offset was not 0 in time)";
    }
    if (s.missed_blanks) {
        return "the bars or the split missed " + count_of(s.missed_blanks, "horizontal blank", "horizontal blanks") +
               ", so the rest of their frame was drawn a scanline late";
    }
    if (kind(WriteKind::split_offset).late) {
        return "the split came a pixel row late in " + count_of(kind(WriteKind::split_offset).late, "frame", "frames");
    }
    if (kind(WriteKind::offset_zero).late) {
        return "the bars' Offset came a pixel row late in " +
               count_of(kind(WriteKind::offset_zero).late, "frame", "frames");
    }
    if (s.torn_scanlines) {
        return "bar stores landed after the adapter had read their pixels, tearing the bars on " +
               count_of(s.torn_scanlines, "scanline", "scanlines");
    }
    if (kind(WriteKind::start_address).late) {
        return "the scroll position was taken up half written in " +
               count_of(kind(WriteKind::start_address).late, "frame", "frames");
    }
    if (kind(WriteKind::text_row).late) {
        return count_of(kind(WriteKind::text_row).late, "store", "stores") +
               " of the scroll text landed after the beam had shown them";
    }
    if (kind(WriteKind::stripe_colour).late) {
        return "the stripes' colours changed while " +
               count_of(kind(WriteKind::stripe_colour).late, "frame", "frames") + " were shown";
    }
    if (kind(WriteKind::bar_row_clear).late) {
        return "the bar row was cleared before the scroll window had shown it, " +
               count_of(kind(WriteKind::bar_row_clear).late, "time", "times");
    }
    if (s.stray_writes) return "the program wrote outside its memory " + count_of(s.stray_writes, "time", "times");
    for (int k = 0; k < write_kind_count; ++k) {
        if (w[std::size_t(k)].least_bound < 0) {
            return std::string("nothing was late in this run, but at another phase of the CPU against the beam a ") +
                   write_kind_name(WriteKind(k)) + " could land " +
                   in_thousands(std::uint64_t(-w[std::size_t(k)].least_bound)) + " dots late";
        }
    }
    for (const BeamStage& st : s.stages) {
        if (st.passes && st.bound_slack() < 0) {
            return "nothing was late in this run, but at another phase of the CPU against the beam " + st.name +
                   " could end " + in_thousands(std::uint64_t(-st.bound_slack())) + " dots after its deadline";
        }
    }
    return "";
}

}  // namespace

BeamSummary BeamWatch::summary() const {
    BeamSummary s;
    s.cpu = cpu_;
    const sim::Bus& bus = machine_.bus();
    BeamMachine& m = s.machine;
    m.cpu = cpu_;
    m.wait_states = machine_.config().wait_states;
    m.vga = std::string(machine_.config().vga.name);
    m.vram_word = bus.costs().vram_word;
    m.vram_byte = bus.costs().vram_byte;
    m.vga_port = bus.costs().vga_port;
    m.board_port = bus.costs().board_port;
    m.fetch_lead = bus.vga().fetch_lead();
    m.key_byte = machine_.config().keyboard_serial ? sim::kbd_byte_dots : 0;
    if (const sim::Board* b = bus.board()) {
        m.board = true;
        m.isa_mhz = b->cpu.hz() / b->isa_divisor / 1e6;
        m.refresh = b->refresh;
        m.bus_edges = b->bus_edges;
    }
    s.loop_frames = loop_frames_;
    s.pairs = pairs_;
    s.late_words = late_words_;
    s.torn_scanlines = torn_scanlines_;
    s.missed_blanks = missed_blanks_;
    s.missed_retraces = missed_retraces_;
    s.torn_frames = machine_.fault_count(sim::Fault::Kind::torn_frame);
    s.stray_writes = machine_.fault_count(sim::Fault::Kind::stray_write);
    s.writes = writes_;
    for (const WriteFigures& w : s.writes) {
        s.late_writes += w.late;
        s.writes_at_risk += w.at_risk;
    }
    const WriteFigures& bars = writes_[std::size_t(WriteKind::bar_store)];
    s.min_margin_dots = bars.writes ? bars.least_margin : 0;
    s.bound_margin_dots = bars.writes ? bars.least_bound : 0;
    // In the order of kind, scanline and dot.
    for (std::size_t k = 0; k < write_kind_count; ++k) {
        const LateTable& at = late_at_[k];
        for (std::size_t d = 0; d < at.count.size(); ++d) {
            if (!at.count[d]) continue;
            s.late_places.push_back(
                {WriteKind(k), std::uint32_t(d / line), std::uint32_t(d % line), at.count[d], at.first_frame[d]});
        }
    }
    for (int st = 0; st < beam_stage_count; ++st) {
        BeamStage& out = s.stages[std::size_t(st)];
        out.number = st + 1;
        out.name = stage_info[std::size_t(st)].name;
        out.deadline = stage_info[std::size_t(st)].deadline;
        const DotHistogram& h = ends_[std::size_t(st)];
        out.passes = h.count();
        if (!h.count()) continue;
        out.min = h.min();
        out.worst = h.max();
        out.median = h.median();
        out.median_exact = h.median_exact();
        out.worst_bound = worst_latest_[std::size_t(st)];
    }
    if (blank_to_store_.count()) {
        s.blank_to_store_worst = std::uint64_t(blank_to_store_.max());
        s.blank_to_store_median = std::uint64_t(blank_to_store_.median());
    }
    s.reason = first_reason(s);
    s.keeps_the_beam = s.reason.empty() && s.loop_frames > 0;
    if (s.loop_frames == 0) s.reason = "the frame loop never ran";
    s.verdict = s.keeps_the_beam ? "keeps the beam" : "does not keep the beam: " + s.reason;
    return s;
}

}  // namespace host

namespace host {

namespace {

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string margin_json(std::int64_t m) { return m == INT64_MAX ? "null" : std::to_string(m); }

std::string machine_json(const BeamMachine& m) {
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "%.3f", m.isa_mhz);
    std::string j =
        "{\"cpu\": " + json_string(m.cpu) + ", \"wait_states\": " + std::to_string(m.wait_states) +
        ", \"vga\": " + json_string(m.vga) + ", \"vram_word_dots\": " + std::to_string(m.vram_word) +
        ", \"vram_byte_dots\": " + std::to_string(m.vram_byte) + ", \"vga_port_dots\": " + std::to_string(m.vga_port) +
        ", \"board_port_dots\": " + std::to_string(m.board_port) +
        ", \"fetch_lead_dots\": " + std::to_string(m.fetch_lead) + ", \"key_byte_dots\": " + std::to_string(m.key_byte);
    if (m.board) {
        j += std::string(", \"board\": {\"isa_mhz\": ") + mhz + ", \"refresh\": " + (m.refresh ? "true" : "false") +
             ", \"bus_edges\": " + (m.bus_edges ? "true" : "false") + "}";
    } else {
        j += ", \"board\": null";
    }
    return j + "}";
}

std::string writes_json(const BeamSummary& s) {
    std::string j = "  \"writes\": [\n";
    for (int k = 0; k < write_kind_count; ++k) {
        const WriteFigures& w = s.writes[std::size_t(k)];
        j += "    {\"kind\": " + json_string(write_kind_name(WriteKind(k))) +
             ", \"deadline\": " + json_string(write_kind_deadline(WriteKind(k))) +
             ", \"writes\": " + std::to_string(w.writes) + ", \"late\": " + std::to_string(w.late) +
             ", \"at_risk\": " + std::to_string(w.at_risk) + ", \"least_margin_dots\": " + margin_json(w.least_margin) +
             ", \"least_bound_dots\": " + margin_json(w.least_bound) + "}";
        j += k + 1 < write_kind_count ? ",\n" : "\n";
    }
    j += "  ],\n";
    j += "  \"late_write_places\": [";
    for (std::size_t i = 0; i < s.late_places.size(); ++i) {
        const LatePlace& p = s.late_places[i];
        j += i ? ",\n    " : "\n    ";
        j += "{\"kind\": " + json_string(write_kind_name(p.kind)) + ", \"scanline\": " + std::to_string(p.scanline) +
             ", \"dot\": " + std::to_string(p.dot) + ", \"count\": " + std::to_string(p.count) +
             ", \"first_frame\": " + std::to_string(p.first_frame) + "}";
    }
    j += s.late_places.empty() ? "],\n" : "\n  ],\n";
    return j;
}

std::string stages_json(const BeamSummary& s) {
    std::string j = "  \"stages\": [\n";
    for (std::size_t i = 0; i < s.stages.size(); ++i) {
        const BeamStage& st = s.stages[i];
        j += "    {\"stage\": " + std::to_string(st.number) + ", \"name\": " + json_string(st.name) +
             ", \"passes\": " + std::to_string(st.passes) + ",\n";
        j += "     \"end\": {\"min\": " + position_json(st.min) + ",\n";
        j += "             \"median\": " + position_json(st.median) + ",\n";
        j += std::string("             \"median_exact\": ") + (st.median_exact ? "true" : "false") + ",\n";
        j += "             \"worst\": " + position_json(st.worst) + ",\n";
        j += "             \"worst_bound\": " + position_json(st.worst_bound) + "},\n";
        j += "     \"deadline\": " + position_json(st.deadline) + ",\n";
        j += "     \"worst_slack_dots\": " + std::to_string(st.worst_slack()) +
             ", \"bound_slack_dots\": " + std::to_string(st.bound_slack()) + "}";
        j += i + 1 < s.stages.size() ? ",\n" : "\n";
    }
    return j + "  ],\n";
}

}  // namespace

std::string BeamWatch::json(const BeamSummary& s) {
    char us[64];
    std::string j = "{\n";
    j += "  \"cpu\": " + json_string(s.cpu) + ",\n";
    j += "  \"machine\": " + machine_json(s.machine) + ",\n";
    j += std::string("  \"keeps_the_beam\": ") + (s.keeps_the_beam ? "true" : "false") + ",\n";
    j += "  \"verdict\": " + json_string(s.verdict) + ",\n";
    j += "  \"reason\": " + json_string(s.reason) + ",\n";
    j += "  \"loop_frames\": " + std::to_string(s.loop_frames) + ",\n";
    j += "  \"pairs\": " + std::to_string(s.pairs) + ",\n";
    j += "  \"late_writes\": " + std::to_string(s.late_writes) + ",\n";
    j += "  \"writes_at_risk\": " + std::to_string(s.writes_at_risk) + ",\n";
    j += "  \"late_words\": " + std::to_string(s.late_words) + ",\n";
    j += "  \"torn_scanlines\": " + std::to_string(s.torn_scanlines) + ",\n";
    j += "  \"missed_blanks\": " + std::to_string(s.missed_blanks) + ",\n";
    j += "  \"min_margin_dots\": " + std::to_string(s.min_margin_dots) + ",\n";
    j += "  \"bound_margin_dots\": " + std::to_string(s.bound_margin_dots) + ",\n";
    j += "  \"missed_retraces\": " + std::to_string(s.missed_retraces) + ",\n";
    j += "  \"torn_frames\": " + std::to_string(s.torn_frames) + ",\n";
    j += "  \"stray_writes\": " + std::to_string(s.stray_writes) + ",\n";
    j += writes_json(s);
    j += stages_json(s);
    std::snprintf(us, sizeof us, "%.2f", to_us(std::int64_t(s.blank_to_store_median)));
    j += "  \"draw_bars\": {\"blank_to_last_store\": {\"median_dots\": " + std::to_string(s.blank_to_store_median) +
         ", \"median_us\": " + us;
    std::snprintf(us, sizeof us, "%.2f", to_us(std::int64_t(s.blank_to_store_worst)));
    j += ", \"worst_dots\": " + std::to_string(s.blank_to_store_worst) + ", \"worst_us\": " + us + "}}\n";
    j += "}\n";
    return j;
}

namespace {

std::string margin_text(std::int64_t m) { return m == INT64_MAX ? "-" : std::to_string(m); }

}  // namespace

std::string BeamWatch::table(const BeamSummary& s) {
    char row[400];
    std::string t = "beam report, cpu " + s.cpu + ": " + s.verdict + "\n";
    std::snprintf(row, sizeof row,
                  "  %llu loop frames, %llu late writes (%llu could be late at another phase), %llu missed blanks, "
                  "%llu missed retraces, %llu torn frames, %llu stray writes\n",
                  static_cast<unsigned long long>(s.loop_frames), static_cast<unsigned long long>(s.late_writes),
                  static_cast<unsigned long long>(s.writes_at_risk), static_cast<unsigned long long>(s.missed_blanks),
                  static_cast<unsigned long long>(s.missed_retraces), static_cast<unsigned long long>(s.torn_frames),
                  static_cast<unsigned long long>(s.stray_writes));
    t += row;
    const BeamMachine& m = s.machine;
    std::string board = "the bare machine (no board)";
    if (m.board) {
        std::snprintf(row, sizeof row, "ISA bus %.2f MHz, refresh %s, waits for the bus clock's edge %s", m.isa_mhz,
                      m.refresh ? "on" : "off", m.bus_edges ? "on" : "off");
        board = row;
    }
    std::snprintf(row, sizeof row,
                  "  machine: cpu %s, %u wait state%s, VGA %s (a word written %u dots, a byte %u, a port access %u; "
                  "its fetch %u dots ahead of the beam), %s, a key's byte sent in %llu dots\n",
                  m.cpu.c_str(), m.wait_states, m.wait_states == 1 ? "" : "s", m.vga.c_str(), m.vram_word, m.vram_byte,
                  m.vga_port, m.fetch_lead, board.c_str(), static_cast<unsigned long long>(m.key_byte));
    t += row;
    std::snprintf(row, sizeof row, "  %-22s %8s %8s %10s %12s  %s\n", "write", "writes", "late", "least", "least over",
                  "deadline");
    t += row;
    std::snprintf(row, sizeof row, "  %-22s %8s %8s %10s %12s\n", "", "", "", "margin", "every phase");
    t += row;
    for (int k = 0; k < write_kind_count; ++k) {
        const WriteFigures& w = s.writes[std::size_t(k)];
        std::snprintf(row, sizeof row, "  %-22s %8llu %8llu %10s %12s  %s\n", write_kind_name(WriteKind(k)),
                      static_cast<unsigned long long>(w.writes), static_cast<unsigned long long>(w.late),
                      margin_text(w.least_margin).c_str(), margin_text(w.least_bound).c_str(),
                      write_kind_deadline(WriteKind(k)));
        t += row;
    }
    std::snprintf(row, sizeof row, "  %-34s %-12s %-12s %-12s %-12s %-12s %s\n", "stage (ends at frame scanline:dot)",
                  "min", "median", "worst", "worst bound", "deadline", "slack, bound");
    t += row;
    for (const BeamStage& st : s.stages) {
        const std::string name = std::to_string(st.number) + " " + st.name;
        std::snprintf(row, sizeof row, "  %-34s %-12s %-12s %-12s %-12s %-12s %lld, %lld dots\n", name.c_str(),
                      position_text(st.min).c_str(), (position_text(st.median) + (st.median_exact ? "" : "~")).c_str(),
                      position_text(st.worst).c_str(), position_text(st.worst_bound).c_str(),
                      position_text(st.deadline).c_str(), static_cast<long long>(st.worst_slack()),
                      static_cast<long long>(st.bound_slack()));
        t += row;
    }
    std::snprintf(
        row, sizeof row,
        "  draw_bars: blank start to a pair's last store %.2f us median, %.2f us worst (the blank is %.2f us)\n",
        to_us(std::int64_t(s.blank_to_store_median)), to_us(std::int64_t(s.blank_to_store_worst)),
        to_us(sim::dots_per_line - sim::display_dots));
    t += row;
    return t;
}

std::array<std::uint8_t, 3> BeamWatch::stage_colour(int stage) {
    static constexpr std::array<std::array<std::uint8_t, 3>, beam_stage_count + 1> colours = {{
        {0, 0, 0},        // not in the loop
        {40, 90, 255},    // compute_bar_table: blue
        {0, 200, 220},    // clear_bar_row: cyan
        {90, 90, 90},     // wait_in_retrace: grey
        {255, 255, 255},  // set CRTC Offset to 0: white
        {230, 0, 230},    // rotate_stripes: magenta
        {0, 210, 0},      // draw_bars: green
        {240, 220, 0},    // split_screen: yellow
        {255, 130, 0},    // scroll_step: orange
        {230, 0, 0},      // exit test: red
    }};
    return colours[std::size_t(stage >= 0 && stage <= beam_stage_count ? stage : 0)];
}

const char* BeamWatch::stage_name(int stage) {
    return stage >= 1 && stage <= beam_stage_count ? stage_info[std::size_t(stage - 1)].name : "not in the loop";
}

std::vector<std::uint8_t> BeamWatch::picture() const {
    if (!picture_wanted_ || machine_.now() < picture_frame_start_ + sim::dots_per_frame) return {};
    std::vector<std::uint8_t> rgb(std::size_t(picture_width) * picture_height * 3);
    int stage = picture_first_stage_;
    std::size_t next = 0;
    for (int y = 0; y < picture_height; ++y) {
        for (int x = 0; x < picture_width; ++x) {
            const std::uint64_t t = picture_frame_start_ + std::uint64_t(y) * line + std::uint64_t(x);
            while (next < picture_marks_.size() && picture_marks_[next].first <= t)
                stage = picture_marks_[next++].second;
            auto c = stage_colour(stage);
            const bool blanked = std::uint32_t(y) >= sim::visible_lines || std::uint32_t(x) >= sim::display_dots;
            std::uint8_t* out = &rgb[(std::size_t(y) * picture_width + std::size_t(x)) * 3];
            for (int i = 0; i < 3; ++i) out[i] = blanked ? std::uint8_t(c[i] / 2) : c[i];
        }
    }
    return rgb;
}

}  // namespace host
