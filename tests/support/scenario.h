// Runs the whole program on a simulated PC and keeps what a test looks at.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hw/sim/runner.h"
#include "sim/machine.h"

namespace zuv_test {

inline constexpr std::uint8_t esc_make = 0x01;
inline constexpr std::uint8_t esc_break = 0x81;

// The configuration with the console font as the adapter's character
// generator, unless it already has glyphs of its own.
sim::Config with_font(sim::Config config = {});

class Scenario {
public:
    explicit Scenario(sim::Config config = {});

    sim::Machine& machine() { return *machine_; }
    const sim::Machine& machine() const { return *machine_; }

    // A scan code arriving when frame `frame` begins (plus `dot` dot clocks).
    void key_at_frame(std::uint8_t code, std::uint64_t frame, std::uint64_t dot = 0);
    // Esc down at the start of `frame`, up one frame later.
    void esc_at_frame(std::uint64_t frame);
    // Frames to keep (all when keep_all()).
    void keep_frame(std::uint64_t n) { wanted_.push_back(n); }
    void keep_all() { keep_all_ = true; }
    // Called for every frame as it is handed out.
    void on_frame(std::function<void(const sim::Frame&)> f) { frame_hooks_.push_back(std::move(f)); }

    // Runs until the program ends or `max_frames` frames have completed.
    hw_sim::RunResult run(std::uint64_t max_frames = 20000);

    const sim::Frame& frame(std::uint64_t n) const;
    bool has_frame(std::uint64_t n) const { return frames_.count(n) != 0; }
    const std::map<std::uint64_t, sim::Frame>& frames() const { return frames_; }
    // The first frame whose upper part repeats the bar row (the loop's first).
    std::uint64_t first_loop_frame() const { return first_loop_frame_; }
    std::uint64_t loop_frames() const { return loop_frames_; }
    std::uint64_t frames_seen() const { return frames_seen_; }

private:
    std::unique_ptr<sim::Machine> machine_;
    std::vector<std::uint64_t> wanted_;
    bool keep_all_ = false;
    std::vector<std::function<void(const sim::Frame&)>> frame_hooks_;
    std::map<std::uint64_t, sim::Frame> frames_;
    std::uint64_t first_loop_frame_ = UINT64_MAX;
    std::uint64_t loop_frames_ = 0;
    std::uint64_t frames_seen_ = 0;
};

// Scanline `line` of a frame as its 320 colour indices.
std::vector<std::uint8_t> scanline(const sim::Frame& f, int line);

} // namespace zuv_test

namespace zuv_test {
// Writes a frame as a binary PPM (for looking at a failing case).
void save_ppm(const sim::Frame& f, const std::string& path);
} // namespace zuv_test
