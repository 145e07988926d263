# zuv in a real window on a private Xvfb display, driven with xdotool
# (tests/host/window_test.sh); skipped where Xvfb or xdotool are missing.
# close_window closes a window as a window manager would.
find_package(X11 REQUIRED)
add_executable(zuv_close_window ${CMAKE_CURRENT_LIST_DIR}/close_window.cpp)
target_link_libraries(zuv_close_window PRIVATE X11::X11)
target_compile_options(zuv_close_window PRIVATE ${ZUV_HOST_WARNINGS})
# x_errors makes an X error under zuv's watch of its X connection.
add_executable(zuv_x_errors ${CMAKE_CURRENT_LIST_DIR}/x_errors.cpp ${CMAKE_SOURCE_DIR}/host/display_watch.cpp)
target_include_directories(zuv_x_errors PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(zuv_x_errors PRIVATE X11::X11)
target_compile_options(zuv_x_errors PRIVATE ${ZUV_HOST_WARNINGS})
zuv_stopped_in_time(zuv_stop 240)
add_test(NAME host_window
  COMMAND ${zuv_stop} bash ${CMAKE_CURRENT_LIST_DIR}/window_test.sh $<TARGET_FILE:zuv> $<TARGET_FILE:zuv_close_window>
          $<TARGET_FILE:zuv_x_errors>)
set_tests_properties(host_window PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
