/* Windows CE interfaces that desktop Windows lacks, for programs built for the desktop:
 * point-to-point message queues (shared by every process of one session) and the
 * Windows Mobile shell's registry helpers. Include after <windows.h>; link libcecompat.a. */
#ifndef CECOMPAT_H
#define CECOMPAT_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSGQUEUE_NOPRECOMMIT 0x00000001
#define MSGQUEUE_ALLOW_BROKEN 0x00000002

typedef struct MSGQUEUEOPTIONS_OS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMaxMessages;
    DWORD cbMaxMessage;
    BOOL bReadAccess;
} MSGQUEUEOPTIONS, FAR *LPMSGQUEUEOPTIONS, *PMSGQUEUEOPTIONS;

HANDLE WINAPI CreateMsgQueue(LPCWSTR lpszName, LPMSGQUEUEOPTIONS lpOptions);
BOOL WINAPI ReadMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbBufferSize, LPDWORD lpNumberOfBytesRead,
                         DWORD dwTimeout, DWORD *pdwFlags);
BOOL WINAPI WriteMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbDataSize, DWORD dwTimeout, DWORD dwFlags);
BOOL WINAPI CloseMsgQueue(HANDLE hMsgQ);

HRESULT WINAPI RegistryGetString(HKEY hkey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPWSTR pszData, UINT cchData);
HRESULT WINAPI RegistrySetString(HKEY hkey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPCWSTR pszData);
HRESULT WINAPI RegistrySetDWORD(HKEY hkey, LPCWSTR pszSubKey, LPCWSTR pszValueName, DWORD dwData);

/* RegDeleteKeyW as Windows CE means it: the key goes with all its subkeys and values (the
 * desktop's refuses a key that has subkeys). An empty or missing subkey name is refused
 * (ERROR_INVALID_PARAMETER): the caller's own key is never emptied. */
LONG WINAPI DeviceRegDeleteKey(HKEY hKey, LPCWSTR lpSubKey);

#ifdef __cplusplus
}
#endif

#endif /* CECOMPAT_H */
