# What the product may link. The module, its rooms and the modders' tool never link anything
# of the testbed (testbed/, tests/): the test and testbed programs bring the stand-ins.
set(MIRREL_PRODUCT_TARGETS MirrelGorvan mirrel_mod mirrel_size mirrel_engine mirrel_config
    mirrel_log mirrel_intercept mirrel_check_core mirrel-check)

# Every target in the link closure of `target`: LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES,
# followed through generator expressions (any target named in one counts).
function(mirrel_link_closure target out)
    set(seen "")
    set(pending ${target})
    while(pending)
        list(POP_FRONT pending current)
        get_target_property(aliased ${current} ALIASED_TARGET)
        if(aliased)
            set(current ${aliased})
        endif()
        if(current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${current})
        set(links "")
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(value ${current} ${property})
            if(value)
                list(APPEND links ${value})
            endif()
        endforeach()
        string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" names "${links}")
        foreach(name IN LISTS names)
            if(TARGET ${name})
                list(APPEND pending ${name})
            endif()
        endforeach()
    endwhile()
    list(REMOVE_ITEM seen ${target})
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A target this project builds for its tests or testbed (imported ones are the system's).
function(mirrel_is_testbed_target target out)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(folder ${target} SOURCE_DIR)
    set(${out} FALSE PARENT_SCOPE)
    if(NOT imported AND folder MATCHES "^${PROJECT_SOURCE_DIR}/(testbed|tests)(/|$)")
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

function(mirrel_check_link_closure)
    set(faults "")
    foreach(product IN LISTS MIRREL_PRODUCT_TARGETS)
        if(NOT TARGET ${product})
            continue()
        endif()
        mirrel_link_closure(${product} closure)
        foreach(linked IN LISTS closure)
            mirrel_is_testbed_target(${linked} testbed)
            if(testbed)
                list(APPEND faults "${product} -> ${linked}")
            endif()
        endforeach()
    endforeach()
    if(faults)
        list(JOIN faults "\n  " text)
        message(FATAL_ERROR "Product targets link testbed targets:\n  ${text}")
    endif()
endfunction()
# After every folder has declared its targets and links.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL mirrel_check_link_closure)

# Linux: a shared library whose link leaves only `allowed`'s names (one a line, # comments)
# undefined, for the process that loads it. Every other undefined name must carry the symbol
# version of the system library that was found to define it at link time.
function(mirrel_check_undefined_symbols target allowed)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${target}>
                -DALLOWED=${allowed} -P ${PROJECT_SOURCE_DIR}/cmake/check-undefined-symbols.cmake
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${allowed})
endfunction()
