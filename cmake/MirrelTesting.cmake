# Test plumbing shared by every test folder. Linux uses Debian's GoogleTest; the Windows
# build compiles it from Debian's source package and runs each test program under Wine.
if(NOT BUILD_TESTING)
    return()
endif()

if(WIN32)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # Microsoft's ABI: Windows threads and the DLL runtime the programs share with the module.
    set(gtest_disable_pthreads ${MSVC} CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    if(MSVC)
        # GoogleTest catches structured exceptions through the compiler's __try/__except,
        # whose GetExceptionCode Wine's headers name only on request.
        foreach(gtest_target gtest gtest_main gmock gmock_main)
            target_compile_definitions(${gtest_target} PRIVATE USE_COMPILER_EXCEPTIONS)
        endforeach()
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/gtest-verdict.sh.in ${CMAKE_BINARY_DIR}/gtest-verdict.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh CACHE FILEPATH "" FORCE)
    set(MIRREL_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
    set(MIRREL_EMULATOR "")
endif()

# Under Wine a program can lose its exit status (a crash in a second thread; see
# tests/support/crash_ends_process_windows.cpp), so each Windows test program is also judged
# by its output: it must reach GoogleTest's closing summary, and no failure, crash or non-zero
# status may show. The regular expressions make CTest ignore the status, which the wrapper
# therefore writes into the output.
set(MIRREL_GTEST_PASSED "\\[  PASSED  \\] [0-9]+ tests?\\.")
set(MIRREL_GTEST_FAILED "\\[  FAILED  \\]" "Unhandled exception" "test program ended with status")

function(mirrel_add_gtest_run name target)
    add_test(NAME ${name} COMMAND ${CMAKE_BINARY_DIR}/gtest-verdict.sh $<TARGET_FILE:${target}>
                                  ${ARGN} WORKING_DIRECTORY ${MIRREL_BIN_DIR})
    set_tests_properties(${name} PROPERTIES LABELS windows
                                            PASS_REGULAR_EXPRESSION "${MIRREL_GTEST_PASSED}"
                                            FAIL_REGULAR_EXPRESSION "${MIRREL_GTEST_FAILED}")
endfunction()

# One CTest entry per test case natively; under Wine one entry per program, since every
# Wine start costs a second or so.
function(mirrel_add_gtest target)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    if(WIN32)
        target_sources(${target}
                       PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/crash_ends_process_windows.cpp)
        mirrel_add_gtest_run(${target} ${target})
    else()
        gtest_discover_tests(${target} WORKING_DIRECTORY ${MIRREL_BIN_DIR}
                             DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# Under Wine the key state belongs to the Wine server that all of the build's programs
# share, so tests that press keys would see each other's keys: they run one at a time.
function(mirrel_uses_key_state test)
    if(WIN32)
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wine_key_state)
    endif()
endfunction()

# A libFuzzer target and its test, in the sanitizer build with clang only. The sources under
# test are compiled into the target so that libFuzzer sees their coverage. New inputs go to
# a corpus in the build tree, emptied before each run, so that every run starts from the
# committed seeds (fuzz_corpus/ beside the list file) alone and is repeatable.
#   mirrel_add_fuzz(name MAX_LEN n [CORPUS folder] SOURCES ... LIBRARIES ...)
# CORPUS names the seeds' folder beside the list file when it is not fuzz_corpus/.
function(mirrel_add_fuzz name)
    if(NOT (MIRREL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
        return()
    endif()
    cmake_parse_arguments(F "" "MAX_LEN;CORPUS" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT F_CORPUS)
        set(F_CORPUS fuzz_corpus)
    endif()
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBRARIES})
    set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_work_corpus)
    set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/${name}_artifacts/)
    file(MAKE_DIRECTORY ${artifacts})
    add_test(NAME ${name}_reset COMMAND ${CMAKE_COMMAND} -E rm -rf ${work_corpus})
    add_test(NAME ${name}
             COMMAND ${name} -runs=20000 -seed=1 -max_len=${F_MAX_LEN} -create_missing_dirs=1
                     -artifact_prefix=${artifacts} ${work_corpus}
                     ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
    set_tests_properties(${name}_reset PROPERTIES FIXTURES_SETUP ${name}_corpus)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}_corpus TIMEOUT 900)
endfunction()
