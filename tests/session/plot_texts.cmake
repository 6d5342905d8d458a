# Texts are data to the plot step: a title with backquotes, $( ), quotes, a macro and a
# line break draws a picture and runs nothing; a folder for the picture is refused, by the
# plot step and by play.sh before anything is built.
#   PLOT, PLAY, TRACES, WORKDIR   required
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
set(ran "${WORKDIR}/ran")
set(title "x `touch ${ran}-backquote` $(touch ${ran}-dollar) 'single' \"double\" \\\" @GPVAL_PWD\nsecond line")
execute_process(COMMAND bash ${PLOT} --events ${TRACES}/good-events.csv --title "${title}"
                        ${TRACES}/good.csv ${WORKDIR}/session.png
                ERROR_VARIABLE err RESULT_VARIABLE rc)
file(GLOB ran_files "${ran}*")
if(ran_files)
    message(FATAL_ERROR "the title ran a command: ${ran_files}")
endif()
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORKDIR}/session.png")
    message(FATAL_ERROR "a title with odd characters drew no picture (status ${rc}):\n${err}")
endif()
file(READ "${WORKDIR}/session.png" magic LIMIT 4 HEX)
if(NOT magic STREQUAL "89504e47")
    message(FATAL_ERROR "session.png is no PNG")
endif()

foreach(tool PLOT PLAY)
    if(tool STREQUAL "PLOT")
        set(command bash ${PLOT} ${TRACES}/good.csv ${WORKDIR})
        set(says "plot-session: ${WORKDIR} is a folder")
    else()
        set(command bash ${PLAY} --plot ${WORKDIR})
        set(says "play.sh: --plot ${WORKDIR} is a folder")
    endif()
    execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    string(FIND "${err}" "${says}" at)
    if(NOT rc EQUAL 2 OR at EQUAL -1 OR EXISTS "${WORKDIR}/picture.png")
        message(FATAL_ERROR "${tool} with a folder for the picture: status ${rc}, expected 2 "
                            "and '${says}'; standard error:\n${err}")
    endif()
endforeach()
