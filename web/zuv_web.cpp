// The program on the simulated PC inside a web page.
//
// The program is one function that returns only when the intro ends, while a
// page must hand control back to the browser for every picture it paints. The
// frame sink does that: when the adapter has finished the frame the page asked
// for, it hands the picture over and sleeps in zuv_page_wait(). Asyncify
// unwinds the whole call stack at that point (down through the machine's clock
// to the retrace wait the program is polling in) and rewinds it when the page
// wakes it up, so neither the program nor the machine knows that it happened.
// The emulated CPU is not unwound (the page builds it without Asyncify, which
// would slow every instruction): its frame sink asks its session to pause,
// which returns to zuv_run between two instructions, and zuv_run sleeps there.
//
// The machine is the page's choice: the native build (the program's C++ on the
// simulated PC), or the real ZUV.COM, kept in the page, on an emulated CPU
// model with the memory's wait states and a VGA card, as `zuv --cpu MODEL
// --wait-states N --vga NAME` runs it.
//
// The page drives everything through the exported zuv_* functions below; the
// zuv_page_* functions it provides are in library.js.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <emscripten.h>

#include "host/beam.h"
#include "host/beam_chart.h"
#include "host/keys.h"
#include "host/messages.h"
#include "hw/sim/runner.h"
#include "sim/cpu/cpu.h"
#include "sim/machine.h"
#include "sim/vga_card.h"
#include "web/program.h"
#include "web/vga_font.h"

extern "C" {
// Sleeps until the page wants more frames (Asyncify).
void zuv_page_wait();
// A picture for the canvas: width x height pixels of RGB (a frame, 400
// scanlines, or in raster time the chart of its whole raster that zuv
// --beam-overlay writes).
void zuv_page_show(const std::uint8_t* rgb, int width, int height, double frame_number);
// The program returned with this status; its end screen is on the adapter.
void zuv_page_ended(int status);
// Test mode: the last frame asked for is on the canvas and the run stands still.
void zuv_page_stopped();
// A byte the program wrote to standard output.
void zuv_page_stdout(int byte);
// The emulated CPU stopped on a fault: one line naming the address.
void zuv_page_fault(const char* line);
// A scan code byte from the page's keyboard reached the keyboard controller.
void zuv_page_scancode(int byte);
}

namespace {

sim::Machine* machine = nullptr;

// The machine chosen: the CPU model (null: the native build), the memory's wait
// states and the VGA card.
const sim::cpu::CpuModel* cpu_model = nullptr;
sim::Config config;

std::uint64_t frames_seen = 0;    // frames the adapter has handed out
std::uint64_t frames_wanted = 1;  // run on until this many, then sleep
std::uint64_t frame_limit = 0;    // test mode: stand still after frames 0..limit-1
bool ended = false;

// A sleep at least this often (in ms of the browser's clock), so that a page
// that asked for many frames at once still paints and answers its events.
constexpr double longest_run_ms = 100;
double last_sleep_ms = 0;

// Scan code bytes from the page's keyboard, delivered at the next frame, or
// kept while the program starts: until it reads the keyboard (its handler in
// vector 09h) the BIOS would take them, and an Esc would be lost.
std::vector<std::uint8_t> pending_keys;
bool keyboard_taken = false;

// Scripted presses of the test mode, as `zuv --press` makes them.
struct Press {
    int key;
    std::uint64_t frame;
};
std::vector<Press> presses;

// Raster time shows the frame in the chart that zuv --beam-overlay writes:
// all 800 dots by 449 scanlines of its raster, the picture tinted with the
// stage of the frame loop the CPU was in as the beam drew each dot and the
// blanks (the border) in the stages' colours, with its scales, deadlines,
// legend and the late stores ringed. A frame's raster is over only as the
// next frame is handed out, so raster time shows the frame before the newest.
bool raster = false;
host::StageTimeline* timeline = nullptr;
host::BeamWatch* beam = nullptr;  // the late writes of every kind, alone
// The frame the page shows, and (while raster time is on) the one handed
// out last.
sim::Frame presented, previous;
bool have_presented = false, have_previous = false;
std::vector<std::uint8_t> shown_rgb;

// Shows the presented frame, in raster time where its raster is over.
void render() {
    if (!have_presented) return;
    const std::vector<std::uint8_t> stages =
        raster ? timeline->stages_of(presented.number) : std::vector<std::uint8_t>();
    if (!stages.empty()) {
        const std::string cpu = cpu_model ? std::string(cpu_model->name) : "native";
        shown_rgb = host::beam_chart(host::timeline_rgb(stages, &presented),
                                     host::beam_chart_title(presented.number, cpu, *machine, true),
                                     machine->config().glyphs, host::late_marks(beam->late_writes_in(presented.number)))
                        .rgb;
        zuv_page_show(shown_rgb.data(), host::chart_width, host::chart_height, double(presented.number));
    } else {
        shown_rgb = sim::to_rgb(presented);
        zuv_page_show(shown_rgb.data(), presented.width, int(sim::visible_lines), double(presented.number));
    }
}

// `frame` has just been handed out: the page shows it, or in raster time
// the one before it.
void show(const sim::Frame& frame) {
    if (raster && have_previous && previous.number + 1 == frame.number) {
        std::swap(presented, previous);
    } else {
        presented = frame;
    }
    have_presented = true;
    render();
}

void sleep_until_woken() {
    zuv_page_wait();
    last_sleep_ms = emscripten_get_now();
    // Keys pressed while the machine stood still arrive at the keyboard
    // controller now, in the order they were pressed.
    if (!keyboard_taken && !ended) return;
    if (!ended) {
        for (std::uint8_t b : pending_keys) {
            machine->queue_scancode(b, machine->now());
            zuv_page_scancode(b);
        }
    }
    pending_keys.clear();
}

// What the run does after a frame: go on, sleep until the page wakes it, or
// stand still for good (test mode, after its last frame).
enum class Next { run, sleep, stand_still };

bool stopped = false;

Next after_frame(const sim::Frame& frame) {
    if (frame_limit && frames_seen >= frame_limit) {
        // Test mode: the last frame asked for is over (its raster too), and
        // the run stands still on it. (Frames the CPU finishes before its
        // pause comes are not the page's.)
        if (!stopped) {
            stopped = true;
            render();
            zuv_page_stopped();
        }
        return Next::stand_still;
    }
    ++frames_seen;
    if (!keyboard_taken && machine->keyboard_taken_at() >= 0) keyboard_taken = true;
    Next next = Next::run;
    if (frame_limit && frames_seen >= frame_limit) {
        presented = frame;
        have_presented = true;
        render();
    } else if (frames_seen >= frames_wanted || emscripten_get_now() - last_sleep_ms >= longest_run_ms) {
        show(frame);
        next = Next::sleep;
    }
    have_previous = raster;
    if (raster) previous = frame;
    return next;
}

// The emulated CPU's run while it lasts, whether it is running (not paused),
// and what its last pause was for.
sim::cpu::Session* session = nullptr;
bool cpu_running = false;
Next after_pause = Next::run;

void act(Next next) {
    // Asyncify cannot unwind the emulated CPU's functions: a sleep inside
    // its run would wake up into a broken stack.
    if (next != Next::run && cpu_running) __builtin_trap();
    if (next == Next::sleep) sleep_until_woken();
    while (next == Next::stand_still) zuv_page_wait();
}

void on_frame(const sim::Frame& frame) {
    const Next next = after_frame(frame);
    if (!session) {
        act(next);
    } else if (next != Next::run) {
        after_pause = std::max(after_pause, next);
        session->pause();
    }
}

// ZUV.COM on the emulated CPU, paused at the frames where the page sleeps.
sim::cpu::Result run_on_the_cpu(sim::Machine& m) {
    sim::cpu::Session s(m, *cpu_model, web::program());
    session = &s;
    for (;;) {
        cpu_running = true;
        const bool over = s.run();
        cpu_running = false;
        if (over) break;
        const Next next = after_pause;
        after_pause = Next::run;
        act(next);
    }
    session = nullptr;
    // A pause asked for by the last frames of the run.
    const Next next = after_pause;
    after_pause = Next::run;
    act(next);
    return s.result();
}

void queue_presses() {
    // The make code as the frame begins, the break code a frame later; bytes
    // due at the same moment arrive in the order given.
    struct Due {
        std::uint64_t at;
        std::size_t order;
        std::uint8_t code;
    };
    std::vector<Due> due;
    for (const Press& p : presses) {
        const host::Key& key = host::key_table()[std::size_t(p.key)];
        for (std::uint8_t b : key.make.view()) due.push_back({machine->frame_start(p.frame), due.size(), b});
        for (std::uint8_t b : key.brk.view()) due.push_back({machine->frame_start(p.frame + 1), due.size(), b});
    }
    std::sort(due.begin(), due.end(),
              [](const Due& a, const Due& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });
    for (const Due& d : due) machine->queue_scancode(d.code, d.at);
}

char name_buffer[64];

// The name buffer's name, without regard to case.
std::string lower_name() {
    name_buffer[sizeof name_buffer - 1] = 0;
    std::string name = name_buffer;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return name;
}

std::string unknown_text;

// The choices the page offers, as JSON: {"cpus": [{"name", "description",
// "local_bus"}], "vgas": [{"name", "description", "local_bus"}],
// "max_wait_states": N} (a CPU whose board had a local bus, a card for one).
std::string choices_json;

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    out += '"';
}

// Each item's name and description, and what `more` adds to it.
template <typename List, typename More>
void append_choices(std::string& out, const List& list, More more) {
    out += '[';
    bool first = true;
    for (const auto& item : list) {
        if (!first) out += ", ";
        first = false;
        out += "{\"name\": ";
        append_json_string(out, item.name);
        out += ", \"description\": ";
        append_json_string(out, item.description);
        out += more(item);
        out += '}';
    }
    out += ']';
}

}  // namespace

extern "C" {

// Where the page writes a key name (NUL-terminated) for zuv_find_key.
EMSCRIPTEN_KEEPALIVE char* zuv_name_buffer() { return name_buffer; }
EMSCRIPTEN_KEEPALIVE int zuv_name_buffer_size() { return int(sizeof name_buffer); }

// The key named in the name buffer, as `zuv --press` names keys, or -1.
EMSCRIPTEN_KEEPALIVE int zuv_find_key(void) {
    name_buffer[sizeof name_buffer - 1] = 0;
    return host::find_key(name_buffer);
}

// Test mode: press `key` as frame `frame` begins and release it a frame later.
EMSCRIPTEN_KEEPALIVE void zuv_press(int key, double frame) {
    if (key < 0 || std::size_t(key) >= host::key_table().size() || frame < 0) return;
    presses.push_back({key, std::uint64_t(frame)});
}

// Run frames 0..limit-1 as fast as the browser goes and stand still (0: run
// as the page asks with zuv_want).
EMSCRIPTEN_KEEPALIVE void zuv_set_frame_limit(double limit) {
    frame_limit = limit > 0 ? std::uint64_t(limit) : 0;
    if (frame_limit) frames_wanted = frame_limit;
}

// The page's clock says that this many frames should be finished by now.
EMSCRIPTEN_KEEPALIVE void zuv_want(double frames) {
    if (!frame_limit) frames_wanted = std::uint64_t(frames);
}

EMSCRIPTEN_KEEPALIVE double zuv_frames_seen() { return double(frames_seen); }

// Whether the program reads the keyboard yet (until then the page's keys are
// kept for it).
EMSCRIPTEN_KEEPALIVE int zuv_keyboard_taken() { return keyboard_taken ? 1 : 0; }

// The CPU models, the VGA cards and the most wait states, as JSON.
EMSCRIPTEN_KEEPALIVE const char* zuv_choices() {
    if (choices_json.empty()) {
        std::string& j = choices_json;
        j = "{\"cpus\": ";
        append_choices(j, sim::cpu::cpu_models(), [](const sim::cpu::CpuModel& m) {
            return std::string(", \"local_bus\": ") + (m.local_bus_divisor ? "true" : "false");
        });
        j += ", \"vgas\": ";
        append_choices(j, sim::vga_cards(), [](const sim::VgaCard& c) {
            return std::string(", \"local_bus\": ") + (c.bus == sim::CardBus::local ? "true" : "false");
        });
        j += ", \"max_wait_states\": " + std::to_string(sim::max_wait_states) + "}";
    }
    return choices_json.c_str();
}

// Raster time on (1) or off (0), at once on the frame shown too where its
// raster is over.
EMSCRIPTEN_KEEPALIVE void zuv_set_raster(int on) {
    raster = on != 0;
    render();
}

// The CPU model named in the name buffer, without regard to case (its index
// in zuv_choices), or -1.
EMSCRIPTEN_KEEPALIVE int zuv_find_cpu(void) {
    const sim::cpu::CpuModel* m = sim::cpu::find_cpu_model(lower_name());
    return m ? int(m - sim::cpu::cpu_models().data()) : -1;
}

// The VGA card named in the name buffer, without regard to case (its index
// in zuv_choices), or -1.
EMSCRIPTEN_KEEPALIVE int zuv_find_vga(void) {
    const sim::VgaCard* v = sim::find_vga_card(lower_name());
    return v ? int(v - sim::vga_cards().data()) : -1;
}

// What zuv says of the name in the name buffer when it is none of a kind's
// names (0 a CPU, "native" too; 1 a VGA card; 2 a key; 3 a setting of the
// fragment): the nearest names, or the choices.
EMSCRIPTEN_KEEPALIVE const char* zuv_unknown(int kind) {
    name_buffer[sizeof name_buffer - 1] = 0;
    std::vector<std::string> names;
    if (kind == 0) {
        names.emplace_back("native");
        for (const sim::cpu::CpuModel& m : sim::cpu::cpu_models()) names.emplace_back(m.name);
    } else if (kind == 1) {
        for (const sim::VgaCard& card : sim::vga_cards()) names.emplace_back(card.name);
    } else if (kind == 2) {
        names = host::key_names();
    } else {
        names = {"cpu", "wait-states", "vga", "raster", "frames", "press"};
    }
    const char* what[] = {"CPU", "VGA card", "key", "setting"};
    const std::vector<std::string> nearest = host::nearest_names(name_buffer, names);
    if (kind == 2 && nearest.empty()) {
        unknown_text = "unknown key (keys: " + std::string(host::key_names_summary()) + ")";
    } else {
        unknown_text = host::unknown_name(name_buffer, what[std::clamp(kind, 0, 3)], names);
    }
    return unknown_text.c_str();
}

// Before zuv_run: the machine to run on. `cpu` -1 is the native build, which
// has no wait states of its own and no board; otherwise an index of
// zuv_choices' CPUs, on its board. Returns 0 when the machine is one there
// is, -2 for a local-bus card on a board that had no local bus.
EMSCRIPTEN_KEEPALIVE int zuv_choose_machine(int cpu, int wait_states, int vga) {
    const auto models = sim::cpu::cpu_models();
    const auto cards = sim::vga_cards();
    if (cpu < -1 || cpu >= int(models.size()) || vga < 0 || vga >= int(cards.size())) return -1;
    if (wait_states < 0 || wait_states > int(sim::max_wait_states) || (cpu < 0 && wait_states)) return -1;
    cpu_model = cpu < 0 ? nullptr : &models[std::size_t(cpu)];
    config.vga = cards[std::size_t(vga)];
    config.wait_states = std::uint8_t(wait_states);
    config.board.reset();
    if (cpu_model) {
        if (config.vga.bus == sim::CardBus::local && !cpu_model->local_bus_divisor) return -2;
        config.board = sim::cpu::board_of(*cpu_model);
    }
    return 0;
}

// A key of the page's keyboard went down or up.
EMSCRIPTEN_KEEPALIVE void zuv_key(int key, int down) {
    if (ended || key < 0 || std::size_t(key) >= host::key_table().size()) return;
    const host::Key& k = host::key_table()[std::size_t(key)];
    const host::ScanCodes& codes = down ? k.make : k.brk;
    pending_keys.insert(pending_keys.end(), codes.bytes, codes.bytes + codes.length);
}

// Powers the machine on at the DOS prompt and runs the program; returns to
// the page at every sleep, and never for good: after the program ends the
// adapter goes on scanning its end screen (the cursor blinks).
EMSCRIPTEN_KEEPALIVE void zuv_run() {
    config.glyphs = web::vga_glyphs;
    static sim::Machine m(config);
    machine = &m;
    m.set_stdout_sink([](char c) { zuv_page_stdout(static_cast<unsigned char>(c)); });
    m.set_frame_sink(on_frame);
    static host::StageTimeline stages(m);
    timeline = &stages;
    static host::BeamWatch watch(m, cpu_model ? std::string(cpu_model->name) : "native", std::nullopt,
                                 host::BeamKeeps::late_writes);
    beam = &watch;
    queue_presses();
    last_sleep_ms = emscripten_get_now();

    int status = 0;
    if (cpu_model) {
        const sim::cpu::Result r = run_on_the_cpu(m);
        status = r.status;
        if (!r.fault.empty()) zuv_page_fault(r.fault.c_str());
    } else {
        status = hw::sim::run_program(m).status;
    }
    ended = true;
    pending_keys.clear();
    zuv_page_ended(status);
    for (;;) {
        // The frame is handed out as its vertical retrace begins.
        m.idle_until(m.frame_start(m.frames_completed()) + std::uint64_t{sim::retrace_start_line} * sim::dots_per_line +
                     1);
    }
}

}  // extern "C"
