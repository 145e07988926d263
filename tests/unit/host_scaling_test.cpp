// The picture in a window: 4:3, centred, filling the window or in whole
// steps of 200 rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/scaling.h"

using namespace zuv_host;

TEST(HostScaling, PictureForWindowSizes) {
    struct Case {
        Size window;
        Rect fit, whole;
    };
    const std::vector<Case> cases = {
        {{800, 600}, {0, 0, 800, 600}, {0, 0, 800, 600}},
        {{1920, 1080}, {240, 0, 1440, 1080}, {293, 40, 1333, 1000}},
        {{1000, 1000}, {0, 125, 1000, 750}, {100, 200, 800, 600}},
        {{640, 480}, {0, 0, 640, 480}, {53, 40, 533, 400}},
        {{1067, 800}, {0, 0, 1067, 800}, {0, 0, 1067, 800}},
        {{1280, 720}, {160, 0, 960, 720}, {240, 60, 800, 600}},
        {{400, 1000}, {0, 350, 400, 300}, {66, 400, 267, 200}},
        // Smaller than one step: the fitted picture.
        {{150, 100}, {8, 0, 133, 100}, {8, 0, 133, 100}},
        {{0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.window.w) + "x" + std::to_string(c.window.h));
        EXPECT_EQ(picture_rect(c.window, false), c.fit);
        EXPECT_EQ(picture_rect(c.window, true), c.whole);
    }
}

TEST(HostScaling, AlwaysFourByThreeInsideTheWindow) {
    for (int w = 40; w <= 2600; w += 37) {
        for (int h = 30; h <= 1700; h += 29) {
            for (bool whole : {false, true}) {
                const Rect r = picture_rect({w, h}, whole);
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (whole ? " whole" : " fit"));
                ASSERT_GE(r.x, 0);
                ASSERT_GE(r.y, 0);
                ASSERT_LE(r.x + r.w, w);
                ASSERT_LE(r.y + r.h, h);
                // Centred to the pixel, and 4:3 to the pixel.
                ASSERT_LE(std::abs((w - r.w) - 2 * r.x), 1);
                ASSERT_LE(std::abs((h - r.h) - 2 * r.y), 1);
                ASSERT_LE(std::abs(3 * r.w - 4 * r.h), 3);
                if (!whole || h < 200) {
                    // Fitted: it touches two sides.
                    ASSERT_TRUE(r.w == w || r.h == h);
                } else if (r.h >= 200) {
                    ASSERT_EQ(r.h % 200, 0);
                    // And the next step would not fit.
                    const int next = r.h + 200;
                    ASSERT_TRUE(next > h || (next * 4 + 1) / 3 > w);
                }
            }
        }
    }
}

TEST(HostScaling, WindowSizes) {
    EXPECT_EQ(window_for_scale(1), (Size{267, 200}));
    EXPECT_EQ(window_for_scale(2), (Size{533, 400}));
    EXPECT_EQ(window_for_scale(3), (Size{800, 600}));
    EXPECT_EQ(window_for_scale(4), (Size{1067, 800}));
    EXPECT_EQ(default_scale({1920, 1080}), 4);
    EXPECT_EQ(default_scale({2560, 1440}), 6);
    EXPECT_EQ(default_scale({1366, 768}), 3);
    EXPECT_EQ(default_scale({1024, 768}), 3);
    EXPECT_EQ(default_scale({800, 600}), 2);
    EXPECT_EQ(default_scale({320, 240}), 1);
    // A narrow, tall desktop is limited by its width.
    EXPECT_EQ(default_scale({600, 2000}), 2);
}
