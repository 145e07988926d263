// Makes an X error on its own connection with zuv's watch of X in place, as
// zuv's window would meet it: a request for a window that is gone must let
// the program go on; any other error ends it as Xlib's own handler does
// (its message, status 1).
//
// x_errors gone_window | bad_pixmap. Prints "went on" when it did; 77: no
// display.
#include <cstdio>
#include <cstring>

#include <X11/Xlib.h>

#include "host/display_watch.h"

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "gone_window") != 0 && std::strcmp(argv[1], "bad_pixmap") != 0)) {
        std::fprintf(stderr, "usage: x_errors gone_window|bad_pixmap\n");
        return 2;
    }
    host::watch_x11_connection(nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 77;
    // An ID of this client's own that names nothing.
    const XID nothing = XAllocID(display);
    if (std::strcmp(argv[1], "gone_window") == 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = nothing;
        e.xclient.format = 32;
        XSendEvent(display, nothing, False, NoEventMask, &e);
    } else {
        XFreePixmap(display, nothing);
    }
    XSync(display, False);
    std::puts("went on");
    XCloseDisplay(display);
    return 0;
}
