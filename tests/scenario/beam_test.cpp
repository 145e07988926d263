// The beam report on the native build: what it says of a run that keeps the
// beam, and of runs made too slow to keep it.
#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "host/beam.h"
#include "host/beam_chart.h"
#include "host/messages.h"
#include "sim/cpu/models.h"
#include "sim/vga_card.h"
#include "support/scenario.h"

namespace {

using host::BeamWatch;
using tests::Scenario;

struct Costs {
    const char* name;
    std::uint32_t io_cost, vram_cost;
    bool keeps_the_beam;
};

class BeamReport : public ::testing::TestWithParam<Costs> {};

TEST_P(BeamReport, CountsWhatTheRunDid) {
    sim::Config c;
    c.io_cost = GetParam().io_cost;
    c.vram_cost = GetParam().vram_cost;
    Scenario s(c);
    BeamWatch watch(s.machine(), "native");
    s.esc_at_frame(900);
    ASSERT_TRUE(s.run(2000).finished);
    const host::BeamSummary r = watch.summary();
    EXPECT_EQ(r.cpu, "native");
    EXPECT_EQ(r.machine.cpu, "native");
    EXPECT_EQ(r.machine.vga, "isa16");
    EXPECT_EQ(r.machine.wait_states, 0u);
    EXPECT_EQ(r.machine.vram_word, GetParam().vram_cost);
    EXPECT_EQ(r.machine.vga_port, GetParam().io_cost);
    EXPECT_FALSE(r.machine.board);
    EXPECT_EQ(r.machine.fetch_lead, 16u);
    // Each torn scanline has a late store, and the margin says whether any is.
    EXPECT_LE(r.torn_scanlines, r.late_words);
    EXPECT_EQ(r.min_margin_dots<0, r.late_words> 0);
    EXPECT_EQ(r.late_words, r.writes[std::size_t(host::WriteKind::bar_store)].late);
    // Every pass runs to its exit test, draws 200 pairs of 16 pixels, and
    // makes each kind of write with a deadline; the bound is never better
    // than the run.
    EXPECT_GT(r.loop_frames, 300u);
    EXPECT_EQ(r.pairs, 200 * r.loop_frames);
    std::uint64_t late = 0;
    for (int k = 0; k < host::write_kind_count; ++k) {
        const host::WriteFigures& w = r.writes[std::size_t(k)];
        SCOPED_TRACE(host::write_kind_name(host::WriteKind(k)));
        EXPECT_GT(w.writes, 0u);
        EXPECT_LE(w.least_bound, w.least_margin);
        EXPECT_LE(w.late, w.at_risk);
        late += w.late;
    }
    EXPECT_EQ(r.late_writes, late);
    EXPECT_EQ(r.writes[std::size_t(host::WriteKind::split_offset)].writes, r.loop_frames);
    EXPECT_EQ(r.writes[std::size_t(host::WriteKind::start_address)].writes % 2, 0u);
    EXPECT_EQ(r.torn_frames, s.machine().fault_count(sim::Fault::Kind::torn_frame));
    EXPECT_EQ(r.stray_writes, 0u);
    for (const auto& st : r.stages) {
        EXPECT_EQ(st.passes, r.loop_frames - 1) << st.name;
        EXPECT_LE(st.min, st.median) << st.name;
        EXPECT_LE(st.median, st.worst) << st.name;
        EXPECT_LE(st.worst, st.worst_bound) << st.name;
        // Exact when the ends lie within 41 scanlines or so (DotHistogram).
        EXPECT_TRUE(st.median_exact || !GetParam().keeps_the_beam) << st.name;
    }
    for (std::size_t i = 1; i < r.stages.size(); ++i) EXPECT_LE(r.stages[i - 1].min, r.stages[i].min);
    EXPECT_EQ(r.keeps_the_beam, GetParam().keeps_the_beam);
    if (GetParam().keeps_the_beam) {
        EXPECT_EQ(r.verdict, "keeps the beam");
        EXPECT_EQ(r.reason, "");
        EXPECT_EQ(r.loop_frames, s.loop_frames());
        EXPECT_EQ(r.late_writes, 0u);
        EXPECT_EQ(r.writes_at_risk, 0u);
        EXPECT_TRUE(r.late_places.empty());
        EXPECT_EQ(r.missed_blanks, 0u);
        // The native build's stores land as the blank begins: the adapter
        // fetches the leftmost bar (pixel 64) 272 dots later.
        EXPECT_GT(r.bound_margin_dots, 0);
        EXPECT_LE(r.min_margin_dots, 272);
        EXPECT_EQ(r.missed_retraces, 0u);
        EXPECT_EQ(r.torn_frames, 0u);
        for (const auto& st : r.stages) EXPECT_GE(st.bound_slack(), 0) << st.name;
        // The Offset write in the vertical blank; the split at scanline 259 of
        // the next frame; the wait ends inside the retrace.
        const auto wait = host::beam_position(r.stages[2].worst);
        EXPECT_EQ(wait.frame, 0);
        EXPECT_GE(wait.scanline, sim::retrace_start_line);
        const auto split = host::beam_position(r.stages[6].median);
        EXPECT_EQ(split.frame, 1);
        EXPECT_EQ(split.scanline, 260u);
        EXPECT_GT(r.blank_to_store_median, 0u);
        EXPECT_LE(r.blank_to_store_median, r.blank_to_store_worst);
    } else {
        // Frames lost come first among the reasons.
        EXPECT_EQ(r.verdict, "does not keep the beam: " + r.reason);
        EXPECT_NE(r.reason.find("frames lost"), std::string::npos) << r.reason;
        EXPECT_GT(r.missed_retraces, 0u);
        EXPECT_GT(r.torn_scanlines, 0u);
        EXPECT_LT(r.stages[1].worst_slack(), 0);
        // 8 stores of 110 dots are more than a scanline: every pair loses
        // its blank, and the bars are drawn later and later.
        EXPECT_GT(r.late_words, r.torn_scanlines);
        EXPECT_GE(r.missed_blanks, 100 * r.loop_frames);
        EXPECT_LT(r.min_margin_dots, 0);
        EXPECT_FALSE(r.late_places.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Costs, BeamReport,
                         ::testing::Values(Costs{"Default", 25, 12, true}, Costs{"SlowVideoMemory", 25, 110, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(BeamPicture, ColoursEachDotByTheStageItBelongsTo) {
    Scenario s;
    const std::uint64_t frame = 400;
    BeamWatch watch(s.machine(), "native", frame);
    s.run(frame + 2);
    const std::vector<std::uint8_t> rgb = watch.picture();
    ASSERT_EQ(rgb.size(), std::size_t(BeamWatch::picture_width) * BeamWatch::picture_height * 3);
    auto at = [&](int y, int x) {
        const std::uint8_t* p = &rgb[(std::size_t(y) * BeamWatch::picture_width + std::size_t(x)) * 3];
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    auto dim = [](std::array<std::uint8_t, 3> c) {
        for (auto& v : c) v = std::uint8_t(v / 2);
        return c;
    };
    // The bar loop runs through the first 200 scanlines, the split through
    // the next 60; the wait for the retrace ends in it, so the retrace's
    // second scanline belongs to the stages after it.
    EXPECT_EQ(at(100, 10), BeamWatch::stage_colour(6));
    EXPECT_EQ(at(100, 700), dim(BeamWatch::stage_colour(6)));
    EXPECT_EQ(at(230, 10), BeamWatch::stage_colour(7));
    EXPECT_NE(at(413, 700), dim(BeamWatch::stage_colour(3)));
    EXPECT_EQ(at(440, 10), dim(BeamWatch::stage_colour(6)));  // draw_bars waits for scanline 0
}

// The same timeline kept by the window's watcher of the last few frames, and
// drawn into the chart that --beam-picture writes: unchanged where no
// deadline crosses it, a dashed line at each deadline's scanline, and a
// legend of every stage's colour below.
TEST(BeamPicture, TheTimelineOfTheLastFramesAndTheChartAroundIt) {
    Scenario s(tests::with_font());
    const std::uint64_t frame = 400;
    BeamWatch watch(s.machine(), "native", frame);
    host::StageTimeline timeline(s.machine());
    std::vector<std::uint8_t> kept, too_early, gone;
    s.on_frame([&](const sim::Frame& f) {
        if (f.number == frame) too_early = timeline.stages_of(frame);  // handed out before it ends
        if (f.number == frame + 1) kept = timeline.stages_of(frame);
        if (f.number == frame + 1 + host::stage_timeline_frames) gone = timeline.stages_of(frame);
    });
    s.run(frame + 2 + host::stage_timeline_frames);
    const std::vector<std::uint8_t> rgb = watch.picture();
    EXPECT_TRUE(too_early.empty());
    EXPECT_TRUE(gone.empty());
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(host::timeline_rgb(kept) == rgb) << "the two watchers disagree";

    const host::Picture chart = host::beam_chart(rgb, "a title", s.machine().config().glyphs);
    const int width = BeamWatch::picture_width, height = BeamWatch::picture_height;
    ASSERT_GE(chart.width, host::chart_timeline_x + width);
    ASSERT_GE(chart.height, host::chart_timeline_y + height);
    auto chart_at = [&](int x, int y) {
        const std::uint8_t* p = &chart.rgb[(std::size_t(y) * std::size_t(chart.width) + std::size_t(x)) * 3];
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    std::set<int> deadline_lines;
    for (int stage = 1; stage <= host::beam_stage_count; ++stage) {
        const std::int64_t in_frame = host::beam_stage_deadline(stage) % std::int64_t(sim::dots_per_frame);
        if (in_frame) deadline_lines.insert(int(in_frame / sim::dots_per_line));
    }
    EXPECT_EQ(deadline_lines, (std::set<int>{200, 398, 412, 414}));
    for (int y = 0; y < height; ++y) {
        std::set<std::array<std::uint8_t, 3>> row;
        int differ = 0;
        for (int x = 0; x < width; ++x) {
            const auto c = chart_at(host::chart_timeline_x + x, host::chart_timeline_y + y);
            row.insert(c);
            const std::uint8_t* t = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            differ += c != std::array<std::uint8_t, 3>{t[0], t[1], t[2]};
        }
        if (deadline_lines.count(y)) {
            EXPECT_EQ(row, (std::set<std::array<std::uint8_t, 3>>{{0, 0, 0}, {255, 255, 255}})) << "scanline " << y;
        } else {
            EXPECT_EQ(differ, 0) << "scanline " << y;
        }
    }
    std::set<std::array<std::uint8_t, 3>> below;
    for (int y = host::chart_timeline_y + height + 1; y < chart.height; ++y) {
        for (int x = 0; x < chart.width; ++x) below.insert(chart_at(x, y));
    }
    for (int stage = 1; stage <= host::beam_stage_count; ++stage) {
        EXPECT_TRUE(below.count(BeamWatch::stage_colour(stage))) << "no legend for stage " << stage;
    }
}

// Raster time's marks of late writes: every write that the beam report
// counts late, of every kind, is one in the chart of the frame where it
// landed, at the dot where it landed, and the chart rings each of them there;
// a run that keeps the beam has none.
class LateStores : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(LateStores, EveryOneIsMarkedWhereItLandedAndRinged) {
    {
        const std::uint32_t vram_cost = GetParam();
        sim::Config c;
        c.vram_cost = vram_cost;
        Scenario s(c);
        BeamWatch watch(s.machine(), "native");
        std::vector<std::pair<std::uint64_t, host::LateMark>> marks;  // frame, mark
        std::uint64_t collected = 0;                                  // frames 0..collected-1
        auto collect = [&](std::uint64_t until) {
            for (; collected < until; ++collected) {
                for (const host::LateMark& m : host::late_marks(watch.late_writes_in(collected))) {
                    marks.emplace_back(collected, m);
                }
            }
        };
        // Each frame's marks once it is over, the last ones' at the end.
        s.on_frame([&](const sim::Frame& f) { collect(f.number); });
        std::vector<std::uint64_t> write_times;  // of every store and port write, in the order they land
        s.machine().add_store_observer([&](const sim::StoreAccess& a) { write_times.push_back(a.time); });
        s.machine().add_port_write_observer([&](const sim::PortAccess& a) { write_times.push_back(a.time); });
        s.run(700);
        collect(s.machine().frame_of(s.machine().now()) + 1);
        const host::BeamSummary r = watch.summary();
        EXPECT_EQ(marks.size(), r.late_writes);
        EXPECT_EQ(r.late_words > 0, vram_cost > 12);
        for (int kind = 0; kind < host::write_kind_count; ++kind) {
            const std::string name = host::write_kind_name(host::WriteKind(kind));
            const auto of_kind =
                std::count_if(marks.begin(), marks.end(), [&](const auto& m) { return m.second.kind == name; });
            EXPECT_EQ(std::uint64_t(of_kind), r.writes[std::size_t(kind)].late) << name;
        }
        for (const auto& [frame, m] : marks) {
            // Where a write landed, at the dot it landed.
            const std::uint64_t t = s.machine().frame_start(frame) + m.scanline * sim::dots_per_line + m.dot;
            EXPECT_TRUE(std::binary_search(write_times.begin(), write_times.end(), t))
                << m.kind << " in frame " << frame;
        }
        if (marks.empty()) return;
        // The chart of the first frame with late stores rings each: red around
        // the dot it landed at.
        const std::uint64_t frame = marks.front().first;
        std::vector<host::LateMark> in_frame;
        for (const auto& [f, m] : marks) {
            if (f == frame) in_frame.push_back(m);
        }
        const std::vector<std::uint8_t> blank(std::size_t(sim::dots_per_frame) * 3, 0);
        const host::Picture chart = host::beam_chart(blank, "late", s.machine().config().glyphs, in_frame);
        const host::Picture plain = host::beam_chart(blank, "late", s.machine().config().glyphs);
        auto at = [&](const host::Picture& p, int x, int y) {
            const std::uint8_t* px = &p.rgb[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3];
            return std::array<std::uint8_t, 3>{px[0], px[1], px[2]};
        };
        for (const host::LateMark& m : in_frame) {
            const int x = host::chart_timeline_x + int(m.dot), y = host::chart_timeline_y + int(m.scanline);
            EXPECT_EQ(at(chart, x, y), (std::array<std::uint8_t, 3>{255, 60, 60})) << m.scanline << ":" << m.dot;
            EXPECT_NE(at(plain, x, y), (std::array<std::uint8_t, 3>{255, 60, 60}));
        }
        EXPECT_NE(host::late_writes_said(in_frame).find(host::count_of(in_frame.size(), "write", "writes") +
                                                        " landed late, each ringed where it landed: "),
                  std::string::npos);
    }
}

// A video memory access of 12 dots keeps the beam; of 110 it does not.
INSTANTIATE_TEST_SUITE_P(VideoMemory, LateStores, ::testing::Values(12u, 110u),
                         [](const auto& test) { return "Access" + std::to_string(test.param) + "Dots"; });

TEST(BeamPicture, TheLegendCountsTheLateWritesOfEachKind) {
    EXPECT_EQ(host::late_writes_said({}), "no write landed late in this frame");
    EXPECT_EQ(host::late_writes_said({{"bar store", 1, 2}}),
              "1 write landed late, each ringed where it landed: 1 bar store");
    EXPECT_EQ(host::late_writes_said({{"bar store", 1, 2}, {"split's Offset", 3, 4}, {"bar store", 5, 6}}),
              "3 writes landed late, each ringed where it landed: 2 bar stores, 1 split's Offset");
}

}  // namespace

// The real ZUV.COM on the slowest CPU it is for, a 386SX-16, through a whole
// pass of the scroll text and the first 500 frames of the next: it keeps the
// beam (no pair late, no retrace missed, no frame torn, no stray write), and
// every loop frame shows what the native build shows.
TEST(BeamOnA386SX, AWholePassOfTheTextAndMoreKeepsTheBeamAndShowsWhatTheHostBuildShows) {
    ZUV_SKIP_WITHOUT_COM(tests::Build::com);
    constexpr std::uint64_t loop_frames = 10141 + 500;
    auto run = [](tests::Build build, std::vector<std::uint64_t>& hashes, host::BeamSummary* report) {
        Scenario s(build);
        std::unique_ptr<BeamWatch> watch;
        if (report) watch = std::make_unique<BeamWatch>(s.machine(), "386sx-16");
        s.on_frame([&](const sim::Frame& f) {
            if (s.first_loop_frame() == UINT64_MAX || f.number < s.first_loop_frame()) return;
            hashes.push_back(sim::digest(f));
            if (hashes.size() == loop_frames) throw sim::Stop{};
        });
        s.run(20000);
        if (report) *report = watch->summary();
        EXPECT_TRUE(s.machine().faults().empty())
            << tests::build_name(build) << ": " << s.machine().faults().front().what;
    };
    std::vector<std::uint64_t> native, com;
    host::BeamSummary r;
    run(tests::Build::native, native, nullptr);
    run(tests::Build::com, com, &r);
    ASSERT_EQ(native.size(), loop_frames);
    ASSERT_EQ(com.size(), loop_frames);
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < loop_frames; ++i) {
        if (native[i] != com[i] && differ++ == 0) first = i;
    }
    EXPECT_EQ(differ, 0u) << "the first at loop frame " << first;
    EXPECT_GE(r.loop_frames, loop_frames - 1);
    EXPECT_EQ(r.torn_scanlines, 0u);
    EXPECT_EQ(r.missed_retraces, 0u);
    EXPECT_EQ(r.torn_frames, 0u);
    EXPECT_EQ(r.stray_writes, 0u);
    for (const auto& st : r.stages) EXPECT_GE(st.worst_slack(), 0) << st.number << " " << st.name;
}

namespace {

// Keys as scripts/compat.sh presses them: one press a frame from frame 150
// on, released a frame later at the same point, the presses stepping over
// every scanline of the bar area and the split (by 37 of 262) and over the
// dots (by 97 of 800); space and the right arrow (E0h 4Dh) in turn.
// Returns the scan codes queued.
std::uint64_t press_all_over_the_bars(Scenario& s, std::uint64_t first, std::uint64_t last) {
    std::uint64_t codes = 0;
    for (std::uint64_t f = first, i = 0; f < last; ++f, ++i) {
        const std::uint64_t at = (i * 37 % 262) * sim::dots_per_line + i * 97 % 800;
        const bool space = i % 2 == 0;
        if (!space) s.key_at_frame(0xE0, f, at);
        s.key_at_frame(space ? 0x39 : 0x4D, f, at);
        if (!space) s.key_at_frame(0xE0, f + 1, at);
        s.key_at_frame(space ? 0xB9 : 0xCD, f + 1, at);
        codes += space ? 2 : 4;
    }
    return codes;
}

struct KeyedRun {
    std::vector<std::uint64_t> loop_frames;  // digests from the first loop frame on
    host::BeamSummary report;
    std::uint64_t keys_taken = 0, keys_sent = 0;
};

KeyedRun run_with_keys(tests::Build build, const sim::Config& config, std::uint64_t frames) {
    KeyedRun r;
    Scenario s(config, build);
    BeamWatch watch(s.machine(), build == tests::Build::com ? "386sx-16" : "native");
    r.keys_sent = press_all_over_the_bars(s, 150, frames - 1);
    s.on_frame([&](const sim::Frame& f) {
        if (s.first_loop_frame() != UINT64_MAX && f.number >= s.first_loop_frame()) {
            r.loop_frames.push_back(sim::digest(f));
        }
        if (f.number + 1 == frames) throw sim::Stop{};
    });
    s.run(frames + 10);
    r.report = watch.summary();
    r.keys_taken = s.machine().keyboard_acks();
    EXPECT_TRUE(s.machine().faults().empty()) << s.machine().faults().front().what;
    return r;
}

// ZUV.COM on a CPU model's board, with the keys of press_all_over_the_bars:
// its loop frames and its report.
KeyedRun run_cell(const sim::cpu::CpuModel& model, sim::Config config, std::uint64_t frames) {
    KeyedRun r;
    config.board = sim::cpu::board_of(model);
    sim::Machine machine(tests::with_font(config));
    BeamWatch watch(machine, std::string(model.name));
    std::uint64_t first_loop = UINT64_MAX;
    for (std::uint64_t f = 150, i = 0; f + 1 < frames; ++f, ++i) {
        const std::uint64_t at = (i * 37 % 262) * sim::dots_per_line + i * 97 % 800;
        const bool space = i % 2 == 0;
        if (!space) machine.queue_scancode(0xE0, machine.frame_start(f) + at);
        machine.queue_scancode(space ? 0x39 : 0x4D, machine.frame_start(f) + at);
        if (!space) machine.queue_scancode(0xE0, machine.frame_start(f + 1) + at);
        machine.queue_scancode(space ? 0xB9 : 0xCD, machine.frame_start(f + 1) + at);
        r.keys_sent += space ? 2 : 4;
    }
    machine.set_frame_sink([&](const sim::Frame& f) {
        if (f.mode == 0x13 && f.offset_at_row0 == 0) first_loop = std::min(first_loop, f.number);
        if (f.number >= first_loop) r.loop_frames.push_back(sim::digest(f));
        if (f.number + 1 == frames) throw sim::Stop{};
    });
    sim::cpu::run_com(machine, model, tests::zuv_com());
    r.report = watch.summary();
    r.keys_taken = machine.keyboard_acks();
    return r;
}

// Loop frames of `run` that differ from the native build's.
std::size_t frames_differing(const KeyedRun& native, const KeyedRun& run) {
    const std::size_t n = std::min(native.loop_frames.size(), run.loop_frames.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) differ += native.loop_frames[i] != run.loop_frames[i];
    return differ;
}

const sim::cpu::CpuModel& model(const char* name) { return *sim::cpu::find_cpu_model(name); }

sim::Config machine_with(const char* card, std::uint8_t wait_states) {
    sim::Config c;
    c.vga = *sim::find_vga_card(card);
    c.wait_states = wait_states;
    return c;
}

}  // namespace

// The verdict is honest both ways over machines of the compatibility table,
// with keys at every scanline of the bar area and the split: every machine
// whose loop frames differ from the intended ones (the native build's, which
// the keys do not change) is said not to keep the beam, and every machine
// said to keep it shows every frame as intended. Among them are machines of
// either verdict, machines whose frames differ, and one made with the cost
// overrides whose bars are in time and whose split is not.
TEST(BeamVerdict, EveryMachineSaidToKeepTheBeamShowsEveryFrameAsIntended) {
    ZUV_SKIP_WITHOUT_COM(tests::Build::com);
    constexpr std::uint64_t frames = 150 + 262 + 40;
    const KeyedRun native = run_with_keys(tests::Build::native, sim::Config{}, frames);
    struct Cell {
        const char* cpu;
        std::uint8_t wait_states;
        const char* vga;
        std::uint32_t io_cost = 0, vram_cost = 0;
    };
    const Cell cells[] = {{"486dx2-66", 0, "isa16"},      {"386dx-33", 0, "et4000"},     {"386sx-16", 0, "isa8"},
                          {"386sx-16", 1, "pvga1a"},      {"386dx-33", 4, "isa16-slow"}, {"386sx-16", 2, "isa16"},
                          {"386sx-16", 0, "isa16", 60, 1}};
    int kept = 0, differing = 0;
    for (const Cell& c : cells) {
        sim::Config config = machine_with(c.vga, c.wait_states);
        config.io_cost = c.io_cost;
        config.vram_cost = c.vram_cost;
        const KeyedRun run = run_cell(model(c.cpu), config, frames);
        const std::size_t differ = frames_differing(native, run);
        SCOPED_TRACE(std::string(c.cpu) + " " + std::to_string(c.wait_states) + " " + c.vga + ": " +
                     run.report.verdict + ", " + std::to_string(differ) + " frames differ");
        ASSERT_GT(run.loop_frames.size(), 250u);
        EXPECT_TRUE(differ == 0 || !run.report.keeps_the_beam);
        kept += run.report.keeps_the_beam;
        differing += differ > 0;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(differing, 0);
}

// On the faster boards with a 16-bit card, keys at every scanline of the bar
// area and the split: every deadline met with at least 16 dots (0.64 us) to
// spare at every phase a run can meet, every key taken, every loop frame as
// intended.
TEST(BeamWithKeys, TheFasterBoardsKeepTheBeamWith16DotsToSpare) {
    ZUV_SKIP_WITHOUT_COM(tests::Build::com);
    constexpr std::uint64_t frames = 150 + 262 + 40;
    const KeyedRun native = run_with_keys(tests::Build::native, sim::Config{}, frames);
    EXPECT_EQ(native.keys_taken, native.keys_sent);
    for (const auto& [cpu, card] : {std::pair{"486dx2-66", "isa16-slow"}, std::pair{"386dx-33", "isa16"}}) {
        SCOPED_TRACE(std::string(cpu) + " " + card);
        const KeyedRun run = run_cell(model(cpu), machine_with(card, 0), frames);
        const host::BeamSummary& r = run.report;
        EXPECT_EQ(r.verdict, "keeps the beam");
        for (int k = 0; k < host::write_kind_count; ++k) {
            EXPECT_GE(r.writes[std::size_t(k)].least_bound, 16) << host::write_kind_name(host::WriteKind(k));
        }
        EXPECT_EQ(run.keys_taken, run.keys_sent);
        ASSERT_GT(run.loop_frames.size(), 250u);
        EXPECT_EQ(frames_differing(native, run), 0u);
    }
}

// An 8-bit card takes 40 dots a word on a 386SX-16's board (12 BCLK at 8 MHz
// and the wait for the clock's edge): the eight of a pair do not always fit
// before the beam reaches the bars, and the report says so, while the keys
// still cost no blank.
TEST(BeamWithKeys, AnEightBitCardShowsLateWordsInTheReport) {
    ZUV_SKIP_WITHOUT_COM(tests::Build::com);
    sim::Config isa8;
    isa8.vga = *sim::find_vga_card("isa8");
    const KeyedRun com = run_with_keys(tests::Build::com, isa8, 450);
    const host::BeamSummary& r = com.report;
    EXPECT_EQ(r.machine.vga, "isa8");
    EXPECT_EQ(r.machine.vram_word, 40u);
    EXPECT_GT(r.late_words, 0u);
    EXPECT_LT(r.min_margin_dots, 0);
    EXPECT_EQ(r.missed_blanks, 0u);
}

namespace {

// The native build's split, when its port accesses take `io_cost` each: from
// the blank after scanline 259 (dot 640) the poll that sees it ends up to one
// access later, the write one access after that, and it must land by the
// fetch for scanline 260, 16 dots before it begins (dot 784 of 259). So its
// least margin over every phase is 784 - (639 + 2 io_cost + 1) = 144 - 2
// io_cost dots (the dot for the CPU's clock is the native build's too); a run
// meets some of the phases, late only where the poll read came late in its
// blank. A split a row late shows the bar row on scanline 260.
struct SplitCase {
    const char* name;
    std::uint32_t io_cost;
    std::int64_t bound;
    bool late_in_the_run;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name << " (" << c.io_cost << " dots a port access)"; }

class BeamSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BeamSplit, ItsTwoPortAccessesDecideWhetherItTakesItsRow) {
    sim::Config c;
    c.io_cost = GetParam().io_cost;
    Scenario s(c);
    BeamWatch watch(s.machine(), "native");
    std::uint64_t bar_row_at_260 = 0, loop = 0;
    s.on_frame([&](const sim::Frame& f) {
        if (f.mode != 0x13 || f.offset_at_row0 != 0) return;
        ++loop;
        const auto row = tests::scanline(f, 260);
        bar_row_at_260 += std::all_of(row.begin(), row.end(), [](std::uint8_t px) { return px <= 16; });
    });
    s.run(1000);
    const host::BeamSummary r = watch.summary();
    const host::WriteFigures& split = r.writes[std::size_t(host::WriteKind::split_offset)];
    EXPECT_EQ(split.least_bound, GetParam().bound);
    EXPECT_GE(split.least_margin, split.least_bound);
    EXPECT_EQ(split.late > 0, GetParam().late_in_the_run);
    // The report's late splits are the frames whose window began a row late.
    EXPECT_EQ(split.late, bar_row_at_260);
    EXPECT_GT(loop, 800u);
    EXPECT_EQ(r.keeps_the_beam, GetParam().bound >= 0) << r.verdict;
    if (GetParam().late_in_the_run) {
        EXPECT_EQ(r.reason, "the split came a pixel row late in " + host::count_of(split.late, "frame", "frames"));
    }
}

INSTANTIATE_TEST_SUITE_P(PortCosts, BeamSplit,
                         ::testing::Values(SplitCase{"InTimeAtEveryPhase", 72, 0, false},
                                           SplitCase{"LateAtSomePhasesAndInTheRun", 73, -2, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The same at 73 dots a port access, the report taken frame by frame until a
// split is first late: up to then the run looks fine, every write in time,
// and the bound already says that the split can land late, as it then does.
TEST(BeamSplit, ABoundThatARunLookingFineHasNotMetYet) {
    sim::Config c;
    c.io_cost = 73;
    Scenario s(c);
    BeamWatch watch(s.machine(), "native");
    std::optional<host::BeamSummary> fine;
    bool then_late = false;
    s.on_frame([&](const sim::Frame&) {
        const host::BeamSummary r = watch.summary();
        if (r.writes[std::size_t(host::WriteKind::split_offset)].late) {
            then_late = true;
            throw sim::Stop{};
        }
        if (r.writes[std::size_t(host::WriteKind::split_offset)].writes) fine = r;
    });
    s.run(2000);
    ASSERT_TRUE(then_late);
    ASSERT_TRUE(fine);
    EXPECT_GT(fine->loop_frames, 2u);
    EXPECT_EQ(fine->late_writes, 0u);
    EXPECT_GE(fine->writes[std::size_t(host::WriteKind::split_offset)].least_margin, 0);
    EXPECT_EQ(fine->writes[std::size_t(host::WriteKind::split_offset)].least_bound, -2);
    EXPECT_FALSE(fine->keeps_the_beam);
    EXPECT_EQ(fine->reason,
              "nothing was late in this run, but at another phase of the CPU against the beam a "
              "split's Offset write could land 2 dots late");
}

}  // namespace

// On the slowest machine, with the bars made quick by the cost overrides:
// the port accesses' cost that leaves the split a margin over every phase,
// and, just past its budget (each access on the split's path costs the same
// more), the split that could land late, which the report says.
TEST(BeamSplit, OnTheSlowest386SXJustPastItsBudgetTheReportSaysTheSplitIsLate) {
    ZUV_SKIP_WITHOUT_COM(tests::Build::com);
    const auto split_of = [](std::uint32_t io_cost) {
        sim::Config c = machine_with("isa16-slow", 1);
        c.io_cost = io_cost;
        c.vram_cost = 1;
        return run_cell(model("386sx-16"), c, 600).report;
    };
    const host::BeamSummary within = split_of(10);
    const std::int64_t budget = within.writes[std::size_t(host::WriteKind::split_offset)].least_bound;
    ASSERT_GE(budget, 0) << within.verdict;
    EXPECT_EQ(within.writes[std::size_t(host::WriteKind::split_offset)].at_risk, 0u);
    // Two accesses on its path (the poll that sees the blank and the write).
    const host::BeamSummary past = split_of(10 + std::uint32_t(budget) / 2 + 1);
    const host::WriteFigures& split = past.writes[std::size_t(host::WriteKind::split_offset)];
    EXPECT_LT(split.least_bound, 0);
    EXPECT_GT(split.at_risk, 0u);
    EXPECT_FALSE(past.keeps_the_beam);
    EXPECT_NE(past.reason.find("split"), std::string::npos) << past.reason;
    EXPECT_GE(past.writes[std::size_t(host::WriteKind::bar_store)].least_bound, 0);
}

// The counts behind the report's medians: exact within 32,768 dots of the
// first value, to the scanline beyond, in the same memory however many.
TEST(BeamMedians, ComeFromAHistogramExactNearTheFirstValue) {
    host::DotHistogram h;
    std::vector<std::int64_t> values;
    std::uint64_t x = 12345;
    for (int i = 0; i < 10001; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        values.push_back(200000 + std::int64_t(x >> 48) % 20000 - 10000);
        h.add(values.back());
    }
    std::vector<std::int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(h.count(), values.size());
    EXPECT_EQ(h.min(), sorted.front());
    EXPECT_EQ(h.max(), sorted.back());
    EXPECT_EQ(h.median(), sorted[sorted.size() / 2]);
    EXPECT_TRUE(h.median_exact());
    // Most of the values far from the first: the median to its scanline.
    host::DotHistogram far;
    far.add(0);
    for (int i = 0; i < 100; ++i) far.add(1'000'000 + 37 * i);
    EXPECT_FALSE(far.median_exact());
    EXPECT_EQ(far.median() / 800, (1'000'000 + 37 * 50) / 800);
    EXPECT_EQ(far.max(), 1'000'000 + 37 * 99);
    EXPECT_EQ(far.min(), 0);
}

// Where each late write landed, for the charts: the late writes of the
// picture's frame, and of each of the last few frames, each in that frame.
TEST(BeamLateWrites, AreKeptWhereTheyLandedForTheChosenAndTheLastFrames) {
    ZUV_SKIP_WITHOUT_COM(tests::Build::com);
    sim::Config config = machine_with("isa8", 0);
    config.board = sim::cpu::board_of(model("386sx-16"));
    sim::Machine machine(tests::with_font(config));
    const std::uint64_t picture = 300, last = 400;
    BeamWatch watch(machine, "386sx-16", picture);
    machine.set_frame_sink([&](const sim::Frame& f) {
        if (f.number == last) throw sim::Stop{};
    });
    sim::cpu::run_com(machine, model("386sx-16"), tests::zuv_com());
    const host::BeamSummary r = watch.summary();
    ASSERT_GT(r.late_words, 0u);
    std::uint64_t in_places = 0;
    for (const host::LatePlace& p : r.late_places) in_places += p.count;
    EXPECT_EQ(in_places, r.late_writes);
    // The places in the order of kind, scanline and dot, each once; each
    // late write of the picture's frame at a place first met no later.
    const auto place_of = [](const auto& p) { return std::tuple(p.kind, p.scanline, p.dot); };
    std::size_t out_of_order = 0;
    for (std::size_t i = 1; i < r.late_places.size(); ++i) {
        if (!(place_of(r.late_places[i - 1]) < place_of(r.late_places[i]))) ++out_of_order;
    }
    EXPECT_EQ(out_of_order, 0u) << "of " << r.late_places.size() << " places";
    for (const host::LateWrite& w : watch.late_writes_in(picture)) {
        const auto at = std::lower_bound(r.late_places.begin(), r.late_places.end(), place_of(w),
                                         [&](const host::LatePlace& p, const auto& key) { return place_of(p) < key; });
        ASSERT_TRUE(at != r.late_places.end() && place_of(*at) == place_of(w)) << w.scanline << ":" << w.dot;
        EXPECT_LE(at->first_frame, picture);
        EXPECT_GT(at->count, 0u);
    }
    for (const std::uint64_t f : {picture, last - 1, last - 2}) {
        const std::vector<host::LateWrite> in = watch.late_writes_in(f);
        EXPECT_FALSE(in.empty()) << "frame " << f;
        for (const host::LateWrite& w : in) {
            EXPECT_EQ(w.frame, f);
            EXPECT_EQ(w.kind, host::WriteKind::bar_store);
            EXPECT_LT(w.scanline, 200u);
            EXPECT_LT(w.dot, sim::dots_per_line);
            EXPECT_LT(w.margin, 0);
        }
    }
    EXPECT_TRUE(watch.late_writes_in(last - BeamWatch::late_frames_kept - 10).empty());
}

// A watch that keeps only the late writes (the page's and the window's raster
// time) gives the same ones as a watch that keeps the whole report, on a card
// that tears the bars and on one that is late elsewhere.
TEST(BeamLateWrites, AWatchOfLateWritesAloneKeepsThoseOfTheReport) {
    ZUV_SKIP_WITHOUT_COM(tests::Build::com);
    const auto of = [](const host::LateWrite& w) { return std::tuple(w.kind, w.frame, w.scanline, w.dot, w.margin); };
    const std::uint64_t picture = 300, last = 400;
    const struct {
        const char* card;
        std::uint8_t wait_states;
    } cases[] = {{"isa8", 0}, {"isa16-slow", 2}};
    for (const auto& c : cases) {
        sim::Config config = machine_with(c.card, c.wait_states);
        config.board = sim::cpu::board_of(model("386sx-16"));
        sim::Machine machine(tests::with_font(config));
        BeamWatch report(machine, "386sx-16", picture);
        BeamWatch late_only(machine, "386sx-16", picture, host::BeamKeeps::late_writes);
        machine.set_frame_sink([&](const sim::Frame& f) {
            if (f.number == last) throw sim::Stop{};
        });
        sim::cpu::run_com(machine, model("386sx-16"), tests::zuv_com());
        ASSERT_GT(report.summary().late_writes, 0u) << c.card;
        std::size_t seen = 0;
        for (std::uint64_t f = picture - 1; f < last; ++f) {
            const std::vector<host::LateWrite> want = report.late_writes_in(f), got = late_only.late_writes_in(f);
            ASSERT_EQ(got.size(), want.size()) << c.card << " frame " << f;
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(of(got[i]), of(want[i])) << c.card << " frame " << f;
            seen += want.size();
        }
        EXPECT_GT(seen, 0u) << c.card;
    }
}
