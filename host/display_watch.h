// What happens when the X server goes away under the window: Xlib would print
// "XIO: fatal IO error" and exit with status 1, the refusal's status, leaving
// the recording unfinished. Instead `on_lost` runs, on the thread whose X call
// found the connection gone first; it ends the run cleanly and must not return
// (if it does, zuv exits with the lost display's status).
#pragma once

namespace zuv_host {

void watch_x11_connection(void (*on_lost)());

}  // namespace zuv_host
