// What happens when the X server goes away under the window: Xlib would print
// "XIO: fatal IO error" and exit with status 1, the refusal's status, and
// Mesa's GLX can crash on the dead connection instead, leaving a recording
// unfinished. Instead `on_lost` runs, on the thread that found the connection
// gone first; it ends zuv cleanly and must not return (if it does, zuv exits
// with the lost display's status).
#pragma once

namespace host {

// Watches every X connection from now on; called before the first X call.
// A later call changes what runs when the connection is lost. A request for a
// window that is already gone (BadWindow) is let pass; any other X error ends
// zuv as Xlib's own handler does.
void watch_x11_connection(void (*on_lost)());

// The descriptor of the window's X connection, once it has one: from then on
// a crash (SIGSEGV, SIGBUS) while that connection is closed by the server is
// the lost display too. Any other crash stays a crash.
void watch_x11_descriptor(int fd);

}  // namespace host
