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
#   EXPECT_TRACE                  file the --trace output must equal (line ends ignored)
#   SEED_CONFIG                   file copied to config/MirrelGorvan.cfg before the start
#   COPY_INTO_WORKDIR             file copied into the working directory before the start
#   EXPECT_CONFIG                 file the config must equal byte for byte, after turning its
#                                 LF line ends into CRLF when CRLF is ON
#   SAVE_STDOUT, SAVE_TRACE       copy the outputs there (for comparing two builds)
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
if(EXPECT_TRACE OR SAVE_TRACE)
    list(APPEND command --trace trace.csv)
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
if(EXPECT_TRACE OR SAVE_TRACE)
    file(READ "${WORKDIR}/trace.csv" trace)
    string(REPLACE "\r\n" "\n" trace "${trace}")
endif()
if(EXPECT_TRACE)
    expect_equal(trace "${trace}" "${EXPECT_TRACE}")
endif()
if(SAVE_STDOUT)
    file(WRITE "${SAVE_STDOUT}" "${out}")
endif()
if(SAVE_TRACE)
    file(WRITE "${SAVE_TRACE}" "${trace}")
endif()
if(LOG_MATCHES_STDOUT)
    file(READ "${WORKDIR}/ModLoader.log" log)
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
