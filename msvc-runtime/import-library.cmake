# Writes an import library for one of Wine's DLLs from its export table:
#   cmake -DDLL=path/x.dll -DNAME=x.dll -DDEF=out.def -DLIB=out.lib -P import-library.cmake
# Wine's own lib*.a cannot serve: libmsvcp140.a has no C++ names and libucrtbase.a lacks
# functions. An export outside the executable sections is marked DATA, so that the library
# defines only __imp_<name> for it: a reference to the bare name then fails to link instead
# of quietly calling a thunk into data.
foreach(var DLL NAME DEF LIB)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "import-library.cmake: ${var} is not set")
    endif()
endforeach()

execute_process(COMMAND llvm-readobj-19 --sections ${DLL} OUTPUT_VARIABLE sections
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND llvm-readobj-19 --coff-exports ${DLL} OUTPUT_VARIABLE exports
                COMMAND_ERROR_IS_FATAL ANY)

# The text becomes a CMake list below, where ';' separates and brackets group: none may stay.
foreach(text sections exports)
    string(REPLACE ";" "," ${text} "${${text}}")
    string(REPLACE "[" "(" ${text} "${${text}}")
    string(REPLACE "]" ")" ${text} "${${text}}")
endforeach()

set(code_ranges "")
string(REPLACE "Section {" ";" blocks "${sections}")
list(POP_FRONT blocks)
foreach(block IN LISTS blocks)
    string(REGEX MATCH "VirtualSize: 0x([0-9A-Fa-f]+)" _ "${block}")
    set(size "0x${CMAKE_MATCH_1}")
    string(REGEX MATCH "VirtualAddress: 0x([0-9A-Fa-f]+)" _ "${block}")
    set(start "0x${CMAKE_MATCH_1}")
    string(REGEX MATCH "Characteristics \\( \\(0x([0-9A-Fa-f]+)\\)" _ "${block}")
    math(EXPR executable "0x${CMAKE_MATCH_1} & 0x20000000")
    if(executable)
        math(EXPR end "${start} + ${size}")
        math(EXPR start "${start}")
        list(APPEND code_ranges "${start}-${end}")
    endif()
endforeach()

set(def "LIBRARY ${NAME}\nEXPORTS\n")
string(REPLACE "Export {" ";" blocks "${exports}")
list(POP_FRONT blocks)
foreach(block IN LISTS blocks)
    if(NOT block MATCHES "Name: ([^\n]+)")
        continue()  # exported by ordinal only
    endif()
    string(STRIP "${CMAKE_MATCH_1}" name)
    set(data " DATA")
    if(block MATCHES "ForwardedTo:")
        set(data "")  # still a function, in another DLL (Wine forwards vcruntime140 to ucrtbase)
    elseif(block MATCHES "RVA: 0x([0-9A-Fa-f]+)")
        math(EXPR rva "0x${CMAKE_MATCH_1}")
        foreach(range IN LISTS code_ranges)
            string(REPLACE "-" ";" bounds "${range}")
            list(GET bounds 0 low)
            list(GET bounds 1 high)
            if(rva GREATER_EQUAL low AND rva LESS high)
                set(data "")
                break()
            endif()
        endforeach()
    endif()
    string(APPEND def "  ${name}${data}\n")
endforeach()
file(WRITE ${DEF} "${def}")
execute_process(COMMAND llvm-dlltool-19 -m i386:x86-64 -d ${DEF} -l ${LIB}
                COMMAND_ERROR_IS_FATAL ANY)
