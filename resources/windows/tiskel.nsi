; The setup program of Tiskel for Windows, made by makensis from the folder the zip holds (tools/windows/build.sh):
;
;   makensis -DVERSION=1.0 -DVERSION4=1.0.0.0 -DFILES=<prefix> -DICON=<tiskel.ico> -DOUTFILE=<setup.exe> tiskel.nsi
;
; VERSION4 is the version in the four numbers a file's properties hold. <prefix>.install.nsh and <prefix>.uninstall.nsh list the folder's files: the uninstaller removes exactly those.
;
; It installs for the current user, with no administrator rights, under %LOCALAPPDATA%\Programs\Tiskel; for all users
; under Program Files when it runs elevated or is given /ALLUSERS (which asks for elevation); /CURRENTUSER chooses
; the current user even when elevated. /S installs silently, /D=<folder> (last) names another folder. The list is
; never the installer's business: the Start menu's entry keeps it in %APPDATA%\Tiskel, and nothing here removes it.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh

!define PRODUCT "Tiskel"
!define MENU_NAME "Tiskel任务清单"
!define PUBLISHER "Tiskel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tiskel"
!define SHORTCUT "$SMPROGRAMS\${MENU_NAME}.lnk"
; Windows' "The requested operation requires elevation."
!define ERROR_ELEVATION_REQUIRED 740

Name "${MENU_NAME}" "Tiskel任务清单"
OutFile "${OUTFILE}"
BrandingText "Tiskel ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

; The setup program's file properties: the same product, version and icon as tiskel.exe's.
VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Tiskel ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "MIT licence"
VIAddVersionKey /LANG=0 "OriginalFilename" "tiskel-${VERSION}-setup.exe"

Var AllUsers      ; 1: for all users (Program Files, the common Start menu, HKLM)
Var DataFolder    ; the current user's %APPDATA%\Tiskel

; ---- Pages ----
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(RunText)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartFromMenuEntry
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "$(UninstalledTitle)"
!define MUI_FINISHPAGE_TEXT "$(UninstalledText)"
!insertmacro MUI_UNPAGE_FINISH

; The first language is the one for a Windows in any language but these.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString WelcomeText ${LANG_ENGLISH} "This installs Tiskel ${VERSION} (Tiskel任务清单), a small to-do list. \
It needs 64-bit Windows 10 or 11.$\r$\n$\r$\n\
It is installed for you alone under %LOCALAPPDATA%\Programs\Tiskel; run as administrator, or with /ALLUSERS, for \
all users under Program Files.$\r$\n$\r$\n\
The Start menu's entry keeps your list in %APPDATA%\Tiskel\Link.dll, which uninstalling leaves in place. For a list \
elsewhere, use a shortcut whose $\"Start in$\" names another folder, or the portable zip."
LangString WelcomeText ${LANG_SIMPCHINESE} "本程序将安装 Tiskel ${VERSION}（Tiskel任务清单），一个小巧的待办事项清单。\
需要 64 位 Windows 10 或 11。$\r$\n$\r$\n\
默认只为您安装到 %LOCALAPPDATA%\Programs\Tiskel；以管理员身份运行或使用 /ALLUSERS 时，为所有用户安装到 \
Program Files。$\r$\n$\r$\n\
从开始菜单启动时，任务清单保存在 %APPDATA%\Tiskel\Link.dll，卸载时保留。如需把清单放在别处，\
可使用“起始位置”为其他文件夹的快捷方式，或使用便携版 zip。"
LangString RunText ${LANG_ENGLISH} "Start Tiskel"
LangString RunText ${LANG_SIMPCHINESE} "启动 Tiskel"
LangString NeedsWindows10 ${LANG_ENGLISH} "Tiskel needs 64-bit Windows 10 or 11."
LangString NeedsWindows10 ${LANG_SIMPCHINESE} "Tiskel 需要 64 位 Windows 10 或 11。"
LangString UninstalledTitle ${LANG_ENGLISH} "Tiskel has been uninstalled"
LangString UninstalledTitle ${LANG_SIMPCHINESE} "Tiskel 已卸载"
LangString UninstalledText ${LANG_ENGLISH} "The program, its Start menu entry and its registry keys have been removed.$\r$\n$\r$\n\
Your list has been left in place: $DataFolder\Link.dll. Delete that folder yourself when you no longer need it."
LangString UninstalledText ${LANG_SIMPCHINESE} "程序、开始菜单项和注册表项均已删除。$\r$\n$\r$\n\
您的任务清单仍保留在 $DataFolder\Link.dll。如不再需要，请自行删除该文件夹。"

; ---- Who the install is for ----

; Sets $AllUsers from the command line and the rights this process has, and the shell's folders to match.
Function ChooseInstallMode
    SetShellVarContext current
    StrCpy $DataFolder "$APPDATA\Tiskel"
    ${GetParameters} $R0
    UserInfo::GetAccountType
    Pop $R1
    StrCpy $AllUsers 0
    ${If} $R1 == "Admin"
        StrCpy $AllUsers 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/ALLUSERS" $R2
    ${IfNot} ${Errors}
        StrCpy $AllUsers 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/CURRENTUSER" $R2
    ${IfNot} ${Errors}
        StrCpy $AllUsers 0
    ${EndIf}
    ${If} $AllUsers == 1
    ${AndIf} $R1 != "Admin"
        ; Asked for all users without the rights: silently, a failure; otherwise, this program once more, elevated.
        ${If} ${Silent}
            SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
        ${Else}
            ExecShell "runas" "$EXEPATH" "$R0"
        ${EndIf}
        Quit
    ${EndIf}
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${EndIf}
FunctionEnd

Function .onInit
    ${IfNot} ${AtLeastWin10}
        MessageBox MB_OK|MB_ICONSTOP "$(NeedsWindows10)" /SD IDOK
        SetErrorLevel 1
        Quit
    ${EndIf}
    SetRegView 64
    ; /D= has set $INSTDIR already; otherwise where this mode installed before, or its default.
    StrCpy $R9 $INSTDIR
    Call ChooseInstallMode
    ${If} $R9 != ""
        StrCpy $INSTDIR $R9
    ${Else}
        ReadRegStr $INSTDIR SHCTX "${UNINSTALL_KEY}" "InstallLocation"
        ${If} $INSTDIR == ""
        ${AndIf} $AllUsers == 1
            StrCpy $INSTDIR "$PROGRAMFILES64\Tiskel"
        ${ElseIf} $INSTDIR == ""
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Tiskel"
        ${EndIf}
    ${EndIf}
FunctionEnd

; ---- Install ----
Section "Tiskel"
    SetRegView 64
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
    ; An earlier install in this folder is removed first by its own uninstaller, silently: the program is
    ; replaced and a file it no longer has does not stay behind. The list is not in this folder.
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        DetailPrint "Removing the earlier version in $INSTDIR"
        ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
        Delete "$INSTDIR\uninstall.exe"
    ${EndIf}

    !include "${FILES}.install.nsh"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The entry runs tiskel-menu.exe, which starts tiskel.exe in %APPDATA%\Tiskel and makes that folder when it is
    ; missing. The installing user's folder is made here already.
    CreateDirectory "$DataFolder"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\tiskel-menu.exe" "" "$INSTDIR\tiskel.exe" 0 SW_SHOWNORMAL "" \
        "Tiskel任务清单"

    ; Settings -> Apps, and Programs and Features.
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${MENU_NAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\tiskel.exe$\",0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The finish page starts Tiskel as the Start menu does; not from an elevated setup, whose program would run elevated.
Function FinishPageShow
    ${If} $AllUsers == 1
        SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
        ShowWindow $mui.FinishPage.Run ${SW_HIDE}
    ${EndIf}
FunctionEnd

Function StartFromMenuEntry
    ${If} $AllUsers == 0
        Exec '"$INSTDIR\tiskel-menu.exe"'
    ${EndIf}
FunctionEnd

; ---- Uninstall ----
Function un.onInit
    SetRegView 64
    ; An install for all users is the one HKLM names in this folder.
    SetShellVarContext current
    StrCpy $DataFolder "$APPDATA\Tiskel"
    StrCpy $AllUsers 0
    ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R0 == $INSTDIR
        UserInfo::GetAccountType
        Pop $R1
        ${If} $R1 != "Admin"
            ${If} ${Silent}
                SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
            ${Else}
                ExecShell "runas" "$INSTDIR\uninstall.exe"
            ${EndIf}
            Quit
        ${EndIf}
        StrCpy $AllUsers 1
        SetShellVarContext all
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetRegView 64
    !include "${FILES}.uninstall.nsh"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "${SHORTCUT}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    DetailPrint "$DataFolder\Link.dll is left in place."
SectionEnd
