# The installer of the mingw-w64 build: makensis (Debian's nsis) packs the launcher and its resource
# folder with src/app/installer.nsi into TarnwickLauncherSetup-<version>.exe in the build folder.
find_program(TARNWICK_MAKENSIS makensis)
if(NOT TARNWICK_MAKENSIS)
    message(WARNING "makensis not found (package nsis): no installer target")
    return()
endif()
set(_tw_setup "${CMAKE_BINARY_DIR}/TarnwickLauncherSetup-${PROJECT_VERSION}.exe")
add_custom_command(
    OUTPUT "${_tw_setup}"
    COMMAND "${TARNWICK_MAKENSIS}" -V2 -INPUTCHARSET UTF8 "-DVERSION=${PROJECT_VERSION}"
            "-DLAUNCHER_DIR=$<TARGET_FILE_DIR:tarnwick_launcher>"
            "-DICON=${PROJECT_SOURCE_DIR}/res/Tarnwick_Launcher.ico" "-DOUTFILE=${_tw_setup}"
            "${PROJECT_SOURCE_DIR}/src/app/installer.nsi"
    DEPENDS tarnwick_launcher "${PROJECT_SOURCE_DIR}/src/app/installer.nsi"
    VERBATIM)
add_custom_target(tarnwick_installer ALL DEPENDS "${_tw_setup}")
