// The simulated PC's own behaviour: where a fault here would mislead every
// whole-program test.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/cpu/models.h"
#include "sim/machine.h"
#include "sim/refresh.h"
#include "support/scenario.h"

namespace {

using sim::Config;
using sim::Machine;

// A machine whose clock stands `dots` before the given raster position, with
// one-dot port accesses, so that the next access ends exactly there.
Config at(std::uint32_t line, std::uint32_t dot, std::uint64_t frame = 0) {
    Config c;
    c.io_cost = 1;
    c.vram_cost = 1;
    c.start_dot = frame * sim::dots_per_frame + std::uint64_t(line) * sim::dots_per_line + dot - 1;
    return c;
}

struct StatusCase {
    std::uint32_t line, dot;
    std::uint8_t bits;  // Input Status 1, bits 0 and 3
};

TEST(SimRaster, InputStatusAtBoundaries) {
    const StatusCase cases[] = {
        {0, 1, 0x00},     {0, 639, 0x00},   {0, 640, 0x01},   {0, 799, 0x01},   {1, 0, 0x00},
        {199, 639, 0x00}, {399, 639, 0x00}, {399, 640, 0x01}, {400, 0, 0x01},   {411, 799, 0x01},
        {412, 0, 0x09},   {413, 799, 0x09}, {414, 0, 0x01},   {448, 799, 0x01},
    };
    for (const auto& c : cases) {
        Machine m(at(c.line, c.dot));
        EXPECT_EQ(m.in8(0x3DA) & 0x09, c.bits) << "scanline " << c.line << " dot " << c.dot;
        EXPECT_EQ(m.scanline(), c.line);
    }
    // Frame 1 starts after 449 periods: its scanline 0 is display again.
    Machine m(at(0, 1, 1));
    EXPECT_EQ(m.in8(0x3DA) & 0x09, 0x00);
    EXPECT_EQ(m.frames_completed(), 1u);
}

// Runs the machine (with one-dot accesses) until the dot clock reaches the
// given raster position; the next one-dot access then ends one dot later.
void run_to(Machine& m, std::uint64_t frame, std::uint32_t line, std::uint32_t dot = 0) {
    const std::uint64_t t = frame * sim::dots_per_frame + std::uint64_t(line) * sim::dots_per_line + dot;
    while (m.now() < t) m.in8(0x3DA);
}

Config graphics_config() {
    Config c;
    c.io_cost = 1;
    c.vram_cost = 1;
    c.start_mode = 0x13;
    return c;
}

TEST(SimRaster, StartAddressIsLatchedAtRetraceStart) {
    // A write that ends at (line, dot) of frame 0 -> the first frame that shows it.
    struct Case {
        std::uint32_t line, dot;
        std::uint64_t shown_from;
    } cases[] = {{200, 0, 1}, {411, 799, 1}, {412, 0, 2}, {412, 1, 2}, {448, 0, 2}};
    for (const auto& c : cases) {
        Machine m(graphics_config());
        std::vector<std::uint16_t> starts;
        m.set_frame_sink([&](const sim::Frame& f) { starts.push_back(f.start_address); });
        const std::uint64_t end = std::uint64_t(c.line) * sim::dots_per_line + c.dot;
        run_to(m, 0, 0, std::uint32_t(end - 1));
        m.out16(0x3D4, 0x500C);  // start address high = 50h
        ASSERT_EQ(m.now(), end);
        run_to(m, 3, 0);
        ASSERT_EQ(starts.size(), 3u);
        for (std::uint64_t f = 0; f < 3; ++f) {
            EXPECT_EQ(starts[f], f >= c.shown_from ? 0x5000 : 0)
                << "write ending at scanline " << c.line << " dot " << c.dot << ", frame " << f;
        }
    }
}

TEST(SimRaster, OffsetAppliesFromTheNextPixelRowAndStoresFromTheNextScanline) {
    Machine m(graphics_config());
    std::vector<sim::Frame> frames;
    m.set_frame_sink([&](const sim::Frame& f) { frames.push_back(f); });
    // Video row r holds colour r + 1 at pixel 0.
    for (int r = 0; r < 200; ++r) m.set_mem8(sim::graphics_base + 320u * r, std::uint8_t(r + 1));
    run_to(m, 1, 0);  // frame 0 scanned with Offset 40 (its scanline 0 before the stores)
    // Frame 1: Offset 0 ends in the blank after scanline 9 (pixel row 4), so
    // row 5 repeats row 4. Offset 40 again ends at dot 1 of scanline 20, after
    // row 10's first scanline began: row 10 still repeats, row 11 steps.
    run_to(m, 1, 9, 700);
    m.out16(0x3D4, 0x0013);
    run_to(m, 1, 20, 0);
    m.out16(0x3D4, 0x2813);
    // Row 15 shows video row 9; a store in scanline 30's blank shows from 31.
    run_to(m, 1, 30, 700);
    m.write8(0xA000, 320 * 9, 0xEE);
    run_to(m, 2, 0);
    ASSERT_EQ(frames.size(), 2u);
    for (int line = 2; line < 400; line += 37) EXPECT_EQ(frames[0].at(line, 0), line / 2 + 1) << line;
    const sim::Frame& f = frames[1];
    const struct {
        int line;
        std::uint8_t colour;
    } rows[] = {{8, 5},  {9, 5},  {10, 5},  {19, 5},    {20, 5},    {21, 5},
                {22, 6}, {24, 7}, {30, 10}, {31, 0xEE}, {398, 194}, {399, 194}};
    for (const auto& r : rows) EXPECT_EQ(f.at(r.line, 0), r.colour) << "scanline " << r.line;
}

// A store to video memory that ends at a dot of scanline 100 (counted from
// its start; negative: before it), and what scanline 100 shows of it.
struct StoreCase {
    std::int32_t dot;
    std::uint16_t x;  // the pixel of row 50 it writes
    bool word;
    bool shown_low, shown_high;  // on scanline 100 (its first byte, its second)
};

// Makes the store on a machine with or without the adapter's read-ahead and
// holds scanline 100 to the case; the row's second scanline shows it whole.
void check_store(const StoreCase& c, bool read_ahead) {
    Config config = graphics_config();
    config.read_ahead = read_ahead;
    Machine m(config);
    std::vector<sim::Frame> frames;
    m.set_frame_sink([&](const sim::Frame& f) { frames.push_back(f); });
    const std::uint64_t end = std::uint64_t(std::int64_t(sim::dots_per_frame + 100u * sim::dots_per_line) + c.dot);
    while (m.now() < end - 1) m.in8(0x3DA);
    const std::uint16_t offset = std::uint16_t(50 * 320 + c.x);
    if (c.word) {
        m.write16(0xA000, offset, 0xEEDD);
    } else {
        m.write8(0xA000, offset, 0xDD);
    }
    ASSERT_EQ(m.now(), end) << c.dot;
    run_to(m, 2, 0);
    ASSERT_EQ(frames.size(), 2u);
    const sim::Frame& f = frames[1];
    EXPECT_EQ(f.at(100, c.x), c.shown_low ? 0xDD : 0) << "store ending at dot " << c.dot << ", pixel " << c.x;
    if (c.word) {
        EXPECT_EQ(f.at(100, c.x + 1), c.shown_high ? 0xEE : 0) << "dot " << c.dot << ", pixel " << c.x + 1;
    }
    EXPECT_EQ(f.at(101, c.x), 0xDD) << "the row's second scanline shows it whole";
}

// Without the adapter's read-ahead, a store that lands while a mode 13h
// scanline is shown reaches the pixels the beam has not come to yet (pixel x
// at dot 2x), up to the end of the display; a word's two bytes are two pixels.
TEST(SimRaster, AStoreReachesThePixelsOfTheScanlineStillToCome) {
    const StoreCase cases[] = {
        {0, 0, false, true, false},      {1, 0, false, false, false},    {100, 50, false, true, false},
        {101, 50, false, false, false},  {638, 319, false, true, false}, {639, 319, false, false, false},
        {640, 319, false, false, false}, {799, 10, false, false, false}, {638, 318, true, false, true},
        {636, 318, true, true, true},    {637, 318, true, false, true},  {639, 318, true, false, false},
    };
    for (const StoreCase& c : cases) check_store(c, false);
}

// The adapter fetches 4 pixels a character clock, 16 dots (two character
// clocks) before they are shown: pixel x at dot 8 (x / 4) - 16 of its
// scanline. A store reaches the pixels whose fetch is to come, the first of
// the next scanline's too when it lands in the 16 dots before that scanline
// (which the picture keeps from the fetch that came before the store), and
// the Offset for a pixel row is taken as that row's fetch begins.
TEST(SimRaster, TheFetchLeadsThePixelsItShows) {
    const StoreCase cases[] = {
        {-17, 0, false, true, false},    {-16, 0, false, true, false},  {-15, 0, false, false, false},
        {-8, 4, false, true, false},     {-7, 4, false, false, false},  {0, 0, false, false, false},
        {80, 50, false, true, false},    {81, 50, false, false, false}, {616, 319, false, true, false},
        {617, 319, false, false, false}, {616, 318, true, true, true},  {617, 318, true, false, false},
        {-10, 3, true, false, true},     {-8, 3, true, false, true},    {-7, 3, true, false, false},
    };
    for (const StoreCase& c : cases) check_store(c, true);
    // The Offset for pixel row 5 (scanline 10): taken as the row's fetch
    // begins, 16 dots before the scanline; a write after that is the next
    // row's.
    for (const std::uint32_t dot : {783u, 784u, 785u}) {
        Machine m(graphics_config());
        std::vector<sim::Frame> frames;
        m.set_frame_sink([&](const sim::Frame& f) { frames.push_back(f); });
        for (int r = 0; r < 200; ++r) m.set_mem8(sim::graphics_base + 320u * r, std::uint8_t(r + 1));
        run_to(m, 1, 9, dot - 1);
        m.out16(0x3D4, 0x0013);  // lands at `dot`
        run_to(m, 2, 0);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].at(10, 0), dot <= 784 ? 5 : 6) << "Offset 0 written at dot " << dot << " of scanline 9";
        EXPECT_EQ(frames[1].at(12, 0), dot <= 784 ? 5 : 6) << dot;  // and the rows after repeat it
    }
}

TEST(SimDac, IndexStepsAfterEachBlueAndValuesAreSixBits) {
    Machine m;
    m.out8(0x3C8, 254);
    const std::uint8_t bytes[] = {1, 2, 3, 0xFF, 0x40, 63, 7, 8, 9};
    for (std::uint8_t b : bytes) m.out8(0x3C9, b);
    EXPECT_EQ(m.dac()[254 * 3 + 0], 1);
    EXPECT_EQ(m.dac()[254 * 3 + 2], 3);
    EXPECT_EQ(m.dac()[255 * 3 + 0], 63);  // FFh keeps its low six bits
    EXPECT_EQ(m.dac()[255 * 3 + 1], 0);   // 40h has none
    EXPECT_EQ(m.dac()[255 * 3 + 2], 63);
    EXPECT_EQ(m.dac()[0], 7);  // the index wraps to 0
    EXPECT_EQ(m.dac()[2], 9);
    // An incomplete entry is not written until its blue arrives.
    m.out8(0x3C8, 10);
    m.out8(0x3C9, 33);
    m.out8(0x3C9, 34);
    EXPECT_NE(m.dac()[30], 33);
    m.out8(0x3C9, 35);
    EXPECT_EQ(m.dac()[30], 33);
    // Reading steps the same way from the read index.
    m.out8(0x3C7, 254);
    std::uint8_t read[6];
    for (auto& r : read) r = m.in8(0x3C9);
    EXPECT_EQ(read[0], 1);
    EXPECT_EQ(read[3], 63);
    EXPECT_EQ(read[5], 63);
}

// The read index (3C7h) and the write index (3C8h) are apart: setting one
// leaves the other where it stood, and each index write starts its own
// red-green-blue step afresh, whatever the last transfer left half done.
TEST(SimDac, ReadAndWriteIndicesAreApartAndEachWriteRestartsItsStep) {
    Machine m;
    sim::Palette p;
    for (int i = 0; i < 768; ++i) p[i] = std::uint8_t(i % 61);
    m.set_dac(p);
    const auto read_entry = [&m] {
        std::array<std::uint8_t, 3> rgb{};
        for (auto& c : rgb) c = m.in8(0x3C9);
        return rgb;
    };
    const auto entry = [&m](int k) {
        return std::array<std::uint8_t, 3>{m.dac()[3 * k], m.dac()[3 * k + 1], m.dac()[3 * k + 2]};
    };

    // Half an entry either way, then both indices set again.
    m.out8(0x3C8, 10);
    m.out8(0x3C9, 60);
    m.out8(0x3C9, 61);
    m.out8(0x3C7, 20);
    m.in8(0x3C9);
    m.out8(0x3C8, 30);
    m.out8(0x3C7, 40);
    EXPECT_EQ(m.in8(0x3C7), 0x00);  // reading
    EXPECT_EQ(m.in8(0x3C8), 30);
    const std::uint8_t written[] = {1, 2, 3};
    for (std::uint8_t c : written) m.out8(0x3C9, c);
    EXPECT_EQ(read_entry(), entry(40));
    EXPECT_EQ(read_entry(), entry(41));
    EXPECT_EQ(entry(30), (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(entry(10), (std::array<std::uint8_t, 3>{p[30], p[31], p[32]}));  // never completed
    EXPECT_EQ(m.in8(0x3C8), 31);
    // A read index write in the middle of a write leaves the write's step.
    m.out8(0x3C9, 4);
    m.out8(0x3C7, 0);
    m.out8(0x3C9, 5);
    m.out8(0x3C9, 6);
    EXPECT_EQ(entry(31), (std::array<std::uint8_t, 3>{4, 5, 6}));
    EXPECT_EQ(read_entry(), entry(0));
    m.out8(0x3C8, 0);
    EXPECT_EQ(m.in8(0x3C7), 0x03);  // writing
}

TEST(SimInterrupts, DeliveryFollowsFlagMaskAndPriority) {
    Config cfg;
    cfg.io_cost = 1;
    Machine m(cfg);
    std::vector<int> entered;
    bool if_inside = true;
    m.register_entry({0x0200, 0x1000}, [&] {
        entered.push_back(int(m.in8(0x60)));
        if_inside = m.interrupts_enabled();
        m.out8(0x20, 0x20);
    });
    m.set_mem16(9 * 4, 0x0200);
    m.set_mem16(9 * 4 + 2, 0x1000);

    // Disabled interrupts hold the key back until STI.
    m.cli();
    m.queue_scancode(0x1E, m.now());
    m.in8(0x3DA);
    m.in8(0x3DA);
    EXPECT_TRUE(entered.empty());
    m.sti();
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered[0], 0x1E);
    EXPECT_FALSE(if_inside);              // the entry runs with interrupts disabled
    EXPECT_TRUE(m.interrupts_enabled());  // and its return restores them

    // A masked line waits; unmasking delivers it at the next access. (The
    // keyboard sends its next byte a transmission after the last was read.)
    m.out8(0x21, 0xFF);
    m.queue_scancode(0x9E, m.now());
    m.bus().charge(sim::kbd_byte_dots);
    m.in8(0x3DA);
    m.in8(0x3DA);
    EXPECT_EQ(entered.size(), 1u);
    EXPECT_EQ(m.pic_pending() & 0x02, 0x02);
    m.out8(0x21, 0xFD);
    m.in8(0x3DA);
    ASSERT_EQ(entered.size(), 2u);
    EXPECT_EQ(entered[1], 0x9E);

    // The timer line, held off by the mask, is one pending bit however many
    // ticks pass.
    const std::uint32_t ticks = m.tick_count();
    while (m.now() < 3 * sim::timer_tick_dots) m.in8(0x3DA);
    EXPECT_EQ(m.tick_count(), ticks);
    EXPECT_EQ(m.pic_pending() & 0x01, 0x01);
    m.out8(0x21, 0xB8);
    m.in8(0x3DA);
    EXPECT_EQ(m.tick_count(), ticks + 1);
    EXPECT_EQ(m.pic_in_service(), 0);
}

TEST(SimInterrupts, AnInServiceLineBlocksLowerPriorities) {
    Config cfg;
    cfg.io_cost = 1;
    Machine m(cfg);
    int keyboard = 0;
    m.register_entry({0x0200, 0x1000}, [&] {
        ++keyboard;
        m.in8(0x60);
        m.out8(0x20, 0x20);
    });
    m.set_mem16(9 * 4, 0x0200);
    m.set_mem16(9 * 4 + 2, 0x1000);
    // A timer interrupt whose handler never sends EOI: the keyboard is held.
    m.register_entry({0x0300, 0x1000}, [] {});
    m.set_mem16(8 * 4, 0x0300);
    m.set_mem16(8 * 4 + 2, 0x1000);
    while (m.now() < sim::timer_tick_dots + 10) m.in8(0x3DA);
    EXPECT_EQ(m.pic_in_service(), 0x01);
    m.queue_scancode(0x1E, m.now());
    m.in8(0x3DA);
    m.in8(0x3DA);
    EXPECT_EQ(keyboard, 0);
    m.out8(0x20, 0x20);
    m.in8(0x3DA);
    EXPECT_EQ(keyboard, 1);
}

// Two lines in service: a keyboard handler that sends no EOI keeps line 1 in
// service, and the timer, of higher priority, still comes through. The
// BIOS's timer handler ends each tick with a non-specific EOI, which ends the
// timer's service (the highest priority in service), not the keyboard's.
TEST(SimInterrupts, ANonSpecificEoiEndsTheHighestPriorityLineInService) {
    Config cfg;
    cfg.io_cost = 1;
    Machine m(cfg);
    int keys = 0;
    m.register_entry({0x0200, 0x1000}, [&] {
        ++keys;
        m.in8(0x60);
    });
    m.memory_map().set_vector(9, {0x0200, 0x1000});
    m.queue_scancode(0x1E, m.now());
    m.in8(0x3DA);
    ASSERT_EQ(keys, 1);
    EXPECT_EQ(m.pic_in_service(), 0x02);

    const std::uint32_t ticks = m.tick_count();
    const std::uint64_t until = m.now() + 3 * sim::timer_tick_dots;
    while (m.now() < until) m.in8(0x3DA);
    EXPECT_EQ(m.tick_count(), ticks + 3);
    EXPECT_EQ(m.pic_in_service(), 0x02);
    // The keyboard is still held until its own EOI.
    m.queue_scancode(0x9E, m.now());
    m.in8(0x3DA);
    EXPECT_EQ(keys, 1);
    m.out8(0x20, 0x20);
    EXPECT_EQ(keys, 2);
}

// What a wait left behind: where the clock stands, how many reads it made,
// and when each keyboard interrupt entered.
struct WaitEnd {
    std::uint64_t now, reads;
    std::vector<std::uint64_t> entries;
    bool operator==(const WaitEnd&) const = default;
};

struct WaitCase {
    const char* what;
    std::uint32_t line, dot;  // where the wait starts
    std::uint8_t mask;
    bool while_set;
};

WaitEnd wait_once(const WaitCase& c, std::uint32_t io, std::int64_t key_after, int handler_reads, bool one_by_one) {
    Config cfg;
    cfg.io_cost = io;
    cfg.start_dot = std::uint64_t(c.line) * sim::dots_per_line + c.dot;
    cfg.one_read_at_a_time = one_by_one;
    Machine m(cfg);
    WaitEnd end{};
    m.register_entry({0x0200, 0x1000}, [&] {
        end.entries.push_back(m.now());
        m.in8(0x60);
        for (int i = 0; i < handler_reads; ++i) m.in8(0x61);
        m.out8(0x20, 0x20);
    });
    m.set_mem16(9 * 4, 0x0200);
    m.set_mem16(9 * 4 + 2, 0x1000);
    if (key_after >= 0) {
        m.queue_scancode(0x1E, cfg.start_dot + std::uint64_t(key_after));
        m.queue_scancode(0x9E, cfg.start_dot + std::uint64_t(key_after) + 7 * io);
    }
    if (c.while_set) {
        m.wait_while_set(0x3DA, c.mask);
    } else {
        m.wait_while_clear(0x3DA, c.mask);
    }
    end.now = m.now();
    end.reads = m.wait_polls();
    return end;
}

// A wait that charges its runs of reads at once ends on the dot where reading
// one at a time ends, after as many reads, with each interrupt taken after
// the same read: keys that arrive at the start, inside a run and just before
// the status changes, handlers short and long enough to carry the clock past
// the change.
TEST(SimWaits, RunsOfReadsEndAsReadsOneAtATime) {
    const WaitCase cases[] = {
        {"display to blank", 10, 0, 0x01, false},
        {"blank to display", 10, 650, 0x01, true},
        {"through the vertical blank", 399, 700, 0x01, true},
        {"to the retrace", 100, 3, 0x08, false},
        {"through the retrace", 412, 10, 0x08, true},
        {"already there", 10, 700, 0x01, false},
    };
    const std::uint32_t ios[] = {1, 7, 25, 64};
    const std::int64_t keys[] = {-1, 0, 1, 300, 615, 639, 640, 799, 2000, 90'000};
    const int handlers[] = {0, 30};
    for (const auto& c : cases) {
        for (const std::uint32_t io : ios) {
            for (const std::int64_t key : keys) {
                for (const int h : handlers) {
                    const WaitEnd slow = wait_once(c, io, key, h, true);
                    const WaitEnd fast = wait_once(c, io, key, h, false);
                    ASSERT_TRUE(slow == fast)
                        << c.what << ", io_cost " << io << ", key after " << key << ", handler reads " << h
                        << ": one at a time ends at " << slow.now << " after " << slow.reads << " reads and "
                        << slow.entries.size() << " interrupts; at once at " << fast.now << " after " << fast.reads
                        << " reads and " << fast.entries.size() << " interrupts";
                }
            }
        }
    }
    // The waits end where the status says they should.
    EXPECT_EQ(wait_once(cases[0], 25, -1, 0, false).now, 10u * 800 + 650);
    EXPECT_EQ(wait_once(cases[3], 25, -1, 0, false).now, 412u * 800 + 3);
    EXPECT_EQ(wait_once(cases[5], 25, -1, 0, false).reads, 1u);
}

// An observer that sees the polls sees every one of them; one that does not
// sees the other accesses, and the wait keeps its reads the same.
TEST(SimWaits, ObserversSeeEveryReadOrNone) {
    Config cfg;
    cfg.start_dot = 5 * sim::dots_per_line;
    for (const bool polls : {true, false}) {
        Machine m(cfg);
        std::uint64_t status_reads = 0, others = 0;
        const auto observer = [&](const sim::PortAccess& a) { (a.port == 0x3DA ? status_reads : others)++; };
        if (polls) {
            m.set_port_observer(observer);
        } else {
            m.set_port_observer_without_polls(observer);
        }
        m.wait_while_clear(0x3DA, 0x08);
        m.out8(0x3C8, 0);
        m.in8(0x3DA);
        // The start is a whole number of reads before the retrace: the last
        // read ends as it begins; two accesses follow.
        EXPECT_EQ(m.wait_polls(), (412u - 5) * 800 / 25);
        EXPECT_EQ(m.now(), 412u * 800 + 2 * 25);
        EXPECT_EQ(status_reads, polls ? m.wait_polls() + 1 : 1u) << polls;
        EXPECT_EQ(others, 1u);
    }
    // An observer that comes in during a wait (here from an interrupt)
    // sees every read that follows.
    Machine m(cfg);
    std::uint64_t seen = 0, polls_before = 0;
    m.register_entry({0x0200, 0x1000}, [&] {
        m.in8(0x60);
        m.out8(0x20, 0x20);
        polls_before = m.wait_polls();
        m.set_port_observer([&](const sim::PortAccess& a) { seen += a.port == 0x3DA; });
    });
    m.set_mem16(9 * 4, 0x0200);
    m.set_mem16(9 * 4 + 2, 0x1000);
    m.queue_scancode(0x1E, 100 * sim::dots_per_line + 7);
    m.wait_while_clear(0x3DA, 0x08);
    EXPECT_EQ(m.now(), 412u * 800);  // the handler's two accesses keep the reads in step
    EXPECT_GT(polls_before, 0u);
    EXPECT_EQ(seen, m.wait_polls() - polls_before);
    EXPECT_GT(seen, 100u);
}

// Each card's figures as its sources give them, in clocks of its bus (the
// README's table of cards states the same): a word and a byte written to
// video memory, a byte and a word of its ports.
TEST(SimCards, EachCardTakesTheBusClocksItsSourceGives) {
    struct Row {
        const char* name;
        sim::CardBus bus;
        std::uint32_t word, byte, port, port_word;
    };
    const Row rows[] = {
        {"isa16", sim::CardBus::isa, 4, 4, 8, 8},  {"isa16-slow", sim::CardBus::isa, 6, 6, 10, 10},
        {"isa8", sim::CardBus::isa, 12, 6, 8, 16}, {"vlb", sim::CardBus::local, 4, 4, 4, 4},
        {"et4000", sim::CardBus::isa, 3, 3, 8, 8}, {"pvga1a", sim::CardBus::isa, 8, 6, 8, 8},
    };
    ASSERT_EQ(sim::vga_cards().size(), std::size(rows));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const sim::VgaCard* card = sim::find_vga_card(r.name);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->bus, r.bus);
        EXPECT_EQ(card->word_write, r.word);
        EXPECT_EQ(card->byte_write, r.byte);
        EXPECT_EQ(card->port, r.port);
        EXPECT_EQ(card->port_word, r.port_word);
        EXPECT_EQ(card->fetch_lead, 2u);
        EXPECT_FALSE(card->source.empty());
    }
    EXPECT_EQ(&sim::default_vga_card(), sim::find_vga_card("isa16"));
    EXPECT_EQ(sim::find_vga_card("ISA16"), nullptr);
}

// What each access costs in dots on each board, as the README's table says:
// a BCLK is 3.147 dots on the 386SX-16's 8 MHz bus and 3.021 on the others'
// 8.33 MHz, every ISA access waits for its edge the most it can (one CPU
// clock less than a BCLK: 1.57, 2.27 and 2.64 dots), a local bus runs at 33.3
// MHz, and each figure is rounded up; the bare machine prices them as its
// first version did. Each access reaches the bus at its board's figure (the
// board's own ports are the same on every card), and the overrides win.
TEST(SimBus, EachAccessCostsWhatTheCardAndTheBoardSay) {
    struct Figures {
        std::uint32_t word, byte, port, port_word;
    };
    struct Row {
        const char* card;
        Figures on[4];  // bare, 386sx-16, 386dx-33, 486dx2-66 (0: no such board)
    };
    const Row rows[] = {
        {"isa16", {{12, 12, 25, 25}, {15, 15, 27, 27}, {15, 15, 27, 27}, {15, 15, 27, 27}}},
        {"isa16-slow", {{18, 18, 31, 31}, {21, 21, 34, 34}, {21, 21, 33, 33}, {21, 21, 33, 33}}},
        {"isa8", {{36, 18, 25, 50}, {40, 21, 27, 52}, {39, 21, 27, 51}, {39, 21, 27, 51}}},
        {"vlb", {{3, 3, 3, 3}, {0, 0, 0, 0}, {4, 4, 4, 4}, {4, 4, 4, 4}}},
        {"et4000", {{9, 9, 25, 25}, {12, 12, 27, 27}, {12, 12, 27, 27}, {12, 12, 27, 27}}},
        {"pvga1a", {{24, 18, 25, 25}, {27, 21, 27, 27}, {27, 21, 27, 27}, {27, 21, 27, 27}}},
    };
    const char* boards[] = {nullptr, "386sx-16", "386dx-33", "486dx2-66"};
    const std::uint32_t board_port[] = {25, 27, 27, 27};
    struct Access {
        const char* what;
        std::function<void(Machine&)> make;
        std::uint32_t Figures::*figure;  // null: the board's port, or the program's memory
        bool port;
    };
    const Access accesses[] = {
        {"word store to A000h", [](Machine& m) { m.write16(0xA000, 0x10, 0x0201); }, &Figures::word, false},
        {"byte store to A000h", [](Machine& m) { m.write8(0xA000, 0x10, 1); }, &Figures::byte, false},
        {"word store to B800h", [](Machine& m) { m.write16(0xB800, 0x10, 0x0720); }, &Figures::word, false},
        {"status read", [](Machine& m) { m.in8(0x3DA); }, &Figures::port, true},
        {"DAC write", [](Machine& m) { m.out8(0x3C8, 0); }, &Figures::port, true},
        {"CRTC word write", [](Machine& m) { m.out16(0x3D4, 0x2813); }, &Figures::port_word, true},
        {"8259 mask", [](Machine& m) { m.out8(0x21, 0xB8); }, nullptr, true},
        {"port 61h", [](Machine& m) { m.in8(0x61); }, nullptr, true},
        {"store to the program's memory", [](Machine& m) { m.write16(0x1000, 0x200, 1); }, nullptr, false},
    };
    ASSERT_EQ(sim::vga_cards().size(), std::size(rows));
    for (const Row& row : rows) {
        for (std::size_t b = 0; b < std::size(boards); ++b) {
            Config c;
            c.vga = *sim::find_vga_card(row.card);
            if (boards[b]) c.board = sim::cpu::board_of(*sim::cpu::find_cpu_model(boards[b]));
            if (row.on[b].word == 0) {
                EXPECT_THROW(Machine{c}, std::invalid_argument) << row.card << " on " << boards[b];
                continue;
            }
            for (const Access& a : accesses) {
                SCOPED_TRACE(std::string(row.card) + " on " + (boards[b] ? boards[b] : "the bare machine") + ": " +
                             a.what);
                const bool program_memory = !a.figure && !a.port;
                const std::uint32_t expected = program_memory ? 0 : a.figure ? row.on[b].*a.figure : board_port[b];
                Machine m(c);
                const std::uint64_t before = m.now();
                a.make(m);
                EXPECT_EQ(m.now() - before, expected);
                Config overridden = c;
                overridden.io_cost = 7;
                overridden.vram_cost = 3;
                Machine o(overridden);
                const std::uint64_t start = o.now();
                a.make(o);
                EXPECT_EQ(o.now() - start, program_memory ? 0u : a.port ? 7u : 3u);
            }
        }
    }
}

// The board's DRAM refresh: a request every 15.085 us (18 ticks of 1.193182
// MHz, 379.78 dots) from power-on, each cycle 5 BCLK (16 dots on every board:
// 15.7 at 8 MHz, 15.1 at 8.33). Where the CPU is on the bus (the 386s) the
// cycle holds it whatever it does; a 486 runs from its cache and only an
// access of the bus waits, for the refresh that holds the bus then.
TEST(SimRefresh, EveryFifteenMicrosecondsTheRefreshHoldsTheCpuOrItsAccesses) {
    const auto board = [](const char* model, bool refresh) {
        Config c;
        c.board = sim::cpu::board_of(*sim::cpu::find_cpu_model(model));
        c.board->refresh = refresh;
        c.start_mask = 0xFF;  // no timer tick with its handler's port accesses
        return c;
    };
    // A second of the 386SX-16's own clocks, and the refreshes it is held
    // for: every request up to where the clock ends, 16 dots each.
    {
        Machine m(board("386sx-16", true));
        m.bus().charge(sim::dot_clock_hz);
        const std::uint64_t requests = m.now() * 1'193'182 / (18 * sim::dot_clock_hz);
        EXPECT_EQ(m.bus().refreshes(), requests);
        EXPECT_GT(requests, 1'193'182u / 18);
        EXPECT_EQ(m.bus().refresh_stall_dots(), 16u * m.bus().refreshes());
        EXPECT_EQ(m.now(), sim::dot_clock_hz + m.bus().refresh_stall_dots());
    }
    for (const char* model : {"386sx-16", "486dx2-66"}) {
        Machine off(board(model, false));
        off.bus().charge(100'000);
        EXPECT_EQ(off.now(), 100'000u) << model;
        EXPECT_EQ(off.bus().refreshes(), 0u) << model;
    }
    // The 486 computes through the refreshes; an access that comes while one
    // holds the bus waits for its end. The first request comes at dot 380.
    {
        Machine m(board("486dx2-66", true));
        m.bus().charge(384);
        EXPECT_EQ(m.now(), 384u);
        EXPECT_EQ(m.bus().refreshes(), 1u);
        m.in8(0x61);  // the refresh holds the bus until 380 + 16
        EXPECT_EQ(m.now(), 380u + 16 + 27);
        EXPECT_EQ(m.bus().refresh_stall_dots(), 12u);
        m.bus().charge(760 - 1 - m.now());  // the second request comes at 760
        const std::uint64_t start = m.now();
        m.write16(0xA000, 0, 0x0201);  // under way as it comes: the refresh follows it
        EXPECT_EQ(m.now(), start + 15);
        m.bus().charge(2);
        m.write16(0xA000, 2, 0x0403);
        EXPECT_EQ(m.now(), start + 15 + 16 + 15);
    }
    // On the 386 a refresh that comes during an access of the bus holds the
    // CPU after the access has landed.
    {
        Machine m(board("386sx-16", true));
        m.bus().charge(370);
        std::uint64_t landed = 0;
        m.set_store_observer([&](const sim::StoreAccess& a) { landed = a.time; });
        m.write16(0xA000, 0, 0x0201);
        EXPECT_EQ(landed, 370u + 15);
        EXPECT_EQ(m.now(), 370u + 15 + 16);
    }
}

// Request n of the refresh comes at the dot at or after n * 18 / 1193182 s,
// however long the machine has run before it is powered on and however many
// requests follow (the timer's requests are worked out one from the last).
TEST(SimRefresh, EachRequestComesAtTheDotAtOrAfterItsTimerTicks) {
    sim::Board board = sim::cpu::board_of(*sim::cpu::find_cpu_model("386sx-16"));
    board.refresh = true;
    const sim::uint128 interval = sim::refresh_ticks * sim::dot_clock_hz;
    const auto dot_of = [&](std::uint64_t n) {
        return std::uint64_t((n * interval + sim::timer_hz - 1) / sim::timer_hz);
    };
    // From power-on, a dot before and at a request, and after days of dots
    // (where n times the interval no longer fits 64 bits).
    for (const std::uint64_t on : {std::uint64_t{0}, std::uint64_t{379}, std::uint64_t{380},
                                   std::uint64_t{1'000'000'007}, std::uint64_t{1} << 46}) {
        sim::Refresh refresh;
        refresh.power_on(&board, on);
        std::uint64_t n = std::uint64_t(sim::uint128(on) * sim::timer_hz / interval) + 1;
        EXPECT_GT(refresh.next_request(), on) << "on at " << on;
        EXPECT_LE(dot_of(n - 1), on) << "on at " << on;
        std::uint64_t wrong = 0;
        for (int i = 0; i < 200'000; ++i, ++n) {
            if (refresh.next_request() != dot_of(n)) ++wrong;
            if (refresh.take() != dot_of(n)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "on at " << on;
    }
    sim::Refresh off;
    board.refresh = false;
    off.power_on(&board, 100);
    EXPECT_EQ(off.next_request(), UINT64_MAX);
    EXPECT_FALSE(off.on());
}

// A 16-bit store that the card's bus cannot take in one cycle goes as its
// two bytes, one cycle each (the ISA bus moves a word only at an even address,
// SBHE and A0 in the AT Technical Reference; a 386 splits a word across a
// doubleword on its 32-bit bus, the Intel386 DX Hardware Reference Manual's
// bus sizing): an odd address on a 16-bit ISA card, one that crosses a
// doubleword on a local-bus card. The bare machine keeps one price a word.
TEST(SimBus, AWordTheCardsBusCannotTakeAtOnceIsTwoCycles) {
    struct Case {
        const char* board;  // null: the bare machine
        const char* card;
        std::uint16_t offset;
        std::uint32_t dots;
    } cases[] = {
        {"386sx-16", "isa16", 0x10, 15}, {"386sx-16", "isa16", 0x11, 27}, {"386sx-16", "isa16-slow", 0x11, 40},
        {"386sx-16", "isa8", 0x11, 40},  {"386sx-16", "isa8", 0x10, 40},  {"486dx2-66", "pvga1a", 0x13, 39},
        {"386dx-33", "vlb", 0x11, 4},    {"386dx-33", "vlb", 0x13, 7},    {"386dx-33", "vlb", 0x12, 4},
        {nullptr, "isa16", 0x11, 12},    {nullptr, "pvga1a", 0x11, 24},
    };
    for (const Case& k : cases) {
        Config c;
        c.vga = *sim::find_vga_card(k.card);
        if (k.board) c.board = sim::cpu::board_of(*sim::cpu::find_cpu_model(k.board));
        Machine m(c);
        m.write16(0xA000, k.offset, 0x0201);
        EXPECT_EQ(m.now(), k.dots) << (k.board ? k.board : "bare") << " " << k.card << " at " << k.offset;
        EXPECT_EQ(m.mem16(sim::graphics_base + k.offset), 0x0201);
    }
}

// Without the waits for the bus clock's edge every ISA access is its bus
// clocks alone, rounded up: 4 BCLK at 8 MHz are 12.6 dots, 8 BCLK 25.2.
TEST(SimBus, WithoutTheBusEdgesAnAccessIsItsBusClocks) {
    Config c;
    c.board = sim::cpu::board_of(*sim::cpu::find_cpu_model("386sx-16"));
    c.board->bus_edges = false;
    Machine m(c);
    m.write16(0xA000, 0, 0x0201);
    EXPECT_EQ(m.now(), 13u);
    m.in8(0x3DA);
    EXPECT_EQ(m.now(), 13u + 26);
}

// The latest that what a program does after a wait could come, over every
// phase (sim/phase_bound.h). Polls of 25 dots from dot 100 of a shown
// scanline: the read that sees its blank begin (dot 640) ends at 650, the
// one before at 625; at worst that one came at 639, and the path from it (25
// dots to the detection, and what follows) is the same whatever the phase,
// and a dot for the CPU's clock. A wait whose status is already there (one
// read) starts no path of its own; one that spun on its status does.
TEST(SimPhaseBound, AWaitThatSpunCanSeeItsChangeAsLateAsAReadLater) {
    for (const bool one_at_a_time : {false, true}) {
        SCOPED_TRACE(one_at_a_time ? "reads one at a time" : "runs of reads in one step");
        Config c;
        c.io_cost = 25;
        c.start_mode = 0x13;
        c.one_read_at_a_time = one_at_a_time;
        c.start_dot = 10 * sim::dots_per_line + 100;
        Machine m(c);
        const std::uint64_t line = 10 * sim::dots_per_line;
        EXPECT_EQ(m.bus().latest_now(), m.now());  // no wait yet
        m.wait_while_clear(0x3DA, 0x01);
        EXPECT_EQ(m.now(), line + 650);
        EXPECT_EQ(m.bus().latest_now(), line + 639 + 25 + 1);
        m.out16(0x3D4, 0x2813);
        EXPECT_EQ(m.bus().latest_now(), line + 639 + 50 + 1);
        m.wait_while_clear(0x3DA, 0x01);  // in the blank: one read
        EXPECT_EQ(m.now(), line + 700);
        EXPECT_EQ(m.bus().latest_now(), line + 639 + 75 + 1);
        EXPECT_EQ(m.bus().phase_bound().earliest(m.now(), 0), line + 640 + 50 - 1);
        m.wait_while_set(0x3DA, 0x01);  // to the next scanline's display
        EXPECT_EQ(m.now(), line + 800);
        EXPECT_EQ(m.bus().latest_now(), line + 799 + 25 + 1);
    }
    // On a board with its refresh, the path can meet one more, 16 dots (the
    // refreshes the run met on the way are not the path's own).
    Config c;
    c.io_cost = 25;
    c.start_mode = 0x13;
    c.board = sim::cpu::board_of(*sim::cpu::find_cpu_model("386sx-16"));
    c.start_dot = 10 * sim::dots_per_line + 100;
    Machine m(c);
    m.wait_while_clear(0x3DA, 0x01);
    EXPECT_GT(m.bus().refreshes(), 0u);
    EXPECT_EQ(m.bus().latest_now(), 10 * sim::dots_per_line + 639 + 25 + 16 + 1);
}

// The most refreshes a path can meet: the requests come every 18 / 1193182 s
// (379.78 dots), each holds it 16 dots more, so a path of P dots meets as
// many as fall in a window of P and their cycles, at its worst phase. Worked
// out against every phase of the requests, in tenths of a dot.
TEST(SimPhaseBound, APathMeetsAsManyRefreshesAsAWindowItsLengthCanHold) {
    const sim::PhaseBound bound(16);
    const double period = 18.0 * sim::dot_clock_hz / 1193182.0;
    for (std::uint64_t path = 0; path < 2000; path += 7) {
        std::uint64_t most = 0;
        for (int tenth = 0; tenth < 3798; ++tenth) {
            // Requests at phase + k * period; the path grows by 16 for each it meets.
            const double phase = tenth / 10.0;
            std::uint64_t n = 0;
            for (double r = phase; r < double(path + n * 16); r += period) ++n;
            most = std::max(most, n);
        }
        EXPECT_GE(bound.refreshes_in(path), most) << path;
        EXPECT_LE(bound.refreshes_in(path), most + 1) << path;
    }
    EXPECT_EQ(sim::PhaseBound(0).refreshes_in(1000), 0u);
}

// The digest that runs are compared by: what a frame shows, every pixel and
// every row's colours, and nothing else.
TEST(SimFrame, TheDigestChangesWithAPixelOrARowsColoursOnly) {
    sim::Frame f;
    f.width = 320;
    f.pixels.assign(320 * sim::visible_lines, 0);
    f.palettes.assign(2, sim::Palette{});
    f.palettes[1][3] = 63;
    f.row_palette.assign(sim::visible_lines, 0);
    const std::uint64_t base = sim::digest(f);
    EXPECT_EQ(sim::digest(sim::Frame(f)), base);
    sim::Frame pixel = f;
    pixel.pixels[319 * 1 + 399 * 320] = 1;  // the last row's last pixel
    sim::Frame colours = f;
    colours.row_palette[200] = 1;  // one row with another DAC
    sim::Frame number = f;
    number.number = 77;
    number.offset_at_row0 = 0;
    number.start_address = 80;
    EXPECT_NE(sim::digest(pixel), base);
    EXPECT_NE(sim::digest(colours), base);
    EXPECT_NE(sim::digest(pixel), sim::digest(colours));
    EXPECT_EQ(sim::digest(number), base);
    // A DAC is its contents, not its place in the frame's list.
    sim::Frame same_dac = f;
    same_dac.palettes.push_back(same_dac.palettes[0]);
    same_dac.row_palette[200] = 2;
    EXPECT_EQ(sim::digest(same_dac), base);
    // The text mode's rows (720 pixels, not a whole number of words) to their last pixel.
    sim::Frame text = f;
    text.width = 720;
    text.pixels.assign(720 * sim::visible_lines, 0);
    sim::Frame text_pixel = text;
    text_pixel.pixels.back() = 1;
    EXPECT_NE(sim::digest(text_pixel), sim::digest(text));
}

// The keyboard sends a byte only while the controller's output buffer is
// free, and a byte takes its transmission (11 bits at 10 kHz, 1.1 ms): bytes
// that were waiting come in one a transmission after the one before was
// read, and one queued for later than that at its own time. Without the
// transmission each comes in as soon as the one before was read.
TEST(SimKeyboard, EachByteComesInATransmissionAfterTheOneBeforeWasRead) {
    EXPECT_NEAR(double(sim::kbd_byte_dots) / sim::dot_clock_hz, 1.1e-3, 1e-7);
    for (bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "at once");
        Config cfg;
        cfg.io_cost = 1;
        cfg.keyboard_serial = serial;
        Machine m(cfg);
        m.out8(0x21, 0xFF);  // no handler takes them
        const std::uint64_t t0 = m.now() + 100, later = t0 + 3 * sim::kbd_byte_dots;
        const std::uint8_t codes[] = {0x1E, 0x9E, 0x39};
        m.queue_scancode(codes[0], t0);
        m.queue_scancode(codes[1], t0);
        m.queue_scancode(codes[2], later);
        std::vector<std::uint64_t> came_in, read;
        while (read.size() < std::size(codes) && m.now() < later + sim::dots_per_frame) {
            if (!(m.in8(0x64) & 0x01)) continue;
            came_in.push_back(m.now());
            EXPECT_EQ(m.in8(0x60), codes[read.size()]);
            read.push_back(m.now());
        }
        ASSERT_EQ(read.size(), std::size(codes));
        const std::uint64_t due[] = {t0, serial ? read[0] + sim::kbd_byte_dots : read[0], later};
        for (std::size_t i = 0; i < std::size(codes); ++i) {
            EXPECT_GE(came_in[i], due[i]) << "byte " << i;
            EXPECT_LE(came_in[i], due[i] + 4) << "byte " << i;  // the poll's step
        }
    }
}

TEST(SimBios, KeyboardHandlerFillsTheBufferAndTracksShift) {
    Config cfg;
    cfg.io_cost = 1;
    Machine m(cfg);
    const std::uint8_t codes[] = {0x2A, 0x1E, 0x9E, 0xAA, 0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8, 0x01};
    std::uint64_t t = 100;
    for (std::uint8_t c : codes) m.queue_scancode(c, t += sim::kbd_byte_dots);
    while (m.now() < t + 5000) m.in8(0x3DA);
    const std::vector<std::uint16_t> keys = m.bios_key_buffer();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], 0x1E41);  // shifted A
    EXPECT_EQ(keys[1], 0x1E61);  // a
    EXPECT_EQ(keys[2], 0x4800);  // up arrow
    EXPECT_EQ(keys[3], 0x011B);  // Esc
    EXPECT_EQ(m.shift_flags() & 0x03, 0);
    EXPECT_EQ(m.keyboard_acks(), std::size(codes));
}

TEST(SimWatch, StrayWritesAreRecordedAndVideoMemoryIsNot) {
    Machine m;
    m.write8(0xA000, 0x1234, 1);
    m.write16(0xB800, 0, 0x0741);
    m.write16(0x0000, 0x24, 0x1234);
    EXPECT_TRUE(m.faults().empty());
    m.write8(0x0040, 0x17, 1);  // the BIOS's shift flags
    m.write8(0xC000, 0, 1);
    EXPECT_EQ(m.fault_count(sim::Fault::Kind::stray_write), 2u);
}

// Each edge of what the program may write: the vector table, its own
// memory, video memory; a byte on the last address inside is its own, the
// first outside a stray write.
struct WatchEdge {
    const char* name;
    std::uint32_t address;
    bool stray;
};

void PrintTo(const WatchEdge& e, std::ostream* os) { *os << e.name; }

class SimWatchEdge : public ::testing::TestWithParam<WatchEdge> {};

constexpr std::uint32_t watched_program = 0x10000, watched_program_end = 0x20000;

TEST_P(SimWatchEdge, AByteIsStrayOnlyOutsideWhatTheProgramMayWrite) {
    Machine m;
    m.watch().set_program_memory(watched_program, watched_program_end);
    const WatchEdge e = GetParam();
    m.write8(std::uint16_t(e.address >> 4), std::uint16_t(e.address & 15), 1);
    EXPECT_EQ(m.fault_count(sim::Fault::Kind::stray_write), e.stray ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, SimWatchEdge,
                         ::testing::Values(WatchEdge{"VectorTableLast", sim::ivt_end - 1, false},
                                           WatchEdge{"VectorTableEnd", sim::ivt_end, true},
                                           WatchEdge{"BeforeTheProgram", watched_program - 1, true},
                                           WatchEdge{"ProgramFirst", watched_program, false},
                                           WatchEdge{"ProgramLast", watched_program_end - 1, false},
                                           WatchEdge{"ProgramEnd", watched_program_end, true},
                                           WatchEdge{"BeforeVideoMemory", sim::graphics_base - 1, true},
                                           WatchEdge{"VideoMemoryFirst", sim::graphics_base, false},
                                           WatchEdge{"VideoMemoryLast", sim::video_memory_end - 1, false},
                                           WatchEdge{"VideoMemoryEnd", sim::video_memory_end, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The processor's and the BIOS's reports reach the watch: a key whose vector
// leads nowhere, and Ctrl+Alt+Del, which a PC's BIOS would reboot on.
TEST(SimWatch, InterruptsWithNoCodeAndRebootsAreRecorded) {
    Config cfg;
    cfg.io_cost = 1;
    Machine nowhere(cfg);
    nowhere.memory_map().set_vector(9, {0x0200, 0x1000});
    nowhere.queue_scancode(0x1E, nowhere.now());
    for (int i = 0; i < 3; ++i) nowhere.in8(0x3DA);
    ASSERT_EQ(nowhere.faults().size(), 1u);
    EXPECT_EQ(nowhere.faults()[0].kind, sim::Fault::Kind::unknown_interrupt_entry);
    EXPECT_EQ(nowhere.faults()[0].address, 9u);

    Machine reboot(cfg);
    std::uint64_t t = 100;
    const std::uint8_t ctrl_alt_del[] = {0x1D, 0x38, 0x53};
    for (std::uint8_t code : ctrl_alt_del) reboot.queue_scancode(code, t += sim::kbd_byte_dots);
    while (reboot.now() < t + 5000) reboot.in8(0x3DA);
    EXPECT_EQ(reboot.fault_count(sim::Fault::Kind::reboot), 1u);
    EXPECT_EQ(reboot.faults().size(), 1u);
    EXPECT_TRUE(reboot.bios_key_buffer().empty());
}

// Runs to just after the next vertical retrace begins: the frame is done and
// the next one not begun.
void to_next_retrace(Machine& m) {
    const std::uint64_t done = m.frames_completed();
    while (m.frames_completed() == done) m.idle_until(m.now() + sim::dots_per_line);
}

struct TornCase {
    const char* how;
    void (*set_offset)(Machine&, std::uint8_t);  // the CRTC write, as a program may make it
    bool handler_in_place;                       // the program's keyboard vector is installed
    std::size_t torn;
};

// Once the frame loop has set the Offset to 0, every frame that begins with it
// at 40 is torn, however the Offset was written; writes to other registers
// and frames before the program's handler is in place are no concern.
TEST(SimWatch, TornFramesAreSeenWhateverTheWidthOfTheCrtcWrites) {
    const TornCase cases[] = {
        {"one word", [](Machine& m, std::uint8_t v) { m.out16(0x3D4, std::uint16_t(0x13 | v << 8)); }, true, 2},
        {"index and data bytes",
         [](Machine& m, std::uint8_t v) {
             m.out8(0x3D4, 0x13);
             m.out8(0x3D5, v);
         },
         true, 2},
        {"data byte, index left at 13h", [](Machine& m, std::uint8_t v) { m.out8(0x3D5, v); }, true, 2},
        {"one word, BIOS handler", [](Machine& m, std::uint8_t v) { m.out16(0x3D4, std::uint16_t(0x13 | v << 8)); },
         false, 0},
        {"bytes to the start address",
         [](Machine& m, std::uint8_t v) {
             m.out8(0x3D4, 0x0C);
             m.out8(0x3D5, v);
             m.out8(0x3D4, 0x13);
         },
         true, 0},
    };
    for (const auto& c : cases) {
        Machine m;
        m.bios_set_mode(0x13);
        m.out8(0x3D4, 0x13);
        if (c.handler_in_place) m.memory_map().set_vector(9, {0x0200, 0x1000});
        to_next_retrace(m);
        to_next_retrace(m);  // frames at Offset 40 before the loop runs
        c.set_offset(m, 0);
        to_next_retrace(m);
        c.set_offset(m, 40);
        to_next_retrace(m);
        to_next_retrace(m);  // two frames begun at 40
        c.set_offset(m, 0);
        to_next_retrace(m);
        EXPECT_EQ(m.fault_count(sim::Fault::Kind::torn_frame), c.torn) << c.how;
        EXPECT_EQ(m.faults().size(), c.torn) << c.how;
    }
}

TEST(SimModes, ModeSetsLeaveWhatTheBiosLeaves) {
    Machine m;
    m.write8(0xA000, 100, 7);
    m.out16(0x3D4, 0x100C);
    m.bios_set_mode(0x13);
    EXPECT_EQ(m.video_mode(), 0x13);
    EXPECT_EQ(m.mem8(sim::graphics_base + 100), 0);
    EXPECT_EQ(m.start_address(), 0);
    EXPECT_EQ(m.crtc(0x13), 40);
    EXPECT_EQ(m.dac()[15 * 3], 63);  // white
    m.bios_set_mode(0x03);
    EXPECT_EQ(m.mem16(sim::text_base), 0x0720);
    // Text attribute colour 6 is DAC entry 14h, brown.
    EXPECT_EQ(m.dac()[0x14 * 3 + 0], 42);
    EXPECT_EQ(m.dac()[0x14 * 3 + 1], 21);
    EXPECT_EQ(m.dac()[0x14 * 3 + 2], 0);
    m.bios_set_cursor(0, 23, 0);
    EXPECT_EQ(m.cursor_row(), 23);
    EXPECT_EQ(m.cursor_col(), 0);
}

TEST(SimModes, TextModeShowsNineDotCellsInTheAttributeColours) {
    Config cfg = tests::with_font();
    Machine m(cfg);
    std::vector<sim::Frame> frames;
    m.set_frame_sink([&](const sim::Frame& f) { frames.push_back(f); });
    // Cell 0: a full block in yellow on brown; cell 1: a line-drawing C4h.
    m.set_mem16(sim::text_base + 0, 0x6EDB);
    m.set_mem16(sim::text_base + 2, 0x07C4);
    m.set_mem16(sim::text_base + 4, 0x0741);
    m.idle_until(sim::dots_per_frame);
    ASSERT_EQ(frames.size(), 1u);
    const sim::Frame& f = frames[0];
    EXPECT_EQ(f.width, 720);
    const std::uint8_t yellow = 0x3E, brown = 0x14;
    for (int x = 0; x < 9; ++x) EXPECT_EQ(f.at(5, x), yellow) << x;  // DBh fills all nine dots
    EXPECT_EQ(f.palette_of(5)[brown * 3], 42);
    // C4h's horizontal stroke reaches into the ninth column; 'A' leaves it blank.
    int stroke_line = -1;
    for (int y = 0; y < 16; ++y) {
        if (f.at(y, 9 + 7) == 0x07) stroke_line = y;
    }
    ASSERT_GE(stroke_line, 0);
    EXPECT_EQ(f.at(stroke_line, 9 + 8), 0x07);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(f.at(y, 18 + 8), 0x00) << y;
}

}  // namespace

// Stores reach every observer added, in the order added; set_store_observer
// replaces them all.
TEST(SimMachine, StoreObserversWatchTogether) {
    Machine m{Config{}};
    std::vector<std::string> seen;
    m.add_store_observer([&](const sim::StoreAccess& a) { seen.push_back("a" + std::to_string(a.address)); });
    m.write8(0xA000, 1, 7);
    m.add_store_observer([&](const sim::StoreAccess& a) { seen.push_back("b" + std::to_string(a.address)); });
    m.write16(0xA000, 2, 0x0201);
    m.set_store_observer([&](const sim::StoreAccess& a) { seen.push_back("c" + std::to_string(a.value)); });
    m.write8(0xA000, 3, 9);
    m.set_store_observer({});
    m.write8(0xA000, 4, 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"a655361", "a655362", "b655362", "c9"}));
}
