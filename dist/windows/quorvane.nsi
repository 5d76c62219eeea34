; The Windows installer of Quorvane, made by scripts/windows-package with NSIS:
;
;   makensis -DVERSION=1.0.0 -DFILES=files.nsh -DICON=quorvane.ico -DOUTFILE=setup.exe quorvane.nsi
;
; FILES names a header, written from the runnable folder, with two macros: InstallProgramFiles
; puts every file of the folder in place, RemoveProgramFiles removes exactly those files and
; their folders once empty. The uninstaller removes nothing it did not install, so a folder that
; was chosen badly (the desktop, a folder of one's own) loses nothing but our files.
;
; Per user by default, under %LOCALAPPDATA%\Programs, with no administrator rights. For all users,
; under Program Files, when started elevated or with /ALLUSERS (which asks for elevation);
; /CURRENTUSER keeps an elevated start to the user's own install. /DESKTOP adds the desktop
; shortcut to a silent (/S) install. The uninstaller keeps the settings, unless its "Settings"
; item is ticked or it is started with /REMOVESETTINGS.

!ifndef VERSION | FILES | ICON | OUTFILE
    !error "VERSION, FILES, ICON and OUTFILE are set by scripts/windows-package"
!endif

Unicode true
Target amd64-unicode
ManifestDPIAware true
; Rights are asked for only when installing for all users; see .onInit.
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Quorvane"
!define PUBLISHER "Velantic"
; The value the program writes under the user's Run key for "Start Quorvane when I log in".
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "${PRODUCT}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Where the program keeps its settings, jobs, sealed passwords, keys and known hosts, per user.
!define SETTINGS_FOLDER "$APPDATA\${PUBLISHER}"
; The error level of a start that needs administrator rights it does not have.
!define ERROR_ELEVATION_REQUIRED 740

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"
!include "${FILES}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram

!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; 1 when installing for all users, as the machine's uninstall entry says or the start asked.
Var AllUsers
; 1 when an installed copy is replaced in place.
Var Upgrade

; --- Shared by installer and uninstaller ------------------------------------------------------

; Chooses the registry root and the shell folders ($SMPROGRAMS, $DESKTOP) of the install's
; scope. The registry view is the 64-bit one, which the program itself reads.
!macro UseScope un
Function ${un}UseScope
    SetRegView 64
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd
!macroend
!insertmacro UseScope ""
!insertmacro UseScope "un."

; Pushes 1 when this process runs elevated, with the administrator rights of its token, else 0:
; an administrator's ordinary start is not elevated and installs for that user alone.
!macro IsAdmin un
Function ${un}IsAdmin
    StrCpy $1 0
    System::Call 'kernel32::GetCurrentProcess() p .r0'
    ; TOKEN_QUERY is 8; TokenElevation, 20, holds one DWORD, non-zero when elevated.
    System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r2) i .r3'
    ${If} $3 != 0
        System::Call 'advapi32::GetTokenInformation(p r2, i 20, *i .r1, i 4, *i .r4) i .r3'
        ${If} $3 == 0
            StrCpy $1 0
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    ${If} $1 != 0
        Push 1
    ${Else}
        Push 0
    ${EndIf}
FunctionEnd
!macroend
!insertmacro IsAdmin ""
!insertmacro IsAdmin "un."

; Pushes the name of the first of the programs that runs from $INSTDIR, or "" when none does:
; a running program holds its .exe open, and then nobody can open it for writing.
!macro RunningProgram un
Function ${un}RunningProgram
    ${If} ${FileExists} "$INSTDIR\quorvane.exe"
        ClearErrors
        FileOpen $0 "$INSTDIR\quorvane.exe" a
        ${If} ${Errors}
            Push "quorvane.exe"
            Return
        ${EndIf}
        FileClose $0
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\quorvane-mirror.exe"
        ClearErrors
        FileOpen $0 "$INSTDIR\quorvane-mirror.exe" a
        ${If} ${Errors}
            Push "quorvane-mirror.exe"
            Return
        ${EndIf}
        FileClose $0
    ${EndIf}
    Push ""
FunctionEnd
!macroend
!insertmacro RunningProgram ""
!insertmacro RunningProgram "un."

; Replacing or removing the files under a running window or a scheduled run would leave half of
; each version. Waits for the user to end them; a silent start gives up with an error level.
!macro WaitForProgramsToEnd un
Function ${un}WaitForProgramsToEnd
    retry:
    Call ${un}RunningProgram
    Pop $1
    StrCmp $1 "" 0 +2
    Return
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "$1 in $INSTDIR is running. Quit ${PRODUCT} (its tray icon's Quit) or wait for the run to end, then press Retry." \
        /SD IDCANCEL IDRETRY retry
    SetErrorLevel 1
    Quit
FunctionEnd
!macroend
!insertmacro WaitForProgramsToEnd ""
!insertmacro WaitForProgramsToEnd "un."

; Starts this program again with administrator rights (Windows asks the user) and ends this
; copy; the elevated copy is marked, so that one refused or still without rights gives up.
; $R0 holds the command line's parameters.
!macro StartElevated un
Function ${un}StartElevated
    ClearErrors
    ${GetOptions} $R0 "/ELEVATED" $0
    ${IfNot} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP \
            "${PRODUCT} for all users is installed and removed with administrator rights." \
            /SD IDOK
        SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
        Quit
    ${EndIf}
    ; /D= and _?= have to stay last, and so the mark goes first.
    ExecShell "runas" "$EXEPATH" "/ELEVATED $R0"
    SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
    Quit
FunctionEnd
!macroend
!insertmacro StartElevated ""
!insertmacro StartElevated "un."

; --- Installer --------------------------------------------------------------------------------

Section "${PRODUCT}" SectionProgram
    SectionIn RO
    Call WaitForProgramsToEnd
    ; The previous uninstaller takes away the previous version's files, and nothing else: the
    ; settings, the shortcuts, the login start and the uninstall entry stay.
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        ExecWait '"$INSTDIR\uninstall.exe" /S /UPGRADE _?=$INSTDIR'
    ${EndIf}
    !insertmacro InstallProgramFiles
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quorvane.exe" "" \
        "$INSTDIR\quorvane.exe" 0
    ; Made again below when the desktop shortcut is (still) wanted.
    Delete "$DESKTOP\${PRODUCT}.lnk"
    Call WriteUninstallEntry
SectionEnd

Section /o "Desktop shortcut" SectionDesktop
    CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\quorvane.exe" "" "$INSTDIR\quorvane.exe" 0
SectionEnd

; What the system's list of installed programs shows and runs. SHCTX is the scope's root:
; HKLM for all users, HKCU for one.
Function WriteUninstallEntry
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvane.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
FunctionEnd

Function .onInit
    ${GetParameters} $R0
    Call IsAdmin
    Pop $R1
    StrCpy $AllUsers $R1
    ClearErrors
    ${GetOptions} $R0 "/CURRENTUSER" $0
    ${IfNot} ${Errors}
        StrCpy $AllUsers 0
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/ALLUSERS" $0
    ${IfNot} ${Errors}
        StrCpy $AllUsers 1
    ${EndIf}
    ${If} $AllUsers == 1
    ${AndIf} $R1 == 0
        Call StartElevated
    ${EndIf}
    Call UseScope

    ; An installed copy of this scope is replaced where it is, unless /D names another folder.
    StrCpy $Upgrade 0
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $INSTDIR == ""
    ${AndIf} $0 != ""
        StrCpy $INSTDIR $0
    ${EndIf}
    ${If} $INSTDIR == ""
        ${If} $AllUsers == 1
            StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
        ${Else}
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
        ${EndIf}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        StrCpy $Upgrade 1
    ${EndIf}

    ; An upgrade keeps a desktop shortcut that is there; a silent start adds one on /DESKTOP.
    ClearErrors
    ${GetOptions} $R0 "/DESKTOP" $0
    ${IfNot} ${Errors}
    ${OrIf} ${FileExists} "$DESKTOP\${PRODUCT}.lnk"
        SectionSetFlags ${SectionDesktop} ${SF_SELECTED}
    ${EndIf}
FunctionEnd

; After an install for all users the installer runs elevated; Explorer starts the program as
; the user who is logged in, without those rights, as the Start menu would.
Function StartProgram
    ${If} $AllUsers == 1
        Exec '"$WINDIR\explorer.exe" "$INSTDIR\quorvane.exe"'
    ${Else}
        Exec '"$INSTDIR\quorvane.exe"'
    ${EndIf}
FunctionEnd

; An upgrade stays in the folder of the installed copy.
Function SkipDirectoryOnUpgrade
    ${If} $Upgrade == 1
        Abort
    ${EndIf}
FunctionEnd

; --- Uninstaller ------------------------------------------------------------------------------

; 1 when only the program's files are to go, as an upgrade asks.
Var UpgradeOnly

Section "un.${PRODUCT}" SectionUnProgram
    SectionIn RO
    Call un.UseScope
    Call un.WaitForProgramsToEnd
    !insertmacro RemoveProgramFiles
    ${If} $UpgradeOnly == 1
        Return
    ${EndIf}
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$DESKTOP\${PRODUCT}.lnk"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    Call un.RemoveLoginStart
    ; The uninstaller removes itself once it has ended; the folder goes with it when empty.
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
SectionEnd

Section /o "un.Settings, jobs and stored passwords" SectionUnSettings
    ${If} $UpgradeOnly == 1
        Return
    ${EndIf}
    ; The settings are the user's own, also after an install for all users.
    SetShellVarContext current
    ; Quorvane.ini and its kept damaged copies, the instance lock, the keys and the known hosts
    ; all begin with the program's name; the folder is the publisher's and stays while another
    ; program keeps something in it.
    Delete "${SETTINGS_FOLDER}\${PRODUCT}.*"
    Delete "${SETTINGS_FOLDER}\${PRODUCT}-*"
    Delete "${SETTINGS_FOLDER}\locks\*.lock"
    RMDir "${SETTINGS_FOLDER}\locks"
    RMDir "${SETTINGS_FOLDER}"
    Call un.UseScope
SectionEnd

; Removes the start-at-login value only when it starts this copy: one that starts a portable
; copy elsewhere is the user's and stays.
Function un.RemoveLoginStart
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    StrCpy $1 '"$INSTDIR\quorvane.exe"'
    StrLen $2 $1
    StrCpy $3 $0 $2
    ${If} $3 == $1
        DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
FunctionEnd

Function un.onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/UPGRADE" $0
    ${If} ${Errors}
        StrCpy $UpgradeOnly 0
    ${Else}
        StrCpy $UpgradeOnly 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/REMOVESETTINGS" $0
    ${IfNot} ${Errors}
        SectionSetFlags ${SectionUnSettings} ${SF_SELECTED}
    ${EndIf}
    ; The install was for all users when the machine's uninstall entry names this folder.
    SetRegView 64
    StrCpy $AllUsers 0
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        StrCpy $AllUsers 1
        Call un.IsAdmin
        Pop $1
        ${If} $1 == 0
            Call un.StartElevated
        ${EndIf}
    ${EndIf}
    Call un.UseScope
FunctionEnd
