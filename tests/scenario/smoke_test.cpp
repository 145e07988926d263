#include <gtest/gtest.h>

#include "support/scenario.h"

using zuv_test::Scenario;

TEST(Smoke, RunsAndEndsOnEsc) {
    Scenario s;
    s.esc_at_frame(400);
    const auto r = s.run(3000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(s.loop_frames(), 100u);
    EXPECT_TRUE(s.machine().faults().empty()) << s.machine().faults().front().what;
}
