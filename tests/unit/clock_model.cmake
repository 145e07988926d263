# The clock model's test walks the code of the real ZUV.COM, found through the
# linker map that the DOS build writes beside it.
target_compile_definitions(zuv_tests PRIVATE
  ZUV_COM_FILE="${CMAKE_BINARY_DIR}/ZUV.COM"
  ZUV_COM_MAP_FILE="${CMAKE_BINARY_DIR}/dos/zuv_com/ZUV.COM.map")
add_dependencies(zuv_tests zuv_com)
