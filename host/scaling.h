// Where the picture goes in a window, and the resampler that makes pictures of
// other sizes. Both adapter modes fill a 4:3 screen: 320 x 200 pixels of 5:6,
// or 720 x 400 dots; each frame is 400 scanlines.
#pragma once

#include <cstdint>

namespace zuv_host {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

struct Size {
    int w = 0, h = 0;
    bool operator==(const Size&) const = default;
};

// The picture's width for a height, at 4:3 (rounded to the nearest pixel).
int width_for_height(int h);

// The picture in a window of `window` pixels, centred.
// Fit: as large as the window allows at 4:3.
// Whole-number scaling: the height is the largest multiple of 200 (screen
// rows per pixel row of 320 x 200) that fits, width at 4:3; a window smaller
// than one such step gets the fitted picture.
Rect picture_rect(Size window, bool whole_numbers);

// A window for scale n: the picture n x 200 rows high.
Size window_for_scale(int n);

// The scale at which a window opens on a desktop of this size: the largest
// that keeps the window within about 85% of its height and 95% of its width
// (at least 1).
int default_scale(Size desktop);

// Resamples 24-bit RGB by averaging the source area under each output pixel.
void scale_rgb(const std::uint8_t* src, Size from, std::uint8_t* dst, Size to);

// The fixed size of video recordings: 4:3 with square pixels, three columns
// for each of mode 13h's 320.
inline constexpr Size video_size{960, 720};

} // namespace zuv_host
