// One run of the program on the simulated PC, as the command line asked:
// scripted keys, screenshots, recording, the frame limit, and what is said
// at the end. The window (if any) hooks into it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/text_screen.h"
#include "host/recorder.h"
#include "sim/machine.h"

namespace zuv_host {

struct RunHooks {
    // Each frame the adapter completes, after screenshots and recording (the
    // window shows it, and paces the run to real time).
    std::function<void(const sim::Frame&, std::uint64_t index)> frame;
    // Asked between frames: end the run now.
    std::function<bool()> stop;
    // The program returned; its end screen is on the machine.
    std::function<void(int status)> program_ended;
    // After the program ends, let the adapter run on until stop() says so
    // (the window keeps showing the end screen).
    bool idle_after_end = false;
    // Said once on standard error if the program is still running after two
    // seconds (empty: nothing).
    std::string hint;
    // Progress on standard error when it is a terminal.
    bool progress = false;
    std::string progress_label = "zuv";
};

// Why a run ended early, for the closing note.
enum class StopReason { none, frames, window_closed, signalled, display_lost, output_failed };

class Run {
public:
    explicit Run(Options options);
    ~Run();

    // Builds the machine, checks every output path and starts the recorder;
    // false after printing a one-line error (status 2).
    bool prepare();
    // Runs the program and everything after it; returns the exit status.
    // `stop_reason` may be set by the caller's stop hook beforehand.
    int execute(RunHooks& hooks);

    sim::Machine& machine() { return *machine_; }
    const Options& options() const { return options_; }
    void set_stop_reason(StopReason r) {
        if (stop_reason_ == StopReason::none) stop_reason_ = r;
    }
    // From any thread: at the next frame, start a recording (in the form of
    // --record, else lossless zuv.mkv; under a name not taken yet), or finish
    // the one being made.
    void toggle_recording() { toggle_recording_ = true; }
    bool recording() const { return recording_now_; }

private:
    bool check_outputs();
    void apply_recording_toggle();
    void on_frame(const sim::Frame& frame);
    bool should_stop() const;
    void idle_until_frame_handed(std::uint64_t frame_number);
    std::optional<std::string> write_screenshot(const sim::Frame& frame, const std::string& path) const;
    bool write_end_screenshots();
    // Completes the recording; what to say about it, empty if nothing was
    // recorded or it failed.
    std::string finish_recording(bool cut);
    TextScreenView text_view(std::span<const std::uint8_t> page) const;
    void print_end_screen();
    void write_beam_outputs();
    void write_end_screen_file();
    void fail_output(const std::string& message);

    bool load_program();

    Options options_;
    std::unique_ptr<sim::Machine> machine_;
    // The .COM that an emulated CPU runs (none for the native build).
    std::vector<std::uint8_t> program_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<class BeamWatch> beam_;
    std::atomic<bool> toggle_recording_{false};
    std::atomic<bool> recording_now_{false};
    RunHooks* hooks_ = nullptr;
    std::vector<bool> shot_done_;
    std::uint64_t frames_seen_ = 0;
    bool in_program_ = false;
    bool end_screen_done_ = false;
    bool limit_reached_ = false;
    StopReason stop_reason_ = StopReason::none;
    std::string output_error_;
    std::unique_ptr<class Progress> progress_;
    std::chrono::steady_clock::time_point started_;
};

// 20 seconds of frames: what the default run records when it has no display.
inline constexpr std::uint64_t fallback_frames = 1402;

}  // namespace zuv_host
