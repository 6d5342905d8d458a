# Packs the release zips with the build's CPack configuration, checks that the player's zip
# holds exactly the files its README lists and that the tools zip's mirrel-check.exe runs
# from a folder of its own, unpacks the player's zip into a game folder (the game, the
# loader beside it, the zip's mods folder) and plays sessions there, whose module lines,
# log, trace and events must be the Linux build's.
#   CPACK, CPACK_CONFIG, VERSION, GAME, LOADER, LINUX_GAME, EMULATOR, RUNNER, COMPARE,
#   SCRIPTS (comma-separated), WORK
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${CPACK} --config ${CPACK_CONFIG} -B ${WORK}/cpack
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
endif()
set(zip ${WORK}/cpack/MirrelGorvan-${VERSION}-win64.zip)
set(symbols_zip ${WORK}/cpack/MirrelGorvan-${VERSION}-win64-symbols.zip)
set(tools_zip ${WORK}/cpack/MirrelGorvan-${VERSION}-win64-tools.zip)
foreach(file ${zip} ${symbols_zip} ${tools_zip})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "cpack made no ${file}:\n${out}")
    endif()
endforeach()

# The files (not folders) a zip holds.
function(zip_files zip result)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cannot list ${zip}")
    endif()
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    string(REPLACE "\n" ";" entries "${listing}")
    list(FILTER entries EXCLUDE REGEX "/$")
    list(SORT entries)
    set(${result} "${entries}" PARENT_SCOPE)
endfunction()
zip_files(${zip} in_zip)
zip_files(${symbols_zip} in_symbols_zip)
if(NOT in_symbols_zip STREQUAL "mods/MirrelGorvan.pdb")
    message(FATAL_ERROR "the symbols zip holds '${in_symbols_zip}', not mods/MirrelGorvan.pdb")
endif()

# The modder's zip: the tool, its page, the licence and the notices, at the root; unpacked
# alone, the tool starts (with no argument it names its usage).
zip_files(${tools_zip} in_tools_zip)
set(tools_files MirrelGorvan-LICENSE.txt MirrelGorvan-THIRD-PARTY-NOTICES.txt mirrel-check.exe
                mirrel-check.md)
if(NOT in_tools_zip STREQUAL tools_files)
    message(FATAL_ERROR "the tools zip holds '${in_tools_zip}', not '${tools_files}'")
endif()
file(MAKE_DIRECTORY ${WORK}/tools)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${tools_zip} WORKING_DIRECTORY ${WORK}/tools
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${tools_zip}")
endif()
execute_process(COMMAND ${EMULATOR} ${WORK}/tools/mirrel-check.exe WORKING_DIRECTORY ${WORK}/tools
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT "${out}${err}" MATCHES "usage: mirrel-check")
    message(FATAL_ERROR "the tools zip's mirrel-check.exe did not start (status ${rc}):\n${out}${err}")
endif()

# The README's list: the first word of each indented line of its section "What is in this
# zip", up to the next heading.
file(MAKE_DIRECTORY ${WORK}/game)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK}/game
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${zip}")
endif()
set(readme ${WORK}/game/MirrelGorvan-README.txt)
if(NOT EXISTS ${readme})
    message(FATAL_ERROR "the zip has no MirrelGorvan-README.txt: ${in_zip}")
endif()
file(STRINGS ${readme} lines)
set(named "")
set(in_section OFF)
foreach(line IN LISTS lines)
    string(REPLACE "\r" "" line "${line}")
    if(line STREQUAL "What is in this zip")
        set(in_section ON)
    elseif(in_section AND line MATCHES "^[A-Za-z]")
        break()
    elseif(in_section AND line MATCHES "^ +([^ ]+) ")
        list(APPEND named "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT named)
if(NOT named)
    message(FATAL_ERROR "the README lists no files under 'What is in this zip'")
endif()
if(NOT named STREQUAL in_zip)
    message(FATAL_ERROR "the README lists '${named}'; the zip holds '${in_zip}'")
endif()
# It names the symbols zip and its title carries the version.
file(READ ${readme} text)
get_filename_component(symbols_name ${symbols_zip} NAME)
foreach(wanted "${symbols_name}" "MirrelGorvan ${VERSION} for 64-bit Windows")
    string(FIND "${text}" "${wanted}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the README lacks '${wanted}'")
    endif()
endforeach()

# The game folder: the game, its loader beside it, and nothing of the build but the zip.
file(COPY ${GAME} ${LOADER} DESTINATION ${WORK}/game)
get_filename_component(game_name ${GAME} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -DWINDOWS_GAME=${WORK}/game/${game_name}
                        -DLINUX_GAME=${LINUX_GAME} -DEMULATOR=${EMULATOR} -DRUNNER=${RUNNER}
                        -DWORK=${WORK}/sessions -DSCRIPTS=${SCRIPTS} -P ${COMPARE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the unpacked package did not play as the Linux build does")
endif()
