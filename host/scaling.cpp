#include "host/scaling.h"

#include <algorithm>
#include <cstdint>

namespace zuv_host {

int width_for_height(int h) { return (h * 4 + 1) / 3; }

namespace {

// The largest 4:3 picture inside w x h.
Size fit(Size window) {
    if (window.w <= 0 || window.h <= 0) return {0, 0};
    // Height-bound when the window is wider than 4:3.
    if (std::int64_t(window.w) * 3 >= std::int64_t(window.h) * 4) return {width_for_height(window.h), window.h};
    return {window.w, std::min(window.h, (window.w * 3 + 2) / 4)};
}

} // namespace

Rect picture_rect(Size window, bool whole_numbers) {
    Size s = fit(window);
    if (whole_numbers) {
        int n = window.h / 200;
        while (n > 0 && width_for_height(200 * n) > window.w) --n;
        if (n > 0) s = {width_for_height(200 * n), 200 * n};
    }
    return {(window.w - s.w) / 2, (window.h - s.h) / 2, s.w, s.h};
}

Size window_for_scale(int n) { return {width_for_height(200 * n), 200 * n}; }

int default_scale(Size desktop) {
    int n = 1;
    while (200 * (n + 1) <= desktop.h * 85 / 100 && width_for_height(200 * (n + 1)) <= desktop.w * 95 / 100) ++n;
    return n;
}

} // namespace zuv_host
