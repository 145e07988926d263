// The instructions the emulated CPU has decoded, kept by offset in one
// segment (the program's) with the bytes they were decoded from: each stands
// as long as those bytes do, so code that the program writes is decoded
// afresh. An entry holds all that the CPU works out from the bytes alone: the
// decoding, the price taken and not taken, the own form that runs it, the
// poll loop that begins there, what the model refuses, and what the CPU must
// do besides pricing it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "sim/cpu/clock_model.h"
#include "sim/cpu/decoder.h"
#include "sim/cpu/forms.h"
#include "sim/cpu/models.h"
#include "sim/cpu/poll_loop.h"
#include "sim/memory.h"

namespace sim::cpu {

// The last offset whose instruction is kept: from there on a poll loop's
// three instructions still fit in the segment without wrapping round.
inline constexpr std::uint16_t last_cached = 0xFFFF - 3 * max_instruction_bytes;

// A segment number that no segment has.
inline constexpr std::uint32_t no_segment = 0x10000;

// The bits of CachedInstruction::needs.
inline constexpr std::uint8_t needs_branch = 1;          // work out whether it is taken
inline constexpr std::uint8_t needs_repeats = 2;         // a repeated string instruction, priced by its count
inline constexpr std::uint8_t needs_mend_after = 4;      // what libx86emu leaves is mended (mend_after())
inline constexpr std::uint8_t needs_shadow = 8;          // STI: one more instruction before an interrupt
inline constexpr std::uint8_t needs_stage_mark = 16;     // a stage of the frame loop begins here
inline constexpr std::uint8_t needs_refusal = 32;        // the processor raises an exception for it
inline constexpr std::uint8_t needs_service_call = 64;   // INT n: see where it leads
inline constexpr std::uint8_t needs_divide_check = 128;  // IDIV: a dividend whose quotient cannot fit

// An entry begins on a cache line, and what a plain form is run by comes
// first, in two of them: a run of plain forms touches little else.
struct alignas(64) CachedInstruction {
    // The bytes it was decoded from, the instruction's or its poll loop's
    // (up to 16), as two words, and which of their bits are those bytes.
    std::array<std::uint64_t, 2> bytes{};
    std::array<std::uint64_t, 2> compared{};  // all clear: nothing decoded here yet
    // What each price charged last, to charge again from the same point of
    // code fetch at once (the instruction's is the same on every run).
    mutable ChargeMemo memo[2];
    // What the CPU must do besides pricing it: one bit each.
    std::uint8_t needs = 0;
    // A form that nothing else has to be done for between instructions: no
    // stage mark, no poll loop on the poll path, no SP written; one of the
    // common kinds (not DAS, BOUND, a loop or string I/O, which the CPU runs
    // one at a time).
    bool plain_form = false;
    std::uint8_t condition = 0xFF;      // decoded.condition
    std::uint16_t data_cycles[2] = {};  // price[i].data_cycles
    Form form{};                        // a common form the CPU runs itself, else kind none

    Decoded decoded{};
    Price price[2];  // not taken, taken (for an instruction that is not repeated)
    PollLoop poll{};
    std::uint8_t stage = 0;  // needs_stage_mark: the stage that begins here
    Refusal refused = Refusal::none;
    AfterMend after = AfterMend::none;  // needs_mend_after: what is mended
};

// The memory that a segment's entries are kept in: it starts zeroed (an
// entry whose `compared` is clear holds nothing yet) and is taken from the
// system as it is touched, so that a CPU made to run one instruction costs no
// more than the pages it decodes in. One store can serve one CPU after
// another on the same model and options.
class DecodeStore {
public:
    DecodeStore() = default;
    DecodeStore(const DecodeStore&) = delete;
    DecodeStore& operator=(const DecodeStore&) = delete;
    ~DecodeStore();
    // The entries, by offset.
    CachedInstruction* entries();

private:
    void* memory_ = nullptr;  // what calloc() gave, the entries aligned in it
    CachedInstruction* entries_ = nullptr;
};

class DecodeCache {
public:
    // Decodes for `model`, the bytes in `memory` (1 MiB); the common forms
    // are chosen unless `all_in_emulator`, and poll loops run on the poll
    // path unless `step_polls`.
    DecodeCache(const CpuModel& model, bool all_in_emulator, bool step_polls, const std::uint8_t* memory)
        : model_(model),
          all_in_emulator_(all_in_emulator),
          step_polls_(step_polls),
          memory_(memory) {}

    // Keeps the instructions of `segment` (or of none: no_segment) in
    // `store`. `stage_at`: the stage that begins at each offset of the
    // segment (0: none), or null.
    void keep(std::uint32_t segment, DecodeStore& store, const std::uint8_t* stage_at) {
        segment_ = segment;
        entries_ = store.entries();
        stage_at_ = stage_at;
    }

    // The instruction at CS:IP, decoded and priced (afresh only when its
    // bytes have changed). Most are 8 bytes or shorter, and their second
    // word is not read.
    const CachedInstruction& at(std::uint16_t cs, std::uint16_t ip) {
        if (cs == segment_ && ip <= last_cached) {
            const CachedInstruction& c = entries_[ip];
            const std::uint8_t* bytes = memory_ + linear(cs, ip);
            std::uint64_t now;
            std::memcpy(&now, bytes, sizeof now);
            if (((now ^ c.bytes[0]) & c.compared[0]) == 0 && c.compared[0]) {
                if (!c.compared[1]) return c;
                std::memcpy(&now, bytes + sizeof now, sizeof now);
                if (((now ^ c.bytes[1]) & c.compared[1]) == 0) return c;
            }
        }
        return decode_at(cs, ip);
    }

private:
    [[gnu::noinline]] const CachedInstruction& decode_at(std::uint16_t cs, std::uint16_t ip);
    void price(CachedInstruction& c, std::uint16_t cs, std::uint16_t ip) const;

    const CpuModel& model_;
    bool all_in_emulator_;
    bool step_polls_;
    const std::uint8_t* memory_;
    std::uint32_t segment_ = no_segment;
    CachedInstruction* entries_ = nullptr;
    const std::uint8_t* stage_at_ = nullptr;
    CachedInstruction elsewhere_;  // the one instruction last decoded outside the segment
};

}  // namespace sim::cpu
