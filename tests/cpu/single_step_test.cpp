// One instruction from a given state through the CPU's dispatch: results
// worked out by hand for each path (the own forms, libx86emu with what is
// mended after it, the poll path, the refusals), on every model and with the
// own forms both on and off; and the own forms and the emulator held to each
// other on random states.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/cpu/single_step.h"
#include "support/scenario.h"

namespace {

using sim::cpu::Registers;
using sim::cpu::StepPath;

constexpr std::uint16_t code_segment = 0x2000, data_segment = 0x4000, stack_segment = 0x3000;
constexpr std::uint16_t code_offset = 0x0100;

Registers start() {
    Registers r;
    r.cs = code_segment;
    r.eip = code_offset;
    r.ds = data_segment;
    r.es = 0x5000;
    r.ss = stack_segment;
    r.esp = 0x1000;
    r.eflags = 0x0002;
    return r;
}

struct MemoryByte {
    std::uint32_t address;
    std::uint8_t value;
};

struct Case {
    const char* name;
    std::vector<std::uint8_t> code;
    Registers before;
    std::vector<MemoryByte> memory_before;
    Registers after;
    std::vector<MemoryByte> memory_after;
    StepPath path;                // with the own forms on
    const char* fault = nullptr;  // the start of the fault line, when it faults
};

template <typename Change>
Registers with(Registers r, Change change) {
    change(r);
    return r;
}

std::uint32_t data(std::uint16_t offset) { return sim::linear(data_segment, offset); }
std::uint32_t stack(std::uint16_t offset) { return sim::linear(stack_segment, offset); }

std::vector<Case> cases() {
    const Registers s = start();
    return {
        {"ADD AX, BX",
         {0x01, 0xD8},
         with(s, [](Registers& r) { r.eax = 0x1234, r.ebx = 0x0F0F; }),
         {},
         // 1234h + 0F0Fh = 2143h: a carry out of the low nibble (AF), odd parity.
         with(s, [](Registers& r) { r.eax = 0x2143, r.ebx = 0x0F0F, r.eip = 0x102, r.eflags = 0x0012; }),
         {},
         StepPath::own_form},
        {"MOV [BX+SI+4], AL",
         {0x88, 0x40, 0x04},
         with(s, [](Registers& r) { r.eax = 0xAB, r.ebx = 0x10, r.esi = 0x20; }),
         {{data(0x34), 0x00}},
         with(s, [](Registers& r) { r.eax = 0xAB, r.ebx = 0x10, r.esi = 0x20, r.eip = 0x103; }),
         {{data(0x33), 0x00}, {data(0x34), 0xAB}, {data(0x35), 0x00}},
         StepPath::own_form},
        {"SUB word [1234h], 1",
         {0x83, 0x2E, 0x34, 0x12, 0x01},
         s,
         {{data(0x1234), 0x00}, {data(0x1235), 0x00}},
         // 0 - 1 = FFFFh: borrow (CF, AF), negative, even parity.
         with(s, [](Registers& r) { r.eip = 0x105, r.eflags = 0x0097; }),
         {{data(0x1234), 0xFF}, {data(0x1235), 0xFF}},
         StepPath::own_form},
        {"MOV EAX, 12345678h",
         {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12},
         with(s, [](Registers& r) { r.eax = 0xFFFFFFFF; }),
         {},
         with(s, [](Registers& r) { r.eax = 0x12345678, r.eip = 0x106; }),
         {},
         StepPath::own_form},
        {"JNZ taken", {0x75, 0x10}, s, {}, with(s, [](Registers& r) { r.eip = 0x112; }), {}, StepPath::own_form},
        {"JNZ not taken",
         {0x75, 0x10},
         with(s, [](Registers& r) { r.eflags = 0x0042; }),
         {},
         with(s, [](Registers& r) { r.eflags = 0x0042, r.eip = 0x102; }),
         {},
         StepPath::own_form},
        // libx86emu stores bits 12..15 clear, as a 286 does; a 386 stores IOPL and NT as loaded.
        {"PUSHF",
         {0x9C},
         with(s, [](Registers& r) { r.eflags = 0x7202; }),
         {},
         with(s, [](Registers& r) { r.eflags = 0x7202, r.esp = 0x0FFE, r.eip = 0x101; }),
         {{stack(0x0FFE), 0x02}, {stack(0x0FFF), 0x72}},
         StepPath::emulator},
        {"INT 21h",
         {0xCD, 0x21},
         with(s, [](Registers& r) { r.eflags = 0x0302; }),
         {{0x84, 0xBC}, {0x85, 0x9A}, {0x86, 0x78}, {0x87, 0x56}},
         // Through the vector table, with IF and TF cleared; FLAGS, CS and IP on the stack.
         with(s, [](Registers& r) { r.cs = 0x5678, r.eip = 0x9ABC, r.esp = 0x0FFA, r.eflags = 0x0002; }),
         {{stack(0x0FFA), 0x02},
          {stack(0x0FFB), 0x01},
          {stack(0x0FFC), 0x00},
          {stack(0x0FFD), 0x20},
          {stack(0x0FFE), 0x02},
          {stack(0x0FFF), 0x03}},
         StepPath::emulator},
        {"REP STOSB",
         {0xF3, 0xAA},
         with(s, [](Registers& r) { r.eax = 0x5A, r.ecx = 3, r.edi = 0x10; }),
         {},
         with(s, [](Registers& r) { r.eax = 0x5A, r.ecx = 0, r.edi = 0x13, r.eip = 0x102; }),
         {{sim::linear(0x5000, 0x0F), 0x00},
          {sim::linear(0x5000, 0x10), 0x5A},
          {sim::linear(0x5000, 0x12), 0x5A},
          {sim::linear(0x5000, 0x13), 0x00}},
         StepPath::emulator},
        {"HLT",
         {0xF4},
         with(s, [](Registers& r) { r.eflags = 0x0202; }),
         {},
         with(s, [](Registers& r) { r.eflags = 0x0202, r.eip = 0x101; }),
         {},
         StepPath::emulator},
        // A moffs with 67h is in DS, though its offset's low byte would be
        // [EBP + disp8] as a ModR/M byte.
        {"MOV AX, [00000045h]",
         {0x67, 0xA1, 0x45, 0x00, 0x00, 0x00},
         s,
         {{data(0x45), 0x34}, {data(0x46), 0x12}, {stack(0x45), 0xCD}, {stack(0x46), 0xAB}},
         with(s, [](Registers& r) { r.eax = 0x1234, r.eip = 0x106; }),
         {},
         StepPath::emulator},
        {"CPUID", {0x0F, 0xA2}, s, {}, s, {}, StepPath::refused, "unknown opcode 0F A2 at 2000:0100"},
        {"IDIV CX of 80000000h",
         {0xF7, 0xF9},
         with(s, [](Registers& r) { r.edx = 0x8000, r.ecx = 0xFFFF; }),
         {},
         with(s, [](Registers& r) { r.edx = 0x8000, r.ecx = 0xFFFF; }),
         {},
         StepPath::refused,
         "divide error at 2000:0100"},
    };
}

void write(sim::Machine& machine, const Case& c) {
    for (std::size_t i = 0; i < c.code.size(); ++i) {
        machine.set_mem8(sim::linear(c.before.cs, std::uint16_t(c.before.eip + i)), c.code[i]);
    }
    for (const MemoryByte& m : c.memory_before) machine.set_mem8(m.address, m.value);
}

sim::cpu::Options with_own_forms(bool own_forms) {
    sim::cpu::Options options;
    options.all_in_emulator = !own_forms;
    return options;
}

sim::cpu::StepResult step(sim::Machine& machine, const sim::cpu::CpuModel& model, const Case& c, bool own_forms) {
    write(machine, c);
    return sim::cpu::run_instruction(machine, model, c.before, with_own_forms(own_forms));
}

void expect_as_by_hand(const Case& c, const sim::cpu::StepResult& r, const sim::Machine& machine, bool own_forms) {
    EXPECT_EQ(r.after, c.after);
    EXPECT_EQ(r.after.eflags, c.after.eflags);
    EXPECT_EQ(r.after.eip, c.after.eip);
    for (const MemoryByte& m : c.memory_after) EXPECT_EQ(machine.mem8(m.address), m.value) << m.address;
    const StepPath path = !own_forms && c.path == StepPath::own_form ? StepPath::emulator : c.path;
    EXPECT_EQ(int(r.path), int(path));
    EXPECT_EQ(r.faulted, c.fault != nullptr);
    EXPECT_EQ(r.fault.rfind(c.fault ? c.fault : "", 0), 0u) << r.fault;
    EXPECT_EQ(r.clocks == 0, c.path == StepPath::refused);
}

// Each case on a machine of its own, and all of them one after another on
// one machine through one runner (whose decoded instructions must give way
// to the next case's bytes at the same address).
TEST(CpuSingleStep, InstructionsLeaveWhatTheyDoByHand) {
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        for (const bool own_forms : {true, false}) {
            sim::Machine shared(tests::with_font());
            sim::cpu::InstructionRunner runner(shared, *model, with_own_forms(own_forms));
            for (const Case& c : cases()) {
                SCOPED_TRACE(std::string(model->name) + ", " + c.name + (own_forms ? "" : ", all in the emulator"));
                sim::Machine machine(tests::with_font());
                expect_as_by_hand(c, step(machine, *model, c, own_forms), machine, own_forms);
                write(shared, c);
                SCOPED_TRACE("one runner for all");
                expect_as_by_hand(c, runner.run(c.before), shared, own_forms);
            }
        }
    }
}

// The IN of a status poll loop runs on the poll path, alone: AL takes the
// status, nothing else changes, and the instruction after it is next.
TEST(CpuSingleStep, ThePollPathRunsOnlyTheIn) {
    const std::vector<std::uint8_t> loop = {0xEC, 0xA8, 0x08, 0x74, 0xFB};  // IN AL, DX; TEST AL, 8; JZ back
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        for (const std::uint64_t at : {std::uint64_t{0}, 412 * std::uint64_t{800} + 100}) {
            SCOPED_TRACE(std::string(model->name) + ", from dot " + std::to_string(at));
            sim::Machine machine(tests::with_font());
            machine.idle_until(at);
            for (std::size_t i = 0; i < loop.size(); ++i) {
                machine.set_mem8(sim::linear(code_segment, std::uint16_t(code_offset + i)), loop[i]);
            }
            Registers before = start();
            before.eax = 0x12345600;
            before.edx = sim::input_status_1_port;
            const sim::cpu::StepResult r = sim::cpu::run_instruction(machine, *model, before);
            EXPECT_EQ(int(r.path), int(StepPath::poll_loop));
            EXPECT_FALSE(r.faulted) << r.fault;
            Registers expected = before;
            expected.eip = code_offset + 1;
            expected.eax = 0x12345600 | (r.after.eax & 0xFF);
            EXPECT_EQ(r.after, expected);
            // In the vertical retrace (scanlines 412 and 413) bit 3 is set; at dot 0, the top of the frame, clear.
            EXPECT_EQ((r.after.eax & 0x08) != 0, at != 0);
            // One read of the status (25 dots and the IN's own clocks), not a run of them.
            EXPECT_LT(machine.now() - at, 100u);
        }
    }
}

// An interrupt that is pending as the instruction begins (the timer's, with
// IF set) is neither taken before it nor after it: the instruction at CS:IP
// runs, and the call returns at the boundary where the interrupt would come.
TEST(CpuSingleStep, APendingInterruptWaitsForTheNextBoundary) {
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        for (const bool own_forms : {true, false}) {
            SCOPED_TRACE(std::string(model->name) + (own_forms ? "" : ", all in the emulator"));
            sim::Machine machine(tests::with_font());
            machine.cli();
            machine.idle_until(2'000'000);  // past the timer's first tick, 55 ms on
            ASSERT_NE(machine.pic_pending() & 1, 0);
            Case c{"INC AX",          {0x40}, with(start(), [](Registers& r) { r.eflags = 0x0202; }), {}, {}, {},
                   StepPath::own_form};
            const sim::cpu::StepResult r = step(machine, *model, c, own_forms);
            EXPECT_EQ(r.after, with(c.before, [](Registers& reg) { reg.eax = 1, reg.eip = 0x101; }));
            EXPECT_NE(machine.pic_pending() & 1, 0);
        }
    }
}

// A word with one byte below the adapter's memory and one in it (9FFFFh and
// A0000h) is a byte cycle on each side: read or stored, by the own forms or
// the emulator, it takes the card's byte cycle more than a word of the
// board's own memory does, and its byte at A0000h is the adapter's.
TEST(CpuSingleStep, AWordAcrossTheEdgeOfVideoMemoryIsAByteCycleOnEachSide) {
    struct Run {
        std::uint64_t dots;
        std::uint32_t eax;
        std::vector<std::pair<std::uint32_t, bool>> stores;  // address, word
    };
    const auto run = [](const sim::cpu::CpuModel& model, bool own_forms, bool store, std::uint16_t ds) {
        sim::Machine machine(tests::with_font());
        const std::uint8_t code[] = {std::uint8_t(store ? 0xA3 : 0xA1), 0x0F, 0x00};  // MOV [000Fh], AX / AX, [000Fh]
        for (std::size_t i = 0; i < std::size(code); ++i) {
            machine.set_mem8(sim::linear(code_segment, std::uint16_t(code_offset + i)), code[i]);
        }
        machine.set_mem8(sim::linear(ds, 0x0F), 0x34);
        machine.set_mem8(sim::linear(ds, 0x10), 0x12);
        Run out;
        machine.add_store_observer([&](const sim::StoreAccess& a) { out.stores.emplace_back(a.address, a.word); });
        Registers before = start();
        before.ds = ds;
        before.eax = 0xBEEF;
        const std::uint64_t from = machine.now();
        const sim::cpu::StepResult r = sim::cpu::run_instruction(machine, model, before, with_own_forms(own_forms));
        EXPECT_FALSE(r.faulted) << r.fault;
        out.dots = machine.now() - from;
        out.eax = r.after.eax;
        if (store) {
            EXPECT_EQ(machine.mem16(sim::linear(ds, 0x0F)), 0xBEEF);
        }
        return out;
    };
    const std::uint32_t card_byte = sim::Machine(tests::with_font()).bus().costs().vram_byte;
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        for (const bool own_forms : {true, false}) {
            for (const bool store : {false, true}) {
                SCOPED_TRACE(std::string(model->name) + (own_forms ? "" : ", all in the emulator") +
                             (store ? ", a store" : ", a read"));
                const Run inside = run(*model, own_forms, store, 0x9FFE);  // 9FFEFh: the board's memory
                const Run across = run(*model, own_forms, store, 0x9FFF);  // 9FFFFh and A0000h
                EXPECT_EQ(across.dots - inside.dots, card_byte);
                EXPECT_EQ(across.eax, store ? 0xBEEFu : 0x1234u);
                if (store) {
                    const std::vector<std::pair<std::uint32_t, bool>> bytes = {{0x9FFFF, false}, {0xA0000, false}};
                    EXPECT_EQ(across.stores, bytes);
                }
            }
        }
    }
}

// The common forms and the emulator leave the same registers, flags, memory
// and clocks from random states.
TEST(CpuSingleStep, OwnFormsAndTheEmulatorAgree) {
    const std::vector<std::vector<std::uint8_t>> forms = {
        {0x01, 0xD8},                    // ADD AX, BX
        {0x66, 0x29, 0xCA},              // SUB EDX, ECX
        {0x12, 0x47, 0x05},              // ADC AL, [BX+5]
        {0x1B, 0x03},                    // SBB AX, [BP+DI]
        {0x81, 0x77, 0xFE, 0x34, 0x12},  // XOR word [BX-2], 1234h
        {0x26, 0x21, 0x0C},              // AND ES:[SI], CX
        {0x66, 0x39, 0x5E, 0x00},        // CMP [BP+0], EBX
        {0x85, 0xF0},                    // TEST AX, SI
        {0xD1, 0xE8},                    // SHR AX, 1
        {0xC0, 0x3C, 0x03},              // SAR byte [SI], 3
        {0x66, 0xC1, 0xE0, 0x07},        // SHL EAX, 7
        {0xFE, 0x0F},                    // DEC byte [BX]
        {0x45},                          // INC BP
        {0x8D, 0x41, 0x80},              // LEA AX, [BX+DI-80h]
        {0x8B, 0x16, 0x00, 0x20},        // MOV DX, [2000h]
        {0x7C, 0x20},                    // JL
        {0x0F, 0x86, 0x00, 0x10},        // JBE near
    };
    std::mt19937 random(7);
    for (const sim::cpu::CpuModel* model : tests::every_cpu_model()) {
        for (const std::vector<std::uint8_t>& form : forms) {
            for (int trial = 0; trial < 8; ++trial) {
                Case c{"random", form, start(), {}, {}, {}, StepPath::own_form};
                c.before.eax = std::uint32_t(random());
                c.before.ecx = std::uint32_t(random());
                c.before.edx = std::uint32_t(random());
                c.before.ebx = std::uint32_t(random()) & 0x0FFF;
                c.before.ebp = std::uint32_t(random()) & 0x0FFF;
                c.before.esi = std::uint32_t(random()) & 0x0FFF;
                c.before.edi = std::uint32_t(random()) & 0x0FFF;
                c.before.eflags = (std::uint32_t(random()) & 0x08D5) | 0x0002;
                // The same random bytes where the operands may be, in both machines.
                std::vector<std::uint8_t> bytes(0x2100);
                for (std::uint8_t& b : bytes) b = std::uint8_t(random());
                for (const std::uint16_t segment : {data_segment, stack_segment, std::uint16_t(0x5000)}) {
                    for (std::uint16_t o = 0; o < bytes.size(); ++o)
                        c.memory_before.push_back({sim::linear(segment, o), bytes[o]});
                }
                SCOPED_TRACE(std::string(model->name) + ", opcode " + std::to_string(form[0]) + ", trial " +
                             std::to_string(trial));
                sim::Machine own_machine(tests::with_font()), emulated_machine(tests::with_font());
                const sim::cpu::StepResult own = step(own_machine, *model, c, true);
                const sim::cpu::StepResult emulated = step(emulated_machine, *model, c, false);
                EXPECT_EQ(int(own.path), int(StepPath::own_form));
                EXPECT_EQ(int(emulated.path), int(StepPath::emulator));
                EXPECT_EQ(own.after, emulated.after);
                EXPECT_EQ(own.clocks, emulated.clocks);
                EXPECT_EQ(own_machine.now(), emulated_machine.now());
                EXPECT_TRUE(own_machine.memory() == emulated_machine.memory());
            }
        }
    }
}

}  // namespace
