#include "support/scenario.h"

#include <algorithm>
#include <stdexcept>

#include "host/font.h"

namespace zuv_test {

sim::Config with_font(sim::Config config) {
    static const std::array<std::uint8_t, 4096> font = zuv_host::load_vga_font();
    if (std::all_of(config.glyphs.begin(), config.glyphs.end(), [](std::uint8_t b) { return b == 0; })) {
        config.glyphs = font;
    }
    return config;
}

Scenario::Scenario(sim::Config config) : machine_(std::make_unique<sim::Machine>(with_font(std::move(config)))) {}

void Scenario::key_at_frame(std::uint8_t code, std::uint64_t frame, std::uint64_t dot) {
    machine_->queue_scancode(code, machine_->frame_start(frame) + dot);
}

void Scenario::esc_at_frame(std::uint64_t frame) {
    key_at_frame(esc_make, frame);
    key_at_frame(esc_break, frame + 1);
}

hw_sim::RunResult Scenario::run(std::uint64_t max_frames) {
    machine_->set_frame_sink([this, max_frames](const sim::Frame& f) {
        ++frames_seen_;
        if (f.mode == 0x13 && f.offset_at_row0 == 0) {
            first_loop_frame_ = std::min(first_loop_frame_, f.number);
            ++loop_frames_;
        }
        if (keep_all_ || std::find(wanted_.begin(), wanted_.end(), f.number) != wanted_.end()) {
            frames_[f.number] = f;
        }
        for (auto& hook : frame_hooks_) hook(f);
        if (f.number + 1 >= max_frames) throw sim::Stop{};
    });
    return hw_sim::run_program(*machine_);
}

const sim::Frame& Scenario::frame(std::uint64_t n) const {
    auto it = frames_.find(n);
    if (it == frames_.end()) throw std::runtime_error("frame " + std::to_string(n) + " was not kept");
    return it->second;
}

std::vector<std::uint8_t> scanline(const sim::Frame& f, int line) {
    return {f.row(line), f.row(line) + f.width};
}

} // namespace zuv_test

#include <fstream>

namespace zuv_test {
void save_ppm(const sim::Frame& f, const std::string& path) {
    const auto rgb = sim::to_rgb(f);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << f.width << " " << sim::visible_lines << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}
} // namespace zuv_test
