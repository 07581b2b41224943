; SPDX-License-Identifier: GPL-3.0-or-later
; The installer of Lectura de Potenciales for Windows (NSIS 3). Built by the target
; windows-installer, which defines VERSION, VERSION4, STAGE (the staged installation), FILES (the
; folder of the lists program-files.nsh and program-uninstall.nsh), ICON and OUTFILE.
;   setup.exe /S [/NOSIM] [/D=folder]: a silent installation, without the simulated board with
;   /NOSIM. The uninstaller takes /S too.
Unicode true
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define NAME "Lectura de Potenciales"
!define EXE "lectura-potenciales.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LecturaDePotenciales"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1034 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${NAME}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "CompanyName" "${NAME}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "${NAME}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Section "Programa" SecProgram
    SectionIn RO
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    !include "${FILES}\program-files.nsh"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\${NAME}"
    CreateShortcut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\${EXE}" "" \
        "$INSTDIR\lectura-potenciales.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The simulated board, for trying the program without a board. A dqw32.dll already in the
; folder that this installer did not put there is the board's own: it is never replaced.
Section "Placa simulada (dqw32.dll)" SecSim
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "SimulatedBoard"
    ${If} ${FileExists} "$INSTDIR\dqw32.dll"
    ${AndIf} $0 != 1
        DetailPrint "Se conserva el dqw32.dll que ya había en $INSTDIR."
    ${Else}
        SetOutPath "$INSTDIR"
        File "${STAGE}\sim\dqw32.dll"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "SimulatedBoard" 1
    ${EndIf}
SectionEnd

Function .onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/NOSIM" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecSim} 0
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    !include "${FILES}\program-uninstall.nsh"
    ; Only the simulated board this installer put there; a board's own dqw32.dll stays.
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "SimulatedBoard"
    ${If} $0 == 1
        Delete "$INSTDIR\dqw32.dll"
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
    RMDir "$SMPROGRAMS\${NAME}"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
