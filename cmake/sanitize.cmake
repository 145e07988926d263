# ZUV_SANITIZE: the host side (the simulated PC, the program built against it,
# the emulated CPU, zuv and the fuzz targets) with AddressSanitizer, its leak
# checker and UndefinedBehaviorSanitizer. The first fault ends the process with
# a report and a failing status; the settings are in tests/sanitizers/options.cpp.
# ZUV.COM is built by its own commands (cmake/dos.cmake), which never see
# these flags: its bytes are the same as in a plain build.
#
# Every target is compiled with the checks unless it says otherwise with
# zuv_without_sanitizer_checks() below; every executable is linked with the
# sanitizers' run-time.
set(ZUV_SANITIZE_CHECKS -fsanitize=address,undefined -fno-sanitize-recover=all)
set(ZUV_SANITIZE_FLAGS ${ZUV_SANITIZE_CHECKS} -fno-omit-frame-pointer)
add_compile_options(${ZUV_SANITIZE_FLAGS})
add_link_options(${ZUV_SANITIZE_FLAGS})
# AddressSanitizer cannot see an index past the end of a std::array inside a
# larger object (the machine's memory, the adapter's registers): the standard
# library's own bounds checks can.
add_compile_definitions(_GLIBCXX_ASSERTIONS)
# The sanitizers' checks confuse GCC's flow analysis: at -O1 it warns that
# std::regex's own state "may be used uninitialized". The plain build keeps
# the warning, where it means something.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

# zuv_sanitizer_options(<executable>...): compiles the sanitizers' settings
# into each executable that exists.
function(zuv_sanitizer_options)
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sanitizers/options.cpp)
    endif()
  endforeach()
endfunction()

# zuv_without_sanitizer_checks(<target> [CHECKED <library>...]): compiles the
# target's own sources without the checks; it is still linked with the
# run-time, which checks every allocation, free and leak. For the test
# drivers: the code under test is in the libraries, which keep every check,
# and gtest's macros take three times as long to compile with them.
#
# An inline function of the libraries' headers that a driver compiles out of
# line (Bus::write16, say) is linked once, and the linker keeps the first copy
# it meets: the driver's, unchecked, which the libraries would then call too.
# So the CHECKED libraries come first on the link line, whole, and their
# copies are the ones kept.
function(zuv_without_sanitizer_checks target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "CHECKED")
  get_target_property(options ${target} COMPILE_OPTIONS)
  list(REMOVE_ITEM options ${ZUV_SANITIZE_CHECKS})
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
  if(arg_CHECKED)
    set(files)
    foreach(library ${arg_CHECKED})
      string(APPEND files " $<TARGET_FILE:${library}>")
    endforeach()
    target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive${files} -Wl,--no-whole-archive")
  endif()
endfunction()
