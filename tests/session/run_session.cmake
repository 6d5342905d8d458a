# Plays one session through the stand-in game in a fresh working directory and checks what
# it did. Windows programs run through the build's Wine wrapper (EMULATOR).
#   GAME, WORKDIR                 required
#   EMULATOR                      optional wrapper (Wine)
#   SCRIPT                        session script; none plays the built-in session
#   ARGS                          further game arguments, comma-separated
#   EXPECT_EXIT                   exit status (default 0)
#   EXPECT_STDOUT                 file the standard output must equal (line ends ignored)
#   EXPECT_STDERR_CONTAINS        |-separated texts the standard error must contain
#   EXPECT_STDOUT_CONTAINS        |-separated texts the standard output must contain
#   EXPECT_STDERR_LACKS           |-separated texts the standard error must not contain
#   EXPECT_TRACE                  file the --trace output must equal (line ends ignored)
#   EXPECT_EVENTS                 file the --events output must equal (line ends ignored)
#   EXPECT_ON_TARGET              ON: the size stands on the modelled target whenever the
#                                 session leaves it time to (settled_on_target.awk)
#   PLOT                          plot-session.sh: the session's picture must come out a PNG
#   SEED_CONFIG                   file copied to config/MirrelGorvan.cfg before the start
#   COPY_INTO_WORKDIR             file copied into the working directory before the start
#   EXPECT_CONFIG                 file the config must equal byte for byte, after turning its
#                                 LF line ends into CRLF when CRLF is ON
#   SAVE_STDOUT, SAVE_TRACE,
#   SAVE_EVENTS                   copy the outputs there (for comparing two builds)
#   LOG_MATCHES_STDOUT            the loader's log file must hold the standard output's lines

file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
if(SEED_CONFIG)
    file(MAKE_DIRECTORY "${WORKDIR}/config")
    file(COPY_FILE "${SEED_CONFIG}" "${WORKDIR}/config/MirrelGorvan.cfg")
endif()

if(COPY_INTO_WORKDIR)
    file(COPY "${COPY_INTO_WORKDIR}" DESTINATION "${WORKDIR}")
endif()

set(command ${EMULATOR} ${GAME})
if(SCRIPT)
    list(APPEND command --script ${SCRIPT})
endif()
if(EXPECT_TRACE OR SAVE_TRACE OR EXPECT_ON_TARGET OR PLOT)
    list(APPEND command --trace trace.csv)
endif()
if(EXPECT_EVENTS OR SAVE_EVENTS OR EXPECT_ON_TARGET OR PLOT)
    list(APPEND command --events events.csv)
endif()
string(REPLACE "," ";" args "${ARGS}")
list(APPEND command ${args})

execute_process(COMMAND ${command}
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")

if(NOT DEFINED EXPECT_EXIT)
    set(EXPECT_EXIT 0)
endif()
if(NOT rc STREQUAL "${EXPECT_EXIT}")
    message(FATAL_ERROR "exit status ${rc}, expected ${EXPECT_EXIT}\n--- stdout\n${out}\n--- stderr\n${err}")
endif()

function(expect_equal what actual expected_file)
    file(READ "${expected_file}" expected)
    string(REPLACE "\r\n" "\n" expected "${expected}")
    if(NOT actual STREQUAL expected)
        file(WRITE "${WORKDIR}/${what}.actual" "${actual}")
        message(FATAL_ERROR "${what} differs from ${expected_file}; actual output kept in "
                            "${WORKDIR}/${what}.actual\n--- actual\n${actual}")
    endif()
endfunction()

if(EXPECT_STDOUT)
    expect_equal(stdout "${out}" "${EXPECT_STDOUT}")
endif()
function(expect_contains what actual texts)
    string(REPLACE "|" ";" texts "${texts}")
    foreach(text IN LISTS texts)
        string(FIND "${actual}" "${text}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${what} lacks '${text}'\n--- ${what}\n${actual}")
        endif()
    endforeach()
endfunction()

expect_contains("standard output" "${out}" "${EXPECT_STDOUT_CONTAINS}")
expect_contains("standard error" "${err}" "${EXPECT_STDERR_CONTAINS}")
string(REPLACE "|" ";" lacks "${EXPECT_STDERR_LACKS}")
foreach(text IN LISTS lacks)
    string(FIND "${err}" "${text}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "standard error holds '${text}'\n--- standard error\n${err}")
    endif()
endforeach()
# A file the game wrote into the work folder: held to its expected file, kept for the
# comparison between platforms, or both.
function(check_written what file expected save)
    if(NOT expected AND NOT save)
        return()
    endif()
    file(READ "${WORKDIR}/${file}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    if(expected)
        expect_equal(${what} "${text}" "${expected}")
    endif()
    if(save)
        file(WRITE "${save}" "${text}")
    endif()
endfunction()

check_written(trace trace.csv "${EXPECT_TRACE}" "${SAVE_TRACE}")
check_written(events events.csv "${EXPECT_EVENTS}" "${SAVE_EVENTS}")
if(EXPECT_ON_TARGET)
    execute_process(COMMAND awk -F, -f ${CMAKE_CURRENT_LIST_DIR}/settled_on_target.awk
                            events.csv trace.csv
                    WORKING_DIRECTORY "${WORKDIR}"
                    OUTPUT_VARIABLE report RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "the size misses the target the game works out:\n${report}")
    endif()
    message(STATUS "${report}")
endif()
if(PLOT)
    execute_process(COMMAND bash ${PLOT} --events events.csv trace.csv session.png
                    WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE rc ERROR_VARIABLE plot_err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "plot-session.sh exit status ${rc}:\n${plot_err}")
    endif()
    # The PNG signature, then the IHDR chunk: its big-endian width and height.
    file(READ "${WORKDIR}/session.png" head LIMIT 24 HEX)
    string(SUBSTRING "${head}" 0 24 signature)
    string(SUBSTRING "${head}" 24 8 chunk)
    if(NOT signature STREQUAL "89504e470d0a1a0a0000000d" OR NOT chunk STREQUAL "49484452")
        message(FATAL_ERROR "session.png is not a PNG: it starts ${head}")
    endif()
    string(SUBSTRING "${head}" 32 8 width)
    string(SUBSTRING "${head}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(width LESS 640 OR height LESS 400)
        message(FATAL_ERROR "session.png is ${width} x ${height}, too small to read")
    endif()
endif()
if(SAVE_STDOUT)
    file(WRITE "${SAVE_STDOUT}" "${out}")
endif()
if(LOG_MATCHES_STDOUT)
    # The log file's name as the loader has it.
    set(loader_header "${CMAKE_CURRENT_LIST_DIR}/../../testbed/loader/loader_control.h")
    file(STRINGS "${loader_header}" loader_log REGEX "kLogFileName = \"[^\"]+\"")
    string(REGEX REPLACE ".*kLogFileName = \"([^\"]+)\".*" "\\1" loader_log "${loader_log}")
    if(NOT loader_log)
        message(FATAL_ERROR "${loader_header} names no kLogFileName")
    endif()
    file(READ "${WORKDIR}/${loader_log}" log)
    string(REPLACE "\r\n" "\n" log "${log}")
    if(NOT log STREQUAL out)
        message(FATAL_ERROR "the log file differs from the console\n--- log\n${log}\n--- stdout\n${out}")
    endif()
endif()
if(EXPECT_CONFIG)
    # Compared as bytes: file(READ) as text would hide carriage returns.
    file(READ "${EXPECT_CONFIG}" expected HEX)
    string(REGEX REPLACE "(..)" "\\1 " expected "${expected}")
    if(CRLF)
        string(REPLACE "0a " "0d 0a " expected "${expected}")
    endif()
    file(READ "${WORKDIR}/config/MirrelGorvan.cfg" actual HEX)
    string(REGEX REPLACE "(..)" "\\1 " actual "${actual}")
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "config/MirrelGorvan.cfg holds the bytes\n${actual}\nexpected\n${expected}")
    endif()
endif()
