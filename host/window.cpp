#include "host/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "host/beam.h"
#include "host/beam_chart.h"
#include "host/display_watch.h"
#include "host/ending.h"
#include "host/files.h"
#include "host/keys.h"
#include "host/outputs.h"
#include "host/pacing.h"
#include "host/say.h"
#include "host/scaling.h"

namespace host {

using Clock = std::chrono::steady_clock;

namespace {

// Whether a window manager runs on the X display: one that follows the
// desktop's conventions (EWMH) says so on the root window.
bool x11_window_manager_runs(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                       &format, &items, &after, &data);
    const bool runs = got == Success && type == XA_WINDOW && items == 1;
    if (data) XFree(data);
    return runs;
}

}  // namespace

bool has_env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

struct Window::State {
    Options options;
    bool sdl_up = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* native[2] = {nullptr, nullptr};  // 320 x 400 and 720 x 400
    SDL_Texture* stages_texture = nullptr;        // the chart of a frame under its stage colours
    SDL_Texture* sharp = nullptr;                 // whole-number enlargement, then smoothed to size
    int sharp_w = 0, sharp_h = 0;
    bool targets = false;
    bool fullscreen = false;
    int windowed_w = 0, windowed_h = 0;  // the window's size before full screen
    int windowed_x = 0, windowed_y = 0;  // and its place
    // Without a window manager (a bare X server, a kiosk) nothing acts on
    // SDL's request for full screen, yet SDL draws for the screen's size
    // into the window as it was: the picture is cropped. There the window
    // itself is made borderless and as large as the screen.
    bool window_manager = true;

    // Between the run's thread and this one.
    std::mutex mutex;
    std::condition_variable cv;
    sim::Frame latest;
    std::uint64_t latest_seq = 0;
    std::vector<std::uint8_t> keys;  // scan code bytes waiting for the keyboard controller
    bool ended = false;              // the program returned
    int ended_status = 0;
    bool done = false;  // the run is over
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> display_lost{false};
    // Ctrl+F7 on an emulated CPU: the frame before the latest one under the
    // stage colours of its raster time (its own timeline is over only then).
    std::unique_ptr<StageTimeline> timeline;
    std::unique_ptr<BeamWatch> beam;  // the late writes of every kind
    std::atomic<bool> stage_colours{false};
    sim::Frame previous;  // the run's thread's
    bool have_previous = false;
    std::vector<std::uint8_t> latest_stages;  // RGB of the chart of raster time, or empty
    // The frame at which the run's thread is held (paused), if it is.
    bool holding = false;
    std::uint64_t held_frame = 0;
    // --start-frame: the frames before it run without pacing, the window
    // hidden, and at it the window opens, paused.
    std::optional<std::uint64_t> start_frame;
    bool reveal = false;  // the start frame is reached: show the window

    // This thread's.
    sim::Frame shown;
    std::vector<std::uint8_t> shown_stages;  // what the window shows instead, when not empty
    std::uint64_t shown_seq = 0;
    bool have_frame = false;
    bool shown_ended = false;
    std::set<int> swallowed;  // hot keys whose release is not passed on
    bool hidden = false;      // the window waits for --start-frame
    // The last frame said to be held at, so that each is said once.
    std::uint64_t announced = UINT64_MAX;
    Clock::time_point title_at{};
    std::string title_state;  // the title after its frame number

    // The run's thread and what it returns.
    std::thread runner;
    int status = 0;  // the run's exit status
    // How far the window has come, for what a lost display does: before the
    // window is open, zuv says so and fails; once the run has begun, the run
    // ends and says how far it came; once it is over, its status stands.
    enum class Phase { opening, open, running, over };
    std::atomic<Phase> phase{Phase::opening};
    // The window whose X connection is watched, and what ends it when the
    // connection is lost.
    static State* watched;
    static void on_lost_display();

    // The viewer's controls: set on this thread, obeyed by the run's thread
    // between frames (under `mutex`).
    Pacer pacer;
    Run* run = nullptr;
    std::string title;  // as shown

    // On the run's thread: each frame handed to this one, and let through
    // when the pacer says.
    void hand_over(sim::Machine& machine, const sim::Frame& frame);
    void pace(const sim::Machine& machine, const sim::Frame& frame);
    RunHooks hooks_for(Run& run);

    // Opening: SDL on the desktop's display, the window at `size` with its
    // renderer, and the textures (false with `error` set when one fails).
    bool start_video(std::string& error);
    bool make_window(Size size, std::string& error);
    bool make_textures(std::string& error);

    // One round of the event loop: keys, the window, the newest frame. True
    // once the run is over.
    bool handle_events();
    // The events waiting (the keys, a close); true if the window needs
    // drawing again.
    bool take_events();
    void upload();
    void render();
    void toggle_fullscreen();
    void toggle_pause();
    void toggle_stage_colours();
    void step();
    void change_speed(double factor);
    void update_title();
    void announce_hold();
    void screenshot();
    void key(const SDL_KeyboardEvent& e, bool down);
    void forward(int usage, bool down);
};

void Window::State::forward(int usage, bool down) {
    const int k = find_key_by_usage(usage);
    if (k < 0) return;
    const Key& key = key_table()[std::size_t(k)];
    const ScanCodes& codes = down ? key.make : key.brk;
    std::lock_guard lock(mutex);
    keys.insert(keys.end(), codes.bytes, codes.bytes + codes.length);
}

namespace {

bool is_modifier(int sc) {
    return sc == SDL_SCANCODE_LCTRL || sc == SDL_SCANCODE_RCTRL || sc == SDL_SCANCODE_LSHIFT ||
           sc == SDL_SCANCODE_RSHIFT || sc == SDL_SCANCODE_LALT || sc == SDL_SCANCODE_RALT || sc == SDL_SCANCODE_LGUI ||
           sc == SDL_SCANCODE_RGUI;
}

}  // namespace

void Window::State::key(const SDL_KeyboardEvent& e, bool down) {
    const int sc = e.keysym.scancode;
    const Uint16 mod = e.keysym.mod;
    if (!down) {
        if (swallowed.erase(sc)) return;
        if (!shown_ended) forward(sc, false);
        return;
    }
    // The window's own keys, which the simulated keyboard never sees.
    const bool ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
    const bool alt_enter = (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) && alt;
    const bool shot = sc == SDL_SCANCODE_F5 && ctrl && !alt;
    // DOSBox's key, and one that a Linux console does not take for itself.
    const bool record = (sc == SDL_SCANCODE_F5 && ctrl && alt) || (sc == SDL_SCANCODE_F6 && ctrl);
    const bool slower = sc == SDL_SCANCODE_F11 && ctrl, faster = sc == SDL_SCANCODE_F12 && ctrl;
    const bool full_screen = alt_enter || (sc == SDL_SCANCODE_F11 && !ctrl);
    const bool pause = sc == SDL_SCANCODE_PAUSE;
    const bool stages = sc == SDL_SCANCODE_F7 && ctrl;
    std::unique_lock lock(mutex);
    const bool stepping = pacer.paused() && (sc == SDL_SCANCODE_PERIOD || sc == SDL_SCANCODE_RIGHT);
    lock.unlock();
    if (shot || record || slower || faster || full_screen || pause || stepping || stages) {
        swallowed.insert(sc);
        if (e.repeat && !stepping) return;
        if (shot) screenshot();
        if (record && run) run->toggle_recording();
        if (slower) change_speed(0.5);
        if (faster) change_speed(2.0);
        if (full_screen) toggle_fullscreen();
        if (pause) toggle_pause();
        if (stages) toggle_stage_colours();
        if (stepping) step();
        return;
    }
    if (swallowed.count(sc)) return;
    if (shown_ended) {
        // The end screen waits for a key (Ctrl, Alt and the like alone are
        // the start of a hot key).
        if (!e.repeat && !is_modifier(sc)) stop = true;
        return;
    }
    // A key held while the program starts is kept once, not once a repeat.
    if (e.repeat && run && !run->keyboard_taken()) return;
    forward(sc, true);
}

void Window::State::toggle_pause() {
    {
        std::lock_guard lock(mutex);
        pacer.toggle_pause();
    }
    cv.notify_all();
}

void Window::State::toggle_stage_colours() {
    if (!timeline) {
        say("the stage colours (Ctrl+F7) show raster time, which the native build's stages do not take; run the real "
            "program on an emulated CPU (--cpu " +
            std::string(suggested_cpu) + ")");
        return;
    }
    stage_colours = !stage_colours;
}

void Window::State::step() {
    {
        std::lock_guard lock(mutex);
        pacer.step();
    }
    cv.notify_all();
}

void Window::State::change_speed(double factor) {
    {
        std::lock_guard lock(mutex);
        pacer.set_speed(pacer.speed() * factor);
    }
    cv.notify_all();
}

namespace {

std::string speed_text(double speed) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "x%g", speed);
    return buf;
}

}  // namespace

void Window::State::update_title() {
    bool paused = false;
    double speed = 1.0;
    {
        std::lock_guard lock(mutex);
        paused = pacer.paused();
        speed = pacer.speed();
    }
    // ZUV - 386sx-16 - frame 3694 - x0.5 - paused - recording
    std::string state;
    if (speed != 1.0) state += " - " + speed_text(speed);
    if (paused) state += " - paused";
    if (stage_colours) state += " - stage colours";
    if (run && run->recording()) state += " - recording";
    if (shown_ended) state += " - ended (status " + std::to_string(ended_status) + "): a key closes the window";
    const std::string t =
        "ZUV - " + options.cpu +
        (have_frame ? " - frame " + std::to_string(shown.number - (shown_stages.empty() ? 0 : 1)) : std::string()) +
        state;
    if (t == title) return;
    // The frame number changes 70 times a second: it is said ten times a
    // second while the run goes on, at once when anything else changes.
    const auto now = Clock::now();
    if (state == title_state && !paused && now - title_at < std::chrono::milliseconds(100)) return;
    title = t;
    title_state = state;
    title_at = now;
    SDL_SetWindowTitle(window, title.c_str());
}

void Window::State::announce_hold() {
    std::uint64_t frame = 0;
    {
        std::lock_guard lock(mutex);
        if (!pacer.paused() || !holding || !have_frame || shown.number != held_frame || held_frame == announced) return;
        frame = held_frame;
    }
    if (announced == UINT64_MAX || frame < announced || frame > announced + 1) {
        say("paused at frame " + std::to_string(frame) + " (Pause resumes; . or Right steps a frame)");
    } else {
        say("frame " + std::to_string(frame));
    }
    announced = frame;
}

void Window::State::toggle_fullscreen() {
    fullscreen = !fullscreen;
    if (fullscreen) {
        SDL_GetWindowSize(window, &windowed_w, &windowed_h);
        SDL_GetWindowPosition(window, &windowed_x, &windowed_y);
        if (window_manager) {
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            SDL_Rect screen{};
            if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &screen) == 0) {
                SDL_SetWindowBordered(window, SDL_FALSE);
                SDL_SetWindowPosition(window, screen.x, screen.y);
                SDL_SetWindowSize(window, screen.w, screen.h);
            }
        }
    } else if (window_manager) {
        SDL_SetWindowFullscreen(window, 0);
        // Back to the size it had (not every window manager restores it).
        if (windowed_w > 0) SDL_SetWindowSize(window, windowed_w, windowed_h);
    } else {
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowSize(window, windowed_w, windowed_h);
        SDL_SetWindowPosition(window, windowed_x, windowed_y);
    }
    render();
}

void Window::State::screenshot() {
    if (!have_frame) return;
    // As a monitor shows it, unless --shots asks for the adapter's own.
    const SavedShot saved = save_numbered_shot(shown, options.shot_view, options.video_size, options.cpu);
    if (saved.path.empty()) {
        say("screenshot not saved: " + saved.error);
        return;
    }
    say("screenshot of frame " + std::to_string(shown.number) + " saved to " + absolute_path(saved.path) +
        (saved.seen_path.empty() ? "" : " and " + absolute_path(saved.seen_path)));
    if (!saved.error.empty()) say("screenshot as seen not saved: " + saved.error);
}

void Window::State::upload() {
    if (!shown_stages.empty()) {
        SDL_UpdateTexture(stages_texture, nullptr, shown_stages.data(), chart_width * 3);
        return;
    }
    SDL_Texture* t = native[shown.width == 320 ? 0 : 1];
    const std::vector<std::uint8_t> rgb = sim::to_rgb(shown);
    SDL_UpdateTexture(t, nullptr, rgb.data(), shown.width * 3);
}

void Window::State::render() {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (have_frame && !shown_stages.empty()) {
        // The chart of raster time, its pixels square: enlarged by whole
        // steps where it fits (its letters sharp), else made as small as the
        // window and smoothed.
        const int steps = std::min(ow / chart_width, oh / chart_height);
        const double aspect = double(chart_width) / double(chart_height);
        int w = chart_width * steps, h = chart_height * steps;
        if (steps == 0) {
            w = ow;
            h = int(ow / aspect);
            if (h > oh) {
                h = oh;
                w = int(oh * aspect);
            }
        }
        SDL_SetTextureScaleMode(stages_texture, steps == 0 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        const SDL_Rect dst{(ow - w) / 2, (oh - h) / 2, w, h};
        SDL_RenderCopy(renderer, stages_texture, nullptr, &dst);
    } else if (have_frame) {
        const int w = shown.width, h = int(sim::visible_lines);
        const Rect r = options.integer ? integer_rect({ow, oh}, {w, h}) : picture_rect({ow, oh});
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_Texture* t = native[shown.width == 320 ? 0 : 1];
        if (targets && (r.w % w != 0 || r.h % h != 0)) {
            // Enlarge by whole numbers with hard pixel edges, then smooth
            // only the last fraction.
            const int sw = w * ((r.w + w - 1) / w), sh = h * ((r.h + h - 1) / h);
            if (!sharp || sw != sharp_w || sh != sharp_h) {
                if (sharp) SDL_DestroyTexture(sharp);
                sharp = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, sw, sh);
                if (sharp) SDL_SetTextureScaleMode(sharp, SDL_ScaleModeLinear);
                sharp_w = sw;
                sharp_h = sh;
            }
            if (sharp && SDL_SetRenderTarget(renderer, sharp) == 0) {
                SDL_RenderCopy(renderer, t, nullptr, nullptr);
                SDL_SetRenderTarget(renderer, nullptr);
                SDL_RenderCopy(renderer, sharp, nullptr, &dst);
            } else {
                SDL_SetRenderTarget(renderer, nullptr);
                SDL_RenderCopy(renderer, t, nullptr, &dst);
            }
        } else {
            SDL_RenderCopy(renderer, t, nullptr, &dst);
        }
    }
    if (run && run->recording()) {
        // The recording mark: a red square in the corner, over the picture
        // (the recording itself never has it).
        const int side = std::max(8, oh / 40);
        const SDL_Rect mark{side / 2, side / 2, side, side};
        SDL_SetRenderDrawColor(renderer, 230, 0, 0, 255);
        SDL_RenderFillRect(renderer, &mark);
    }
    SDL_RenderPresent(renderer);
}

Window::Window() : state_(std::make_unique<State>()) {}

Window::~Window() {
    State& s = *state_;
    if (State::watched == &s) State::watched = nullptr;
    if (s.sharp) SDL_DestroyTexture(s.sharp);
    if (s.stages_texture) SDL_DestroyTexture(s.stages_texture);
    for (SDL_Texture* t : s.native) {
        if (t) SDL_DestroyTexture(t);
    }
    if (s.renderer) SDL_DestroyRenderer(s.renderer);
    if (s.window) SDL_DestroyWindow(s.window);
    if (s.sdl_up) SDL_Quit();
}

namespace {

// The --scale to open at: the asked one (0: the one for this screen), but
// never larger than the screen (without its panels), or the title bar is out
// of reach.
int fitting_scale(int scale) {
    SDL_DisplayMode mode{};
    const bool known = SDL_GetDesktopDisplayMode(0, &mode) == 0;
    if (scale == 0) scale = known ? default_scale({mode.w, mode.h}) : 3;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        const int fits = largest_scale_within({usable.w, usable.h});
        if (scale > fits) {
            const Size asked = window_for_scale(scale), given = window_for_scale(fits);
            std::fprintf(stderr,
                         "zuv: --scale %d (%d x %d) does not fit the %d x %d screen; using --scale %d (%d x %d)\n",
                         scale, asked.w, asked.h, usable.w, usable.h, fits, given.w, given.h);
            scale = fits;
        }
    }
    return scale;
}

}  // namespace

bool Window::State::start_video(std::string& error) {
    if (!has_env("DISPLAY") && !has_env("WAYLAND_DISPLAY")) {
        error = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return false;
    }
    // A desktop's display only: SDL would otherwise settle for the console's
    // framebuffer or an offscreen one, where nobody sees the window. A driver
    // named in SDL_VIDEODRIVER is the user's choice.
    std::vector<const char*> drivers;
    if (has_env("SDL_VIDEODRIVER")) {
        drivers.push_back(nullptr);
    } else {
        if (has_env("DISPLAY")) drivers.push_back("x11");
        if (has_env("WAYLAND_DISPLAY")) drivers.push_back("wayland");
    }
    // From the first X call on.
    watched = this;
    watch_x11_connection(&State::on_lost_display);
    // zuv's own handlers end the run cleanly; SDL's would only post a quit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::string failures;
    for (const char* driver : drivers) {
        if (driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_Init(SDL_INIT_VIDEO) == 0) {
            sdl_up = true;
            return true;
        }
        failures += std::string(failures.empty() ? "" : "; ") + (driver ? driver : "SDL") + ": " + SDL_GetError();
        SDL_Quit();
    }
    error = "cannot open the display (" + failures + ")";
    return false;
}

bool Window::State::make_window(Size size, std::string& error) {
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.start_frame) {
        flags |= SDL_WINDOW_HIDDEN;
        hidden = true;
        start_frame = options.start_frame;
        say("running to frame " + std::to_string(*start_frame) + "; the window opens there, paused");
    }
    windowed_w = size.w;
    windowed_h = size.h;
    window = SDL_CreateWindow(("ZUV - " + options.cpu).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w,
                              size.h, flags);
    if (!window) {
        error = std::string("cannot open a window (SDL: ") + SDL_GetError() + ")";
        return false;
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window, &wm) == SDL_TRUE && wm.subsystem == SDL_SYSWM_X11) {
        watch_x11_descriptor(ConnectionNumber(wm.info.x11.display));
        window_manager = x11_window_manager_runs(wm.info.x11.display);
    }
    SDL_SetWindowMinimumSize(window, 160, 120);
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        error = std::string("cannot draw in the window (SDL: ") + SDL_GetError() + ")";
        return false;
    }
    return true;
}

bool Window::State::make_textures(std::string& error) {
    targets = SDL_RenderTargetSupported(renderer) == SDL_TRUE;
    const int widths[2] = {320, 720};
    for (int i = 0; i < 2; ++i) {
        native[i] = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, widths[i],
                                      int(sim::visible_lines));
        if (!native[i]) {
            error = std::string("cannot make a texture (SDL: ") + SDL_GetError() + ")";
            return false;
        }
        SDL_SetTextureScaleMode(native[i], SDL_ScaleModeNearest);
    }
    stages_texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, chart_width, chart_height);
    if (!stages_texture) {
        error = std::string("cannot make a texture (SDL: ") + SDL_GetError() + ")";
        return false;
    }
    return true;
}

bool Window::open(const Options& options, std::string& error) {
    State& s = *state_;
    s.options = options;
    if (!s.start_video(error)) return false;
    s.pacer.set_speed(options.speed);
    if (!s.make_window(window_for_scale(fitting_scale(options.scale)), error) || !s.make_textures(error)) return false;
    // Full screen as the keys make it, with a window manager or without.
    if (options.fullscreen) s.toggle_fullscreen();
    s.render();
    s.phase = State::Phase::open;
    return true;
}

void Window::State::hand_over(sim::Machine& machine, const sim::Frame& frame) {
    std::vector<std::uint8_t> stages_rgb;
    if (stage_colours && have_previous) {
        // The chart that --beam-overlay writes, of the frame before this one.
        const std::vector<std::uint8_t> stages = timeline->stages_of(previous.number);
        if (!stages.empty()) {
            stages_rgb = beam_chart(timeline_rgb(stages, &previous),
                                    beam_chart_title(previous.number, options.cpu, machine, true),
                                    machine.config().glyphs, late_marks(beam->late_writes_in(previous.number)))
                             .rgb;
        }
    }
    std::lock_guard lock(mutex);
    if (timeline) {
        previous = frame;
        have_previous = true;
    }
    latest_stages = std::move(stages_rgb);
    latest = frame;
    ++latest_seq;
    // Keys pressed while the program starts are kept until it reads the
    // keyboard, and then arrive in the order they were pressed (the BIOS
    // would take them, and an Esc would be lost).
    if (!run->keyboard_taken()) return;
    for (std::uint8_t b : keys) machine.queue_scancode(b, machine.now());
    keys.clear();
}

void Window::State::pace(const sim::Machine& machine, const sim::Frame& frame) {
    std::unique_lock lock(mutex);
    if (start_frame && frame.number < *start_frame) return;  // on the way to it, as fast as it goes
    if (start_frame && frame.number == *start_frame) {
        if (!pacer.paused()) pacer.toggle_pause();
        reveal = true;
    }
    holding = true;
    held_frame = frame.number;
    cv.wait(lock, [&] { return !pacer.held() || stop.load(); });
    holding = false;
    const auto due = pacer.release(machine.now(), Clock::now());
    if (due) cv.wait_until(lock, *due, [&] { return stop.load() || pacer.changed(); });
}

RunHooks Window::State::hooks_for(Run& the_run) {
    run = &the_run;
    RunHooks hooks;
    sim::Machine& machine = the_run.machine();
    if (options.cpu != native_cpu) {
        timeline = std::make_unique<StageTimeline>(machine);
        beam = std::make_unique<BeamWatch>(machine, options.cpu, std::nullopt, BeamKeeps::late_writes);
    }
    hooks.frame = [this, &machine](const sim::Frame& frame, std::uint64_t) {
        hand_over(machine, frame);
        pace(machine, frame);
    };
    hooks.stop = [this] {
        if (display_lost) run->set_stop_reason(StopReason::display_lost);
        if (closed) run->set_stop_reason(StopReason::window_closed);
        return stop.load();
    };
    hooks.program_ended = [this](int program_status) {
        {
            std::lock_guard lock(mutex);
            ended = true;
            ended_status = program_status;
        }
    };
    hooks.idle_after_end = true;
    return hooks;
}

bool Window::State::take_events() {
    // A short wait, and no event from the run's thread: a call into SDL there
    // could reach X, and the run's thread must be free to end the run when X
    // goes away.
    SDL_Event e;
    bool got = SDL_WaitEventTimeout(&e, 4) != 0;
    bool dirty = false;
    while (got) {
        if (e.type == SDL_QUIT) {
            closed = true;
            stop = true;
            cv.notify_all();
        } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            key(e.key, e.type == SDL_KEYDOWN);
            if (stop) cv.notify_all();
        } else if (e.type == SDL_WINDOWEVENT) {
            dirty = true;
        }
        got = SDL_PollEvent(&e) != 0;
    }
    if (ending_signal && !stop) {
        stop = true;
        cv.notify_all();
    }
    if (stop) cv.notify_all();
    return dirty;
}

bool Window::State::handle_events() {
    bool dirty = take_events();
    bool fresh = false, finished = false, show_now = false;
    {
        std::lock_guard lock(mutex);
        show_now = hidden && reveal;
        if (latest_seq != shown_seq) {
            std::swap(latest, shown);
            std::swap(latest_stages, shown_stages);
            shown_seq = latest_seq;
            fresh = true;
        }
        if (ended) shown_ended = true;
        finished = done;
    }
    // No X call while the lock is held: a lost display ends the run from
    // inside one, and the run's thread needs the lock to end.
    if (show_now) {
        hidden = false;
        SDL_ShowWindow(window);
        SDL_RaiseWindow(window);
        dirty = true;
    }
    const bool was_recording = title.find("recording") != std::string::npos;
    if (fresh) {
        have_frame = true;
        upload();
    }
    update_title();
    announce_hold();
    const bool mark_changed = was_recording != (title.find("recording") != std::string::npos);
    if (!hidden && (fresh || dirty || mark_changed)) render();
    return finished;
}

Window::State* Window::State::watched = nullptr;

void Window::State::on_lost_display() {
    State* s = watched;
    watched = nullptr;
    switch (s ? s->phase.load() : Phase::opening) {
    case Phase::opening:
        say("the display was lost while the window was opening; nothing was written");
        std::_Exit(failure_status);
    case Phase::open:
        say("the display was lost: stopped after 0 frames; nothing was written");
        std::_Exit(lost_display_status);
    case Phase::over: std::fflush(nullptr); std::_Exit(s->status);
    case Phase::running: break;
    }
    // The run ends as if the window had closed, finishes what it writes and
    // says so; then zuv exits with the run's status, without another X call.
    s->display_lost = true;
    s->stop = true;
    s->cv.notify_all();
    s->runner.join();
    std::fflush(nullptr);
    std::_Exit(s->status);
}

int Window::show(Run& run) {
    State& s = *state_;
    RunHooks hooks = s.hooks_for(run);
    // The program runs on a thread of its own; this one shows its frames.
    s.runner = std::thread([&] {
        s.status = run.execute(hooks);
        {
            std::lock_guard lock(s.mutex);
            s.done = true;
        }
    });
    s.phase = State::Phase::running;
    while (!s.handle_events()) {}
    s.runner.join();
    s.phase = State::Phase::over;
    return s.status;
}

}  // namespace host
