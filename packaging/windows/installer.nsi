; The per-user installer of the Windows program (scripts/windows.sh passes VERSION, PROGRAM, ICON, OUTFILE).
; No administrator rights: the program lives in a folder its user may write, because its settings
; and fallback secret files live beside it. "unins000.exe" beside the program marks the copy as
; installed for the self-update rules.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Tekura Printer"
!define EXE "Tekura_Printer.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TekuraPrinter"
; The agent started at sign-in, without a window: a value in the user's own Run key.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "${PRODUCT}"
; How long the installer waits for a running copy to end (an update starts the installer just before
; the old program exits), in half-second tries.
!define BUSY_TRIES 120

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1034 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${PRODUCT}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "Tekura"
VIAddVersionKey /LANG=1034 "CompanyName" "Tekura"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
; The last page's second checkbox (MUI knows it as "show readme"): start the agent at sign-in. The
; page shows the choice already made (.onInit) and applies the box's state when it is left. (The
; custom functions belong to the page inserted right after them.)
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Iniciar ${PRODUCT} al iniciar sesión"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION AutostartTicked
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FinishPageLeave
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var WasRunning
; 1 when the agent starts at sign-in: on for a first install, the recorded choice for an update,
; /AUTOSTART=0|1 on the command line over both.
Var Autostart

Function .onInit
  StrCpy $Autostart 1
  ClearErrors
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "Autostart"
  ${IfNot} ${Errors}
  ${AndIf} $0 == 0
    StrCpy $Autostart 0
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AUTOSTART=" $2
  ${IfNot} ${Errors}
    ${If} $2 == "0"
    ${OrIf} $2 == "1"
      StrCpy $Autostart $2
    ${Else}
      MessageBox MB_ICONSTOP "Opción no válida: /AUTOSTART=$2. Use /AUTOSTART=1 para iniciar ${PRODUCT} al iniciar sesión o /AUTOSTART=0 para no hacerlo." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; Writes or removes the sign-in start as $Autostart says, and records the choice for the next install.
Function ApplyAutostart
  ${If} $Autostart == 1
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${EXE}" --headless'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "Autostart" $Autostart
FunctionEnd

Function FinishPageShow
  ${If} $Autostart != 1
    ${NSD_SetState} $mui.FinishPage.ShowReadme ${BST_UNCHECKED}
  ${EndIf}
FunctionEnd

Function FinishPageLeave
  ${NSD_GetState} $mui.FinishPage.ShowReadme $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Autostart 1
  ${Else}
    StrCpy $Autostart 0
  ${EndIf}
  Call ApplyAutostart
FunctionEnd

; MUI calls this for a ticked box, after FinishPageLeave has already applied it.
Function AutostartTicked
FunctionEnd

Section "Programa"
  SetOutPath "$INSTDIR"
  ; Only this user, the system and the administrators may change what is in the folder: a folder
  ; others can write (one chosen under C:\ or a shared disk) would let them replace the program
  ; that starts at sign-in, or read the settings and secrets kept beside it. The folder keeps no
  ; inherited entries; icacls is the system's own, called by its full path.
  ReadEnvStr $1 USERNAME
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r "$1:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "*S-1-5-32-544:(OI)(CI)F"'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "No se pudieron proteger los permisos de $INSTDIR (icacls: $0). Elija una carpeta propia, por ejemplo la que se propone por defecto." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; The new program goes in under a name of its own first; the old one is replaced only once it is
  ; free, so a copy that never ends leaves the old program whole, never half an install.
  File "/oname=${EXE}.install" "${PROGRAM}"
  StrCpy $WasRunning 0
  StrCpy $0 0
  ${Do}
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${EXE}"
      Delete "$INSTDIR\${EXE}"
    ${EndIf}
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    StrCpy $WasRunning 1
    IntOp $0 $0 + 1
    ${If} $0 >= ${BUSY_TRIES}
      Delete "$INSTDIR\${EXE}.install"
      MessageBox MB_ICONSTOP "${PRODUCT} sigue en uso y no se pudo reemplazar. Ciérrelo y vuelva a ejecutar el instalador." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Sleep 500
  ${Loop}
  Rename "$INSTDIR\${EXE}.install" "$INSTDIR\${EXE}"

  WriteUninstaller "$INSTDIR\unins000.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${EXE}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Desinstalar ${PRODUCT}.lnk" "$INSTDIR\unins000.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tekura"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\unins000.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\unins000.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; Applied now, so a silent install (and an interactive one closed on its last page) keeps the
  ; choice; the last page may still change it.
  Call ApplyAutostart

  ; A silent install that replaced a running copy (an update, a deployment over a working counter)
  ; starts the agent again; an interactive one offers it on the last page.
  ${If} ${Silent}
  ${AndIf} $WasRunning == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; Settings, fallback secrets and the print journal stay: they are the shop's, not the program's.
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\${EXE}.install"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Desinstalar ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "$INSTDIR\unins000.exe"
  RMDir "$INSTDIR"
SectionEnd
