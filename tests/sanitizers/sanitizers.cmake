# What the tests of a ZUV_SANITIZE build need beyond the settings compiled into
# every executable (options.cpp).
#
# The window test opens a real window: SDL's X11 backend and the OpenGL driver
# (Mesa's swrast_dri.so on Xvfb) keep allocations for the life of the process,
# and the driver is unloaded before the leak check runs, so its leaks are
# reported with bare addresses and no library name that a suppression could
# match. The leak checker is off for that test alone; AddressSanitizer's other
# checks and UndefinedBehaviorSanitizer stay on, and every other test, the
# headless runs of zuv among them, has the leak checker with nothing
# suppressed.
set_property(TEST host_window APPEND PROPERTY ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
