# Runs each second-thread crash of verdict_probe on its own and expects the process to end
# with a failed status before GoogleTest's summary; with FILTER_LINE, through the Windows test
# programs' unhandled-exception filter, which says so. (Wine's own handling gives a status in
# this small program, but lost it in the interception tests.)
foreach(case BreakpointInSecondThread IllegalInstructionInSecondThread
             AccessViolationInSecondThread)
    execute_process(COMMAND ${RUN} ${PROGRAM} --gtest_filter=VerdictProbe.${case}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(filtered TRUE)
    if(FILTER_LINE AND NOT err MATCHES "the test program ends with that code")
        set(filtered FALSE)
    endif()
    if(rc STREQUAL "0" OR out MATCHES "PASSED" OR NOT filtered)
        message(FATAL_ERROR "${case}: status ${rc}, the crash did not end the process as it should\n"
                            "--- stdout\n${out}\n--- stderr\n${err}")
    endif()
    message(STATUS "${case}: status ${rc}")
endforeach()
