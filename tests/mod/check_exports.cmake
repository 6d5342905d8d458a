# Checks that the built module exports ModCreate and nothing else and, for the Windows DLL,
# that it imports only from the allowed DLLs and the loader's functions under their MSVC names.
# Usage: cmake -DMODULE=path -DTOOL=nm|llvm-readobj -DWINDOWS=ON|OFF [-DNOTICES=path]
#        -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

if(WINDOWS)
    execute_process(COMMAND ${TOOL} --coff-exports --coff-imports ${MODULE}
                    OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "llvm-readobj failed on ${MODULE}")
    endif()
    string(REPLACE ";" "," dump "${dump}")
    set(names "")
    set(dll "")
    set(dlls "")
    set(loader_names "")
    set(runtime_names "")
    string(REGEX MATCHALL "[^\n]+" lines "${dump}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^Export {")
            set(dll "(exports)")
        elseif(line MATCHES "^Import {")
            set(dll "")
        elseif(line MATCHES "^  Name: (.+)$")
            if(dll STREQUAL "(exports)")
                list(APPEND names "${CMAKE_MATCH_1}")
            else()
                string(TOLOWER "${CMAKE_MATCH_1}" dll)
                list(APPEND dlls "${dll}")
            endif()
        elseif(line MATCHES "^  Symbol: ([^ ]+)" AND dll STREQUAL "xinput1_3.dll")
            list(APPEND loader_names "${CMAKE_MATCH_1}")
        elseif((dll STREQUAL "msvcp140.dll" OR dll STREQUAL "vcruntime140.dll") AND
               line MATCHES "^  Symbol: ([^ ]+)")
            list(APPEND runtime_names "${dll} ${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(NOT names STREQUAL "ModCreate")
        message(FATAL_ERROR "exports are '${names}', expected only ModCreate")
    endif()
    # The runtime a player's Visual C++ redistributable brings, Windows' own, and the loader.
    set(allowed msvcp140.dll vcruntime140.dll ucrtbase.dll kernel32.dll advapi32.dll dbghelp.dll
                user32.dll xinput1_3.dll)
    foreach(dll IN LISTS dlls)
        if(NOT dll IN_LIST allowed)
            message(FATAL_ERROR "the module imports from ${dll}; allowed: ${allowed}")
        endif()
    endforeach()
    if(NOT "xinput1_3.dll" IN_LIST dlls)
        message(FATAL_ERROR "the module does not import from xinput1_3.dll")
    endif()
    # The third-party notices name every DLL the module calls at run time.
    if(NOTICES)
        file(READ ${NOTICES} notices)
        string(REGEX MATCH "At run time the DLL calls functions of[^\n]*(\n[^\n]+)*" paragraph
               "${notices}")
        string(REGEX REPLACE "[ \r\n]+" " " paragraph "${paragraph}")
        if(paragraph STREQUAL "")
            message(FATAL_ERROR "${NOTICES} has no paragraph on the DLLs called at run time")
        endif()
        list(REMOVE_DUPLICATES dlls)
        foreach(dll IN LISTS dlls)
            string(FIND "${paragraph}" " ${dll}" at)
            if(at EQUAL -1)
                message(FATAL_ERROR "the module imports from ${dll}, which ${NOTICES} does not "
                                    "name among the DLLs called at run time:\n${paragraph}")
            endif()
        endforeach()
    endif()
    # The game brings its own runtime, often older than ours: only functions that every
    # runtime the README promises exports. All of these are in the STL's separately compiled
    # sources from its first public version (2019, Visual Studio 2019, runtime 14.2x) on,
    # and in vcruntime140 since 2015. Not here, say: _Thrd_sleep_for (first in 2023), the
    # sleep that std::this_thread::sleep_for calls.
    set(allowed_runtime
        "msvcp140.dll _Mtx_init_in_situ" "msvcp140.dll _Mtx_lock" "msvcp140.dll _Mtx_unlock"
        "msvcp140.dll _Query_perf_counter" "msvcp140.dll _Query_perf_frequency"
        "msvcp140.dll _Thrd_id"
        "msvcp140.dll ?_Random_device@std@@YAIXZ"
        "msvcp140.dll ?_Syserror_map@std@@YAPEBDH@Z"
        "msvcp140.dll ?_Throw_Cpp_error@std@@YAXH@Z"
        "msvcp140.dll ?_Winerror_map@std@@YAHH@Z"
        "msvcp140.dll ?_Xbad_function_call@std@@YAXXZ"
        "msvcp140.dll ?_Xlength_error@std@@YAXPEBD@Z"
        "msvcp140.dll ?_Xout_of_range@std@@YAXPEBD@Z"
        "msvcp140.dll ?uncaught_exceptions@std@@YAHXZ"
        "msvcp140.dll ?_Osfx@?$basic_ostream@DU?$char_traits@D@std@@@std@@QEAAXXZ"
        "msvcp140.dll ?clear@?$basic_ios@DU?$char_traits@D@std@@@std@@QEAAXH_N@Z"
        "msvcp140.dll ?cout@std@@3V?$basic_ostream@DU?$char_traits@D@std@@@1@A"
        "msvcp140.dll ?flush@?$basic_ostream@DU?$char_traits@D@std@@@std@@QEAAAEAV12@XZ"
        "msvcp140.dll ?good@ios_base@std@@QEBA_NXZ"
        "msvcp140.dll ?put@?$basic_ostream@DU?$char_traits@D@std@@@std@@QEAAAEAV12@D@Z"
        "msvcp140.dll ?sputc@?$basic_streambuf@DU?$char_traits@D@std@@@std@@QEAAHD@Z"
        "msvcp140.dll ?widen@?$basic_ios@DU?$char_traits@D@std@@@std@@QEBADD@Z"
        "vcruntime140.dll _CxxThrowException" "vcruntime140.dll __CxxFrameHandler3"
        "vcruntime140.dll __std_exception_copy" "vcruntime140.dll __std_exception_destroy"
        "vcruntime140.dll __std_terminate" "vcruntime140.dll __std_type_info_destroy_list"
        "vcruntime140.dll memchr" "vcruntime140.dll memcmp" "vcruntime140.dll memcpy"
        "vcruntime140.dll memmove" "vcruntime140.dll memset" "vcruntime140.dll strrchr")
    set(newer "")
    foreach(name IN LISTS runtime_names)
        if(NOT name IN_LIST allowed_runtime)
            list(APPEND newer "${name}")
        endif()
    endforeach()
    if(newer)
        string(REPLACE ";" "\n  " newer "${newer}")
        message(FATAL_ERROR "the module imports runtime functions not known to be in every "
                            "runtime it promises to load with:\n  ${newer}\nA game's older "
                            "runtime would refuse to load the DLL. Avoid the call, or name the "
                            "first runtime that has it in this list and in the README.")
    endif()
    # The runtime sets every mutex up itself (the build's _DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR):
    # a module that locks without importing the set-up lays its mutexes out at compile time.
    if("msvcp140.dll _Mtx_lock" IN_LIST runtime_names AND
       NOT "msvcp140.dll _Mtx_init_in_situ" IN_LIST runtime_names)
        message(FATAL_ERROR "the module locks mutexes (_Mtx_lock) but never has the runtime set "
                            "one up (_Mtx_init_in_situ): they are in the layout of runtime 14.40 "
                            "and later, which crashes older runtimes")
    endif()
    # The loader's functions under Microsoft's C++ names (its Mod constructor among them).
    foreach(name IN LISTS loader_names)
        if(NOT name MATCHES "^\\?")
            message(FATAL_ERROR "loader import '${name}' is not an MSVC-mangled name")
        endif()
    endforeach()
    if(NOT "??0Mod@0SML@@QEAA@AEBUInfo@001@@Z" IN_LIST loader_names)
        message(FATAL_ERROR "the module does not import the loader's Mod constructor")
    endif()
else()
    execute_process(COMMAND ${TOOL} -D --defined-only ${MODULE} OUTPUT_VARIABLE dump
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${MODULE}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${dump}")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
        list(APPEND names "${name}")
    endforeach()
    if(NOT names STREQUAL "ModCreate")
        message(FATAL_ERROR "exports are '${names}', expected only ModCreate")
    endif()
endif()
