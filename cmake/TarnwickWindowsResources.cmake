# Windows resources of the mingw-w64 programs: the manifest (src/app/launcher.manifest), the version
# information and, where asked, the launcher's icon, compiled by windres into the executable.

# tw_windows_resources(<target> <description> [ICON])
function(tw_windows_resources target description)
    cmake_parse_arguments(ARG "ICON" "" "" ${ARGN})
    set(TW_RC_MANIFEST "${PROJECT_SOURCE_DIR}/src/app/launcher.manifest")
    set(TW_RC_ICON_LINE "")
    if(ARG_ICON)
        set(TW_RC_ICON_LINE "1 ICON \"${PROJECT_SOURCE_DIR}/res/Tarnwick_Launcher.ico\"")
    endif()
    string(REPLACE "." "," TW_RC_VERSION_COMMAS "${PROJECT_VERSION}")
    set(TW_RC_DESCRIPTION "${description}")
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set(TW_RC_FILE_NAME "${name}.exe")
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
    configure_file("${PROJECT_SOURCE_DIR}/src/app/windows_resources.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    # windres does not see the files an .rc names: a changed manifest or icon rebuilds it.
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS
                                "${TW_RC_MANIFEST};${PROJECT_SOURCE_DIR}/res/Tarnwick_Launcher.ico")
endfunction()
