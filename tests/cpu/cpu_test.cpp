// The emulated CPU on small programs: each fault that stops a run, the DOS and
// BIOS services with what they leave in the registers, what DOS leaves for a
// .COM, the flags image of PUSHF, HLT, an interrupt into the program's own
// handler, and what the clock model's seam is given.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/cpu/clock_model.h"
#include "sim/cpu/cpu.h"
#include "support/scenario.h"

namespace {

#if defined(ZUV_TEST_CPU_PROGRAMS)
constexpr bool have_programs = true;
constexpr const char* programs_dir = ZUV_TEST_CPU_PROGRAMS;
#else
constexpr bool have_programs = false;
constexpr const char* programs_dir = "";
#endif

#define SKIP_WITHOUT_PROGRAMS()                                                                          \
    do {                                                                                                 \
        if (!have_programs) GTEST_SKIP() << "the test programs need the DOS build (-DZUV_BUILD_DOS=ON)"; \
    } while (0)

std::vector<std::uint8_t> program(const std::string& name) {
    const std::string path = std::string(programs_dir) + "/" + name + ".com";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ComRun {
    explicit ComRun(sim::Config config = {}) : machine(std::make_unique<sim::Machine>(tests::with_font(config))) {}
    std::unique_ptr<sim::Machine> machine;
    sim::cpu::Result result;
    bool stopped = false;  // still running after the frames allowed

    // Runs a program for at most `frames` frames.
    void go(const std::string& name, const sim::cpu::CpuModel& model = tests::test_cpu(),
            const sim::cpu::Options& options = {}, std::uint64_t frames = 100) {
        machine->set_frame_sink([frames](const sim::Frame& f) {
            if (f.number + 1 >= frames) throw sim::Stop{};
        });
        result = sim::cpu::run_com(*machine, model, program(name), options);
        stopped = !result.finished;
    }
};

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += char(v);
    return s;
}

// ---- Faults ---------------------------------------------------------------------

struct FaultCase {
    const char* program;
    const char* message;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.program; }

class CpuFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CpuFault, StopsTheRunWithOneLineNamingTheAddress) {
    SKIP_WITHOUT_PROGRAMS();
    ComRun r;
    r.go(GetParam().program);
    ASSERT_TRUE(r.result.finished) << "still running after 100 frames";
    EXPECT_EQ(r.result.status, sim::cpu::fault_exit_status);
    EXPECT_EQ(r.result.fault, GetParam().message);
    EXPECT_EQ(r.result.fault.find('\n'), std::string::npos);
    ASSERT_EQ(r.machine->fault_count(sim::Fault::Kind::cpu), 1u);
    EXPECT_EQ(r.machine->faults().back().what, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CpuFault,
    ::testing::Values(
        FaultCase{"unknown_opcode", "unknown opcode 0F FF at 1000:0103: the 386sx-16 has no such instruction"},
        FaultCase{"runs_away",
                  "execution outside the program and the BIOS at 2000:0000 (after the instruction at 1000:0101)"},
        FaultCase{"past_the_image",
                  "execution outside the program and the BIOS at 1000:8000 (after the instruction at 1000:0103)"},
        FaultCase{"own_form_runs_away",
                  "execution outside the program and the BIOS at 1000:8000 (after the instruction at 1000:0100)"},
        FaultCase{"bound_unhandled", "INT 05h (called at 1000:0103) is not provided by the machine's BIOS"},
        FaultCase{"stack_segment", "the stack left the program's memory (SS:SP 3000:FFFE) at 1000:0105"},
        FaultCase{"runaway_recursion", "the stack left the program's memory (SS:SP 1000:0102) at 1000:0100"},
        FaultCase{"stack_by_form", "the stack left the program's memory (SS:SP 1000:0040) at 1000:0103"},
        FaultCase{"stack_by_push", "the stack left the program's memory (SS:SP 1000:010A) at 1000:0106"},
        FaultCase{"halt_forever", "HLT with interrupts disabled at 1000:0101: the machine would stop for good"},
        FaultCase{"divide_by_zero", "divide error at 1000:0102"}, FaultCase{"aam_zero", "divide error at 1000:0103"},
        FaultCase{"idiv_overflow", "divide error at 1000:0108"},
        FaultCase{"wide_offset", "general protection fault (an operand past offset FFFFh of its segment) at 1000:0106"},
        FaultCase{"unknown_dos_function",
                  "DOS function 30h (INT 21h at 1000:0102) is not provided by the machine's DOS"},
        FaultCase{"unknown_bios_function",
                  "INT 10h function 0E41h (called at 1000:0103) is not provided by the machine's BIOS"},
        FaultCase{"missing_bios_service", "INT 16h (called at 1000:0102) is not provided by the machine's BIOS"},
        FaultCase{"post_386_opcode", "unknown opcode 0F 31 at 1000:0100: the 386sx-16 has no such instruction"},
        FaultCase{"lock_nop", "LOCK in front of an instruction it cannot lock (F0 90) at 1000:0100"},
        FaultCase{"long_instruction", "general protection fault (an instruction longer than 15 bytes) at 1000:0100"},
        FaultCase{"rep_past_the_segment",
                  "general protection fault (a string instruction past offset FFFFh) at 1000:0111"}),
    [](const auto& test) { return std::string(test.param.program); });

// ---- What libx86emu gets wrong ---------------------------------------------------

// Programs that try a form the CPU mends, or rewrite their own code (an
// instruction runs as rewritten, whichever of its bytes changed), and exit
// with status 0 when it ran as a 386 runs it, else with a bit for each thing
// that went otherwise (each program says which). They run with the CPU's own
// forms and with every instruction in the emulator: they hold either way.
class CpuMended : public ::testing::TestWithParam<const char*> {};

TEST_P(CpuMended, ProgramsThatTryTheProcessorFindA386OnEveryModel) {
    SKIP_WITHOUT_PROGRAMS();
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        for (const bool all_in_emulator : {false, true}) {
            SCOPED_TRACE(std::string(model->name) + (all_in_emulator ? ", all in the emulator" : ""));
            ComRun r;
            sim::cpu::Options options;
            options.all_in_emulator = all_in_emulator;
            r.go(GetParam(), *model, options);
            ASSERT_TRUE(r.result.finished);
            EXPECT_EQ(r.result.fault, "");
            EXPECT_EQ(r.result.status, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CpuMended,
                         ::testing::Values("bound", "loop_count_register", "string_io", "rewrites_its_code"),
                         [](const auto& p) { return std::string(p.param); });

TEST(CpuFaults, AStringInstructionPastItsSegmentStoresUpToTheLimitAndNoFurther) {
    SKIP_WITHOUT_PROGRAMS();
    ComRun r;
    r.go("rep_past_the_segment");
    ASSERT_TRUE(r.result.finished);
    const std::vector<std::uint8_t>& m = r.machine->memory();
    EXPECT_EQ(m[sim::linear(0xA000, 0x0000)], 0x55);
    EXPECT_EQ(m[sim::linear(0xA000, 0xFFFF)], 0x55);
    EXPECT_NE(m[sim::linear(0xB000, 0x0000)], 0x55);
    EXPECT_EQ(r.machine->fault_count(sim::Fault::Kind::stray_write), 0u);
}

// The program's own memory ends where its segment does, or where the memory
// DOS has for it ends when that is less: a byte stored at the last address
// inside is its own, one at the first outside a stray write.
class CpuProgramMemory : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(CpuProgramMemory, EndsAtItsSegmentOrAtTheMemoryDosHas) {
    const std::uint32_t paragraphs = GetParam();
    const std::uint32_t end = std::min<std::uint32_t>(paragraphs * 16, 0x10000);  // from the program's segment
    const auto store_at = [](std::uint32_t offset) {
        const std::uint16_t segment = std::uint16_t(offset >> 4), within = std::uint16_t(offset & 15);
        return std::vector<std::uint8_t>{
            0x8C, 0xD8, 0x05, std::uint8_t(segment), std::uint8_t(segment >> 8),         // mov ax, ds; add ax, n
            0x8E, 0xC0,                                                                  // mov es, ax
            0x26, 0xC6, 0x06, std::uint8_t(within),  std::uint8_t(within >> 8),  0x01};  // mov es:[w], 1
    };
    std::vector<std::uint8_t> image = store_at(end - 1);
    const std::vector<std::uint8_t> outside = store_at(end);
    image.insert(image.end(), outside.begin(), outside.end());
    image.insert(image.end(), {0xB8, 0x00, 0x4C, 0xCD, 0x21});  // mov ax, 4C00h; int 21h
    sim::Machine m(tests::with_font());
    sim::cpu::Options options;
    options.free_paragraphs = paragraphs;
    const sim::cpu::Result r = sim::cpu::run_com(m, tests::test_cpu(), image, options);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.fault, "");
    ASSERT_EQ(m.fault_count(sim::Fault::Kind::stray_write), 1u);
    EXPECT_EQ(m.faults().front().address, sim::linear(sim::program_segment, 0) + end);
}

INSTANTIATE_TEST_SUITE_P(FreeParagraphs, CpuProgramMemory, ::testing::Values(0x800u, 0x1000u, 0x9000u));

// The 486 has WBINVD and BSWAP, the 386 neither; LOCK goes with a store to
// memory on both.
TEST(CpuFaults, EachModelRefusesWhatItLacks) {
    SKIP_WITHOUT_PROGRAMS();
    for (const sim::cpu::CpuModel& model : sim::cpu::cpu_models()) {
        ComRun r;
        r.go("post_486_opcodes", model);
        ASSERT_TRUE(r.result.finished) << model.name;
        if (model.chip == sim::cpu::Chip::i486dx2) {
            EXPECT_EQ(r.result.status, 0) << r.result.fault;
        } else {
            EXPECT_EQ(r.result.fault,
                      "unknown opcode 0F 09 at 1000:0105: the " + std::string(model.name) + " has no such instruction");
        }
    }
}

TEST(CpuTrap, EveryInstructionRunWithTheTrapFlagSetTrapsAfterIt) {
    SKIP_WITHOUT_PROGRAMS();
    ComRun r;
    r.go("trap_flag");
    ASSERT_TRUE(r.result.finished);
    EXPECT_EQ(r.result.fault, "");
    EXPECT_EQ(r.result.status, 8);
}

TEST(CpuLoad, RefusesAnImageLargerThanASegmentHolds) {
    sim::Machine m;
    const std::vector<std::uint8_t> too_big(sim::cpu::max_com_size + 1, 0x90);
    EXPECT_THROW(sim::cpu::run_com(m, tests::test_cpu(), too_big), std::invalid_argument);
}

// ---- DOS and the BIOS ---------------------------------------------------------------

TEST(CpuDos, OutputFunctionsWriteTheirBytesAndLeaveTheRegistersDosLeaves) {
    SKIP_WITHOUT_PROGRAMS();
    ComRun r;
    r.go("dos_output");
    ASSERT_TRUE(r.result.finished);
    EXPECT_EQ(r.result.fault, "");
    EXPECT_EQ(r.result.status, 7);
    // AL = '$' after 09h; AX = 5 and CF clear after 40h to handle 1; AX = 6
    // and CF set for a handle that is not open.
    EXPECT_EQ(r.machine->stdout_bytes(), "one\r\ntwo\r\n" + bytes({'$', 5, 0, 0, 6, 0, 1}));
}

TEST(CpuDos, ProgramFindsThePspRegistersAndStackThatDosLeaves) {
    SKIP_WITHOUT_PROGRAMS();
    struct Case {
        std::uint32_t free_paragraphs;
        std::uint16_t sp, memory_end;
    } cases[] = {{0x9000, 0xFFFE, 0xA000}, {0x0800, 0x7FFE, 0x1800}};
    for (const Case& c : cases) {
        ComRun r;
        sim::cpu::Options options;
        options.free_paragraphs = c.free_paragraphs;
        r.go("psp", tests::test_cpu(), options);
        ASSERT_TRUE(r.result.finished);
        EXPECT_EQ(r.result.fault, "");
        EXPECT_EQ(r.result.status, 0);  // RET to PSP:0, INT 20h
        const std::string& out = r.machine->stdout_bytes();
        ASSERT_EQ(out.size(), 22u);
        auto word = [&](int i) { return std::uint16_t(std::uint8_t(out[i]) | (std::uint8_t(out[i + 1]) << 8)); };
        EXPECT_EQ(word(0), c.sp) << "SP";
        for (int reg : {2, 4, 6, 8}) EXPECT_EQ(word(reg), 0x1000) << "segment register " << reg / 2;
        EXPECT_EQ(word(10), 0) << "the word on the stack";
        EXPECT_EQ(word(12), 0x0202) << "FLAGS: IF set";
        EXPECT_EQ(word(14), 0x0103) << "IP after the first instruction";
        EXPECT_EQ(word(16), 0x20CD) << "INT 20h at PSP:0";
        EXPECT_EQ(word(18), c.memory_end) << "the end of the program's memory";
        EXPECT_EQ(word(20), 0x0D00) << "an empty command tail";
    }
}

// ---- The processor ----------------------------------------------------------------

struct FlagsCase {
    sim::cpu::FlagsImage image;
    std::uint16_t all_set, all_clear;  // PUSHF after loading F002h, 0002h
    std::uint32_t wide;                // PUSHFD after loading 00007002h
};

TEST(CpuFlags, PushfStoresBitsTwelveToFifteenAsTheChosenProcessorDoes) {
    SKIP_WITHOUT_PROGRAMS();
    const FlagsCase cases[] = {{sim::cpu::FlagsImage::i386, 0x7002, 0x0002, 0x00007002},
                               {sim::cpu::FlagsImage::i286, 0x0002, 0x0002, 0x00000002},
                               {sim::cpu::FlagsImage::i8086, 0xF002, 0xF002, 0x0000F002}};
    for (const FlagsCase& c : cases) {
        ComRun r;
        sim::cpu::Options options;
        options.flags = c.image;
        r.go("flags_image", tests::test_cpu(), options);
        ASSERT_EQ(r.result.status, 0) << r.result.fault;
        const std::string& out = r.machine->stdout_bytes();
        ASSERT_EQ(out.size(), 8u);
        auto byte = [&](int i) { return std::uint32_t(std::uint8_t(out[i])); };
        EXPECT_EQ(byte(0) | byte(1) << 8, c.all_set) << "flags image " << int(c.image);
        EXPECT_EQ(byte(2) | byte(3) << 8, c.all_clear) << "flags image " << int(c.image);
        EXPECT_EQ(byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24, c.wide) << "flags image " << int(c.image);
    }
}

TEST(CpuHalt, WaitsForTheNextInterruptAndGoesOnAfterIt) {
    SKIP_WITHOUT_PROGRAMS();
    ComRun r;
    r.go("halt_until_tick");
    ASSERT_TRUE(r.result.finished);
    EXPECT_EQ(r.result.fault, "");
    EXPECT_EQ(r.result.status, 5);
    EXPECT_EQ(r.machine->tick_count(), 1u);  // the BIOS's timer handler ran
    EXPECT_GE(r.machine->now(), sim::timer_tick_dots);
    EXPECT_LT(r.machine->now(), sim::timer_tick_dots + 2000);
}

TEST(CpuInterrupts, KeyGoesToTheProgramsOwnHandlerOneInstructionAfterSti) {
    SKIP_WITHOUT_PROGRAMS();
    ComRun r;
    r.machine->queue_scancode(0x1E, 50'000);
    bool enabled_while_waiting = true;
    r.machine->set_port_observer([&](const sim::PortAccess& a) {
        if (!a.write && a.port == 0x64 && a.time < 50'000) enabled_while_waiting = r.machine->interrupts_enabled();
    });
    r.go("keyboard");
    ASSERT_TRUE(r.result.finished);
    EXPECT_EQ(r.result.fault, "");
    EXPECT_EQ(r.result.status, 0x1E);
    EXPECT_FALSE(enabled_while_waiting);
    // The handler saw BX after the first INC: STI let one instruction run.
    EXPECT_EQ(r.machine->stdout_bytes(), bytes({1}));
    EXPECT_EQ(r.machine->vector(9), sim::bios_keyboard_handler);
    EXPECT_TRUE(r.machine->bios_key_buffer().empty());
    EXPECT_EQ(r.machine->keyboard_acks(), 1u);
    EXPECT_EQ(r.machine->pic_in_service(), 0);
    EXPECT_TRUE(r.machine->faults().empty()) << r.machine->faults().front().what;
}

// ---- Time ---------------------------------------------------------------------------

// 1000 NOPs and an OUT between two port writes: the published counts (NOP 3
// clocks on a 386, 1 on a 486; OUT imm8 10 on a 386, 16 on a 486 in real
// mode), in dot clocks at the model's frequency, with the second write's ISA
// cycle in the place of OUT's own bus cycle (2 clocks). One-byte NOPs leave
// the bus time to fetch ahead, so no fetch waits.
struct NopsCase {
    const char* model;
    std::uint32_t nop, out;
};

class CpuTime : public ::testing::TestWithParam<NopsCase> {};

TEST_P(CpuTime, EachInstructionCostsItsPublishedClocksInDotClocks) {
    SKIP_WITHOUT_PROGRAMS();
    const sim::cpu::CpuModel& model = *sim::cpu::find_cpu_model(GetParam().model);
    ComRun r;
    std::vector<std::uint64_t> writes;
    r.machine->set_port_observer([&](const sim::PortAccess& a) {
        if (a.write && a.port == 0x70) writes.push_back(a.time);
    });
    r.go("nops", model);
    ASSERT_EQ(r.result.status, 0) << r.result.fault;
    ASSERT_EQ(writes.size(), 2u);
    const double clocks = 1000.0 * GetParam().nop + GetParam().out - sim::cpu::own_cycle_clocks;
    const double dots = clocks * double(sim::dot_clock_hz) / model.core.hz();
    const std::uint64_t between = writes[1] - writes[0];
    EXPECT_GE(double(between), sim::default_io_cost + dots - 1.0);
    EXPECT_LE(double(between), sim::default_io_cost + dots + 1.0);
    EXPECT_EQ(r.result.unknown_instructions, 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, CpuTime,
                         ::testing::Values(NopsCase{"386sx-16", 3, 10}, NopsCase{"386dx-33", 3, 10},
                                           NopsCase{"486dx2-66", 1, 16}),
                         [](const auto& test) {
                             std::string name = test.param.model;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// Branches are worked out from FLAGS and ECX before they run, and each
// repetition of a repeated store lets its clocks pass before its store, with
// the wait states of the store's bus cycle to memory.
TEST(CpuTimeSeam, BranchesAreWorkedOutBeforeTheyRunAndRepetitionsPassOneByOne) {
    SKIP_WITHOUT_PROGRAMS();
    const sim::cpu::CpuModel& model = *sim::cpu::find_cpu_model("386sx-16");
    for (const std::uint8_t wait_states : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(std::to_string(wait_states) + " wait states");
        sim::Config config;
        config.wait_states = wait_states;
        ComRun r(config);
        std::vector<std::uint64_t> stores;
        r.machine->set_store_observer([&](const sim::StoreAccess& a) {
            if (a.address >= sim::linear(sim::program_segment, 0x100) &&
                a.address < sim::linear(sim::program_segment, 0x200)) {
                stores.push_back(a.time);
            }
        });
        r.go("seam", model);
        ASSERT_EQ(r.result.status, 0) << r.result.fault;
        // MOV, JMP, XOR, JCXZ, INC, JCXZ, MOV, MOV, REP STOSB, MOV, INT 21h.
        EXPECT_EQ(r.result.instructions, 11u);
        EXPECT_EQ(r.result.mispredicted_branches, 0u);
        EXPECT_EQ(r.result.unknown_instructions, 0u);
        // REP STOSB: 5 + 5n clocks on a 386 (a 386SX at 16 MHz: 7.87 dots
        // each), and a wait state more for each store.
        ASSERT_EQ(stores.size(), 3u);
        const double repetition = (5.0 + wait_states) * double(sim::dot_clock_hz) / model.core.hz();
        for (std::size_t i = 1; i < stores.size(); ++i) {
            EXPECT_NEAR(double(stores[i] - stores[i - 1]), repetition, 1.0) << "store " << i;
        }
    }
}

}  // namespace

// ---- Status poll loops --------------------------------------------------------------

// Poll loops of four forms (TEST AL with an immediate and with CL, AND AL, a
// near jump back) with keys arriving all through them: with the loops worked
// out in one step, every key is taken at the instruction where stepping takes
// it, with the same AL and flags there, and the run ends with the same counts
// at the same dot.
// A poll loop worked out in one step ends as stepping ends it. A loop that
// waits for the blank (from dot 640), one that waits for a shown scanline
// (after the vertical blank), and the first again with a timer handler that
// notes where the tick came (an interrupt as the loop begins, at its first
// read, after it), are started at dot after dot so that their first status
// read lands before the edge, on it and after it; and so that the last read
// of a run worked out in one step does (the loop begins hundreds of dots
// before the edge, at starts that span more than an iteration). Each program
// ends as its loop does. On every model, bare and on its board with DRAM
// refresh, both runs end at the same dot with the same counts and notes.
void expect_polls_alike(const sim::cpu::CpuModel& model, const sim::Config& config, const std::string& name,
                        std::uint64_t first, std::uint64_t last) {
    const std::vector<std::uint8_t> image = program(name);
    bool skipped = false;
    for (std::uint64_t start = first; start < last; ++start) {
        SCOPED_TRACE(std::string(model.name) + (config.board ? " on its board" : "") + ", " + name +
                     " started at dot " + std::to_string(start));
        sim::cpu::Result result[2];
        std::uint64_t end[2];
        std::string notes[2];
        for (const bool stepped : {false, true}) {
            sim::Machine machine(config);
            machine.idle_until(start);
            sim::cpu::Options options;
            options.step_polls = stepped;
            result[stepped] = sim::cpu::run_com(machine, model, image, options);
            end[stepped] = machine.now();
            notes[stepped] = machine.stdout_bytes();
            ASSERT_EQ(result[stepped].status, 0) << result[stepped].fault;
        }
        ASSERT_EQ(end[0], end[1]);
        ASSERT_EQ(notes[0], notes[1]);
        ASSERT_EQ(result[0].instructions, result[1].instructions);
        ASSERT_EQ(result[0].clocks, result[1].clocks);
        skipped |= result[0].stepped_instructions < result[0].instructions;
    }
    EXPECT_TRUE(skipped) << "no iterations were worked out in one step";
}

TEST(CpuPollLoops, AFastPollEndsAsASteppedOneWhereverItBegins) {
    SKIP_WITHOUT_PROGRAMS();
    const std::uint64_t line = sim::dots_per_frame + 100 * sim::dots_per_line;
    const std::uint64_t frame = 2 * sim::dots_per_frame;
    const std::uint64_t tick = sim::timer_tick_dots;  // at dot 348 of a shown scanline
    struct Edge {
        const char* program;
        std::uint64_t at, early;  // the edge, and a start well before it
    } const edges[] = {{"poll_until_blank", line + sim::display_dots, line},
                       {"poll_while_blank", frame, frame - 5 * sim::dots_per_line},
                       {"poll_ticked", tick, tick - 340}};
    for (const sim::cpu::CpuModel& model : sim::cpu::cpu_models()) {
        sim::Config configs[2];
        configs[1].board = sim::cpu::board_of(model);
        for (const sim::Config& config : configs) {
            for (const Edge& e : edges) {
                expect_polls_alike(model, config, e.program, e.at - 60, e.at + 4);
                expect_polls_alike(model, config, e.program, e.early, e.early + 70);
            }
        }
    }
}

// A loop entered straight from STI with the timer's tick pending: the tick
// is taken after the IN, where stepping takes it.
TEST(CpuPollLoops, AnInterruptPendingAsALoopBeginsComesWhereSteppingTakesIt) {
    SKIP_WITHOUT_PROGRAMS();
    const std::vector<std::uint8_t> image = program("poll_interrupt_pending");
    const std::uint8_t loop[] = {0xEC, 0xA8, 0x08, 0x74};
    const auto in = std::search(image.begin(), image.end(), std::begin(loop), std::end(loop));
    ASSERT_NE(in, image.end());
    const std::uint16_t after_in = std::uint16_t(0x100 + (in - image.begin()) + 1);
    for (const sim::cpu::CpuModel& model : sim::cpu::cpu_models()) {
        SCOPED_TRACE(std::string(model.name));
        ComRun run[2];
        for (const bool stepped : {false, true}) {
            sim::cpu::Options options;
            options.step_polls = stepped;
            run[stepped].go("poll_interrupt_pending", model, options);
            ASSERT_EQ(run[stepped].result.status, 0) << run[stepped].result.fault;
        }
        const std::string& notes = run[1].machine->stdout_bytes();
        ASSERT_EQ(notes.size(), 4u);
        EXPECT_EQ(std::uint16_t(std::uint8_t(notes[0]) | std::uint8_t(notes[1]) << 8), after_in);
        EXPECT_EQ(run[0].machine->stdout_bytes(), notes);
        EXPECT_EQ(run[0].machine->now(), run[1].machine->now());
        EXPECT_EQ(run[0].result.instructions, run[1].result.instructions);
        EXPECT_EQ(run[0].result.clocks, run[1].result.clocks);
    }
}

TEST(CpuPollLoops, KeysAnywhereInALoopAreTakenWhereSteppingTakesThem) {
    SKIP_WITHOUT_PROGRAMS();
    const std::vector<std::uint8_t> image = program("poll_keys");
    // Each loop's IN, TEST (or AND) and jump, found by the loop's bytes.
    auto loop_at = [&](std::initializer_list<std::uint8_t> bytes) {
        const auto it = std::search(image.begin(), image.end(), bytes.begin(), bytes.end());
        EXPECT_NE(it, image.end());
        return std::uint16_t(0x100 + (it - image.begin()));
    };
    const std::uint16_t loops[] = {loop_at({0xEC, 0x84, 0xC8, 0x74}), loop_at({0xEC, 0xA8, 0x08, 0x75}),
                                   loop_at({0xEC, 0x24, 0x01, 0x75}), loop_at({0xEC, 0xA8, 0x01, 0x0F, 0x84})};
    std::set<std::uint16_t> returned_to;
    // The keys come faster than one keyboard sends them, to meet every
    // instruction of the loops: each as soon as the one before is read.
    sim::Config keys_at_once;
    keys_at_once.keyboard_serial = false;
    for (const sim::cpu::CpuModel& model : sim::cpu::cpu_models()) {
        SCOPED_TRACE(std::string(model.name));
        ComRun run[2] = {ComRun(keys_at_once), ComRun(keys_at_once)};
        for (bool stepped : {false, true}) {
            ComRun& r = run[stepped];
            // A key every 4999 dots, and four in each vertical retrace at
            // offsets that move from frame to frame.
            const std::uint64_t end = r.machine->frame_start(30);
            for (std::uint64_t t = 100000; t < end; t += 4999) r.machine->queue_scancode(0x39, t);
            for (std::uint64_t f = 1; f < 30; ++f) {
                const std::uint64_t retrace = r.machine->frame_start(f) + sim::retrace_start_line * sim::dots_per_line;
                for (std::uint64_t k = 0; k < 4; ++k) r.machine->queue_scancode(0x39, retrace + 13 * f + 397 * k);
            }
            sim::cpu::Options options;
            options.step_polls = options.all_in_emulator = stepped;
            r.go("poll_keys", model, options, 40);
            ASSERT_TRUE(r.result.finished);
            ASSERT_EQ(r.result.status, 0) << r.result.fault;
        }
        const ComRun &fast = run[0], &stepped = run[1];
        EXPECT_EQ(fast.machine->stdout_bytes(), stepped.machine->stdout_bytes());
        EXPECT_EQ(fast.result.instructions, stepped.result.instructions);
        EXPECT_EQ(fast.result.clocks, stepped.result.clocks);
        EXPECT_EQ(fast.result.unknown_instructions, stepped.result.unknown_instructions);
        EXPECT_EQ(fast.result.mispredicted_branches, stepped.result.mispredicted_branches);
        EXPECT_EQ(fast.machine->now(), stepped.machine->now());
        EXPECT_EQ(stepped.result.stepped_instructions, stepped.result.instructions);
        EXPECT_LT(fast.result.stepped_instructions * 4, fast.result.instructions) << "the loops were stepped";
        const std::string& notes = stepped.machine->stdout_bytes();
        for (std::size_t i = 0; i + 4 <= notes.size(); i += 4) {
            returned_to.insert(std::uint16_t(std::uint8_t(notes[i]) | (std::uint8_t(notes[i + 1]) << 8)));
        }
    }
    // Keys came in after each instruction of every loop, on one model or
    // another (a 486 runs a TEST in less than a dot).
    for (std::uint16_t in : loops) {
        for (std::uint16_t at : {in, std::uint16_t(in + 1), std::uint16_t(in + 3)}) {
            EXPECT_TRUE(returned_to.count(at)) << "no key at " << std::hex << at;
        }
    }
}
