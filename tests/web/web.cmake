# The page in a real headless Chromium: web.build makes <build>/web/zuv.html
# with scripts/web.sh (Debian's emscripten), and one CTest test per case of
# test_web.py (web.<case>) runs it. Where emscripten or Chromium is missing
# they report themselves skipped (exit status 77), never passed.

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "web tests: python3 not found, the page's tests are left out")
  return()
endif()

set(ZUV_WEB_TESTS ${CMAKE_CURRENT_LIST_DIR})
set(ZUV_WEB_TEST_PAGE ${CMAKE_BINARY_DIR}/web/zuv.html)

add_test(NAME web.build COMMAND ${CMAKE_SOURCE_DIR}/scripts/web.sh ${CMAKE_BINARY_DIR}/web)
set_tests_properties(web.build PROPERTIES
  FIXTURES_SETUP zuv_web SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS web)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZUV_WEB_TESTS}/test_web.py)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${ZUV_WEB_TESTS}/test_web.py --list
  OUTPUT_VARIABLE zuv_web_cases
  RESULT_VARIABLE zuv_web_list_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT zuv_web_list_result EQUAL 0)
  message(FATAL_ERROR "test_web.py --list failed: ${zuv_web_list_result}")
endif()
string(REPLACE "\n" ";" zuv_web_cases "${zuv_web_cases}")

foreach(case ${zuv_web_cases})
  add_test(NAME web.${case}
    COMMAND ${Python3_EXECUTABLE} ${ZUV_WEB_TESTS}/test_web.py
      --page ${ZUV_WEB_TEST_PAGE} --zuv $<TARGET_FILE:zuv> ${case})
  set_tests_properties(web.${case} PROPERTIES
    FIXTURES_REQUIRED zuv_web SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS web)
endforeach()
# The speed is measured with the machine to itself.
if(TEST web.speed)
  set_tests_properties(web.speed PROPERTIES RUN_SERIAL TRUE)
endif()
