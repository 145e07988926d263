// The clocks that pass through the CPU's bus move the machine's clock only
// when something looks, or when they reach a chip's event: an interrupt
// request comes at the first pass whose clocks reach it, and every access and
// look at the clock finds the clock where moving it every pass would have put
// it. A read of the board's memory that the CPU makes without the bus finds
// what the bus's read would, and leaves the clock where it would.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/clock.h"
#include "sim/cpu/cpu_bus.h"
#include "sim/cpu/models.h"
#include "sim/machine.h"
#include "sim/memory.h"
#include "support/scenario.h"

namespace {

// Takes the interrupts itself (never), so that the machine's own processor
// does not answer the request.
class Bystander final : public sim::Processor {
public:
    bool interrupts_enabled() const override { return false; }
};

TEST(CpuBus, ClocksThatPassReachEventsAndAccessesOnTheirDot) {
    std::mt19937 random(5);
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        for (const std::uint64_t arrival : {std::uint64_t{900}, std::uint64_t{5'000}, std::uint64_t{123'457}}) {
            SCOPED_TRACE(std::string(model->name) + ", a key at dot " + std::to_string(arrival));
            sim::Machine machine(tests::with_font());
            Bystander bystander;
            machine.attach_processor(&bystander);
            std::vector<sim::PortAccess> reads;
            machine.set_port_observer([&](const sim::PortAccess& a) { reads.push_back(a); });
            sim::cpu::CpuBus bus(machine.bus(), 0, model->core);
            const std::uint64_t start = machine.now();
            machine.queue_scancode(0x1E, start + arrival);
            // Dots of `clocks` CPU clocks, worked out whole.
            const auto dots_of = [&](std::uint64_t clocks) {
                return clocks * sim::dot_clock_hz * model->core.denominator / model->core.numerator;
            };
            std::uint64_t clocks = 0, accessed = 0;
            while (dots_of(clocks) < arrival + 2'000) {
                const std::uint32_t c = 1 + std::uint32_t(random() % 40);
                bus.pass(c);
                clocks += c;
                const std::uint64_t at = start + dots_of(clocks) + accessed;
                ASSERT_EQ(bus.interrupt_requested(), at >= start + arrival) << "after " << clocks << " clocks";
                switch (random() % 16) {
                case 0: ASSERT_EQ(bus.now(), at) << "after " << clocks << " clocks"; break;
                case 1: {
                    // A read of the status: it is made at the dot the clocks reach.
                    const std::uint32_t cost = machine.bus().port_read_cost(sim::input_status_1_port);
                    bus.in8(sim::input_status_1_port);
                    ASSERT_FALSE(reads.empty());
                    ASSERT_EQ(reads.back().time, at + cost) << "after " << clocks << " clocks";
                    accessed += cost;
                    break;
                }
                default: break;
                }
            }
            EXPECT_TRUE(bus.interrupt_requested());
            machine.attach_processor(nullptr);
        }
    }
}

// The same clocks, reads of the board's memory and stores to video memory on
// two machines: one reads through the bus, the other without it where the CPU
// may (read_ram8/16), and through the bus where it declines. The stores keep
// the bus busy, so that refresh cycles hold it while some of the reads come.
TEST(CpuBus, ReadsOfTheBoardsMemoryWithoutTheBusLeaveTheClockAsTheBusWould) {
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        SCOPED_TRACE(model->name);
        std::mt19937 random(11);
        sim::Config config = tests::with_font();
        config.board = sim::cpu::board_of(*model);
        sim::Machine through(config), direct(config);
        Bystander bystander;
        through.attach_processor(&bystander);
        direct.attach_processor(&bystander);
        for (sim::Machine* m : {&through, &direct}) {
            for (std::uint32_t a = 0x10000; a < 0x10100; ++a) m->bus().memory().set8(a, std::uint8_t(a * 7 + 3));
        }
        sim::cpu::CpuBus slow(through.bus(), 0, model->core), fast(direct.bus(), 0, model->core);
        unsigned made = 0, declined = 0;
        for (int step = 0; step < 20'000; ++step) {
            const std::uint32_t c = 1 + std::uint32_t(random() % 12);
            slow.pass(c);
            fast.pass(c);
            const std::uint32_t a = 0x10000 + std::uint32_t(random() % 0xFF);
            switch (random() % 4) {
            case 0: {
                std::uint8_t v = 0;
                if (fast.read_ram8(a, v)) {
                    ++made;
                } else {
                    ++declined;
                    v = fast.read8(a);
                }
                ASSERT_EQ(v, slow.read8(a)) << "step " << step;
                break;
            }
            case 1: {
                std::uint16_t v = 0;
                if (!fast.read_ram16(a, a + 1, v)) v = fast.read16(a, a + 1);
                ASSERT_EQ(v, slow.read16(a, a + 1)) << "step " << step;
                break;
            }
            case 2:
                slow.write8(sim::graphics_base + a % 0x100, std::uint8_t(step));
                fast.write8(sim::graphics_base + a % 0x100, std::uint8_t(step));
                break;
            default: break;
            }
            if (step % 64 == 0) {
                ASSERT_EQ(fast.now(), slow.now()) << "step " << step;
            }
        }
        EXPECT_EQ(fast.now(), slow.now());
        EXPECT_EQ(direct.bus().refresh_stall_dots(), through.bus().refresh_stall_dots());
        EXPECT_EQ(direct.bus().refreshes(), through.bus().refreshes());
        // Reads made at once came, and where a refresh holds the bus rather
        // than the CPU, reads that it sent through the bus.
        EXPECT_GT(made, 0u);
        if (!config.board->cpu_on_the_bus) {
            EXPECT_GT(declined, 0u);
        }
        through.attach_processor(nullptr);
        direct.attach_processor(nullptr);
    }
}

// The same with stores to the board's memory: in the program's memory, where
// the watch takes no note of them, the CPU stores without the bus where it
// may; elsewhere, where the watch finds stray writes, it stores through the
// bus. Memory, clock, refresh stalls and the watch's faults come out the same.
TEST(CpuBus, StoresToTheBoardsMemoryWithoutTheBusLeaveWhatTheBusWould) {
    constexpr std::uint32_t program = 0x10000, stray = 0x30000;
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        SCOPED_TRACE(model->name);
        std::mt19937 random(12);
        sim::Config config = tests::with_font();
        config.board = sim::cpu::board_of(*model);
        sim::Machine through(config), direct(config);
        Bystander bystander;
        for (sim::Machine* m : {&through, &direct}) {
            m->attach_processor(&bystander);
            m->set_program_memory(program, program + 0x10000);
        }
        sim::cpu::CpuBus slow(through.bus(), 0, model->core), fast(direct.bus(), 0, model->core);
        unsigned made = 0;
        for (int step = 0; step < 20'000; ++step) {
            const std::uint32_t c = 1 + std::uint32_t(random() % 12);
            slow.pass(c);
            fast.pass(c);
            const std::uint32_t a = (random() % 8 ? program : stray) + std::uint32_t(random() % 0xFF);
            const std::uint8_t v = std::uint8_t(random());
            switch (random() % 4) {
            case 0:
                if (fast.write_ram8(a, v)) {
                    ++made;
                } else {
                    fast.write8(a, v);
                }
                slow.write8(a, v);
                break;
            case 1:
                if (!fast.write_ram16(a, a + 1, std::uint16_t(v * 257))) fast.write16(a, a + 1, std::uint16_t(v * 257));
                slow.write16(a, a + 1, std::uint16_t(v * 257));
                break;
            case 2:
                slow.write8(sim::graphics_base + a % 0x100, v);
                fast.write8(sim::graphics_base + a % 0x100, v);
                break;
            default: ASSERT_EQ(fast.read8(a), slow.read8(a)) << "step " << step; break;
            }
            if (step % 64 == 0) {
                ASSERT_EQ(fast.now(), slow.now()) << "step " << step;
            }
        }
        EXPECT_EQ(fast.now(), slow.now());
        EXPECT_EQ(direct.bus().refresh_stall_dots(), through.bus().refresh_stall_dots());
        const std::uint8_t* m1 = direct.memory_map().data();
        const std::uint8_t* m2 = through.memory_map().data();
        EXPECT_TRUE(std::equal(m1, m1 + sim::memory_size, m2));
        // The stray writes were the watch's to see, on both.
        EXPECT_GT(through.fault_count(sim::Fault::Kind::stray_write), 0u);
        EXPECT_EQ(direct.fault_count(sim::Fault::Kind::stray_write),
                  through.fault_count(sim::Fault::Kind::stray_write));
        EXPECT_GT(made, 0u);
        through.attach_processor(nullptr);
        direct.attach_processor(nullptr);
    }
}

}  // namespace
