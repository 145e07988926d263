# ZUV.COM: the program built for DOS with g++ -m16, linked flat at 100h.
#
# The compiler driver and the binutils are run by custom commands of their own,
# so nothing of the native build (its compiler flags, build type, sanitizers)
# reaches this build. zuv_dos_com() makes the rules for one .COM; ZUV.COM is
# built with them as part of the default target, and the tests use them for
# small programs that must fail to build.

set(ZUV_DOS_DIR ${CMAKE_SOURCE_DIR}/src/hw/dos)
set(ZUV_DOS_LINKER_SCRIPT ${ZUV_DOS_DIR}/zuv_com.ld)
set(ZUV_DOS_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_386.sh)

# Start-up code, keyboard interrupt entry and the memory functions GCC calls.
set(ZUV_DOS_RUNTIME_SOURCES
  ${ZUV_DOS_DIR}/start.S
  ${ZUV_DOS_DIR}/keyboard_entry.S
  ${ZUV_DOS_DIR}/string.S)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZUV_DOS_GXX ${CMAKE_CXX_COMPILER} CACHE FILEPATH "g++ used with -m16 for ZUV.COM")
else()
  find_program(ZUV_DOS_GXX NAMES g++ REQUIRED)
endif()
find_program(ZUV_DOS_LD NAMES ld.bfd ld REQUIRED)
find_program(ZUV_DOS_OBJCOPY NAMES objcopy REQUIRED)
find_program(ZUV_DOS_OBJDUMP NAMES objdump REQUIRED)
find_program(ZUV_DOS_NM NAMES nm REQUIRED)
find_program(ZUV_DOS_SH NAMES sh REQUIRED)

set(ZUV_DOS_CXXFLAGS
  -m16 -march=i386 -std=c++20 -DZUV_DOS -I${CMAKE_SOURCE_DIR}/src
  -fno-pic -fno-pie -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
  -fno-use-cxa-atexit -fno-stack-protector -fcf-protection=none
  -mgeneral-regs-only -Os -ffunction-sections -fdata-sections
  # 4-byte stack slots are all a 386 wants; the default 16 costs code.
  -mpreferred-stack-boundary=2
  -Wa,--fatal-warnings)
if(DEFINED ZUV_HOST_WARNINGS)
  list(APPEND ZUV_DOS_CXXFLAGS ${ZUV_HOST_WARNINGS})
else()
  list(APPEND ZUV_DOS_CXXFLAGS -Wall -Wextra)
endif()
set(ZUV_DOS_ASMFLAGS -m16 -I${CMAKE_SOURCE_DIR}/src -Wa,--fatal-warnings)

# No library at all: a call that only libgcc could satisfy (64-bit division,
# __popcountsi2, ...) is an undefined symbol, and so an error.
set(ZUV_DOS_LDFLAGS
  -m elf_i386 -nostdlib -static --gc-sections --orphan-handling=error
  --build-id=none --fatal-warnings -T ${ZUV_DOS_LINKER_SCRIPT})

# g++ -m16 needs the 32-bit multilib headers; say so now rather than at the
# first compile.
set(zuv_dos_probe ${CMAKE_BINARY_DIR}/dos/multilib_probe.cpp)
file(WRITE ${zuv_dos_probe} "#include <array>\n#include <cstdint>\n#include \"hw/hw.h\"\n")
execute_process(
  COMMAND ${ZUV_DOS_GXX} ${ZUV_DOS_CXXFLAGS} -fsyntax-only ${zuv_dos_probe}
  RESULT_VARIABLE zuv_dos_probe_result
  ERROR_VARIABLE zuv_dos_probe_error)
if(NOT zuv_dos_probe_result EQUAL 0)
  message(FATAL_ERROR
    "${ZUV_DOS_GXX} cannot compile for -m16 (is g++-multilib installed?). "
    "Configure with -DZUV_BUILD_DOS=OFF to build without ZUV.COM.\n${zuv_dos_probe_error}")
endif()

# zuv_dos_com(<target> OUTPUT <file> SOURCES <file>... [ALL])
#
# Compiles SOURCES (.cpp) together with the DOS runtime, links them into a
# flat .COM at <file>, and fails when the program does not fit its segment,
# references a symbol nobody defines, or contains an instruction that a 386
# lacks. A failed check leaves no new <file> behind.
function(zuv_dos_com target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "OUTPUT" "SOURCES")
  if(NOT arg_OUTPUT)
    message(FATAL_ERROR "zuv_dos_com(${target}): OUTPUT is required")
  endif()

  set(objdir ${CMAKE_BINARY_DIR}/dos/${target})
  set(objects)
  foreach(src ${ZUV_DOS_RUNTIME_SOURCES} ${arg_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "../" "__/" rel ${rel})
    set(obj ${objdir}/${rel}.o)
    get_filename_component(dir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    if(src MATCHES "\\.S$")
      set(flags ${ZUV_DOS_ASMFLAGS})
    else()
      set(flags ${ZUV_DOS_CXXFLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${ZUV_DOS_GXX} ${flags} -MD -MF ${obj}.d -MT ${obj} -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for DOS"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()

  get_filename_component(output ${arg_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
  get_filename_component(name ${output} NAME)
  get_filename_component(output_dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${output_dir})
  set(elf ${objdir}/${name}.elf)
  set(part ${objdir}/${name}.part)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${ZUV_DOS_LD} ${ZUV_DOS_LDFLAGS} -Map=${objdir}/${name}.map -o ${elf} ${objects}
    COMMAND ${ZUV_DOS_OBJCOPY} -O binary ${elf} ${part}
    COMMAND ${ZUV_DOS_SH} ${ZUV_DOS_CHECK_SCRIPT} ${ZUV_DOS_OBJDUMP} ${ZUV_DOS_NM} ${elf} ${part}
    COMMAND ${CMAKE_COMMAND} -E rename ${part} ${output}
    DEPENDS ${objects} ${ZUV_DOS_LINKER_SCRIPT} ${ZUV_DOS_CHECK_SCRIPT}
    BYPRODUCTS ${elf} ${objdir}/${name}.map ${part}
    COMMENT "Linking ${name}"
    VERBATIM)

  if(arg_ALL)
    add_custom_target(${target} ALL DEPENDS ${output})
  else()
    add_custom_target(${target} DEPENDS ${output})
  endif()
endfunction()

# zuv_test_com(<src.S> <out.com> <comment>)
#
# Assembles one small hand-written test program into a flat .COM at 100h,
# with nothing of the DOS runtime: the tests' own fixtures.
function(zuv_test_com src com comment)
  get_filename_component(dir ${com} DIRECTORY)
  get_filename_component(name ${com} NAME_WE)
  set(obj ${dir}/${name}.o)
  get_filename_component(src_dir ${src} DIRECTORY)
  file(GLOB includes ${src_dir}/*.inc)
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${ZUV_DOS_GXX} -m16 -Wa,--fatal-warnings -Wa,-I${src_dir} -c ${src} -o ${obj}
    COMMAND ${ZUV_DOS_LD} -m elf_i386 -nostdlib -static -Ttext=0x100 -e _start
            --oformat=binary -o ${com} ${obj}
    DEPENDS ${src} ${includes}
    BYPRODUCTS ${obj}
    COMMENT "${comment}"
    VERBATIM)
endfunction()

zuv_dos_com(zuv_com ALL OUTPUT ${CMAKE_BINARY_DIR}/ZUV.COM SOURCES ${ZUV_PROGRAM_SOURCES})
