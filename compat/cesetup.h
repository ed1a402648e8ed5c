/* The Windows CE CAB installer's setup-library convention and the configuration
 * manager's entry point, for desktop builds. A setup library exports the four entry
 * points below by name; the CAB installer (here, the setup host) calls them in turn.
 * DMProcessConfigXML comes from the configuration manager's stand-in (libcecfgmgr.a). */
#ifndef CESETUP_H
#define CESETUP_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { codeINSTALL_INIT_CONTINUE = 0, codeINSTALL_INIT_CANCEL = 1 } codeINSTALL_INIT;
typedef enum { codeINSTALL_EXIT_DONE = 0, codeINSTALL_EXIT_UNINSTALL = 1 } codeINSTALL_EXIT;
typedef enum { codeUNINSTALL_INIT_CONTINUE = 0, codeUNINSTALL_INIT_CANCEL = 1 } codeUNINSTALL_INIT;
typedef enum { codeUNINSTALL_EXIT_DONE = 0 } codeUNINSTALL_EXIT;

typedef codeINSTALL_INIT(WINAPI *pfnINSTALL_INIT)(HWND hwndParent, BOOL fFirstCall, BOOL fPreviouslyInstalled,
                                                  LPCWSTR pszInstallDir);
typedef codeINSTALL_EXIT(WINAPI *pfnINSTALL_EXIT)(HWND hwndParent, LPCWSTR pszInstallDir, WORD cFailedDirs,
                                                  WORD cFailedFiles, WORD cFailedRegKeys, WORD cFailedRegVals,
                                                  WORD cFailedShortcuts);
typedef codeUNINSTALL_INIT(WINAPI *pfnUNINSTALL_INIT)(HWND hwndParent, LPCWSTR pszInstallDir);
typedef codeUNINSTALL_EXIT(WINAPI *pfnUNINSTALL_EXIT)(HWND hwndParent);

#define szINSTALL_INIT "Install_Init"
#define szINSTALL_EXIT "Install_Exit"
#define szUNINSTALL_INIT "Uninstall_Init"
#define szUNINSTALL_EXIT "Uninstall_Exit"

/* Configuration manager: processes a provisioning document. The result document is
 * allocated with new[] and released by the caller with delete[]. */
#define CFGFLAG_PROCESS 0x0001
#define CFGFLAG_METADATA 0x0002

HRESULT WINAPI DMProcessConfigXML(LPCWSTR pszWXMLin, DWORD dwFlags, LPWSTR *ppszwXMLout);

#ifdef __cplusplus
}
#endif

#endif /* CESETUP_H */
