// A megabyte of memory: the interrupt vector table at its start, the adapter's
// frame buffer and text buffer above 640 KiB.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

inline constexpr std::uint32_t memory_size = 0x100000;
inline constexpr std::uint32_t ivt_end = 0x400;          // 256 vectors of 4 bytes
inline constexpr std::uint32_t graphics_base = 0xA0000;  // mode 13h frame buffer, 64 KiB
inline constexpr std::uint32_t graphics_size = 0x10000;
inline constexpr std::uint32_t text_base = 0xB8000;  // colour text buffer, 32 KiB
inline constexpr std::uint32_t text_size = 0x8000;
// The adapter answers from A0000h to BFFFFh: every access there is an ISA
// memory cycle.
inline constexpr std::uint32_t video_memory_end = 0xC0000;

// The linear address of segment:offset (real mode, wrapping at 1 MiB as with
// the A20 line off).
constexpr std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return ((std::uint32_t{segment} << 4) + offset) & (memory_size - 1);
}

inline bool in_graphics(std::uint32_t a) { return a >= graphics_base && a < graphics_base + graphics_size; }
inline bool in_text(std::uint32_t a) { return a >= text_base && a < text_base + text_size; }
inline bool in_video_memory(std::uint32_t a) { return a >= graphics_base && a < video_memory_end; }

// A real-mode address as the vector table holds it: offset word, then segment.
struct Far {
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
    std::uint32_t key() const { return (std::uint32_t{segment} << 16) | offset; }
    std::uint32_t address() const { return linear(segment, offset); }
    bool operator==(const Far&) const = default;
};

class Memory {
public:
    Memory() : bytes_(memory_size, 0) {}

    std::uint8_t get8(std::uint32_t a) const { return bytes_[a & (memory_size - 1)]; }
    std::uint16_t get16(std::uint32_t a) const { return std::uint16_t(get8(a) | (get8(a + 1) << 8)); }
    void set8(std::uint32_t a, std::uint8_t v) { bytes_[a & (memory_size - 1)] = v; }
    void set16(std::uint32_t a, std::uint16_t v) {
        set8(a, std::uint8_t(v));
        set8(a + 1, std::uint8_t(v >> 8));
    }

    Far vector(int n) const { return {get16(4u * n), get16(4u * n + 2)}; }
    void set_vector(int n, Far f) {
        set16(4u * n, f.offset);
        set16(4u * n + 2, f.segment);
    }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace sim
