#include "bars/bars.h"

namespace zuv {

std::uint16_t wave_a_phase1 = 6434;
std::uint16_t wave_a_phase2 = 23;
std::uint16_t wave_b_phase1 = 1245;
std::uint16_t wave_b_phase2 = 8674;

namespace {

// One bar's wave: two cosine terms whose phases step down the screen and
// move on from frame to frame.
struct Wave {
    std::uint16_t base;   // added to scroll_offset
    std::uint8_t shift2;  // term 1 is halved, term 2 shifted by this
    std::uint16_t line_step1, line_step2;
    std::uint16_t frame_step1, frame_step2;
    std::uint16_t* column;  // the bar's first entry in bar_table
};

constexpr Wave wave_a = {180, 2, 347, 275, 1100, 900, bar_table};
constexpr Wave wave_b = {144, 3, 247, 575, 743, 913, bar_table + 1};

#if defined(ZUV_DOS)
// The halved first term's table, and the second term's for each bar.
template <const Wave& w>
constexpr const std::int16_t* second_term_table() {
    return w.shift2 == 2 ? cosine_quarter.data() : cosine_eighth.data();
}

// One entry: both terms looked up, summed, scaled and stored at `to`, and
// both phases stepped on.
#define WAVE_ENTRY(to)               \
    "movw %%si, %%bx\n\t"            \
    "shrw $5, %%bx\n\t"              \
    "andb $0xFE, %%bl\n\t"           \
    "movw %c[term1](%%bx), %%ax\n\t" \
    "movw %%dx, %%bx\n\t"            \
    "shrw $5, %%bx\n\t"              \
    "andb $0xFE, %%bl\n\t"           \
    "addw %c[term2](%%bx), %%ax\n\t" \
    "sarw $8, %%ax\n\t"              \
    "addw %%cx, %%ax\n\t"            \
    "movw %%ax, " to                 \
    "\n\t"                           \
    "addw %[step1], %%si\n\t"        \
    "addw %[step2], %%dx\n\t"

// The 200 entries in 16-bit code, two a turn of the loop, every value in a
// register: SI and DX the two phases, CX the bar row plus the base, DI the
// entry. A phase's table index is its top ten bits, so its byte offset is
// phase >> 5 with bit 0 cleared; the terms come shifted from their tables.
// SAR by 8 is floor(sum / 256).
template <const Wave& w>
void compute_wave(std::uint16_t& phase1, std::uint16_t& phase2) {
    static_assert(bar_scanlines % 2 == 0, "two entries a turn");
    std::uint16_t q1 = phase1, q2 = phase2, entry = 0;
    asm volatile(
        "1:\n\t"
        WAVE_ENTRY("(%%di)")
        WAVE_ENTRY("4(%%di)")
        "addw $8, %%di\n\t"
        "cmpw $%c[last]+4, %%di\n\t"
        "jne 1b"
        : "+S"(q1), "+d"(q2), "=D"(entry)
        : "c"(std::uint16_t(scroll_offset + w.base)),
          "D"(w.column), [term1] "i"(cosine_half.data()), [term2] "i"(second_term_table<w>()),
          [step1] "i"(w.line_step1), [step2] "i"(w.line_step2), [last] "i"(w.column + 2 * (bar_scanlines - 1))
        : "eax", "ebx", "cc", "memory");
    phase1 = std::uint16_t(phase1 + w.frame_step1);
    phase2 = std::uint16_t(phase2 + w.frame_step2);
}
#undef WAVE_ENTRY
#else
// Arithmetic shifts (floor division), as the 386's SAR does.
inline std::int16_t sar(std::int16_t v, int n) { return std::int16_t(v >> n); }

template <const Wave& w>
void compute_wave(std::uint16_t& phase1, std::uint16_t& phase2) {
    std::uint16_t q1 = phase1;
    std::uint16_t q2 = phase2;
    const std::uint16_t row = std::uint16_t(scroll_offset + w.base);
    std::uint16_t* out = w.column;
    for (int k = 0; k < bar_scanlines; ++k) {
        const std::int16_t t1 = sar(cosine_table[q1 >> 6], 1);
        const std::int16_t t2 = sar(cosine_table[q2 >> 6], w.shift2);
        const std::int16_t sum = std::int16_t(t1 + t2);
        // The high byte of the sum as a signed byte: floor(sum / 256).
        const std::int16_t d = sar(sum, 8);
        out[2 * k] = std::uint16_t(row + std::uint16_t(d));
        q1 = std::uint16_t(q1 + w.line_step1);
        q2 = std::uint16_t(q2 + w.line_step2);
    }
    phase1 = std::uint16_t(phase1 + w.frame_step1);
    phase2 = std::uint16_t(phase2 + w.frame_step2);
}
#endif

}  // namespace

void compute_bar_table() {
    compute_wave<wave_a>(wave_a_phase1, wave_a_phase2);
    compute_wave<wave_b>(wave_b_phase1, wave_b_phase2);
}

}  // namespace zuv
