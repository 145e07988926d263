// The emulated CPU's core: libx86emu runs the instructions the CPU does not
// run itself, and calls back before each one (Core::between_instructions)
// and for each of its memory and port accesses. Between two instructions the
// core takes a pending interrupt or the single-step trap, refuses what the
// model would raise an exception for, runs a poll loop's iterations in one
// step (poll_loop.cpp) or a common form itself (forms.h), and prices each
// instruction it lets run: its own clocks pass before its accesses, its own
// data bus cycles at them (as the board's memory takes them, or in the place
// of a card's cycle).
//
// It reaches the machine through its CpuBus only. What it runs is given by
// the layer that wires it to the machine (a CoreSystem): where the code is,
// where the stack may be, the stages that begin at offsets of the code, and
// what to do when execution leaves the code (the machine's BIOS and DOS).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <x86emu.h>

#include "sim/clock.h"
#include "sim/cpu/clock_model.h"
#include "sim/cpu/cpu_bus.h"
#include "sim/cpu/decode_cache.h"
#include "sim/cpu/forms.h"
#include "sim/cpu/models.h"
#include "sim/cpu/options.h"
#include "sim/memory.h"
#include "sim/stop.h"

namespace sim::cpu {

// FLAGS bits the core works with (the arithmetic ones are in decoder.h).
inline constexpr std::uint32_t flag_af = 0x0010;
inline constexpr std::uint32_t flag_trap = 0x0100;
inline constexpr std::uint32_t flag_interrupt = 0x0200;
inline constexpr std::uint32_t flag_df = 0x0400;
// Bits a 386 keeps in FLAGS in real mode: the arithmetic flags, TF, IF, DF,
// OF, IOPL (12..13) and NT (14); bit 1 always reads 1, bit 15 always 0.
inline constexpr std::uint32_t flags_386_bits = 0x7FD5;
inline constexpr std::uint32_t flags_always_on = 0x0002;
inline constexpr std::uint32_t flags_high_nibble = 0xF000;

// A libx86emu instance: made once, it can run one core after another (making
// one costs far more than an instruction does).
class Emulator {
public:
    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;
    x86emu_t* get() const { return emu_; }

private:
    x86emu_t* emu_;
};

// What a core runs with and may leave to the next one on the same model and
// options: the emulator, and the store of decoded instructions.
struct CoreParts {
    Emulator emulator;
    DecodeStore decoded;
};

class Core;

// What the core asks of the layer that wires it to the machine.
class CoreSystem {
public:
    // Execution has come to CS:IP outside the code, between instructions:
    // native code of the machine runs there (and returns as an IRET would),
    // or the run faults. Returns whether the core goes on.
    virtual bool outside_code(Core& core) = 0;
    // The instruction at the start of a stage of the program's frame loop is
    // about to run.
    virtual void mark_stage(std::uint8_t stage) = 0;
    // The run has stopped on a fault: `line` names it, at linear `address`.
    virtual void faulted(const std::string& line, std::uint32_t address) = 0;

protected:
    ~CoreSystem() = default;
};

// Why the run stopped (paused: for the host, to go on later).
enum class Stopped { running, paused, exited, fault, stop, exception };

class Core final : private FormBus {
public:
    Core(CpuBus& bus, const CpuModel& model, const Options& options, CoreParts& parts, CoreSystem& system);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // ---- What it runs (set before run()) ------------------------------------
    // The code is linear [begin, begin + size); the instructions of
    // `segment` (or of none: no_segment) are kept decoded, with the stage
    // that begins at each offset (`stage_at`, or null).
    void set_code(std::uint32_t begin, std::uint32_t size, std::uint32_t segment, const std::uint8_t* stage_at);
    // The stack must stay in `segment`, at or above offset `lowest`.
    void set_stack(std::uint16_t segment, std::uint16_t lowest) {
        stack_segment_ = segment;
        stack_lowest_ = lowest;
    }
    // Makes run() return after one instruction, with no interrupt taken
    // before it.
    void run_one_instruction() {
        one_instruction_ = true;
        pause_requested_ = true;
        interrupt_shadow_ = true;
        attention_ = true;
    }
    x86emu_regs_t& registers() { return live_->x86; }
    const x86emu_regs_t& registers() const { return live_->x86; }
    void set_segment(sel_t* segment, std::uint16_t value) { x86emu_set_seg_register(live_, segment, value); }
    // Registers as a processor comes out of reset (then set as wanted).
    void reset() { x86emu_reset(emu_); }

    // ---- Running ----------------------------------------------------------------
    // Runs until the run is over (true) or a pause (false).
    bool run();
    // Asks run() to return before the next instruction begins.
    void pause() {
        pause_requested_ = true;
        attention_ = true;
    }
    bool interrupts_enabled() const { return live_->x86.R_FLG & flag_interrupt; }

    // ---- What the system does between instructions ------------------------------
    bool running() const { return stopped_ == Stopped::running; }
    // The vector that the INT n just run called through (then forgotten), or -1.
    int take_called_vector() {
        const int v = called_vector_;
        called_vector_ = -1;
        return v;
    }
    bool ran_any() const { return ran_any_; }
    // The IRET at the end of native code.
    void return_from_interrupt();
    // Stops the run: the program exited, or faulted.
    void exit(int status) {
        exit_status_ = status;
        stop(Stopped::exited);
    }
    void fault(const std::string& what);
    // CS:IP, and where the last instruction began, as segment:offset.
    std::string where() const;
    std::string instruction_address() const;

    // ---- How it went ----------------------------------------------------------------
    Stopped stopped() const { return stopped_; }
    int exit_status() const { return exit_status_; }
    const std::string& fault_line() const { return fault_; }
    const CpuClock& clock() const { return clock_; }
    std::uint64_t mispredicted_branches() const { return mispredicted_; }
    std::uint64_t stepped_instructions() const { return stepped_; }
    std::uint64_t own_form_instructions() const { return own_forms_; }
    std::uint64_t mended_instructions() const { return mended_; }

private:
    static unsigned on_memio(x86emu_t* emu, std::uint32_t addr, std::uint32_t* val, unsigned type);
    static int on_instruction(x86emu_t* emu);
    static int on_interrupt(x86emu_t* emu, std::uint8_t num, unsigned type);

    // core.cpp: the dispatch and the pricing of what runs
    int between_instructions();
    // The checks of a boundary that attention_ asks for: 1 when the run
    // returns to the emulator's caller, -1 when the boundary has taken an
    // interrupt or the trap (and starts again), 0 to go on to the instruction.
    int attend();
    // An instruction that is not a plain form, or one that declined to run:
    // false when the run stops.
    bool dispatch(const CachedInstruction& instruction);
    [[gnu::always_inline]] inline void begin_instruction(const CachedInstruction& instruction);
    void finish_instruction();
    [[gnu::always_inline]] inline bool run_own_form(const CachedInstruction& instruction);
    bool run_plain_forms(const CachedInstruction& first);
    [[gnu::always_inline]] inline bool run_plain(const CachedInstruction& instruction, x86emu_regs_t& x);
    void run_string_io(const CachedInstruction& instruction);
    // CPU clocks that pass (the bus's clock moves when something looks).
    void charge_clocks(std::uint32_t clocks) { bus_.pass(clocks); }
    void refuse(const CachedInstruction& instruction);
    bool quotient_overflows(const Decoded& d) const {
        const x86emu_regs_t& x = live_->x86;
        return d.operand32 ? x.R_EDX == 0x80000000u && x.R_EAX == 0 : x.R_DX == 0x8000 && x.R_AX == 0;
    }
    bool halted_at_hlt();
    bool halt_until_interrupt();
    void stop(Stopped why) {
        if (stopped_ == Stopped::running) stopped_ = why;
        attention_ = true;
        x86emu_stop(live_);
    }
    std::uint32_t here() const { return linear(live_->x86.R_CS, live_->x86.R_IP); }

    // memory.cpp: the accesses of an instruction (the emulator's and the
    // own forms'), made on the bus, each paying its data cycles there
    [[gnu::noinline]] unsigned data_access(x86emu_t* emu, std::uint32_t addr, std::uint32_t* val, unsigned type);
    unsigned memio(std::uint32_t addr, std::uint32_t* val, unsigned type);
    void repetition_access(unsigned type);
    [[gnu::always_inline]] inline void pay_data_cycles(bool to_a_card, unsigned bytes);
    [[gnu::always_inline]] inline std::uint32_t read_memory(std::uint32_t addr, unsigned width);
    [[gnu::always_inline]] inline void write_memory(std::uint32_t addr, unsigned width, std::uint32_t value);
    std::uint32_t read_port(std::uint16_t port, unsigned width);
    void write_port(std::uint16_t port, unsigned width, std::uint32_t value);
    std::uint32_t read(std::uint32_t address, unsigned width) override;
    void write(std::uint32_t address, unsigned width, std::uint32_t value) override;
    std::uint32_t in(std::uint16_t port, unsigned width) override;
    void out(std::uint16_t port, unsigned width, std::uint32_t value) override;

    // poll_loop.cpp: a status poll loop's iterations
    // `one`: only the IN, for a core that runs one instruction.
    template <bool one>
    [[gnu::noinline]] bool run_poll_loop(const CachedInstruction& in);
    [[gnu::always_inline]] inline void skip_poll_iterations(const CachedInstruction& in, const CachedInstruction& test,
                                                            const CachedInstruction& jump);

    // interrupts.cpp: hardware interrupts and the single-step trap
    // Whether it took a pending interrupt (not right after STI).
    bool take_interrupt() {
        if (interrupt_shadow_) {
            interrupt_shadow_ = false;
            return false;
        }
        if (!(live_->x86.R_FLG & flag_interrupt) || !bus_.interrupt_requested()) return false;
        called_vector_ = -1;
        return enter_pending_interrupt();
    }
    [[gnu::noinline]] bool enter_pending_interrupt();
    void trap();
    void enter_interrupt(int vector);
    void push16(std::uint16_t v);
    std::uint16_t pop16();

    // mends.cpp: what a 386 does that libx86emu does not
    void mend_after();
    void repeat_string_io(const Form& f, bool repeated);
    bool string_io_step(const Form& f, std::uint16_t port, unsigned size);
    void fix_pushed_flags();
    void mend_stack_segment(const Decoded& d);
    void stop_at_the_limit(const Decoded& d);
    void end_at_the_limit();

    CpuBus& bus_;
    const CpuModel& model_;
    Options options_;
    CoreSystem& system_;
    x86emu_t* emu_ = nullptr;
    // The state the callbacks work on: libx86emu runs on a copy of emu_ and
    // hands that to them.
    x86emu_t* live_ = nullptr;

    // The code: linear [code_begin_, code_begin_ + code_size_).
    std::uint32_t code_begin_ = 0, code_size_ = 0;
    // The stack must stay in this segment, at or above this offset.
    std::uint16_t stack_segment_ = 0, stack_lowest_ = 0;
    // Run one instruction, then return from run() (a pause that only an
    // instruction run lets happen).
    bool one_instruction_ = false;

    // The instruction under way: where it began, what it is, what it was
    // priced at.
    bool started_ = false;
    bool ran_any_ = false;
    std::uint16_t start_cs_ = 0, start_ip_ = 0;
    std::uint32_t start_flags_ = 0;
    const CachedInstruction* current_ = nullptr;
    bool predicted_taken_ = false;
    // A repeated string instruction: the clocks of one repetition, charged
    // before each repetition's first access, and how many are still to come.
    std::uint32_t repetition_clocks_ = 0;
    std::uint32_t repetitions_left_ = 0;
    unsigned repetition_accesses_ = 0;  // accesses of each repetition that come first
    unsigned accesses_per_repetition_ = 1;
    // Clocks of the instruction's own data bus cycles not yet passed: they
    // pass at its accesses (and those of each repetition with it).
    std::uint32_t held_ = 0;
    std::uint32_t repetition_held_ = 0;
    // Something a boundary must see to is or may be pending: a stop, a
    // pause, the single-step trap, STI's shadow, TF set (whatever an
    // instruction the emulator ran, an interrupt's return or native code may
    // have left). Without it, a boundary checks only for an interrupt
    // before it goes on to the instruction.
    bool attention_ = true;
    // SS:SP has been checked since it last may have moved (a plain form
    // moves neither).
    bool stack_checked_ = false;
    // STI lets one more instruction run before interrupts are taken.
    bool interrupt_shadow_ = false;
    // The instruction ran with TF set: the single-step trap comes next.
    bool single_step_ = false;
    // The vector an INT n just called through, else -1.
    int called_vector_ = -1;
    // Repetitions of a string instruction left when it reached the end of
    // its segment (a fault once it has run the rest).
    std::uint32_t past_the_limit_ = 0;

    CpuClock clock_;
    std::uint64_t mispredicted_ = 0;
    std::uint64_t stepped_ = 0;
    std::uint64_t own_forms_ = 0;
    std::uint64_t mended_ = 0;

    DecodeCache decoded_;
    DecodeStore& store_;

    Stopped stopped_ = Stopped::running;
    bool pause_requested_ = false;
    int exit_status_ = 0;
    std::string fault_;
    std::exception_ptr exception_;
};

}  // namespace sim::cpu
