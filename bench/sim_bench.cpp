// How fast the simulated PC runs the program headless: one pass of the scroll
// text (10141 frames of the loop) after the intro, with the host build, and
// with the real ZUV.COM on the emulated CPU. The host build runs once per
// process, so each is one timed iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "host/font.h"
#include "hw/sim/runner.h"
#include "sim/cpu/cpu.h"
#include "sim/machine.h"

namespace {

constexpr std::uint64_t loop_frames = 10141;
constexpr double real_frames_per_s = 70.086;

// Runs `program` on a fresh machine until one pass of the loop is over.
template <typename Program>
void one_pass(benchmark::State& state, Program program) {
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
        program(machine);
        const auto end = std::chrono::steady_clock::now();
        const double loop_seconds = std::chrono::duration<double>(end - loop_start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["frames"] = double(frames);
        state.counters["loop_frames_per_s"] = double(loop_frames) / loop_seconds;
        state.counters["times_real_time"] = double(loop_frames) / loop_seconds / real_frames_per_s;
    }
}

void OnePassOfTheScrollText(benchmark::State& state) {
    one_pass(state, [](sim::Machine& m) { hw_sim::run_program(m); });
}

void OnePassOfTheScrollTextOnTheEmulatedCpu(benchmark::State& state) {
    std::ifstream in(ZUV_BENCH_COM, std::ios::binary);
    if (!in) {
        state.SkipWithError("ZUV.COM was not built");
        return;
    }
    const std::vector<std::uint8_t> com{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const sim::cpu::Model& model = *sim::cpu::find_model("386dx-33");
    one_pass(state, [&](sim::Machine& m) { sim::cpu::run_com(m, model, com); });
}

BENCHMARK(OnePassOfTheScrollText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OnePassOfTheScrollTextOnTheEmulatedCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
