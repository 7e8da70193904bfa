; Installer of Quorlin Optimizer Pro for 64-bit Windows, built on Linux with
; makensis by scripts/package-windows:
;
;   makensis -DVERSION=1.0.0 -DSOURCE_DIR=<the program's folder> -DOUTFILE=<setup.exe> \
;            -DINSTALL_LIST=<install-files.nsh> -DUNINSTALL_LIST=<uninstall-files.nsh> installer.nsi
;
; SOURCE_DIR is the portable folder (the program, its Qt files, config\locales
; and Quorlin.ico). The two lists are generated from that same folder: one
; installs each file, the other removes exactly those files and then the
; folders they left empty, so the uninstaller never deletes anything it did
; not put there. The user's data (%USERPROFILE%\.quorlin_optimizer) and the
; log in %TEMP% are the user's and stay.

!ifndef VERSION | SOURCE_DIR | OUTFILE | INSTALL_LIST | UNINSTALL_LIST
  !error "Define VERSION, SOURCE_DIR, OUTFILE, INSTALL_LIST and UNINSTALL_LIST (see scripts/package-windows)"
!endif

Unicode true
; The program is 64-bit only, so the installer is too: it then sees the real
; Program Files and registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!define PRODUCT "Quorlin Optimizer Pro"
!define PUBLISHER "Quorlin"
!define EXE "quorlin-optimizer.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorlinOptimizerPro"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

; Windows wants four numbers in the version resource; the project has three.
!searchparse /noerrors "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "." VERSION_PATCH
!ifndef VERSION_PATCH
  !error "VERSION must read MAJOR.MINOR.PATCH, not '${VERSION}'"
!endif
!define VERSION_QUAD "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An earlier installation is updated where it is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define MUI_ICON "${SOURCE_DIR}/Quorlin.ico"
!define MUI_UNICON "${SOURCE_DIR}/Quorlin.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The program's own two languages; Windows' display language picks one.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Turkish"

LangString NeedsAdmin ${LANG_ENGLISH} "${PRODUCT} is installed for all users of this computer, which needs administrator rights."
LangString NeedsAdmin ${LANG_TURKISH} "${PRODUCT} bu bilgisayarın tüm kullanıcıları için kurulur; bunun için yönetici hakları gerekir."
LangString UninstallNeedsAdmin ${LANG_ENGLISH} "Removing ${PRODUCT} needs administrator rights."
LangString UninstallNeedsAdmin ${LANG_TURKISH} "${PRODUCT} kaldırmak için yönetici hakları gerekir."

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "quorlin-optimizer-${VERSION}-setup.exe"

; A standard user who started the installer anyway (elevation turned off, an
; old policy) would fail half-way through writing Program Files and HKLM.
!macro RequireAdmin message
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "${message}" /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext all
  SetRegView 64
  !insertmacro RequireAdmin "$(NeedsAdmin)"
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO

  ; Installing over an earlier version: its own uninstaller first takes away
  ; the files that version put there, so none of them is left behind once the
  ; file list changes. Only the uninstaller this product registered for this
  ; very folder is run, never another program's.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    DetailPrint "Removing the earlier version from $INSTDIR"
    ; _?= keeps the uninstaller in place and makes ExecWait wait for it;
    ; /UPGRADE keeps the user's scheduled maintenance for the new version.
    ExecWait '"$INSTDIR\${UNINSTALLER}" /S /UPGRADE _?=$INSTDIR' $1
    ${If} $1 != 0
      DetailPrint "The earlier version's uninstaller ended with code $1"
    ${EndIf}
    Delete "$INSTDIR\${UNINSTALLER}"
  ${EndIf}

  !include "${INSTALL_LIST}"

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The working folder of the shortcut is the program's folder (SetOutPath).
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "${PRODUCT}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  ; In KiB, as Apps & features reads it: the files of this section.
  SectionGetSize ${SecProgram} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  !insertmacro RequireAdmin "$(UninstallNeedsAdmin)"
FunctionEnd

Section "Uninstall"
  Delete "${SHORTCUT}"

  ; The maintenance the program scheduled would run a program that is gone;
  ; it stays only while a newer version takes this one's place.
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/UPGRADE" $R1
  ${If} ${Errors}
    nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /TN "\${PRODUCT}\Scheduled maintenance" /F'
    Pop $0
    DetailPrint "Removing the scheduled maintenance: $0"
  ${EndIf}

  ; Exactly the installed files, then each of their folders if it is empty
  ; now: whatever else someone put in there stays, and so does its folder.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
