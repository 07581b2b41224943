; SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
; The installer of Lectura de Potenciales for Windows (NSIS 3). Built by the targets
; windows-installer and windows-installer-older, which define VERSION, VERSION4, STAGE (the
; staged installation), FILES (the folder of the lists program-files.nsh and
; program-uninstall.nsh), ICON, OUTFILE, COMPANY, COPYRIGHT and SIM_DESCRIPTION (the simulated
; board's FileDescription).
;   setup.exe /S [/AllUsers | /CurrentUser] [/SIM | /NOSIM] [/D=folder]: a silent installation,
;   for all users (the default with administrator rights) or the current user only (without);
;   with the simulated board or without it. Without /SIM or /NOSIM an installation over an
;   earlier one keeps its choice. The uninstaller takes /S too. Exit status 3: the program runs
;   from the folder; 4: an installation for the other choice of users is there already.
Unicode true

!define NAME "Lectura de Potenciales"
!define EXE "lectura-potenciales.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LecturaDePotenciales"
; Held by the program while it runs, followed by its folder (link/PlatformLibraryWindows.cpp).
!define RUNNING_MUTEX "LecturaDePotenciales-running:"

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
!define MULTIUSER_PAGE_CUSTOMFUNCTION_LEAVE InstallModePageLeave
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

;   ${PREFIX}RunsFrom: 1 on the stack when the program runs from the folder on the stack, told
;   by the mutex it holds, named after its folder as the program names it: the long name, in
;   lower case, each '\' a '/'. A copy elsewhere (a portable one) does not count.
!macro RUNS_FROM_FUNCTION PREFIX
Function ${PREFIX}RunsFrom
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    System::Call 'kernel32::GetLongPathNameW(w R0, w .R1, i ${NSIS_MAX_STRLEN}) i .R2'
    ${If} $R2 > 0
    ${AndIf} $R2 < ${NSIS_MAX_STRLEN}
        StrCpy $R0 $R1
    ${EndIf}
    StrLen $R2 $R0
    System::Call 'user32::CharLowerBuffW(w R0 R0, i R2) i'
    StrCpy $R1 ""
    StrCpy $R2 0
    ${Do}
        StrCpy $R3 $R0 1 $R2
        ${IfThen} $R3 == "" ${|} ${ExitDo} ${|}
        ${IfThen} $R3 == "\" ${|} StrCpy $R3 "/" ${|}
        StrCpy $R1 "$R1$R3"
        IntOp $R2 $R2 + 1
    ${Loop}
    StrCpy $R0 0
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}$R1") p .R2'
    ${If} $R2 P<> 0
        System::Call 'kernel32::CloseHandle(p R2)'
        StrCpy $R0 1
    ${EndIf}
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
FunctionEnd
!macroend
!insertmacro RUNS_FROM_FUNCTION ""
!insertmacro RUNS_FROM_FUNCTION "un."

; Files in use cannot be replaced or removed: neither installing nor uninstalling goes on while
; the program runs from this installation's folder. Silent, it ends with status 3.
!macro REFUSE_WHILE_RUNNING PREFIX
    Push $INSTDIR
    Call ${PREFIX}RunsFrom
    Pop $0
    ${If} $0 == 1
        MessageBox MB_OK|MB_ICONSTOP "${NAME} está abierto desde esta instalación, en $INSTDIR. Ciérrelo y vuelva a intentarlo." /SD IDOK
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
    Push $INSTDIR
    Call RunsFrom
    Pop $0
    StrCmp $0 1 0 notRunning
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${NAME} está abierto desde esta instalación, en $INSTDIR. Ciérrelo y pulse Reintentar." /SD IDCANCEL IDRETRY running
    Abort "${NAME} está abierto desde $INSTDIR."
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
    ; Run where it is (_?=, last and unquoted), the uninstaller's own status reaches whoever ran
    ; it: 3 while the program runs. Otherwise it would go on from a copy of itself, and its
    ; first process end with 0 at once.
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
        '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S _?=$INSTDIR'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ; Earlier installers noted the simulated board here; the file itself tells now.
    DeleteRegValue SHCTX "${UNINSTALL_KEY}" "SimulatedBoard"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "El programa, con Qt, sus instrucciones (LEEME.txt) y sus licencias."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecSim} "Una placa de adquisición simulada, que da una señal de demostración. Un dqw32.dll de la placa que ya esté en la carpeta se conserva."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

;   OtherInstallation: over an installation for the other choice of users (all users, or the
;   current user only), offers to upgrade that one, in its folder; never a second copy beside
;   it. "page" or "init" on the stack says where from; 1 comes back when it was refused: the
;   page stays, the installer ends with status 4.
Function OtherInstallation
    Exch $R0
    ${If} $MultiUser.InstallMode == "CurrentUser"
        ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
        StrCpy $R2 "para todos los usuarios"
    ${Else}
        ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
        StrCpy $R2 "solo para el usuario actual"
    ${EndIf}
    StrCpy $R3 0
    ${If} $R1 != ""
    ${AndIf} ${FileExists} "$R1\${EXE}"
        MessageBox MB_YESNO|MB_ICONQUESTION "${NAME} ya está instalado $R2, en $R1.$\r$\n$\r$\n¿Desea actualizar esa instalación?" /SD IDNO IDYES upgrade
        StrCpy $R3 1
        Goto done
      upgrade:
        ${If} $MultiUser.InstallMode == "CurrentUser"
            ${If} $MultiUser.Privileges != "Admin"
            ${AndIf} $MultiUser.Privileges != "Power"
                MessageBox MB_OK|MB_ICONSTOP "Actualizar la instalación para todos los usuarios necesita permisos de administrador." /SD IDOK
                StrCpy $R3 1
                Goto done
            ${EndIf}
            Call MultiUser.InstallMode.AllUsers
        ${Else}
            Call MultiUser.InstallMode.CurrentUser
        ${EndIf}
        StrCpy $INSTDIR $R1
    ${EndIf}
  done:
    ${If} $R3 == 1
    ${AndIf} $R0 == "init"
        MessageBox MB_OK|MB_ICONSTOP "No se instaló: ${NAME} ya está instalado $R2, en $R1. Actualice esa instalación o desinstálela antes." /SD IDOK
        SetErrorLevel 4
        Quit
    ${EndIf}
    StrCpy $R0 $R3
    Exch $R0
FunctionEnd

Function InstallModePageLeave
    Push "page"
    Call OtherInstallation
    Pop $0
    ${If} $0 == 1
        Abort
    ${EndIf}
FunctionEnd

Function .onInit
    ; A folder given with /D= stands; MultiUser would put its default in its place.
    StrCpy $R9 $INSTDIR
    !insertmacro MULTIUSER_INIT
    ${If} $R9 != ""
        StrCpy $INSTDIR $R9
    ${EndIf}
    Push "init"
    Call OtherInstallation
    Pop $0
    !insertmacro REFUSE_WHILE_RUNNING ""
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
    ; The copy that removes an uninstaller run where it is, once that one has ended.
    ${un.GetParameters} $R0
    ClearErrors
    ${un.GetOptions} $R0 "/RemoveAfter=" $R1
    ${IfNot} ${Errors}
        System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R1) p .R2'
        ${If} $R2 P<> 0
            System::Call 'kernel32::WaitForSingleObject(p R2, i 60000) i'
            System::Call 'kernel32::CloseHandle(p R2)'
        ${EndIf}
        Delete "$INSTDIR\uninstall.exe"
        RMDir "$INSTDIR"
        Quit
    ${EndIf}
    !insertmacro MULTIUSER_UNINIT
    !insertmacro REFUSE_WHILE_RUNNING "un."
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
    ; Run where it is (_?=), the uninstaller cannot remove its own file while it runs: a copy of
    ; it in the temporary folder waits for this process to end, then removes the file and the
    ; folder.
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        GetTempFileName $0
        Delete $0
        CopyFiles /SILENT "$EXEPATH" "$0.exe"
        System::Call 'kernel32::GetCurrentProcessId() i .r1'
        Exec '"$0.exe" /RemoveAfter=$1 _?=$INSTDIR'
    ${EndIf}
    Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
    RMDir "$SMPROGRAMS\${NAME}"
    RMDir "$INSTDIR"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
