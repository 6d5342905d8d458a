# The plot step given a file the game did not write: exit status 2, exactly one line on
# standard error that names the file and says where and what is wrong, and no picture.
#   PLOT, TRACE, WORKDIR, EXPECT   required (EXPECT: text the message must contain)
#   EVENTS                         optional events file
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
set(command bash ${PLOT})
if(EVENTS)
    list(APPEND command --events ${EVENTS})
endif()
execute_process(COMMAND ${command} ${TRACE} ${WORKDIR}/session.png
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(EVENTS)
    set(named ${EVENTS})
else()
    set(named ${TRACE})
endif()
string(REGEX MATCHALL "\n" breaks "${err}")
list(LENGTH breaks lines)
string(FIND "${err}" "plot-session: ${named}, ${EXPECT}" at)
if(NOT rc EQUAL 2 OR NOT lines EQUAL 1 OR at EQUAL -1)
    message(FATAL_ERROR "exit status ${rc}, expected 2 and one line containing "
                        "'plot-session: ${named}, ${EXPECT}'; standard error:\n${err}")
endif()
if(EXISTS "${WORKDIR}/session.png")
    message(FATAL_ERROR "a picture was written from a refused file")
endif()
