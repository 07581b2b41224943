; SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
; The installer of Lectura de Potenciales for Windows (NSIS 3). Built by the targets
; windows-installer and windows-installer-older, which define VERSION, VERSION4, STAGE (the
; staged installation), FILES (the folder of the lists program-files.nsh and
; program-uninstall.nsh), ICON, OUTFILE, COMPANY, COPYRIGHT and SIM_DESCRIPTION (the simulated
; board's FileDescription).
;   setup.exe /S [/AllUsers | /CurrentUser] [/SIM | /NOSIM] [/D=folder]: a silent installation,
;   for all users (the default with administrator rights) or the current user only (without);
;   with the simulated board or without it. Without /SIM or /NOSIM an installation over an
;   earlier one keeps its choice. The uninstaller takes /S too.
Unicode true

!define NAME "Lectura de Potenciales"
!define EXE "lectura-potenciales.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LecturaDePotenciales"
; Held by the program while it runs (link/PlatformLibraryWindows.cpp).
!define RUNNING_MUTEX "LecturaDePotenciales-running"

; All users with administrator rights, the current user only without them; an upgrade keeps
; the mode and the folder of the installation it replaces.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODEPAGE_TEXT_ALLUSERS "Para todos los usuarios de este equipo"
!define MULTIUSER_INSTALLMODEPAGE_TEXT_CURRENTUSER "Solo para mí (sin permisos de administrador)"
!include "MultiUser.nsh"
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

Name "${NAME}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
; No "Nullsoft Install System" line on the pages.
BrandingText " "

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1034 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${NAME}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; The program's licence grants rights and asks for no acceptance.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "${NAME} es software libre: esta licencia le permite usarlo, estudiarlo, compartirlo y modificarlo. No hace falta aceptarla para instalarlo."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_COMPONENTSPAGE_TEXT_TOP "La placa simulada no mide: da una señal de demostración, para probar el programa sin placa. Con una placa de verdad, desmárquela y ponga el dqw32.dll de la placa en la carpeta del programa. Un dqw32.dll de la placa que ya esté allí se conserva siempre."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Ejecutar ${NAME}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\program\COPYING.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

; Files in use cannot be replaced or removed: neither installing nor uninstalling goes on while
; the program runs. Silent, it ends with status 3.
!macro REFUSE_WHILE_RUNNING
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
    ${If} $0 != 0
        System::Call 'kernel32::CloseHandle(p r0)'
        MessageBox MB_OK|MB_ICONSTOP "${NAME} está abierto. Ciérrelo y vuelva a intentarlo." \
            /SD IDOK
        SetErrorLevel 3
        Quit
    ${EndIf}
!macroend

; IsSimulatedBoard: 1 on the stack when the file named on the stack is the simulated board,
; told by its own version information; 0 for a board's own DLL or any other file.
!macro SIMULATED_BOARD_FUNCTION PREFIX
Function ${PREFIX}IsSimulatedBoard
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    StrCpy $R1 0
    System::Call 'version::GetFileVersionInfoSizeW(w R0, *i 0) i .R2'
    ${If} $R2 > 0
        System::Alloc $R2
        Pop $R3
        System::Call 'version::GetFileVersionInfoW(w R0, i 0, i R2, p R3) i .R4'
        ${If} $R4 <> 0
            StrCpy $R5 "\StringFileInfo\0C0A04B0\FileDescription"
            System::Call 'version::VerQueryValueW(p R3, w R5, *p .R5, *i .R4) i .R2'
            ${If} $R2 <> 0
            ${AndIf} $R4 > 0
                System::Call 'kernel32::lstrcpynW(w .R4, p R5, i ${NSIS_MAX_STRLEN})'
                ${If} $R4 == "${SIM_DESCRIPTION}"
                    StrCpy $R1 1
                ${EndIf}
            ${EndIf}
        ${EndIf}
        System::Free $R3
    ${EndIf}
    StrCpy $R0 $R1
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
FunctionEnd
!macroend
!insertmacro SIMULATED_BOARD_FUNCTION ""
!insertmacro SIMULATED_BOARD_FUNCTION "un."

!macro IS_SIMULATED_BOARD PREFIX FILE RESULT
    Push "${FILE}"
    Call ${PREFIX}IsSimulatedBoard
    Pop ${RESULT}
!macroend

Section "Programa" SecProgram
    SectionIn RO
    ; Again as the files are written: the program may have been started while the pages showed.
  running:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
    StrCmp $0 0 notRunning
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${NAME} está abierto. Ciérrelo y pulse Reintentar." /SD IDCANCEL IDRETRY running
    Abort "${NAME} está abierto."
  notRunning:
    SetOutPath "$INSTDIR"
    !include "${FILES}\program-files.nsh"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\${NAME}"
    CreateShortcut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\${EXE}" "" \
        "$INSTDIR\lectura-potenciales.ico"
SectionEnd

; The simulated board, for trying the program without a board. A dqw32.dll in the folder that is
; not the simulated board is the board's own: it is never replaced.
Section "Placa simulada (dqw32.dll)" SecSim
    ${If} ${FileExists} "$INSTDIR\dqw32.dll"
        !insertmacro IS_SIMULATED_BOARD "" "$INSTDIR\dqw32.dll" $0
        ${If} $0 != 1
            DetailPrint "Se conserva el dqw32.dll de la placa que ya había en $INSTDIR."
            Return
        ${EndIf}
    ${EndIf}
    SetOutPath "$INSTDIR"
    File "${STAGE}\sim\dqw32.dll"
SectionEnd

; Left out over an installation that had it, the simulated board goes; a board's own DLL stays.
Section "-LeaveOutSimulatedBoard"
    ${IfNot} ${SectionIsSelected} ${SecSim}
    ${AndIf} ${FileExists} "$INSTDIR\dqw32.dll"
        !insertmacro IS_SIMULATED_BOARD "" "$INSTDIR\dqw32.dll" $0
        ${If} $0 == 1
            Delete "$INSTDIR\dqw32.dll"
        ${EndIf}
    ${EndIf}
SectionEnd

Section "-Register"
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
        '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
        '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ; Earlier installers noted the simulated board here; the file itself tells now.
    DeleteRegValue SHCTX "${UNINSTALL_KEY}" "SimulatedBoard"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "El programa, con Qt, el runtime que necesita, sus instrucciones (LEEME.txt) y sus licencias."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecSim} "Una placa de adquisición simulada, que da una señal de demostración. Un dqw32.dll de la placa que ya esté en la carpeta se conserva."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
    !insertmacro REFUSE_WHILE_RUNNING
    ; A folder given with /D= stands; MultiUser would put its default in its place.
    StrCpy $R9 $INSTDIR
    !insertmacro MULTIUSER_INIT
    ${If} $R9 != ""
        StrCpy $INSTDIR $R9
    ${EndIf}
    ; Over an earlier installation, the simulated board stays in if it is there and out if it
    ; is not (left out, or a board's own DLL in its place).
    ${If} ${FileExists} "$INSTDIR\${EXE}"
        StrCpy $0 0
        ${If} ${FileExists} "$INSTDIR\dqw32.dll"
            !insertmacro IS_SIMULATED_BOARD "" "$INSTDIR\dqw32.dll" $0
        ${EndIf}
        ${If} $0 != 1
            !insertmacro UnselectSection ${SecSim}
        ${EndIf}
    ${EndIf}
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/NOSIM" $R1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${SecSim}
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/SIM" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecSim}
    ${EndIf}
FunctionEnd

Function un.onInit
    !insertmacro REFUSE_WHILE_RUNNING
    !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Uninstall"
    !include "${FILES}\program-uninstall.nsh"
    ; Only the simulated board; a board's own dqw32.dll stays.
    ${If} ${FileExists} "$INSTDIR\dqw32.dll"
        !insertmacro IS_SIMULATED_BOARD "un." "$INSTDIR\dqw32.dll" $0
        ${If} $0 == 1
            Delete "$INSTDIR\dqw32.dll"
        ${EndIf}
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
    RMDir "$SMPROGRAMS\${NAME}"
    RMDir "$INSTDIR"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
