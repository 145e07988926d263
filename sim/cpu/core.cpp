#include "sim/cpu/core.h"

#include <algorithm>
#include <new>
#include <span>

#include "sim/cpu/faults.h"

namespace sim::cpu {

namespace {

constexpr std::uint8_t op_hlt = 0xF4;
// The exception BOUND raises when the register is out of its bounds.
constexpr int bound_vector = 5;

}  // namespace

Emulator::Emulator() : emu_(x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW)) {
    if (!emu_) throw std::bad_alloc();
}

Emulator::~Emulator() { x86emu_done(emu_); }

Core::Core(CpuBus& bus, const CpuModel& model, const Options& options, CoreParts& parts, CoreSystem& system)
    : bus_(bus),
      model_(model),
      options_(options),
      system_(system),
      clock_(model, bus.wait_states()),
      decoded_(model, options.all_in_emulator, options.step_polls, bus.memory()),
      store_(parts.decoded) {
    emu_ = parts.emulator.get();
    emu_->_private = this;
    x86emu_set_memio_handler(emu_, &Core::on_memio);
    x86emu_set_code_handler(emu_, &Core::on_instruction);
    x86emu_set_intr_handler(emu_, &Core::on_interrupt);
    live_ = emu_;
}

void Core::set_code(std::uint32_t begin, std::uint32_t size, std::uint32_t segment, const std::uint8_t* stage_at) {
    code_begin_ = begin;
    code_size_ = size;
    decoded_.keep(segment, store_, stage_at);
}

std::string Core::where() const { return address(live_->x86.R_CS, live_->x86.R_IP); }

std::string Core::instruction_address() const { return address(start_cs_, start_ip_); }

// ---- Running -------------------------------------------------------------------

bool Core::run() {
    for (;;) {
        x86emu_run(emu_, 0);
        live_ = emu_;
        // Whoever called looks at the clock as it stands.
        bus_.settle();
        if (stopped_ == Stopped::paused) {
            // Between two instructions: the next call goes on from here.
            stopped_ = Stopped::running;
            return false;
        }
        if (stopped_ != Stopped::running) break;
        if (one_instruction_) {
            // The one instruction was HLT: the boundary after it, where the
            // emulator comes back in, ends it and pauses.
            if (!halted_at_hlt()) break;
            continue;
        }
        // libx86emu returns on HLT: the CPU waits for an interrupt.
        if (!halt_until_interrupt()) break;
    }
    if (stopped_ == Stopped::exception) std::rethrow_exception(exception_);
    return true;
}

// Whether the emulator returned from x86emu_run() because it ran HLT (else
// the run stops on a fault).
bool Core::halted_at_hlt() {
    const x86emu_regs_t& x = emu_->x86;
    if (bus_.peek8(linear(x.R_CS, std::uint16_t(x.R_IP - 1))) == op_hlt) return true;
    fault("the emulator stopped at " + where());
    return false;
}

bool Core::halt_until_interrupt() {
    x86emu_regs_t& x = emu_->x86;
    const std::uint16_t at = std::uint16_t(x.R_IP - 1);
    if (!halted_at_hlt()) return false;
    if (!(x.R_FLG & flag_interrupt)) {
        fault("HLT with interrupts disabled at " + address(x.R_CS, at) + ": the machine would stop for good");
        return false;
    }
    try {
        // Nothing happens but the chips' own events until a line is pending.
        bus_.wait_for_interrupt();
    } catch (const Stop&) {
        stopped_ = Stopped::stop;
        return false;
    } catch (...) {
        exception_ = std::current_exception();
        stopped_ = Stopped::exception;
        return false;
    }
    return true;
}

void Core::fault(const std::string& what) {
    bus_.settle();
    fault_ = what;
    system_.faulted(what, here());
    stop(Stopped::fault);
}

// ---- Between instructions ------------------------------------------------------

int Core::on_instruction(x86emu_t* emu) {
    Core& core = *static_cast<Core*>(emu->_private);
    core.live_ = emu;
    try {
        return core.between_instructions();
    } catch (const Stop&) {
        core.stop(Stopped::stop);
    } catch (...) {
        core.exception_ = std::current_exception();
        core.stop(Stopped::exception);
    }
    return 1;
}

int Core::between_instructions() {
    if (started_) finish_instruction();
    x86emu_regs_t& x = live_->x86;
    for (;;) {
        if (attention_) {
            const int attended = attend();
            if (attended > 0) return 1;
            if (attended < 0) continue;
        } else if ((x.R_FLG & flag_interrupt) && bus_.interrupt_requested()) {
            called_vector_ = -1;
            if (enter_pending_interrupt()) continue;
        }
        if (here() - code_begin_ >= code_size_) {
            // The machine's own code: it sees the clock as it stands.
            bus_.settle();
            stack_checked_ = false;
            const bool goes_on = system_.outside_code(*this);
            bus_.resync();
            if (!goes_on) return 1;
            continue;
        }
        if (!stack_checked_) {
            // SP 0 is the empty stack at the top of the segment (the next
            // push wraps round to FFFEh).
            const std::uint32_t sp = x.R_SP ? x.R_SP : 0x10000;
            if (x.R_SS != stack_segment_ || sp < stack_lowest_) {
                fault("the stack left the program's memory (SS:SP " + address(x.R_SS, x.R_SP) + ") at " + where());
                return 1;
            }
            stack_checked_ = true;
        }
        const CachedInstruction& instruction = decoded_.at(x.R_CS, x.R_IP);
        if (!attention_ && instruction.plain_form && run_plain_forms(instruction)) continue;
        if (!dispatch(instruction)) return 1;
        // The emulator runs the instruction that has begun; the CPU has run
        // anything else.
        if (!started_) continue;
        return 0;
    }
}

// A boundary's checks of what changes seldom, in their order: the run's
// stop, a pause, the single-step trap, an interrupt (not after STI).
int Core::attend() {
    const x86emu_regs_t& x = live_->x86;
    if (stopped_ != Stopped::running) return 1;
    if (pause_requested_ && (ran_any_ || !one_instruction_)) {
        // Nothing of the next instruction has begun: run() returns, and
        // the emulator comes back here when it is called again.
        pause_requested_ = false;
        stop(Stopped::paused);
        return 1;
    }
    if (single_step_) {
        trap();
        return -1;
    }
    // Until something asks again: a pause still waiting for an instruction
    // to run, or TF, under which every boundary is the slow kind.
    attention_ = pause_requested_ || (x.R_FLG & flag_trap);
    return take_interrupt() ? -1 : 0;
}

// Plain forms one after the other from `first`, while each is one and no
// boundary between them has anything to see to but an interrupt: what every
// boundary checks is checked (an interrupt, code outside the program's, and
// with attention_ all the rest), and what only the run's end can change (the
// counts, that one ran, that no INT n called) is done there. No plain form
// loads a segment register, so CS stays as the run found it. False when the
// first declines to run.
bool Core::run_plain_forms(const CachedInstruction& first) {
    x86emu_regs_t& x = live_->x86;
    const std::uint16_t cs = x.R_CS;
    start_cs_ = cs;
    const CachedInstruction* instruction = &first;
    std::uint64_t ran = 0;
    while (run_plain(*instruction, x)) {
        ++ran;
        if (attention_ || ((x.R_FLG & flag_interrupt) && bus_.interrupt_requested())) break;
        const std::uint16_t ip = x.R_IP;
        if (linear(cs, ip) - code_begin_ >= code_size_) break;
        instruction = &decoded_.at(cs, ip);
        if (!instruction->plain_form) break;
    }
    if (ran == 0) return false;
    stepped_ += ran;
    own_forms_ += ran;
    ran_any_ = true;
    called_vector_ = -1;
    return true;
}

// One plain form, as run_own_form() runs it, with TF clear: false, having
// done nothing, when its memory operand would pass the end of its segment.
// (start_cs_ is the run's.)
bool Core::run_plain(const CachedInstruction& instruction, x86emu_regs_t& x) {
    const Form& form = instruction.form;
    std::uint32_t address = 0;
    if (form.memory && !form_address(form, x, address)) return false;
    start_ip_ = x.R_IP;
    mended_ += form.mended;
    // Of the plain forms only Jcc is a branch; JMP is always taken, and the
    // other kinds' runners do not look.
    const bool at_taken = (instruction.needs & needs_branch) && condition_holds(instruction.condition, x.R_EFLG);
    const bool taken = at_taken || !form.conditional;
    const Price& price = instruction.price[at_taken];
    const std::uint32_t cycles = instruction.data_cycles[at_taken];
    held_ = cycles;
    charge_clocks(clock_.charge(instruction.decoded, price, instruction.memo[at_taken]) - cycles);
    run_form(form, x, *this, address, taken);
    if (cycles) {
        if (held_) charge_clocks(held_);
        held_ = 0;
    }
    return true;
}

// An instruction that is not a plain form: refused, a poll loop, a stage
// mark, a form, or the emulator's (started_ then). False when the run stops.
bool Core::dispatch(const CachedInstruction& instruction) {
    x86emu_regs_t& x = live_->x86;
    // Whatever runs may move SS:SP.
    stack_checked_ = false;
    // A plain form that declined to run comes here too, and declines again.
    if (instruction.needs & needs_refusal) {
        refuse(instruction);
        return false;
    }
    if ((instruction.needs & needs_divide_check) && quotient_overflows(instruction.decoded)) {
        // The 386 raises a divide error, where the emulator would divide
        // the host's most negative number by -1 and the host would stop.
        fault("divide error at " + where());
        return false;
    }
    if (instruction.poll.length && !options_.step_polls &&
        (one_instruction_ ? run_poll_loop<true>(instruction) : run_poll_loop<false>(instruction))) {
        return true;
    }
    if (instruction.needs & needs_stage_mark) {
        bus_.settle();
        system_.mark_stage(instruction.stage);
        // What sees the mark may have scheduled an event (a key queued at a
        // stage), which the clocks still to pass must reach on its dot.
        bus_.resync();
    }
    if (instruction.form.kind != FormKind::none && run_own_form(instruction)) return true;
    started_ = true;
    start_cs_ = x.R_CS;
    start_ip_ = x.R_IP;
    start_flags_ = x.R_FLG;
    // Where the emulator names a fault: the instruction it runs now.
    x.saved_cs = x.R_CS;
    x.saved_eip = x.R_EIP;
    if (instruction.decoded.address32) mend_stack_segment(instruction.decoded);
    begin_instruction(instruction);
    return true;
}

// A common form, run here rather than by the emulator: priced and charged as
// begin_instruction() and finish_instruction() charge it, its accesses made
// on the bus in the emulator's order (INS and OUTS by run_string_io()).
// Returns false, having done nothing, when its memory operand would pass the
// end of its segment (or the trap flag is set, but for a mended form, which
// traps after it): the emulator runs it, or raises the fault.
bool Core::run_own_form(const CachedInstruction& instruction) {
    if (instruction.form.kind == FormKind::string_io) {
        run_string_io(instruction);
        return true;
    }
    x86emu_regs_t& x = live_->x86;
    const Form& form = instruction.form;
    std::uint32_t address = 0;
    const bool trap = x.R_FLG & flag_trap;
    if (trap && !form.mended) return false;
    if (form.memory && !form_address(form, x, address)) {
        // The emulator raises the fault, which it does not for what it lacks.
        if (!form.mended) return false;
        fault("general protection fault (an operand past offset FFFFh of its segment) at " + where());
        return true;
    }
    start_cs_ = x.R_CS;
    start_ip_ = x.R_IP;
    ++stepped_;
    ++own_forms_;
    if (form.mended) ++mended_;
    // A form's conditional jump is Jcc, its condition read from the flags;
    // its loops count with ECX.
    const bool taken = form.kind == FormKind::jump
                           ? !form.conditional || condition_holds(instruction.decoded.condition, x.R_EFLG)
                           : form.kind == FormKind::loop && branch_taken(instruction.decoded, x.R_EFLG, x.R_ECX);
    const bool at_taken = (instruction.needs & needs_branch) && taken;
    const Price& price = instruction.price[at_taken];
    const std::uint32_t cycles = price.data_cycles;
    held_ = cycles;
    charge_clocks(clock_.charge(instruction.decoded, price, instruction.memo[at_taken]) - cycles);
    const FormEnd end = run_form(form, x, *this, address, taken);
    if (cycles) {
        if (held_) charge_clocks(held_);
        held_ = 0;
    }
    // (STI's shadow has been seen to at this boundary already.)
    called_vector_ = -1;
    if (end == FormEnd::bound_range) {
        // Interrupt 5, as INT n enters it, its return address the BOUND's;
        // a vector that holds the BIOS's bare IRET is a service it lacks.
        charge_clocks(clock_.charge_interrupt());
        enter_interrupt(bound_vector);
        called_vector_ = bound_vector;
    } else if (end == FormEnd::jump_past_the_limit) {
        fault("general protection fault (a jump past offset FFFFh) at " + where());
    }
    ran_any_ = true;
    if (trap) {
        // A fault or an exception enters its handler, with no trap after it.
        single_step_ = stopped_ == Stopped::running && end == FormEnd::next;
        attention_ = true;
    }
    return true;
}

// INS or OUTS, mended (repeat_string_io()): priced and charged as an
// instruction the emulator runs, each repetition's clocks before its first
// access.
void Core::run_string_io(const CachedInstruction& instruction) {
    x86emu_regs_t& x = live_->x86;
    started_ = true;
    start_cs_ = x.R_CS;
    start_ip_ = x.R_IP;
    start_flags_ = x.R_FLG;
    begin_instruction(instruction);
    repeat_string_io(instruction.form, instruction.decoded.rep != 0);
    finish_instruction();
}

// The instruction about to run, priced from its bytes and from FLAGS and ECX:
// its clocks pass now, before its accesses (a repeated string instruction's
// repetitions one by one, before each of them).
void Core::begin_instruction(const CachedInstruction& instruction) {
    x86emu_regs_t& x = live_->x86;
    const Decoded& d = instruction.decoded;
    current_ = &instruction;
    ++stepped_;
    predicted_taken_ = (instruction.needs & needs_branch) && branch_taken(d, x.R_EFLG, x.R_ECX);
    repetitions_left_ = 0;
    held_ = 0;
    if (!(instruction.needs & needs_repeats)) {
        const Price& price = instruction.price[predicted_taken_];
        held_ = price.data_cycles;
        charge_clocks(clock_.charge(d, price, instruction.memo[predicted_taken_]) - held_);
        return;
    }
    if (d.address32) stop_at_the_limit(d);
    const Outcome outcome{predicted_taken_, repeat_count(d, x.R_ECX)};
    std::uint32_t clocks = clock_.charge(d, outcome);
    if (outcome.count > 0) {
        // One repetition's share: what the count adds for each.
        const std::uint32_t once = execution_clocks(model_, d, {outcome.taken, 0});
        const std::uint32_t all = execution_clocks(model_, d, outcome);
        repetition_clocks_ = (all - once) / outcome.count;
        repetition_held_ = std::min(repetition_clocks_, clock_.data_cycle_clocks(d, {outcome.taken, 1}));
        repetitions_left_ = outcome.count;
        repetition_accesses_ = 0;
        // CMPS reads two operands a repetition; the others begin each with one access.
        accesses_per_repetition_ = d.row == ClockRow::rep_cmps ? 2 : 1;
        clocks -= repetition_clocks_ * outcome.count;
    }
    charge_clocks(clocks);
}

// The instruction that has just run: its clocks, and what libx86emu does
// differently from a 386.
void Core::finish_instruction() {
    const x86emu_regs_t& x = live_->x86;
    // A branch worked out as not taken must have gone on to the next
    // instruction. (One worked out as taken may go there too: a jump to the
    // next instruction.)
    const std::uint8_t needs = current_->needs;
    if ((needs & needs_branch) && !predicted_taken_) {
        const bool went_on = x.R_CS == start_cs_ && x.R_IP == std::uint16_t(start_ip_ + current_->decoded.length);
        if (!went_on) ++mispredicted_;
    }
    if (repetitions_left_) charge_clocks(repetition_clocks_ * repetitions_left_);
    repetitions_left_ = 0;
    // Cycles the count holds that no access took.
    if (held_) charge_clocks(held_);
    held_ = 0;
    if (needs & needs_mend_after) mend_after();
    interrupt_shadow_ = (needs & needs_shadow) && !(start_flags_ & flag_interrupt);
    // What the emulator ran may have set TF or STI's shadow, and the trap may come next.
    attention_ = true;
    started_ = false;
    ran_any_ = true;
    if (past_the_limit_) end_at_the_limit();
    // INT n leaves the number of the service it asked for; an instruction
    // that ran with TF set traps after it (INT n clears TF as it enters).
    const Decoded& d = current_->decoded;
    called_vector_ = (needs & needs_service_call) && x.R_CS != start_cs_
                         ? bus_.peek8(linear(start_cs_, std::uint16_t(start_ip_ + d.length - 1)))
                         : -1;
    if (start_flags_ & flag_trap) single_step_ = d.flow != Flow::interrupt && stopped_ == Stopped::running;
}

void Core::refuse(const CachedInstruction& instruction) {
    const x86emu_regs_t& x = live_->x86;
    std::uint8_t bytes[4];
    const unsigned length = instruction.decoded.length ? std::min<unsigned>(instruction.decoded.length, 4) : 4;
    for (unsigned i = 0; i < length; ++i) bytes[i] = bus_.peek8(linear(x.R_CS, std::uint16_t(x.R_IP + i)));
    fault(refusal_line(instruction.refused, std::span(bytes, length), where(), model_.name));
}

// ---- Faults from the emulator ------------------------------------------------------

int Core::on_interrupt(x86emu_t* emu, std::uint8_t num, unsigned type) {
    Core& core = *static_cast<Core*>(emu->_private);
    core.live_ = emu;
    const bool restart = type & INTR_MODE_RESTART;
    // INT n and INTO go through the vector table, as on the real processor.
    if ((type & 0xFF) == INTR_TYPE_SOFT && !restart) return 0;
    const x86emu_regs_t& x = emu->x86;
    const std::span<const std::uint8_t> bytes(x.instr_buf, std::min<std::size_t>(x.instr_len, sizeof x.instr_buf));
    core.fault(exception_line(num, bytes, address(x.saved_cs, std::uint16_t(x.saved_eip))));
    return 1;
}

}  // namespace sim::cpu
