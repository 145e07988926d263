# The functions that Asyncify leaves as they are (cmake -P), one pattern a
# line:
#     -D NM=<llvm-nm> -D LIBRARY=<libx86emu's archive> -D OUTPUT=<file>
#
# The emulated CPU never sleeps inside its run: its frame sink asks the run
# to pause, and the page sleeps after it has returned (web/zuv_web.cpp). So
# no call stack that Asyncify unwinds holds libx86emu's functions or the
# CPU's own, and they need none of the instrumentation that would slow each
# emulated instruction. The machine's functions, which the native build sleeps
# inside, keep theirs.
#
# libx86emu's functions go by patterns of their names (a name that the link
# has dropped would make Asyncify warn; the link-time optimisation inlines
# every call of a few, so Asyncify says that their patterns match nothing,
# which is as it should be); every function of the archive must
# match one of them or be one that the CPU never calls, which the link drops
# (were it linked after all, Asyncify would instrument it: slower, not wrong).
set(patterns
  "sim::cpu::*"
  "x86emu*" "decode_*" "fetch_*" "store_*" "emu_*" "vm_*"
  "*_byte" "*_word" "*_long" "*_direct"
  check_data_access eval_condition ins outs)
set(never_called mem_dup)
# Nor does operator new sleep: its one call that Asyncify cannot follow is to
# the handler of a failed allocation, which the page never sets. Left to
# Asyncify, it would instrument every function that allocates (the beam
# watch's, on each store the CPU makes) as one that might.
set(never_sleep "operator new*")

execute_process(
  COMMAND ${NM} --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE symbols
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
set(regexes)
foreach(p IN LISTS patterns)
  string(REPLACE "*" ".*" r "${p}")
  list(APPEND regexes "^${r}$")
endforeach()
string(REPLACE "\n" ";" symbols "${symbols}")
foreach(line IN LISTS symbols)
  # "name T address size": the archive's functions, global or static.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) [Tt] ")
    set(name ${CMAKE_MATCH_1})
    list(FIND never_called ${name} at)
    if(at GREATER -1)
      continue()
    endif()
    set(covered FALSE)
    foreach(r IN LISTS regexes)
      if(name MATCHES "${r}")
        set(covered TRUE)
        break()
      endif()
    endforeach()
    if(NOT covered)
      message(FATAL_ERROR "libx86emu's ${name} matches none of the patterns of ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endif()
endforeach()
string(REPLACE ";" "\n" lines "${patterns};${never_sleep}")
file(WRITE ${OUTPUT}.part "${lines}\n")
file(RENAME ${OUTPUT}.part ${OUTPUT})
