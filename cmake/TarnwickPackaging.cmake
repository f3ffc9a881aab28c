# The Windows installer (CPack with NSIS): the launcher, its resources, its CA bundle and the Qt and
# library DLLs beside it. Written for a Windows machine with MSVC and vcpkg (preset windows-msvc);
# the Linux machines of this project neither build nor run it.
#
# The launcher keeps the game (packs, game, temp, logs) in its own folder and replaces its own
# executable when it updates itself, so it is installed per user, where the user may write: below
# %LOCALAPPDATA%, without elevation.

set(TARNWICK_CA_BUNDLE "" CACHE FILEPATH
    "CA bundle shipped as certs/cacert.pem (for example curl's extract of the Mozilla store)")

install(TARGETS tarnwick_launcher RUNTIME DESTINATION . COMPONENT launcher)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/res/" DESTINATION res COMPONENT launcher)
if(TARNWICK_UI_FONT)
    install(FILES "${TARNWICK_UI_FONT}" DESTINATION res/fonts COMPONENT launcher)
endif()
if(TARNWICK_CA_BUNDLE)
    install(FILES "${TARNWICK_CA_BUNDLE}" DESTINATION certs RENAME cacert.pem COMPONENT launcher)
else()
    message(WARNING "TARNWICK_CA_BUNDLE is not set: the installer would ship no certs/cacert.pem")
endif()

# The DLLs of vcpkg's libraries the launcher loads, and Qt's platform plugin through windeployqt.
install(CODE [[
    file(GET_RUNTIME_DEPENDENCIES
         EXECUTABLES "$<TARGET_FILE:tarnwick_launcher>"
         RESOLVED_DEPENDENCIES_VAR _tw_dlls
         PRE_EXCLUDE_REGEXES "api-ms-.*" "ext-ms-.*"
         POST_EXCLUDE_REGEXES ".*[Ss]ystem32/.*\\.dll")
    file(INSTALL ${_tw_dlls} DESTINATION "${CMAKE_INSTALL_PREFIX}")
]] COMPONENT launcher)
get_target_property(_tw_qmake Qt5::qmake IMPORTED_LOCATION)
find_program(TARNWICK_WINDEPLOYQT windeployqt HINTS "${_tw_qmake}/.." NO_DEFAULT_PATH)
if(TARNWICK_WINDEPLOYQT)
    install(CODE "execute_process(COMMAND \"${TARNWICK_WINDEPLOYQT}\" --release --no-translations
                                          --no-compiler-runtime --no-opengl-sw
                                          \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:tarnwick_launcher>\"
                                  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT launcher)
else()
    message(WARNING "windeployqt not found: the installer would lack Qt's platform plugin")
endif()
set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT launcher)
include(InstallRequiredSystemLibraries) # the MSVC runtime DLLs

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME "Tarnwick Launcher")
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps the Tarnwick game up to date and starts it")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Tarnwick")
set(CPACK_PACKAGE_FILE_NAME "TarnwickLauncherSetup-${PROJECT_VERSION}")
set(CPACK_PACKAGE_EXECUTABLES "Tarnwick Launcher" "Tarnwick Launcher")
set(CPACK_COMPONENTS_ALL launcher)
set(CPACK_NSIS_PACKAGE_NAME "Tarnwick Launcher")
set(CPACK_NSIS_DISPLAY_NAME "Tarnwick Launcher")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/res/Tarnwick_Launcher.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/res/Tarnwick_Launcher.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "Tarnwick Launcher.exe")
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA")
set(CPACK_NSIS_DEFINES "RequestExecutionLevel user")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "Tarnwick Launcher.exe")
# The uninstaller removes what the installer put there; the downloaded game stays unless the player
# deletes it.
include(CPack)
