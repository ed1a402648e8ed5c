/* An outside program built against the installed SDK only (sdk/include/cecompat.h and
 * sdk/lib/libcecompat.a), compiled both as C and as C++: opens both ends of a queue, passes
 * one message, reads a missing registry value. Exit status 0 when all went as expected. */
#include <windows.h>

#include <cecompat.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    MSGQUEUEOPTIONS options;
    HANDLE writer;
    HANDLE reader;
    char message[] = "from the SDK";
    char buffer[64];
    DWORD read = 0;
    DWORD flags = 1;
    WCHAR text[8];
    HRESULT hr;

    memset(&options, 0, sizeof(options));
    options.dwSize = sizeof(options);
    options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    options.dwMaxMessages = 3;
    options.cbMaxMessage = 64;
    options.bReadAccess = FALSE;
    writer = CreateMsgQueue(L"vx7-test.sdk-consumer", &options);
    options.bReadAccess = TRUE;
    reader = CreateMsgQueue(L"vx7-test.sdk-consumer", &options);
    if (writer == NULL || reader == NULL) {
        printf("CreateMsgQueue failed: %lu\n", GetLastError());
        return 1;
    }
    if (!WriteMsgQueue(writer, message, sizeof(message), 0, 0) ||
        !ReadMsgQueue(reader, buffer, sizeof(buffer), &read, 0, &flags) || read != sizeof(message) ||
        memcmp(buffer, message, read) != 0 || flags != 0) {
        printf("message not passed: error %lu\n", GetLastError());
        return 1;
    }
    if (!CloseMsgQueue(writer) || !CloseMsgQueue(reader)) { return 1; }
    hr = RegistryGetString(HKEY_CURRENT_USER, L"Software\\vx7-tests\\no such key", L"x", text, 8);
    if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        printf("RegistryGetString: 0x%08lx\n", (unsigned long)hr);
        return 1;
    }
    puts("sdk consumer: ok");
    return 0;
}
