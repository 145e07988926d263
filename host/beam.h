// The beam report: whether the program keeps the beam on the machine it ran
// on, with the first reason in plain words when it does not; for every write
// that must land before a point of the beam, how much time it left (in this
// run, and at worst over every phase a run can meet); where on the raster
// each stage of the frame loop ends; which passes missed their retrace. It
// listens to the stage marks, the stores and the port writes of a run on the
// simulated PC, whatever runs the program (the native build or the real
// ZUV.COM on an emulated CPU).
//
// A pass is timed against frame P, the frame after the one in whose retrace
// the pass before it set the Offset to 0: each pass has one frame, P + 1. The
// stages' deadlines are where what comes after them is at risk:
// - compute_bar_table, clear_bar_row and wait_in_retrace before P's vertical
//   retrace ends (scanline 414 of P), or the pass waits a frame;
// - the Offset write and rotate_stripes before the next frame's scanline 0;
// - draw_bars before the blank after scanline 200, where the split's first
//   wait would take a blank late;
// - split_screen and the scroll step's drawing before the window's bottom
//   row (398), the scroll step before the start address is latched (412),
//   the exit test before P + 1's retrace ends.
// The first pass begins at a retrace and may take the next one; it is left
// out of the stage figures and the missed retraces.
//
// The writes with a deadline (WriteKind), each against the point of its
// pass's frame where the adapter takes it up: the bar stores and the text
// row's stores into the window before the adapter fetches their first pixel
// (sim/vga.h), the Offset writes before the fetch of the pixel row they are
// for begins, the start address's two bytes before the retrace latches them,
// the stripes' colours before the frame's first scanline. The bar row's
// clearing comes the other way: after the window's top row has shown it.
// Each write's margin is the time from where it landed to its deadline
// (negative: late); its bound, the least over every phase a run can meet
// (sim/phase_bound.h).
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/main.h"
#include "sim/machine.h"

namespace host {

// The stages as the program marks them (zuv::Stage, 1..9); a higher mark is
// the way out of the loop.
inline constexpr int beam_stage_count = int(zuv::Stage::exit_test);

struct BeamPosition {
    int frame = 0;  // frames after the pass's frame P
    std::uint32_t scanline = 0;
    std::uint32_t dot = 0;
};

// A count of values (dots), kept in bounded memory however long the run: one
// count per dot within 32,768 dots (41 scanlines) either side of the first
// value, and one per scanline (800 dots) beyond. The median is exact when it
// falls among the former (median_exact()), else it is the start of its
// scanline's bin.
class DotHistogram {
public:
    void add(std::int64_t v);
    std::uint64_t count() const { return count_; }
    std::int64_t min() const { return min_; }
    std::int64_t max() const { return max_; }
    // The value at rank count / 2 (0-based) in ascending order.
    std::int64_t median() const;
    bool median_exact() const;

private:
    static constexpr std::int64_t fine_span = 65536, coarse_dots = 800;
    std::int64_t locate(std::uint64_t rank, bool& exact) const;
    std::uint64_t count_ = 0;
    std::int64_t min_ = 0, max_ = 0;
    std::int64_t origin_ = 0;  // the fine window's first value
    std::vector<std::uint32_t> fine_;
    std::map<std::int64_t, std::uint64_t> coarse_;  // by floor(v / 800), outside the fine window
};

struct BeamStage {
    int number = 0;
    std::string name;
    std::uint64_t passes = 0;                     // passes counted in the figures below
    std::int64_t min = 0, median = 0, worst = 0;  // end, in dots from the start of frame P
    bool median_exact = true;
    std::int64_t deadline = 0;
    // The latest its end could come over every phase.
    std::int64_t worst_bound = 0;
    std::int64_t worst_slack() const { return deadline - worst; }
    std::int64_t bound_slack() const { return deadline - worst_bound; }
};

// The writes whose deadline the report measures.
enum class WriteKind : std::uint8_t {
    bar_store,      // draw_bars: before the adapter fetches its pixel on its scanline
    split_offset,   // split_screen's Offset := 40: before pixel row 130's fetch
    offset_zero,    // the Offset := 0: before the frame's first pixel row's fetch
    start_address,  // the scroll step's two bytes of it: before the retrace latches them
    stripe_colour,  // rotate_stripes's DAC writes: before the frame's first scanline
    text_row,       // the scroll step's stores into the window: before the fetch of their pixels
    bar_row_clear,  // clear_bar_row: after the window's top row has shown the row
};
inline constexpr int write_kind_count = 7;
// Its name in the report ("bar store"), and its deadline in words.
const char* write_kind_name(WriteKind kind);
const char* write_kind_deadline(WriteKind kind);

struct WriteFigures {
    std::uint64_t writes = 0;   // measured
    std::uint64_t late = 0;     // landed after the deadline in this run
    std::uint64_t at_risk = 0;  // could land after it at some phase (bound < 0)
    // In dots; INT64_MAX while none was measured.
    std::int64_t least_margin = INT64_MAX;  // this run
    std::int64_t least_bound = INT64_MAX;   // over every phase
};

// A write that landed after its deadline: where on the raster it landed.
struct LateWrite {
    WriteKind kind;
    std::uint64_t frame;  // the machine's frame number
    std::uint32_t scanline, dot;
    std::int64_t margin;  // dots; negative
};

// The places late writes landed in the run, each with how often and first when.
struct LatePlace {
    WriteKind kind;
    std::uint32_t scanline, dot;
    std::uint64_t count;
    std::uint64_t first_frame;
};

// The machine the run was on: the CPU ("native" for the native build), the
// memory's wait states, the VGA card with what its accesses cost, and the
// board's bus clock and refresh.
struct BeamMachine {
    std::string cpu;
    unsigned wait_states = 0;
    std::string vga;
    std::uint32_t vram_word = 0, vram_byte = 0, vga_port = 0, board_port = 0;  // dots
    bool board = false;                                                        // false: the bare machine
    double isa_mhz = 0;                                                        // the board's ISA bus clock
    bool refresh = false;                                                      // the board's DRAM refresh
    bool bus_edges = false;                                                    // the waits for the bus clock's edge
    std::uint32_t fetch_lead = 0;  // dots by which the adapter's fetch leads the beam
    std::uint64_t key_byte = 0;    // dots the keyboard takes to send a byte (0: none)
};

struct BeamSummary {
    std::string cpu;
    BeamMachine machine;
    // The verdict: whether the beam is kept, and the first reason it is not,
    // in words for someone who has never seen the code.
    bool keeps_the_beam = false;
    std::string verdict;            // "keeps the beam", or "does not keep the beam: ..."
    std::string reason;             // the part after the colon; empty when it is kept
    std::uint64_t loop_frames = 0;  // passes of the loop that ran to their exit test
    std::uint64_t pairs = 0;        // pairs drawn
    // Bar stores that landed after the adapter fetched their first pixel on
    // their scanline (a torn bar), and the scanlines with one. (A store's
    // scanline: the bar loop stores 16 bytes a pair, a pair a scanline.)
    std::uint64_t late_words = 0;
    std::uint64_t torn_scanlines = 0;
    // Blanks that draw_bars and split_screen did not see, summed over passes.
    std::uint64_t missed_blanks = 0;
    // The least margin of a bar store in this run, and over every phase.
    std::int64_t min_margin_dots = 0;
    std::int64_t bound_margin_dots = 0;
    std::uint64_t missed_retraces = 0;
    std::uint64_t torn_frames = 0;
    std::uint64_t stray_writes = 0;
    std::array<WriteFigures, write_kind_count> writes{};
    std::uint64_t late_writes = 0;     // of every kind, in this run
    std::uint64_t writes_at_risk = 0;  // of every kind, at some phase
    std::vector<LatePlace> late_places;
    std::array<BeamStage, beam_stage_count> stages{};
    // Start of a horizontal blank to the last store of the pair drawn in it.
    std::uint64_t blank_to_store_median = 0, blank_to_store_worst = 0;  // dots
};

BeamPosition beam_position(std::int64_t dots_from_frame_p);

// Stage `stage` (1..9) of the frame loop: its name, and its deadline in dots
// from the start of frame P.
const char* beam_stage_name(int stage);
std::int64_t beam_stage_deadline(int stage);

// What a watch keeps: everything the report says, or only the late writes
// that late_writes_in() gives (raster time's marks), which costs each store
// of the run far less.
enum class BeamKeeps { report, late_writes };

class BeamWatch {
public:
    // Watches the machine's stage marks, stores and port writes (beside any
    // other watcher). `picture_frame`: the frame whose timeline picture()
    // draws, if any.
    BeamWatch(sim::Machine& machine, std::string cpu, std::optional<std::uint64_t> picture_frame = {},
              BeamKeeps keeps = BeamKeeps::report);

    // The report (of a watch that keeps it).
    BeamSummary summary() const;
    // The report as JSON, and as a short table for standard error.
    static std::string json(const BeamSummary& s);
    static std::string table(const BeamSummary& s);
    // The chosen frame's timeline: 449 rows of 800 dots, RGB, each dot in the
    // colour of the stage the CPU was in (dimmed where the display is
    // blanked); empty when that frame was not reached.
    std::vector<std::uint8_t> picture() const;
    static constexpr int picture_width = int(sim::dots_per_line);
    static constexpr int picture_height = int(sim::lines_per_frame);
    // The colour of a stage in the picture (0: not in the loop), and its
    // name as the report gives it ("not in the loop" for 0).
    static std::array<std::uint8_t, 3> stage_colour(int stage);
    static const char* stage_name(int stage);
    // The late writes that landed in frame `frame`: the chosen picture frame,
    // or one of the last late_frames_kept frames.
    std::vector<LateWrite> late_writes_in(std::uint64_t frame) const;
    static constexpr std::uint64_t late_frames_kept = 8;

private:
    struct Pass {
        std::array<std::uint64_t, beam_stage_count + 1> start{};   // [1..9]; [0] unused
        std::array<std::uint64_t, beam_stage_count + 1> latest{};  // the same over every phase
        std::uint64_t end = 0, end_latest = 0;                     // end of the exit test
        bool open = false;
        std::uint64_t frame = 0;  // its frame (P + 1), once it set the Offset to 0
        bool has_frame = false;
        std::uint32_t bar_row = 0;  // the bar row's offset in the frame buffer
        bool has_bar_row = false;
    };
    void on_stage(std::uint8_t stage, std::uint64_t t);
    void on_store(const sim::StoreAccess& a);
    void on_port_write(const sim::PortAccess& a);
    void on_bar_store(const sim::StoreAccess& a);
    void on_window_store(const sim::StoreAccess& a, std::uint64_t frame, std::uint32_t row_base, bool clear);
    void on_crtc(std::uint8_t index, std::uint8_t value, std::uint64_t t);
    void close_pass(std::uint64_t t);
    void add_stage_figures(const Pass& pass);
    // A write of `kind` that landed at `t`, due by `deadline` (after
    // `deadline` when `after`): its margin, in this run and at worst.
    void measure(WriteKind kind, std::uint64_t t, std::int64_t deadline, bool after = false);
    // Keeps a late write for late_writes_in().
    LateWrite keep_late(WriteKind kind, std::uint64_t t, std::int64_t margin);
    std::uint64_t line_start(std::uint64_t frame, std::uint32_t line) const;
    // The last dot at which a register the adapter takes up as the fetch
    // for scanline `line` of `frame` begins may still land.
    std::int64_t fetch_deadline(std::uint64_t frame, std::uint32_t line) const;

    sim::Machine& machine_;
    std::string cpu_;
    bool report_;       // everything the report says, not only the late writes
    Pass pass_, last_;  // the pass under way, and the one before it
    bool has_last_ = false;
    int current_ = 0;
    std::uint8_t crtc_index_ = 0;
    // The bytes the bar loop has stored in the pass that is drawing.
    std::uint32_t bar_bytes_ = 0;
    bool pair_late_ = false;
    // The picture.
    std::uint64_t picture_frame_start_ = 0;
    bool picture_wanted_ = false;
    int picture_first_stage_ = 0;
    std::vector<std::pair<std::uint64_t, int>> picture_marks_;
    // What was counted.
    std::uint64_t loop_frames_ = 0, pairs_ = 0, late_words_ = 0, torn_scanlines_ = 0;
    std::uint64_t missed_blanks_ = 0, missed_retraces_ = 0;
    std::array<WriteFigures, write_kind_count> writes_{};
    std::array<DotHistogram, beam_stage_count> ends_;
    std::array<std::int64_t, beam_stage_count> worst_latest_{};
    DotHistogram blank_to_store_;
    // The places late writes landed at: for each kind, at each dot of the
    // raster, how many and the frame of the first (made when the kind is
    // first late). A slow card is late at most of the bar loop's dots in
    // every frame: each late write counts in one step, near the last.
    struct LateTable {
        std::vector<std::uint64_t> count, first_frame;
    };
    std::array<LateTable, write_kind_count> late_at_;
    std::deque<LateWrite> recent_late_;
    std::vector<LateWrite> picture_late_;
};

}  // namespace host
