# Loads and unloads the module CYCLES times in one game process, each cycle a short session
# with a transition and a sprint, and checks that every cycle is the same and leaves nothing
# behind. Prints the resource figures of the first and the last cycle.
#   GAME, WORKDIR, CYCLES    required
#   EMULATOR                 optional wrapper (Wine)
#   ARGS                     further game arguments, comma-separated
#   NOISE_KIB                private memory the last cycle may hold beyond the first, or
#                            "unchecked" (a sanitizer's allocator keeps what is freed for a
#                            while; its leak check at exit stands in)
#   PINNED                   optional: "second-mod" (a second mod hooks the sprint functions
#                            on top of ours before the first unload) or "stubborn-thread" (a
#                            thread that cannot be stopped at every unload). The removal fails,
#                            the library stays loaded and every load gets it back as it was;
#                            the cycles must still be alike, the pin said once.
#   EXPECT_SPEEDS            optional: |-separated speeds every cycle logs, in order
cmake_minimum_required(VERSION 3.25)

foreach(var GAME WORKDIR CYCLES NOISE_KIB)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "reload_cycles.cmake: ${var} is not set")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")

# A thread of the game's own, as every game has: the interception library stops it at every
# replacement and removal.
set(script "game-thread on\n")
set(unload "unload\n")
if(PINNED STREQUAL "second-mod")
    string(APPEND script "patch-over-sprint\n")
elseif(PINNED STREQUAL "stubborn-thread")
    set(unload "stubborn-thread on\nunload\nstubborn-thread off\n")
elseif(DEFINED PINNED)
    message(FATAL_ERROR "reload_cycles.cmake: PINNED is '${PINNED}'")
endif()
foreach(cycle RANGE 1 ${CYCLES})
    if(cycle GREATER 1)
        string(APPEND script "load\n")
    endif()
    # A fresh character each cycle (the last one's size stays with it); the sprints after the
    # unload are the game's own, on a live character (or, pinned, still the module's).
    string(APPEND script "destroy-character\nground on\nmove on\nbegin-play\npress G\n"
                         "release G\nsprint-press\ntick 0.25 3\nsprint-release\ntick 0.25\n"
                         "${unload}sprint-press\nsprint-release\nresources\n")
endforeach()
string(APPEND script "game-thread off\n")
file(WRITE "${WORKDIR}/cycles.txt" "${script}")

string(REPLACE "," ";" args "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${GAME} --script cycles.txt --verbose ${args}
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "exit status ${rc}\n--- stdout\n${out}\n--- stderr\n${err}")
endif()

# Every cycle's module lines, from its set-up line to its cleanup line, are the first's.
set(setup "[MirrelGorvan] Finished MirrelGorvan setup!\n")
string(REPLACE ";" "," marked "${out}")
string(REPLACE "${setup}" ";" cycles "${marked}")
list(POP_FRONT cycles before)
list(LENGTH cycles count)
if(NOT count EQUAL CYCLES OR NOT before STREQUAL "")
    message(FATAL_ERROR "${count} set-up lines for ${CYCLES} loads\n--- stdout\n${out}")
endif()
if(DEFINED PINNED)
    # Said once per library, at the first failed removal; the cycles are compared without it.
    set(pin "\\[MirrelGorvan\\] The game's sprint functions cannot be given back, so the library stays loaded: [^\n]*\n")
    string(REGEX MATCHALL "${pin}" said "${marked}")
    list(LENGTH said times)
    list(GET cycles 0 first)
    if(NOT times EQUAL 1 OR NOT first MATCHES "${pin}")
        message(FATAL_ERROR "the pin is said ${times} times, not once in the first cycle\n"
                            "--- stdout\n${out}")
    endif()
    string(REGEX REPLACE "${pin}" "" first "${first}")
    list(REMOVE_AT cycles 0)
    list(INSERT cycles 0 "${first}")
endif()
list(GET cycles 0 first)
if(NOT first MATCHES "Speed: " OR NOT first MATCHES "finished cleanup!")
    message(FATAL_ERROR "the first cycle shows no transition or no cleanup:\n${first}")
endif()
if(DEFINED EXPECT_SPEEDS)
    string(REGEX MATCHALL "Speed: [0-9.]+" speeds "${first}")
    string(REPLACE "Speed: " "" speeds "${speeds}")
    string(REPLACE "|" ";" expected_speeds "${EXPECT_SPEEDS}")
    if(NOT speeds STREQUAL expected_speeds)
        message(FATAL_ERROR "the first cycle logs the speeds '${speeds}', expected "
                            "'${expected_speeds}'\n${first}")
    endif()
endif()
set(index 0)
foreach(cycle IN LISTS cycles)
    math(EXPR index "${index} + 1")
    if(NOT cycle STREQUAL first)
        message(FATAL_ERROR "cycle ${index} differs from the first\n--- first\n${first}\n"
                            "--- cycle ${index}\n${cycle}")
    endif()
endforeach()

# After every unload the game's functions are its own again and a call reaches its body;
# pinned, they still lead into the module, and the game's bodies never run.
if(DEFINED PINNED)
    set(after_unload "sprint functions are still patched")
    foreach(text "sprint functions are its own again" "the game's own sprint-")
        string(FIND "${err}" "${text}" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "pinned, yet '${text}'\n--- stderr\n${err}")
        endif()
    endforeach()
else()
    set(after_unload "sprint functions are its own again, byte for byte"
                     "the game's own sprint-pressed body ran" "the game's own sprint-released body ran")
endif()
foreach(text IN LISTS after_unload)
    string(REGEX MATCHALL "${text}" found "${err}")
    list(LENGTH found seen)
    if(NOT seen EQUAL CYCLES)
        message(FATAL_ERROR "'${text}' ${seen} times in ${CYCLES} cycles\n--- stderr\n${err}")
    endif()
endforeach()

string(REGEX MATCHALL "-- resources: [^\n]*" figures "${err}")
list(LENGTH figures measured)
if(NOT measured EQUAL CYCLES)
    message(FATAL_ERROR "${measured} resource lines for ${CYCLES} cycles\n--- stderr\n${err}")
endif()
list(GET figures 0 first_figures)
list(GET figures -1 last_figures)
message(STATUS "cycle 1:         ${first_figures}")
message(STATUS "cycle ${CYCLES}:       ${last_figures}")
# Counts must not move at all; private memory only within the allocator's noise.
string(REGEX REPLACE "private memory [0-9]+ KiB" "" first_counts "${first_figures}")
string(REGEX REPLACE "private memory [0-9]+ KiB" "" last_counts "${last_figures}")
if(NOT first_counts STREQUAL last_counts)
    message(FATAL_ERROR "something is left behind by every cycle:\n  cycle 1: ${first_figures}\n"
                        "  cycle ${CYCLES}: ${last_figures}")
endif()
string(REGEX MATCH "private memory ([0-9]+) KiB" _ "${first_figures}")
set(first_private ${CMAKE_MATCH_1})
string(REGEX MATCH "private memory ([0-9]+) KiB" _ "${last_figures}")
math(EXPR growth "${CMAKE_MATCH_1} - ${first_private}")
if(NOT NOISE_KIB STREQUAL "unchecked" AND growth GREATER NOISE_KIB)
    message(FATAL_ERROR "private memory grew by ${growth} KiB over ${CYCLES} cycles "
                        "(noise allowed: ${NOISE_KIB} KiB)")
endif()
