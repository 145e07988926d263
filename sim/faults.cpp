#include "sim/faults.h"

#include <algorithm>

#include "sim/vga.h"

namespace sim {

std::size_t Watch::count(Fault::Kind kind) const {
    return std::size_t(std::count_if(faults_.begin(), faults_.end(), [&](const Fault& f) { return f.kind == kind; }));
}

void Watch::stray_write(std::uint32_t a, std::uint64_t now) {
    faults_.push_back({Fault::Kind::stray_write, now, a, "write to " + std::to_string(a)});
}

void Watch::frame_ends(const Frame& frame, std::uint64_t now) {
    if (torn_watch_armed_ && frame.mode == mode_graphics && frame.offset_at_row0 != 0 && vector_program_at_row0_ &&
        program_vector_installed()) {
        faults_.push_back({Fault::Kind::torn_frame, now, std::uint32_t(frame.number),
                           "frame " + std::to_string(frame.number) + " began with the Offset at " +
                               std::to_string(frame.offset_at_row0)});
    }
}

}  // namespace sim
