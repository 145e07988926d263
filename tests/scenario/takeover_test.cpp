// The keyboard takeover is made with interrupts disabled: a key that arrives
// while the vector and the mask are being changed waits until the new handler
// is in place, and then goes to it.
#include <gtest/gtest.h>

#include "support/scenario.h"

namespace {

using zuv_test::Build;
using zuv_test::BuildTest;
using zuv_test::Scenario;

class Takeover : public BuildTest {};

TEST_P(Takeover, EscArrivingBetweenItsCliAndStiGoesToTheProgramAndEndsTheLoopAfterOnePass) {
    Scenario s(build());
    sim::Machine& m = s.machine();
    // The takeover begins by reading the 8259's mask with interrupts disabled;
    // Esc arrives right after that read, before the vector is written.
    std::uint64_t esc_time = 0;
    bool enabled_at_esc = true;
    m.set_port_observer([&](const sim::PortAccess& a) {
        if (esc_time || a.write || a.port != 0x21 || m.video_mode() != 0x13) return;
        esc_time = a.time + 1;
        enabled_at_esc = m.interrupts_enabled();
        m.queue_scancode(zuv_test::esc_make, esc_time);
        m.queue_scancode(zuv_test::esc_break, esc_time + sim::dots_per_frame);
    });
    const auto r = s.run(2000);
    ASSERT_NE(esc_time, 0u) << "the takeover never read the mask";
    EXPECT_FALSE(enabled_at_esc);
    ASSERT_TRUE(r.finished) << "Esc went astray: the intro did not end";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.loop_frames(), 1u);
    EXPECT_TRUE(m.bios_key_buffer().empty());
    EXPECT_TRUE(m.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Builds, Takeover, zuv_test::both_builds(), zuv_test::build_param_name);

}  // namespace
