#include "sim/cpu/decode_cache.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace sim::cpu {

namespace {

constexpr std::uint8_t op_sti = 0xFB;
constexpr std::uint8_t op_int = 0xCD;

// Whether a form may write SP (a plain form must not: the stack is checked
// only after what may move it).
bool writes_sp(const Form& f) {
    if (f.kind == FormKind::push || f.kind == FormKind::pop || f.kind == FormKind::ret) return true;
    if (f.kind == FormKind::test || f.kind == FormKind::jump || f.kind == FormKind::out ||
        (f.kind == FormKind::alu && f.op == 7) || f.width == 1) {
        return false;
    }
    const bool to_register = !f.to_rm || !f.memory;
    const std::uint8_t r = f.to_rm && f.has_rm ? f.rm : f.reg;
    return to_register && r == 4;
}

}  // namespace

DecodeStore::~DecodeStore() { std::free(memory_); }

CachedInstruction* DecodeStore::entries() {
    // Zeroed memory holds entries: CachedInstruction is an aggregate, whose
    // objects such memory can hold as it is.
    if (!entries_) {
        constexpr std::size_t align = alignof(CachedInstruction);
        memory_ = std::calloc(1, 0x10000 * sizeof(CachedInstruction) + align);
        if (!memory_) throw std::bad_alloc();
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(memory_) + align - 1) & ~(align - 1);
        entries_ = reinterpret_cast<CachedInstruction*>(at);
    }
    return entries_;
}

void DecodeCache::price(CachedInstruction& c, std::uint16_t cs, std::uint16_t ip) const {
    const Decoded& d = c.decoded;
    c.price[0] = cpu::price(model_, d, {false, 0});
    c.price[1] = cpu::price(model_, d, {true, 0});
    c.memo[0] = c.memo[1] = {};
    c.condition = d.condition;
    c.data_cycles[0] = std::uint16_t(c.price[0].data_cycles);
    c.data_cycles[1] = std::uint16_t(c.price[1].data_cycles);
    c.needs = 0;
    c.stage = 0;
    if (d.flow == Flow::branch) c.needs |= needs_branch;
    if (d.rep) c.needs |= needs_repeats;
    c.after = mend_after_kind(d);
    if (c.after != AfterMend::none) c.needs |= needs_mend_after;
    if (!d.two_byte && d.opcode == op_sti) c.needs |= needs_shadow;
    if (!d.two_byte && d.opcode == op_int) c.needs |= needs_service_call;
    if (stage_at_ && cs == segment_ && stage_at_[ip]) {
        c.needs |= needs_stage_mark;
        c.stage = stage_at_[ip];
    }
    if (is_wide_signed_divide(d)) c.needs |= needs_divide_check;
    c.refused = refusal(model_, d);
    if (c.refused != Refusal::none) c.needs |= needs_refusal;
    c.form = {};
    if (!(c.needs & ~(needs_branch | needs_stage_mark | needs_repeats))) {
        // The mended forms whatever the options; the rest unless every
        // instruction is the emulator's. Of the repeated ones, INS and OUTS.
        const Form form = match_form(d);
        const bool repeats = !(c.needs & needs_repeats) || form.kind == FormKind::string_io;
        if (repeats && (form.mended || !all_in_emulator_)) c.form = form;
    }
}

const CachedInstruction& DecodeCache::decode_at(std::uint16_t cs, std::uint16_t ip) {
    if (cs != segment_ || ip > last_cached) {
        std::array<std::uint8_t, max_instruction_bytes> bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = memory_[linear(cs, std::uint16_t(ip + i))];
        elsewhere_.decoded = decode(bytes);
        price(elsewhere_, cs, ip);
        elsewhere_.poll = {};
        elsewhere_.plain_form = false;
        return elsewhere_;
    }
    const std::uint8_t* at = memory_ + linear(cs, ip);
    CachedInstruction& c = entries_[ip];
    std::array<std::uint64_t, 2> now;
    std::memcpy(now.data(), at, sizeof now);
    c.decoded = decode(std::span<const std::uint8_t>(at, max_instruction_bytes));
    price(c, cs, ip);
    c.poll = {};
    if (may_begin_poll_loop(c.decoded)) {
        // The two instructions after it (the offsets stay in the segment).
        const Decoded test = decode(std::span<const std::uint8_t>(at + 1, max_instruction_bytes));
        const Decoded jump = decode(std::span<const std::uint8_t>(at + 1 + test.length, max_instruction_bytes));
        c.poll = match_poll_loop(c.decoded, test, jump);
    }
    // A loop with a stage mark inside is stepped, so that every mark is made.
    for (std::uint8_t i = 0; stage_at_ && i < c.poll.length; ++i) {
        if (stage_at_[std::uint16_t(ip + i)]) c.poll = {};
    }
    c.plain_form = c.form.kind != FormKind::none && c.form.kind < FormKind::das && !(c.needs & needs_stage_mark) &&
                   !(c.poll.length && !step_polls_) && !writes_sp(c.form);
    const unsigned length = std::max<unsigned>({c.decoded.length, c.poll.length, 1});
    const auto bits = [](unsigned bytes) {
        return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
    };
    c.compared = {bits(length), bits(length > 8 ? length - 8 : 0)};
    c.bytes = {now[0] & c.compared[0], now[1] & c.compared[1]};
    return c;
}

}  // namespace sim::cpu
