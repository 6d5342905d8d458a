# Plays the built-in session and expects the game to die of a read of address 0 inside
# msvcp140.dll (Wine's debugger names the faulting module) before the module wrote a line.
#   GAME, WORKDIR, EMULATOR   required
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
execute_process(COMMAND ${EMULATOR} ${GAME} WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(all "${out}\n${err}")
set(report "status ${rc}\n--- stdout\n${out}\n--- stderr\n${err}")
if(rc STREQUAL "0")
    message(FATAL_ERROR "the game did not crash: ${report}")
endif()
if(out MATCHES "\\[MirrelGorvan\\]")
    message(FATAL_ERROR "the module wrote a line before the crash: ${report}")
endif()
if(NOT all MATCHES "page fault on read access to 0x0+ "
   OR NOT all MATCHES "=>0 0x[0-9a-f]+ in msvcp140 ")
    message(FATAL_ERROR "not a read of address 0 inside msvcp140.dll: ${report}")
endif()
string(REGEX MATCH "=>0 [^\n]*" frame "${all}")
message(STATUS "crashed as expected, status ${rc}: ${frame}")
