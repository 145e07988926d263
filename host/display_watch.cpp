#include "host/display_watch.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "host/ending.h"

namespace zuv_host {

namespace {

void (*lost_handler)() = nullptr;

std::atomic<bool> handling{false};

int on_io_error(Display*) {
    // Other connections (the GL driver has its own, on threads of its own)
    // find the server gone too: the first to find it ends zuv, the others wait
    // for that.
    if (handling.exchange(true)) {
        for (;;) ::pause();
    }
    // Xlib exits when this returns; nothing may call X again.
    if (lost_handler) lost_handler();
    std::fflush(nullptr);
    std::_Exit(lost_display_status);
}

}  // namespace

void watch_x11_connection(void (*on_lost)()) {
    lost_handler = on_lost;
    XSetIOErrorHandler(on_io_error);
}

}  // namespace zuv_host
