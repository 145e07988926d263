# The DOS code of the bar stages keeps to table reads, shifts, additions and
# stores.
add_test(NAME dos_bar_stages_have_no_multiply
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_hot_loops.sh ${ZUV_DOS_OBJDUMP}
          ${CMAKE_BINARY_DIR}/dos/zuv_com/ZUV.COM.elf)
