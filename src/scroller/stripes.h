// The stripe background: colour entries 208..255 rotated with stripe_phase.
#pragma once

namespace zuv {

void rotate_stripes();

}  // namespace zuv
