; The launcher's installer, made by makensis on Linux (cmake/TarnwickInstaller.cmake passes the defines):
;   VERSION      the launcher's version (1.0.2.127)
;   LAUNCHER_DIR the folder with "Tarnwick Launcher.exe" and its res folder
;   ICON         the launcher's icon
;   OUTFILE      the installer to write
;
; The launcher keeps the game (packs, game, logs) in its own folder and replaces its own executable
; when it updates itself, so it is installed per user, where the user may write, without elevation.
; Silent: /S, with /D=<folder> (last on the command line) for another folder. The uninstaller removes
; the launcher's own files; the game's content only when the player says so (kept in silent mode).

; A 64-bit installer for the 64-bit launcher (it also runs under wine64 alone, which has no 32-bit side).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define NAME "Tarnwick Launcher"
!define EXE "Tarnwick Launcher.exe"
!define UNINSTALLER "Uninstall Tarnwick Launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarnwickLauncher"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Tarnwick"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "Tarnwick"
VIAddVersionKey "FileDescription" "${NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tarnwick"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "Launcher"
    SetOutPath "$INSTDIR"
    File "${LAUNCHER_DIR}\${EXE}"
    SetOutPath "$INSTDIR\res"
    File /r "${LAUNCHER_DIR}\res\*.*"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    CreateDirectory "$SMPROGRAMS\${NAME}"
    CreateShortcut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tarnwick"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; The launcher's own files: what the installer put there, and the copies a self-update leaves.
    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\Tarnwick Launcher_temp.exe"
    RMDir /r "$INSTDIR\res"
    Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
    RMDir "$SMPROGRAMS\${NAME}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    MessageBox MB_YESNO|MB_ICONQUESTION \
        "Also remove the game's downloaded content in $INSTDIR?" /SD IDNO IDNO keep_content
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir /r /REBOOTOK "$INSTDIR"
    Goto done
keep_content:
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
done:
SectionEnd
