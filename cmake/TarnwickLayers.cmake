# The core is a stack of library targets, each linking only the layers below it. A layer's headers are
# reachable only through an include folder of its own in the build tree (one forwarding header per
# header of its source folders), so a target sees its own layer and those it links, never one above:
# an include against the direction fails to compile.

# tarnwick_layer(<target> [INTERFACE] FOLDERS <folder under src>... [BELOW <lower layer>...])
function(tarnwick_layer target)
    cmake_parse_arguments(ARG "INTERFACE" "" "FOLDERS;BELOW" ${ARGN})
    set(scope PUBLIC)
    if(ARG_INTERFACE)
        add_library(${target} INTERFACE)
        set(scope INTERFACE)
    elseif(NOT TARGET ${target})
        add_library(${target} STATIC)
    endif()

    set(root "${CMAKE_BINARY_DIR}/layers/${target}")
    set(wanted "")
    foreach(folder IN LISTS ARG_FOLDERS)
        file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.h")
        foreach(header IN LISTS headers)
            file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/src" "${header}")
            set(forward "${root}/${relative}")
            list(APPEND wanted "${forward}")
            # Written only when its text changes, so a new configure rebuilds nothing.
            file(CONFIGURE OUTPUT "${forward}" CONTENT "#include \"${header}\"\n")
        endforeach()
    endforeach()
    # A header deleted or moved away leaves no stale forward behind.
    file(GLOB_RECURSE present "${root}/*.h")
    foreach(forward IN LISTS present)
        if(NOT forward IN_LIST wanted)
            file(REMOVE "${forward}")
        endif()
    endforeach()

    target_include_directories(${target} ${scope} "${root}")
    target_link_libraries(${target} ${scope} tarnwick_flags)
    if(ARG_BELOW)
        target_link_libraries(${target} ${scope} ${ARG_BELOW})
    endif()
    set_property(GLOBAL APPEND PROPERTY TARNWICK_LAYERS ${target})
endfunction()
