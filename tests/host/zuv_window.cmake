# zuv in a real window on a private Xvfb display, driven with xdotool
# (tests/host/window_test.sh); skipped where Xvfb or xdotool are missing.
add_test(NAME host_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_test.sh $<TARGET_FILE:zuv>)
set_tests_properties(host_window PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
