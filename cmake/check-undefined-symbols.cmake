# cmake -DNM=nm -DLIBRARY=lib.so -DALLOWED=names.txt -P check-undefined-symbols.cmake
# Fails when the library leaves a name undefined that no library on its link line defined
# (such a name has no symbol version) and that the allowed list does not name.
cmake_minimum_required(VERSION 3.25)
foreach(var NM LIBRARY ALLOWED)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check-undefined-symbols.cmake: ${var} is not set")
    endif()
endforeach()
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE listing
                COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${ALLOWED} allowed REGEX "^[^#]")
string(REPLACE "\n" ";" lines "${listing}")
set(open "")
foreach(line IN LISTS lines)
    # Weak references (w, v) may stay open; a versioned name (name@VERSION) was bound.
    if(line MATCHES "^ *U ([^@ ]+)$" AND NOT CMAKE_MATCH_1 IN_LIST allowed)
        list(APPEND open ${CMAKE_MATCH_1})
    endif()
endforeach()
if(open)
    list(JOIN open "\n  " text)
    message(FATAL_ERROR "${LIBRARY} leaves names undefined that nothing provides:\n  ${text}")
endif()
