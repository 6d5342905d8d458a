# The oldest runtime the tests prove is the one the README and the player's README promise.
#   MINIMUM (MAJOR.MINOR), README, PLAYER_README
foreach(check "README|runtime ${MINIMUM} (Visual Studio" "PLAYER_README|version ${MINIMUM} (Visual Studio")
    string(REPLACE "|" ";" check "${check}")
    list(GET check 0 file)
    list(GET check 1 wanted)
    file(READ "${${file}}" text)
    string(REGEX REPLACE "[ \r\n]+" " " text "${text}")
    string(FIND "${text}" "${wanted}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${${file}} does not promise runtime ${MINIMUM}: it lacks '${wanted}'")
    endif()
endforeach()
