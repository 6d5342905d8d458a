# A reload with sprint held across it and no begin-play right after: once with the library
# kept loaded (a second mod hooks the sprint functions on top of ours, so the removal fails)
# and once unloaded for real. The new mod must start alike in both: no capture until the
# next begin-play, so nothing is applied before it, and the same lines after it.
#   GAME, WORKDIR    required
#   EMULATOR         optional wrapper (Wine)
cmake_minimum_required(VERSION 3.25)

foreach(var GAME WORKDIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "pinned_reload.cmake: ${var} is not set")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORKDIR}")

set(setup "[MirrelGorvan] Finished MirrelGorvan setup!")
set(pin "[MirrelGorvan] The game's sprint functions cannot be given back, so the library stays loaded: ")

# The module's lines of one run, the pin's line left out (the unloaded run has none).
function(play name first_line result)
    file(MAKE_DIRECTORY "${WORKDIR}/${name}")
    file(WRITE "${WORKDIR}/${name}/reload.txt"
         "${first_line}ground on\nmove on\nbegin-play\npress G\nrelease G\ntick 0.25 2\n"
         "sprint-press\ntick 0.25\nunload\nload\ntick 0.25 3\nbegin-play\ntick 0.25\n"
         "press H\nrelease H\ntick 0.25 3\nsprint-release\ntick 0.25\n")
    execute_process(COMMAND ${EMULATOR} ${GAME} --script reload.txt --verbose
                    WORKING_DIRECTORY "${WORKDIR}/${name}"
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    string(REPLACE "\r\n" "\n" out "${out}")
    if(NOT rc STREQUAL "0")
        message(FATAL_ERROR "${name}: exit status ${rc}\n--- stdout\n${out}\n--- stderr\n${err}")
    endif()
    string(REPLACE ";" "," out "${out}")
    string(REPLACE "\n" ";" lines "${out}")
    set(pinned OFF)
    set(kept "")
    foreach(line IN LISTS lines)
        string(FIND "${line}" "${pin}" at)
        if(at EQUAL 0)
            set(pinned ON)
        elseif(line MATCHES "^\\[MirrelGorvan\\] ")
            list(APPEND kept "${line}")
        endif()
    endforeach()
    if(NOT pinned STREQUAL "${ARGV3}")
        message(FATAL_ERROR "${name}: the library pinned is ${pinned}, expected ${ARGV3}\n${out}")
    endif()
    set(${result} "${kept}" PARENT_SCOPE)
endfunction()

play(kept "patch-over-sprint\n" kept_lines ON)
play(unloaded "" unloaded_lines OFF)

# Between the second set-up and the begin-play after it there is nothing to apply to.
set(phase before)
set(speeds_after 0)
foreach(line IN LISTS kept_lines)
    if(line STREQUAL setup)
        if(phase STREQUAL before)
            set(phase first)
        else()
            set(phase reloaded)
        endif()
    elseif(phase STREQUAL reloaded AND line MATCHES "Got Player")
        set(phase captured)
    elseif(line MATCHES "Speed: ")
        if(phase STREQUAL reloaded)
            message(FATAL_ERROR "kept loaded, the reloaded mod applied the size before any "
                                "capture of its own: '${line}'\n${kept_lines}")
        elseif(phase STREQUAL captured)
            math(EXPR speeds_after "${speeds_after} + 1")
        endif()
    endif()
endforeach()
if(NOT phase STREQUAL captured OR speeds_after EQUAL 0)
    message(FATAL_ERROR "kept loaded, the reloaded mod shows no transition after its capture "
                        "(phase ${phase})\n${kept_lines}")
endif()
if(NOT kept_lines STREQUAL unloaded_lines)
    string(REPLACE ";" "\n" kept_text "${kept_lines}")
    string(REPLACE ";" "\n" unloaded_text "${unloaded_lines}")
    message(FATAL_ERROR "the library kept loaded and the one unloaded differ\n--- kept\n"
                        "${kept_text}\n--- unloaded\n${unloaded_text}")
endif()
list(LENGTH kept_lines count)
message(STATUS "${count} module lines, the same kept loaded and unloaded")
