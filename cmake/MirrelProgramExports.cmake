# Programs that export functions by a .def file (the stand-in game's sprint functions under
# the game's names). CMake hands .def files to the linker for libraries only, so it goes in
# as a link input of its own: GNU ld takes the file, lld-link and link.exe want /DEF:.
#   mirrel_program_exports(target file.def)
function(mirrel_program_exports target def)
    if(MSVC)
        target_link_options(${target} PRIVATE /DEF:${def})
    else()
        target_link_options(${target} PRIVATE ${def})
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})
endfunction()
