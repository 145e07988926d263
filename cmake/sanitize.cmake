# ZUV_SANITIZE: the host side (the simulated PC, the program built against it,
# zuv, the tests, the benchmark) with AddressSanitizer, its leak checker and
# UndefinedBehaviorSanitizer. The first fault ends the process with a report
# and a failing status; the settings are in tests/sanitizers/options.cpp.
# ZUV.COM is built by its own commands (cmake/dos.cmake), which never see
# these flags: its bytes are the same as in a plain build.
set(ZUV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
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
