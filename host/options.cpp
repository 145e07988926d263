#include "host/options.h"

#include <algorithm>
#include <cctype>

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include "host/ending.h"
#include "host/keys.h"
#include "host/messages.h"
#include "host/version.h"
#include "sim/cpu/cpu.h"
#include "sim/vga_card.h"

namespace host {

namespace {

struct Raw {
    bool headless = false;
    std::string frames;
    std::vector<std::string> presses;
    std::vector<std::string> screenshots;
    std::string adapter;
    std::string vga;
    std::string wait_states;
    std::string io_cost;
    std::string vram_cost;
    std::string record;
    std::string video_size;
    std::string chroma;
    std::string live_format;
    std::string shot_view;
    std::string hold;
    std::string end_screen;
    std::string scale;
    bool integer = false;
    bool fullscreen = false;
    std::string start_frame;
    std::string speed;
    bool dosbox = false;
    bool step_polls = false;
    bool all_in_emulator = false;
    std::string without;
    std::string cpu;
    std::string program;
    std::string beam_report;
    std::string frame_digests;
    std::string beam_picture;
    std::string beam_overlay;
};

// Everything that can go wrong is reported as one of these, turned into one
// line and status 2.
struct Bad {
    std::string message;
};

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The names --cpu and --vga take.
std::vector<std::string> cpu_names() {
    std::vector<std::string> names = {native_cpu};
    for (const sim::cpu::CpuModel& m : sim::cpu::cpu_models()) names.emplace_back(m.name);
    return names;
}

std::vector<std::string> vga_names() {
    std::vector<std::string> names;
    for (const sim::VgaCard& card : sim::vga_cards()) names.emplace_back(card.name);
    return names;
}

// An option and the value typed for it, as a message shows them.
std::string said(const std::string& option, const std::string& value) { return option + " " + as_typed(value); }

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The help lists each option with its value and leaves out whom --dosbox
// excludes (every other option, which its own line says).
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        const std::string text = CLI::Formatter::make_option_opts(option);
        return text.substr(0, text.find(" " + get_label("Excludes") + ":"));
    }
};

void add_run_options(CLI::App& app, Raw& raw) {
    app.add_flag("--headless", raw.headless, "no window, no SDL: run as fast as the host goes")
        ->disable_flag_override();
    app.add_option("--frames", raw.frames, "stop once the adapter has shown frames 0..N-1")->type_name("N");
    app.add_option("--press", raw.presses,
                   "press KEY as frame FRAME (or scanline LINE of it) begins, release it a frame later")
        ->type_name("KEY@FRAME[:LINE]")
        ->allow_extra_args(false);
    app.add_option("--hold", raw.hold, "keep the end screen S seconds (headless default 3)")->type_name("S");
}

void add_output_options(CLI::App& app, Raw& raw) {
    app.add_option("--screenshot", raw.screenshots,
                   "write frame FRAME (or `end`: the last screen) as a PNG as seen; FILE.png:WxH at that size")
        ->type_name("FRAME:FILE.png")
        ->allow_extra_args(false);
    app.add_option("--shots", raw.shot_view, "shots as a monitor shows them (default), as scanned, or both")
        ->type_name("native|seen|both");
    app.add_option("--record", raw.record, "record every frame: .mkv/.mp4/.webm video, or PNGs in DIR/")
        ->type_name("FILE|DIR/");
    app.add_option("--video-size", raw.video_size, "recordings and screenshots: WxH (default 1600x1200)")
        ->type_name("WxH");
    app.add_option("--chroma", raw.chroma, ".mp4/.webm colour: 420 (default, plays anywhere) or 444")
        ->type_name("420|444");
    app.add_option(
           "--live-format", raw.live_format,
           "window: Ctrl+F6 records mp4 (default, H.264: plays anywhere), mkv (lossless, 10x the bytes) or webm")
        ->type_name("mp4|mkv|webm");
    app.add_option("--end-screen", raw.end_screen, "write the end screen: FILE.ans as ANSI art, - to stdout")
        ->type_name("FILE|-");
}

void add_machine_options(CLI::App& app, Raw& raw) {
    app.add_option("--adapter", raw.adapter, "display combination code the BIOS reports (default 08)")->type_name("HH");
    app.add_option("--vga", raw.vga, "the VGA card and its bus: isa16 (default), isa16-slow, isa8, vlb, ... (list)")
        ->type_name("NAME");
    app.add_option("--wait-states", raw.wait_states,
                   "memory wait states of the emulated 386s, 0..4 (default 0; a 486 runs from its cache)")
        ->type_name("N");
    app.add_option("--io-cost", raw.io_cost,
                   "dot clocks per port access, over the card's (isa16: 25, on a CPU model's board 27)")
        ->type_name("N");
    app.add_option("--vram-cost", raw.vram_cost,
                   "dot clocks per video memory access, over the card's (isa16: 12, on a CPU model's board 15)")
        ->type_name("N");
    app.add_option("--without", raw.without,
                   "leave out of the machine, to see what each costs: refresh, bus-edges, read-ahead, "
                   "key-transmission (a list: a,b)")
        ->type_name("LIST");
}

void add_window_options(CLI::App& app, Raw& raw) {
    app.add_option("--scale", raw.scale, "window: N x 200 rows high (3: 800 x 600), within the screen")->type_name("N");
    app.add_flag("--integer", raw.integer, "window: whole pixel steps across and down, nearest to 4:3")
        ->disable_flag_override();
    app.add_option("--speed", raw.speed, "window: X times real time, 0.0625..16 (default 1)")->type_name("X");
    app.add_flag("--fullscreen", raw.fullscreen, "window: start in full screen")->disable_flag_override();
    app.add_option("--start-frame", raw.start_frame, "window: run to frame N unpaced, then open there, paused")
        ->type_name("N");
}

// What runs the program and what is measured of it; returns --dosbox.
CLI::Option* add_program_options(CLI::App& app, Raw& raw) {
    CLI::Option* dosbox =
        app.add_flag("--dosbox", raw.dosbox, "run the real ZUV.COM in DOSBox (machine=vgaonly) instead")
            ->disable_flag_override();
    app.add_option("--cpu", raw.cpu, "native (no CPU: the C++ build, default), or ZUV.COM on this emulated CPU (list)")
        ->type_name("MODEL");
    app.add_option("--digests", raw.frame_digests,
                   "write a line a frame: its number, a digest of what it shows and its Offset at scanline 0")
        ->type_name("FILE|-");
    app.add_option("--beam-report", raw.beam_report,
                   "write where each stage of the frame loop ends on the raster, and what was late (JSON)")
        ->type_name("FILE.json|-");
    app.add_option("--beam-picture", raw.beam_picture,
                   "write frame FRAME's timeline: 449 scanlines of 800 dots coloured by stage, with scales")
        ->type_name("FRAME:FILE.png");
    app.add_option("--beam-overlay", raw.beam_overlay,
                   "write frame FRAME with the stage colours over it and in its border, with scales")
        ->type_name("FRAME:FILE.png");
    app.add_option("--program", raw.program, "with --cpu MODEL: the .COM to run (default: zuv's own ZUV.COM)")
        ->type_name("FILE.COM");
    app.add_flag("--step-polls", raw.step_polls,
                 "with --cpu MODEL: run every iteration of a status poll loop (slower, the same run)")
        ->disable_flag_override();
    app.add_flag("--all-in-emulator", raw.all_in_emulator,
                 "with --cpu MODEL: run every instruction in the emulator, the common ones too (slower, the same run)")
        ->disable_flag_override();
    return dosbox;
}

// What the help says below the options.
constexpr const char* help_footer =
    "--press and --screenshot may be given many times. KEY: esc, space, enter, a..z, 0..9, f1..f12,\n"
    "lshift, rshift, ctrl, alt, up, down, left, right, ... (a name mistyped gets the nearest ones).\n"
    "A frame is 449 scanlines (LINE) of 800 dots (DOT): 0..399 shown, dots 640..799 the horizontal blank;\n"
    "space@100:198 presses space as scanline 198 of frame 100 begins, space@100:198:700 (KEY@FRAME:LINE:DOT)\n"
    "in its blank.\n"
    "\n"
    "Recordings and screenshots are 4:3 in --video-size: at 1600x1200 each pixel of a mode 13h\n"
    "scanline becomes 5 x 3, nothing blended; other sizes enlarge by whole steps, then sharply.\n"
    ".mkv is lossless RGB, every pixel exact; .mp4 (H.264) and .webm (VP9) are BT.709 limited range,\n"
    "tagged so, 4:2:0 or 4:4:4. DIR/ gets one PNG a frame, all at --video-size.\n"
    "--shots native writes the adapter's own picture instead: a row per scanline (320x400, 720x400),\n"
    "the shape of its pixels in the PNG (pHYs); --shots both writes that as NAME.png and the one as\n"
    "seen as NAME-seen.png.\n"
    "\n"
    "In the window keys go to the simulated keyboard; Esc ends the demonstration, and its end screen\n"
    "stays until a key (or --hold seconds). The window's own keys: Alt+Enter or F11 full screen;\n"
    "Ctrl+F5 a screenshot (as --shots says); Pause pauses, and then . or Right steps one\n"
    "frame; Ctrl+F11 and Ctrl+F12 halve and double the speed; Ctrl+F6 starts and stops a recording\n"
    "(zuv.mp4, H.264 at --video-size, or as --live-format or --record says); with --cpu MODEL,\n"
    "Ctrl+F7 shows the chart of raster time, as --beam-overlay writes it. The title says the frame.\n"
    "\n"
    "Exit status: the program's (0 after Esc, 1 the refusal; 0 when stopped early); 2: bad command\n"
    "line or failed output; 3: the emulated CPU stopped on a fault (the message names its address);\n"
    "4: the display was lost (2 if it was lost as the window opened); 128+N: ended by signal N\n"
    "(INT, TERM, HUP, QUIT). Each of zuv's own comes with a line on standard error that says why; a\n"
    "program that ends with a status other than 0 or 1 is said to: \"the program ended with exit\n"
    "status N, its own\".";

void build(CLI::App& app, Raw& raw) {
    app.set_help_flag("-h,--help", "show this list of options and exit");
    app.set_version_flag("--version", std::string("zuv ") + version(), "say zuv's version and exit")
        ->disable_flag_override();
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(36);
    app.formatter(formatter);
    add_run_options(app, raw);
    add_output_options(app, raw);
    add_machine_options(app, raw);
    add_window_options(app, raw);
    CLI::Option* dosbox = add_program_options(app, raw);
    // DOSBox runs the program its own way: nothing of the simulated PC applies.
    for (CLI::Option* other : app.get_options()) {
        if (other != dosbox && other != app.get_help_ptr() && other != app.get_version_ptr()) dosbox->excludes(other);
    }
    app.footer(help_footer);
}

std::uint64_t count_value(const std::string& option, const std::string& text, std::uint64_t minimum,
                          std::uint64_t maximum) {
    const auto n = parse_count(text);
    // A number with a sign is a number out of the range.
    const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const bool digits = text.size() > sign && text.find_first_not_of("0123456789", sign) == std::string::npos;
    const std::string range = std::to_string(minimum) + ".." + std::to_string(maximum);
    if (!n && !digits) throw Bad{said(option, text) + ": not a whole number (" + range + ")"};
    if (!n || *n < minimum || *n > maximum) throw Bad{said(option, text) + ": must be " + range};
    return *n;
}

// Frame numbers stay far below where dot-clock arithmetic would overflow.
constexpr std::uint64_t max_frame = 1'000'000'000;

ScriptedKey parse_press(const std::string& text) {
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0) {
        throw Bad{said("--press", text) + ": expected KEY@FRAME or KEY@FRAME:LINE, such as esc@100 or space@100:198"};
    }
    ScriptedKey press;
    press.name = text.substr(0, at);
    press.key = find_key(press.name);
    if (press.key < 0) {
        const std::vector<std::string> nearest = nearest_names(press.name, key_names());
        throw Bad{
            said("--press", text) + ": unknown key " + as_typed(press.name) +
            (nearest.empty() ? " (keys: " + std::string(key_names_summary()) + ")" : "; " + did_you_mean(nearest))};
    }
    // FRAME, then an optional SCANLINE and DOT, each after a colon.
    std::vector<std::string> parts{""};
    for (char c : text.substr(at + 1)) {
        if (c == ':') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() > 3) throw Bad{said("--press", text) + ": expected KEY@FRAME[:LINE[:DOT]], such as space@100:198"};
    const auto frame = parse_count(parts[0]);
    if (!frame || *frame > max_frame)
        throw Bad{said("--press", text) + ": FRAME must be a frame number 0.." + std::to_string(max_frame)};
    press.frame = *frame;
    if (parts.size() > 1) {
        const auto line = parse_count(parts[1]);
        if (!line || *line >= sim::lines_per_frame) {
            throw Bad{said("--press", text) + ": LINE must be a scanline 0.." +
                      std::to_string(sim::lines_per_frame - 1)};
        }
        press.scanline = std::uint32_t(*line);
    }
    if (parts.size() > 2) {
        const auto dot = parse_count(parts[2]);
        if (!dot || *dot >= sim::dots_per_line) {
            throw Bad{said("--press", text) + ": DOT must be a dot of the scanline 0.." +
                      std::to_string(sim::dots_per_line - 1)};
        }
        press.dot = std::uint32_t(*dot);
    }
    return press;
}

// WIDTHxHEIGHT of a picture as seen, within what the scaler makes; `said`
// is how the message names it.
Size parse_size(const std::string& text, const std::string& said) {
    const std::size_t x = lower(text).find('x');
    const auto w = x == std::string::npos ? std::nullopt : parse_count(text.substr(0, x));
    const auto h = x == std::string::npos ? std::nullopt : parse_count(text.substr(x + 1));
    if (!w || !h) throw Bad{said + ": expected WIDTHxHEIGHT, such as 1600x1200"};
    const Size lo = smallest_picture_size, hi = largest_picture_size;
    if (*w < std::uint64_t(lo.w) || *w > std::uint64_t(hi.w) || *h < std::uint64_t(lo.h) || *h > std::uint64_t(hi.h)) {
        throw Bad{said + ": must be " + std::to_string(lo.w) + ".." + std::to_string(hi.w) + " x " +
                  std::to_string(lo.h) + ".." + std::to_string(hi.h)};
    }
    return {int(*w), int(*h)};
}

// FRAME:FILE.png, and for --screenshot an optional :WIDTHxHEIGHT after it,
// the size of its picture as seen.
Screenshot parse_screenshot(const std::string& text, const std::string& option = "--screenshot") {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw Bad{said(option, text) + ": expected FRAME:FILE.png, such as 100:bars.png or end:end.png" +
                  (option == "--screenshot" ? " (or 100:bars.png:800x600)" : "")};
    }
    Screenshot shot;
    const std::string frame = text.substr(0, colon);
    shot.path = text.substr(colon + 1);
    if (lower(frame) == "end") {
        shot.at_end = true;
    } else {
        const auto n = parse_count(frame);
        if (!n || *n > max_frame) {
            throw Bad{said(option, text) + ": FRAME must be a frame number 0.." + std::to_string(max_frame) +
                      " or end"};
        }
        shot.frame = *n;
    }
    // FILE.png, or - for standard output.
    const auto named = [](const std::string& file) { return file == "-" || ends_with(lower(file), ".png"); };
    const std::size_t last = shot.path.rfind(':');
    if (option == "--screenshot" && last != std::string::npos && named(shot.path.substr(0, last)) &&
        shot.path.find_first_of("0123456789", last) == last + 1) {
        shot.size = parse_size(shot.path.substr(last + 1), said(option, text));
        shot.path.erase(last);
    }
    if (!named(shot.path)) throw Bad{said(option, text) + ": the file name must end in .png"};
    return shot;
}

std::uint8_t parse_adapter(const std::string& text) {
    if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1]))) {
        throw Bad{said("--adapter", text) + ": expected two hex digits, such as 08 (VGA) or 04 (EGA)"};
    }
    return std::uint8_t(std::stoul(text, nullptr, 16));
}

Recording parse_record(const std::string& text) {
    if (text == "-") throw Bad{"--record -: a recording goes to a file or a folder, not to standard output"};
    Recording rec;
    struct stat st {};
    const bool is_dir = ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (ends_with(text, "/") || is_dir) {
        rec.kind = Recording::Kind::png_folder;
        rec.path = text;
        while (rec.path.size() > 1 && rec.path.back() == '/') rec.path.pop_back();
        return rec;
    }
    const std::string name = lower(text);
    for (const char* format : {"mp4", "webm", "mkv"}) {
        if (ends_with(name, std::string(".") + format) && name.size() > std::string(format).size() + 1) {
            rec.kind = Recording::Kind::video;
            rec.format = format;
            rec.path = text;
            return rec;
        }
    }
    throw Bad{said("--record", text) + ": expected FILE.mp4, FILE.webm, FILE.mkv or a folder DIR/"};
}

Size parse_video_size(const std::string& text) {
    const Size size = parse_size(text, said("--video-size", text));
    // Video encoders take colour at half resolution in 2 x 2 blocks.
    if (size.w % 2 || size.h % 2) throw Bad{said("--video-size", text) + ": width and height must be even"};
    return size;
}

Chroma parse_chroma(const std::string& text) {
    if (text == "420") return Chroma::yuv420;
    if (text == "444") return Chroma::yuv444;
    throw Bad{said("--chroma", text) + ": expected 420 or 444"};
}

// How long the run is and what is pressed and shot in it.
void take_run_options(Options& o, const Raw& raw, const CLI::App& app) {
    o.headless = raw.headless;
    if (app.count("--frames")) o.frames = count_value("--frames", raw.frames, 1, max_frame);
    for (const auto& p : raw.presses) o.presses.push_back(parse_press(p));
    for (const auto& s : raw.screenshots) o.screenshots.push_back(parse_screenshot(s));
}

// --without: parts of the machine model to leave out.
void take_without(Options& o, const std::string& list) {
    std::size_t from = 0;
    do {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string part = list.substr(from, comma - from);
        if (part == "refresh") {
            o.refresh = false;
        } else if (part == "bus-edges") {
            o.bus_edges = false;
        } else if (part == "read-ahead") {
            o.read_ahead = false;
        } else if (part == "key-transmission") {
            o.key_transmission = false;
        } else {
            throw Bad{"--without " + list + ": " + (part.empty() ? "an empty name" : "\"" + part + "\"") +
                      " is not a part it can leave out (refresh, bus-edges, read-ahead, key-transmission)"};
        }
        from = comma + 1;
    } while (from <= list.size());
}

// The simulated PC: its adapter, its VGA card and the costs of its accesses.
void take_machine_options(Options& o, const Raw& raw, const CLI::App& app) {
    if (app.count("--adapter")) o.adapter = parse_adapter(raw.adapter);
    if (app.count("--vga")) {
        const sim::VgaCard* card = sim::find_vga_card(lower(raw.vga));
        if (!card) {
            throw Bad{said("--vga", raw.vga) + ": " + unknown_name(raw.vga, "card", vga_names()) +
                      " (zuv --vga list says what each is)"};
        }
        o.vga = std::string(card->name);
    }
    if (app.count("--wait-states")) {
        o.wait_states = std::uint8_t(count_value("--wait-states", raw.wait_states, 0, max_wait_states));
    }
    if (app.count("--io-cost")) o.io_cost = std::uint32_t(count_value("--io-cost", raw.io_cost, 1, 100000));
    if (app.count("--vram-cost")) o.vram_cost = std::uint32_t(count_value("--vram-cost", raw.vram_cost, 1, 100000));
    if (app.count("--without")) take_without(o, raw.without);
}

// The recording, the end screen and how shots are taken.
void take_output_options(Options& o, const Raw& raw, const CLI::App& app) {
    if (app.count("--record")) o.record = parse_record(raw.record);
    if (app.count("--video-size")) o.video_size = parse_video_size(raw.video_size);
    if (app.count("--chroma")) {
        o.chroma = parse_chroma(raw.chroma);
        if (o.record && (o.record->kind != Recording::Kind::video || o.record->format == "mkv")) {
            throw Bad{"--chroma: applies to .mp4 and .webm recordings (.mkv is lossless RGB, PNGs are exact)"};
        }
    }
    if (app.count("--hold")) {
        const auto seconds = parse_decimal(raw.hold);
        if (!seconds || *seconds > 3600) {
            throw Bad{said("--hold", raw.hold) + ": must be 0..3600 seconds, such as 5 or 2.5"};
        }
        o.hold = *seconds;
    }
    if (app.count("--end-screen")) {
        if (raw.end_screen.empty()) throw Bad{"--end-screen: expected a file name, or - for standard output"};
        o.end_screen = raw.end_screen;
    }
    if (app.count("--shots")) {
        const std::string v = lower(raw.shot_view);
        if (v == "native") o.shot_view = ShotView::native;
        else if (v == "seen") o.shot_view = ShotView::seen;
        else if (v == "both") o.shot_view = ShotView::both;
        else {
            const std::vector<std::string> views = {"native", "seen", "both"};
            const std::vector<std::string> nearest = nearest_names(raw.shot_view, views);
            throw Bad{said("--shots", raw.shot_view) + ": expected native, seen or both" +
                      (nearest.empty() ? "" : "; " + did_you_mean(nearest))};
        }
    }
    if (app.count("--live-format")) {
        const std::string format = lower(raw.live_format);
        const std::vector<std::string> formats = {"mp4", "mkv", "webm"};
        if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
            const std::vector<std::string> nearest = nearest_names(raw.live_format, formats);
            throw Bad{said("--live-format", raw.live_format) + ": expected mp4, mkv or webm" +
                      (nearest.empty() ? "" : "; " + did_you_mean(nearest))};
        }
        o.live_format = format;
    }
    if (o.record) {
        o.record->size = o.video_size;
        o.record->chroma = o.chroma;
    }
}

// The window's size, speed and start.
void take_window_options(Options& o, const Raw& raw, const CLI::App& app) {
    if (app.count("--scale")) o.scale = int(count_value("--scale", raw.scale, 1, 20));
    o.integer = raw.integer;
    o.fullscreen = raw.fullscreen;
    if (app.count("--start-frame")) o.start_frame = count_value("--start-frame", raw.start_frame, 0, max_frame);
    if (app.count("--speed")) {
        const auto x = parse_decimal(raw.speed);
        if (!x || *x < slowest_speed || *x > fastest_speed) {
            throw Bad{said("--speed", raw.speed) + ": must be 0.0625..16 (times real time), such as 0.5 or 2"};
        }
        o.speed = *x;
    }
}

// What runs the program: the native build, an emulated CPU or DOSBox.
void take_program_options(Options& o, const Raw& raw, const CLI::App& app) {
    o.dosbox = raw.dosbox;
    if (app.count("--cpu")) {
        const std::string name = lower(raw.cpu);
        const sim::cpu::CpuModel* model = sim::cpu::find_cpu_model(name);
        if (name != native_cpu && !model) {
            throw Bad{said("--cpu", raw.cpu) + ": " + unknown_name(raw.cpu, "CPU", cpu_names()) +
                      " (zuv --cpu list says what each is)"};
        }
        o.cpu = model ? std::string(model->name) : native_cpu;
    }
    if (o.cpu != native_cpu) {
        const sim::cpu::CpuModel& model = *sim::cpu::find_cpu_model(o.cpu);
        if (sim::find_vga_card(o.vga)->bus == sim::CardBus::local && !model.local_bus_divisor) {
            throw Bad{"--vga " + o.vga + ": a " + std::string(model.name) +
                      " board has no local bus for it (no 386SX board had one); choose an ISA card, such as "
                      "--vga et4000, or --cpu 386dx-33"};
        }
    }
    if ((!o.refresh || !o.bus_edges) && o.cpu == native_cpu) {
        throw Bad{"--without: the refresh and the bus clock's edges are an emulated CPU's board's; add --cpu 386sx-16"};
    }
    if (o.wait_states && o.cpu == native_cpu) {
        throw Bad{said("--wait-states", raw.wait_states) + ": the native build's own code costs no time; add --cpu " +
                  std::string(suggested_cpu) + " (or another model)"};
    }
    if (app.count("--program")) {
        if (o.cpu == native_cpu) {
            throw Bad{said("--program", raw.program) + ": runs on an emulated CPU; add --cpu " +
                      std::string(suggested_cpu)};
        }
        if (raw.program.empty()) throw Bad{"--program: expected a file name, such as ZUV.COM"};
        o.program = raw.program;
    }
    if (raw.step_polls) {
        if (o.cpu == native_cpu)
            throw Bad{"--step-polls: the poll loops are an emulated CPU's; add --cpu " + std::string(suggested_cpu)};
        o.step_polls = true;
    }
    if (raw.all_in_emulator) {
        if (o.cpu == native_cpu) {
            throw Bad{"--all-in-emulator: the emulator is an emulated CPU's; add --cpu " + std::string(suggested_cpu)};
        }
        o.all_in_emulator = true;
    }
}

// What is measured of the run: the digests and the beam's report and pictures.
void take_measure_options(Options& o, const Raw& raw, const CLI::App& app) {
    if (app.count("--digests")) {
        if (raw.frame_digests.empty()) throw Bad{"--digests: expected a file name, such as frames.txt"};
        o.frame_digests = raw.frame_digests;
    }
    if (app.count("--beam-report")) {
        if (raw.beam_report.empty()) throw Bad{"--beam-report: expected a file name, such as beam.json"};
        o.beam_report = raw.beam_report;
    }
    if (app.count("--beam-picture")) {
        Screenshot picture = parse_screenshot(raw.beam_picture, "--beam-picture");
        if (picture.at_end) throw Bad{said("--beam-picture", raw.beam_picture) + ": FRAME must be a frame number"};
        o.beam_picture = picture;
    }
    if (app.count("--beam-overlay")) {
        Screenshot overlay = parse_screenshot(raw.beam_overlay, "--beam-overlay");
        if (overlay.at_end) throw Bad{said("--beam-overlay", raw.beam_overlay) + ": FRAME must be a frame number"};
        o.beam_overlay = overlay;
    }
}

// Options that cannot go together.
void refuse_conflicts(const Options& o, const Raw& raw, const CLI::App& app) {
    if (o.headless) {
        for (const char* window_only :
             {"--scale", "--integer", "--fullscreen", "--speed", "--start-frame", "--live-format"}) {
            if (app.count(window_only)) throw Bad{std::string(window_only) + ": needs the window (not --headless)"};
        }
    }
    if (o.frames) {
        for (const auto& p : o.presses) {
            if (p.frame >= *o.frames) {
                throw Bad{"--press " + p.name + "@" + std::to_string(p.frame) + ": the run ends with frame " +
                          std::to_string(*o.frames - 1) + " (--frames " + std::to_string(*o.frames) + ")"};
            }
        }
        for (const auto& s : o.screenshots) {
            if (!s.at_end && s.frame >= *o.frames) {
                throw Bad{"--screenshot " + std::to_string(s.frame) + ":" + s.path + ": the run ends with frame " +
                          std::to_string(*o.frames - 1) + " (--frames " + std::to_string(*o.frames) + ")"};
            }
        }
    }
    if (o.frames && o.start_frame && *o.start_frame >= *o.frames) {
        throw Bad{"--start-frame " + std::to_string(*o.start_frame) + ": the run ends with frame " +
                  std::to_string(*o.frames - 1) + " (--frames " + std::to_string(*o.frames) + ")"};
    }
    if (o.frames && o.beam_overlay && o.beam_overlay->frame >= *o.frames) {
        throw Bad{said("--beam-overlay", raw.beam_overlay) + ": the run ends with frame " +
                  std::to_string(*o.frames - 1)};
    }
    if (o.frames && o.beam_picture && o.beam_picture->frame >= *o.frames) {
        throw Bad{said("--beam-picture", raw.beam_picture) + ": the run ends with frame " +
                  std::to_string(*o.frames - 1)};
    }
}

Options interpret(const Raw& raw, const CLI::App& app) {
    Options o;
    take_run_options(o, raw, app);
    take_machine_options(o, raw, app);
    take_output_options(o, raw, app);
    take_window_options(o, raw, app);
    take_program_options(o, raw, app);
    take_measure_options(o, raw, app);
    refuse_conflicts(o, raw, app);
    return o;
}

// The long options nearest to a mistyped one ("--headles", "--frame"): a
// letter or two away, or the start of a longer name; empty if none is near.
std::vector<std::string> nearest_options(const CLI::App& app, const std::string& typed) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    const std::string wanted = lower(typed);
    std::size_t best = 3;
    std::vector<std::string> nearest;
    for (const std::string& name : names) {
        std::size_t d = edit_distance(wanted, name);
        // "--beam" for "--beam-report" is as near as one letter off.
        if (wanted.size() >= 5 && name.rfind(wanted, 0) == 0) d = std::min<std::size_t>(d, 1);
        if (d < best) {
            best = d;
            nearest.clear();
        }
        if (d == best) nearest.push_back(name);
    }
    if (best > 2 || best * 3 > wanted.size()) return {};
    return nearest;
}

// An argument that is not an option of zuv, or that CLI11 would take for no
// option at all, as a line that says what was probably meant: the nearest
// option's name, or --program for a .COM given by itself.
std::optional<std::string> unknown_argument(const CLI::App& app, int argc, const char* const* argv) {
    bool cpu_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return std::nullopt;
        if (a.rfind("--", 0) == 0) {
            const std::string name = a.substr(0, a.find('='));
            if (const CLI::Option* option = app.get_option_no_throw(name)) {
                if (name == "--cpu") cpu_given = true;
                if (option->get_items_expected_min() > 0 && name.size() == a.size()) ++i;  // its value follows
                continue;
            }
            const std::vector<std::string> nearest = nearest_options(app, name);
            return as_typed(name) + ": no such option; " +
                   (nearest.empty() ? std::string("zuv --help lists them") : did_you_mean(nearest));
        }
        if (a.size() > 4 && ends_with(lower(a), ".com")) {
            const std::string fix =
                (cpu_given ? "" : "--cpu " + std::string(suggested_cpu) + " ") + "--program " + as_typed(a);
            return as_typed(a) + ": to run a .COM, name it with --program" + (cpu_given ? "" : " on an emulated CPU") +
                   ": " + fix;
        }
    }
    return std::nullopt;
}

// zuv has long options only (and -h): CLI11 would read -headless as -h and
// more letters, and print the help. The first such argument, as an error.
std::optional<std::string> single_dash(const CLI::App& app, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (a.size() < 3 || a[0] != '-' || a[1] == '-' || std::isdigit(static_cast<unsigned char>(a[1]))) continue;
        const std::string before = i > 1 ? argv[i - 1] : "";
        if (before.rfind("--", 0) == 0 && before.find('=') == std::string::npos) {
            const CLI::Option* option = app.get_option_no_throw(before);
            if (option && option->get_items_expected_min() > 0) {
                return said(before, a) + ": a value that begins with '-' goes after '=' (" +
                       as_typed(before + "=" + a) + ")";
            }
        }
        const std::string doubled = "-" + a.substr(0, a.find('='));
        if (!app.get_option_no_throw(doubled)) {
            const std::vector<std::string> nearest = nearest_options(app, doubled);
            if (!nearest.empty()) return as_typed(a) + ": long options take two dashes; " + did_you_mean(nearest);
        }
        return as_typed(a) + ": long options take two dashes (" + as_typed("-" + a) + ")";
    }
    return std::nullopt;
}

// A word that is no option's value: zuv takes none of its own.
std::string stray_word(const CLI::App& app, const std::string& word) {
    if (word == "-") return "-: not an option; zuv --help lists them";
    if (word.size() == 2 && word[0] == '-') {
        return as_typed(word) +
               ": no such option; zuv's options have long names after two dashes (zuv --help lists them)";
    }
    const std::string as_option =
        "--" +
        word.substr(word.find_first_not_of('-') == std::string::npos ? word.size() : word.find_first_not_of('-'));
    std::vector<std::string> nearest;
    if (app.get_option_no_throw(as_option)) {
        nearest = {as_option};
    } else {
        nearest = nearest_options(app, as_option);
    }
    return as_typed(word) + ": not an option (options begin with --); " +
           (nearest.empty() ? std::string("zuv --help lists them") : did_you_mean(nearest));
}

// The command line's other mistakes, said as zuv says the rest rather than
// as CLI11 would: a value missing, a flag given a value, an option of one
// value given twice, a word that belongs to no option.
std::optional<std::string> other_mistake(const CLI::App& app, int argc, const char* const* argv) {
    std::vector<std::pair<std::string, std::string>> given;  // option, value
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return i + 1 < argc ? std::optional(stray_word(app, argv[i + 1])) : std::nullopt;
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const CLI::Option* option = a.size() > 1 && a[0] == '-' ? app.get_option_no_throw(name) : nullptr;
        if (!option) return stray_word(app, a);
        if (option->get_items_expected_max() == 0) {
            if (eq != std::string::npos) return as_typed(a) + ": " + name + " takes no value";
            continue;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else {
            const std::string next = i + 1 < argc ? argv[i + 1] : "";
            if (i + 1 >= argc || next == "--" || app.get_option_no_throw(next.substr(0, next.find('=')))) {
                return name + ": no value after it (" + name + " " + option->get_type_name() + ")";
            }
            value = argv[++i];
        }
        if (option->get_expected_max() > 1) continue;  // --press and --screenshot take many
        for (const auto& [other, before] : given) {
            if (other == name) {
                return said(name, value) + ": " + name + " was given already (" + said(name, before) +
                       "); give it once";
            }
        }
        given.emplace_back(name, value);
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t ScriptedKey::offset() const { return std::uint64_t(scanline) * sim::dots_per_line + dot; }

std::optional<double> parse_decimal(const std::string& text) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (point != std::string::npos && fraction.empty()) return std::nullopt;
    if (whole.size() > 9 || fraction.size() > 9) return std::nullopt;
    for (const std::string& part : {whole, fraction}) {
        if (part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    }
    double value = whole.empty() ? 0.0 : double(*parse_count(whole));
    double unit = 0.1;
    for (char c : fraction) {
        value += unit * (c - '0');
        unit /= 10;
    }
    return value;
}

std::optional<std::uint64_t> parse_count(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    return n;
}

std::string help_text() {
    CLI::App app{"zuv: the ZUV intro running on a simulated PC with a VGA adapter", "zuv"};
    Raw raw;
    build(app, raw);
    return app.help();
}

std::vector<OptionHelp> option_table() {
    CLI::App app{"zuv", "zuv"};
    Raw raw;
    build(app, raw);
    std::vector<OptionHelp> table;
    for (const CLI::Option* option : app.get_options()) {
        table.push_back({option->get_name(false, true), option->get_type_name(), option->get_description()});
    }
    return table;
}

std::string help_notes() { return help_footer; }

std::string cpu_list_text() {
    std::string text = std::string(native_cpu) +
                       "      no CPU: the C++ that ZUV.COM is built from, run against the simulated PC (default)\n";
    for (const sim::cpu::CpuModel& m : sim::cpu::cpu_models()) {
        std::string name(m.name);
        name.resize(std::max<std::size_t>(name.size() + 1, 12), ' ');
        text += name + std::string(m.description) + "\n";
    }
    return text;
}

std::string vga_list_text() {
    std::string text;
    for (const sim::VgaCard& card : sim::vga_cards()) {
        std::string name(card.name);
        name.resize(std::max<std::size_t>(name.size() + 1, 12), ' ');
        text += name + std::string(card.description) + "\n";
    }
    return text;
}

ParseResult parse_command_line(int argc, const char* const* argv) {
    ParseResult result;
    CLI::App app{"zuv: the ZUV intro running on a simulated PC with a VGA adapter", "zuv"};
    Raw raw;
    build(app, raw);
    // The mistakes that zuv says in its own words, before CLI11 parses.
    for (const auto check : {single_dash, unknown_argument, other_mistake}) {
        if (auto why = check(app, argc, argv)) {
            result.exit_status = failure_status;
            result.message = "zuv: " + *why;
            return result;
        }
    }
    try {
        app.parse(argc, argv);
        if (app.count("--cpu") && raw.cpu == "list") {
            result.exit_status = 0;
            result.message = cpu_list_text();
            return result;
        }
        if (app.count("--vga") && raw.vga == "list") {
            result.exit_status = 0;
            result.message = vga_list_text();
            return result;
        }
        result.options = interpret(raw, app);
    } catch (const CLI::ExcludesError&) {
        // Only --dosbox excludes others: the first of them given, in the order of
        // --help.
        std::string other;
        for (const CLI::Option* option : app.get_options()) {
            if (option->get_name() != "--dosbox" && option->count() > 0 && other.empty()) other = option->get_name();
        }
        result.exit_status = failure_status;
        result.message = "zuv: --dosbox: cannot be combined with " + other;
    } catch (const CLI::CallForVersion& e) {
        result.exit_status = 0;
        result.message = e.what();
    } catch (const CLI::CallForHelp&) {
        result.exit_status = 0;
        result.message = app.help();
    } catch (const CLI::ParseError& e) {
        result.exit_status = failure_status;
        result.message = "zuv: " + visible(e.what()) + " (zuv --help lists the options)";
    } catch (const Bad& e) {
        result.exit_status = failure_status;
        result.message = "zuv: " + e.message;
    }
    return result;
}

}  // namespace host
