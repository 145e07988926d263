#include "host/display_watch.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/ending.h"

namespace host {

namespace {

std::atomic<void (*)()> lost_handler{nullptr};
std::atomic<int> connection{-1};
std::atomic<bool> handling{false};

[[noreturn]] void display_lost() {
    // Other connections and threads (the GL driver's) find the server gone
    // too: the first to find it ends zuv, the others wait for that.
    if (handling.exchange(true)) {
        for (;;) ::pause();
    }
    if (void (*handler)() = lost_handler.load()) handler();
    std::fflush(nullptr);
    std::_Exit(lost_display_status);
}

int on_io_error(Display*) {
    // Xlib exits when this returns; nothing may call X again.
    display_lost();
}

XErrorHandler xlib_error_handler = nullptr;

// A request for a window that is gone is no fault of the run: SDL 2.26 can
// send its wakeup to the window it has just destroyed as zuv ends, and Xlib's
// own handler would end zuv with status 1 for it. Every other error goes on to
// Xlib's handler, which says it and exits.
int on_error(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow) return 0;
    return xlib_error_handler ? xlib_error_handler(display, error) : 0;
}

// Whether the server has closed the connection: it reads as ended, or has
// hung up.
bool connection_closed() {
    const int fd = connection.load();
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    char byte;
    return (p.revents & POLLIN) && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void on_crash(int signal) {
    if (connection_closed()) display_lost();
    // A crash of its own: as it would have been without this handler.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void watch_x11_connection(void (*on_lost)()) {
    lost_handler = on_lost;
    XSetIOErrorHandler(on_io_error);
    if (XErrorHandler before = XSetErrorHandler(on_error); before != on_error) xlib_error_handler = before;
}

void watch_x11_descriptor(int fd) {
    connection = fd;
    struct sigaction sa {};
    sa.sa_handler = on_crash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER;
    for (int s : {SIGSEGV, SIGBUS}) sigaction(s, &sa, nullptr);
}

}  // namespace host
