; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer, built by scripts/package --windows with makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder> -DOUTFILE=<setup.exe> tervu12.nsi
; STAGE holds the program with its DLLs and plugins, and files.nsh and
; unfiles.nsh, which list them: the uninstaller removes exactly what was
; installed, never the folder's other contents, and never the settings.
; Per user by default, without administrator rights and without asking for
; them; /AllUsers on the command line, or the installer started as
; administrator and the choice on its first page, installs for every user.
Unicode true
; Wine on 64-bit Linux has no 32-bit side, and the program is 64-bit.
Target amd64-unicode
SetCompressor /SOLID lzma

!define NAME "Tervu 8x12bit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tervu12"

Name "${NAME}"
OutFile "${OUTFILE}"
BrandingText "${NAME} ${VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
; The mode an installation was made in, kept in its uninstall key: an install
; over it takes the same mode, not a second copy in the other.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
; After MultiUser.nsh, whose "Highest" would ask an administrator for
; elevation even for a per-user install: no prompt unless every user's
; install is asked for (ElevateForAllUsers).
RequestExecutionLevel user
; Held by the program while it runs (program/ConsoleAttach.h).
!define RUNNING_MUTEX "Global\Tervu12Running"

!define MUI_ICON "${STAGE}\tervu12.ico"
!define MUI_UNICON "${STAGE}\tervu12.ico"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunAsUser
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\LIESMICH.txt"

; The program's licence (GPL-3.0-or-later), shown, not to be agreed to;
; licences\README.txt lists every component's.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(LicenceBottom)"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "English"
LangString LicenceBottom ${LANG_GERMAN} "Tervu 8x12bit ist freie Software unter der GNU GPL, Version 3 oder später. Die Lizenzen aller Teile stehen im Ordner licences."
LangString LicenceBottom ${LANG_ENGLISH} "Tervu 8x12bit is free software under the GNU GPL, version 3 or later. The licences of all its parts are in the folder licences."

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${NAME}"
VIAddVersionKey /LANG=0 "FileDescription" "${NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${NAME}, GPL-3.0-or-later"

Function .onInit
  Call CheckNotRunning
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    Push $R0
    Call ElevateForAllUsers
  ${EndIf}
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  Call un.CheckNotRunning
  ; Started by hand, without the mode (as LIESMICH.txt says to start it): the
  ; mode of the installation this uninstaller is in, or it would remove the
  ; files and leave every user's entry and shortcuts.
  StrCpy $R2 ""
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    StrCpy $R2 "AllUsers"
  ${EndIf}
  ClearErrors
  ${un.GetOptions} $R0 "/CurrentUser" $R1
  ${IfNot} ${Errors}
    StrCpy $R2 "CurrentUser"
  ${EndIf}
  ${If} $R2 == ""
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $R3 HKLM "${UNINSTALL_KEY}" "InstallMode"
    ${If} $R1 == $INSTDIR
    ${AndIf} $R3 == "AllUsers"
      StrCpy $R2 "AllUsers"
    ${EndIf}
  ${EndIf}
  ${If} $R2 == "AllUsers"
    Push "/AllUsers"
    Call un.ElevateForAllUsers
  ${EndIf}
  !insertmacro MULTIUSER_UNINIT
  ${If} $R2 == "AllUsers"
    Call un.MultiUser.InstallMode.AllUsers
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  !include "${STAGE}\files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; SetShellVarContext (MultiUser) makes these the user's or everyone's.
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\tervu12.exe" "" "$INSTDIR\tervu12.exe" 0
  CreateShortcut "$SMPROGRAMS\${NAME} (simulierte Box).lnk" "$INSTDIR\tervu12.exe" "--simulate" "$INSTDIR\tervu12.exe" 0

  ; SHCTX: HKCU per user, HKLM for every user.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tervu12.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME} (simulierte Box).lnk"
  !include "${STAGE}\unfiles.nsh"
  ; A file in use stays (the program started meanwhile): so do the
  ; uninstaller and the entry, for the uninstall to be done again.
  ${If} ${FileExists} "$INSTDIR\tervu12.exe"
  ${OrIf} ${FileExists} "$INSTDIR\tervu12.com"
  ${OrIf} ${FileExists} "$INSTDIR\Qt6Core.dll"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(TervuNotRemoved)" /SD IDOK
    SetErrorLevel 5
    Abort
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

; ---- The running program, administrator rights ----------------------------------

LangString TervuRunning ${LANG_GERMAN} "${NAME} läuft noch. Bitte das Programm (alle Fenster und Befehlszeilen mit tervu12) beenden und dann Wiederholen wählen."
LangString TervuRunning ${LANG_ENGLISH} "${NAME} is still running. Please close it (every window and command line running tervu12), then choose Retry."
LangString TervuNotRemoved ${LANG_GERMAN} "Einige Dateien in $INSTDIR sind noch in Gebrauch und wurden nicht entfernt. Bitte ${NAME} beenden und die Deinstallation wiederholen."
LangString TervuNotRemoved ${LANG_ENGLISH} "Some files in $INSTDIR are still in use and were not removed. Please close ${NAME} and uninstall again."

; Files in use cannot be replaced or removed: the program's mutex says
; whether it runs, in any session (another user's is there but not ours to
; open: access denied). Silent: gives up with exit code 4.
!macro TERVU_CHECK_NOT_RUNNING UN
Function ${UN}CheckNotRunning
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p.r0 ?e'
    Pop $1
    ${If} $0 != 0
      System::Call 'kernel32::CloseHandle(p r0)'
    ${ElseIf} $1 != 5
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(TervuRunning)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 4
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro TERVU_CHECK_NOT_RUNNING ""
!insertmacro TERVU_CHECK_NOT_RUNNING "un."

; Every user's install needs administrator rights, which the installer does
; not ask for itself: without them it starts itself once more through the
; system's elevation prompt, with the parameters on the stack, and ends.
!macro TERVU_ELEVATE_FOR_ALL_USERS UN
Function ${UN}ElevateForAllUsers
  Exch $0
  UserInfo::GetAccountType
  Pop $1
  ${If} $1 != "Admin"
    !if "${UN}" == "un."
      ; The installer's parameters hold its /S already; these are ours.
      ${If} ${Silent}
        StrCpy $0 "$0 /S"
      ${EndIf}
      ExecShell "runas" "$INSTDIR\uninstall.exe" "$0"
    !else
      ExecShell "runas" "$EXEPATH" "$0"
    !endif
    Quit
  ${EndIf}
  Pop $0
FunctionEnd
!macroend
!insertmacro TERVU_ELEVATE_FOR_ALL_USERS ""
!insertmacro TERVU_ELEVATE_FOR_ALL_USERS "un."

; The finish page's start: as the user, not with the installer's rights.
; Elevated, through the shell, which runs it as the desktop's user.
Function RunAsUser
  ${If} $MultiUser.Privileges == "Admin"
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\tervu12.exe"'
  ${Else}
    Exec '"$INSTDIR\tervu12.exe"'
  ${EndIf}
FunctionEnd
