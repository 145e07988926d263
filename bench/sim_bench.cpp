// How fast the simulated PC runs the program headless: one pass of the scroll
// text (10141 frames of the loop) after the intro. The program runs once per
// process, so this is one timed iteration.
#include <benchmark/benchmark.h>

#include <chrono>

#include "host/font.h"
#include "hw/sim/runner.h"
#include "sim/machine.h"

namespace {

constexpr std::uint64_t loop_frames = 10141;

void OnePassOfTheScrollText(benchmark::State& state) {
    for (auto _ : state) {
        sim::Config config;
        config.glyphs = zuv_host::load_vga_font();
        sim::Machine machine(config);
        std::uint64_t first_loop = 0, frames = 0;
        std::chrono::steady_clock::time_point loop_start;
        machine.set_frame_sink([&](const sim::Frame& f) {
            if (!first_loop && f.mode == 0x13 && f.offset_at_row0 == 0) {
                first_loop = f.number;
                loop_start = std::chrono::steady_clock::now();
            }
            if (first_loop && f.number >= first_loop + loop_frames) throw sim::Stop{};
            ++frames;
        });
        const auto start = std::chrono::steady_clock::now();
        hw_sim::run_program(machine);
        const auto end = std::chrono::steady_clock::now();
        const double loop_seconds = std::chrono::duration<double>(end - loop_start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["frames"] = double(frames);
        state.counters["loop_frames_per_s"] = double(loop_frames) / loop_seconds;
        state.counters["times_real_time"] = double(loop_frames) / loop_seconds / 70.086;
    }
}

BENCHMARK(OnePassOfTheScrollText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
