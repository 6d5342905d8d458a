# Plays each script with the Linux game and with the Windows game under Wine, and compares
# the module's lines, the log file, the trace and the events.
if(NOT EXISTS "${LINUX_GAME}")
    message(FATAL_ERROR "no Linux build at ${LINUX_GAME}: build the linux preset first")
endif()
string(REPLACE "," ";" scripts "${SCRIPTS}")
foreach(script IN LISTS scripts)
    get_filename_component(name "${script}" NAME_WE)
    foreach(side linux windows)
        if(side STREQUAL "linux")
            set(game "${LINUX_GAME}")
            set(emulator "")
        else()
            set(game "${WINDOWS_GAME}")
            set(emulator "${EMULATOR}")
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -DGAME=${game} -DEMULATOR=${emulator}
                                -DWORKDIR=${WORK}/${name}-${side} -DSCRIPT=${script}
                                -DARGS=--verbose -DLOG_MATCHES_STDOUT=ON
                                -DSAVE_STDOUT=${WORK}/${name}-${side}.stdout
                                -DSAVE_TRACE=${WORK}/${name}-${side}.csv
                                -DSAVE_EVENTS=${WORK}/${name}-${side}.events.csv
                                -P ${RUNNER}
                        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${name} on ${side} failed:\n${out}\n${err}")
        endif()
    endforeach()
    foreach(kind stdout csv events.csv)
        file(READ "${WORK}/${name}-linux.${kind}" a)
        file(READ "${WORK}/${name}-windows.${kind}" b)
        if(NOT a STREQUAL b)
            message(FATAL_ERROR "${name}: the ${kind} differs between Linux and Windows; see "
                                "${WORK}/${name}-linux.${kind} and ${WORK}/${name}-windows.${kind}")
        endif()
    endforeach()
    message(STATUS "${name}: same on both")
endforeach()
