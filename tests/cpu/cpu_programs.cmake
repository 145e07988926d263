# Small .COM programs for the emulated CPU's tests, each a flat binary at
# 100h: the faults that stop a run, DOS's and the BIOS's services, what DOS
# leaves for a program, interrupts into the program's own handler.
set(ZUV_CPU_PROGRAMS_DIR ${CMAKE_CURRENT_LIST_DIR}/programs)
set(ZUV_CPU_PROGRAMS_BINARY_DIR ${CMAKE_BINARY_DIR}/cpu_programs)
file(MAKE_DIRECTORY ${ZUV_CPU_PROGRAMS_BINARY_DIR})

# One line each; a program the tests load by name must be listed here.
set(zuv_cpu_program_names
  aam_zero
  bound
  bound_unhandled
  divide_by_zero
  dos_output
  flags_image
  halt_forever
  halt_until_tick
  idiv_overflow
  keyboard
  lock_nop
  long_instruction
  loop_count_register
  missing_bios_service
  nops
  own_form_runs_away
  past_the_image
  poll_interrupt_pending
  poll_ticked
  poll_until_blank
  poll_while_blank
  poll_keys
  post_386_opcode
  post_486_opcodes
  psp
  rep_past_the_segment
  rewrites_its_code
  runaway_recursion
  runs_away
  seam
  stack_by_form
  stack_by_push
  stack_segment
  string_io
  trap_flag
  unknown_bios_function
  unknown_dos_function
  unknown_opcode
  wide_offset)
set(zuv_cpu_programs)
foreach(name ${zuv_cpu_program_names})
  set(src ${ZUV_CPU_PROGRAMS_DIR}/${name}.S)
  set(com ${ZUV_CPU_PROGRAMS_BINARY_DIR}/${name}.com)
  zuv_test_com(${src} ${com} "Assembling ${name}.com for the CPU tests")
  list(APPEND zuv_cpu_programs ${com})
endforeach()
add_custom_target(zuv_cpu_programs DEPENDS ${zuv_cpu_programs})
add_dependencies(zuv_tests zuv_cpu_programs)
target_compile_definitions(zuv_tests PRIVATE ZUV_TEST_CPU_PROGRAMS="${ZUV_CPU_PROGRAMS_BINARY_DIR}")
