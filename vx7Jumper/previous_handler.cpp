// Handing a file that the player should not get to the application that handled its type
// before the player took the type over: extension -> the player's class -> its
// "QuilloPrev" -> that class's open command, filled in with the file's path.
#include <string>

#include "cecompat.h"
#include "command_template.h"
#include "product_contract_win.h"
#include "routing.h"
#include "shell_open.h"
#include "unique_handle.h"
#include "wide_bridge.h"

namespace {

using cecompat::unique_hkey;
using contract::win::kRegistryStringChars; // every registry string on this road

bool OpenKey(HKEY parent, const wchar_t *name, unique_hkey &key) {
    return RegOpenKeyExW(parent, name, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// A non-empty string value of at most 256 characters (terminator included).
bool ReadString(HKEY key, const wchar_t *valueName, wchar_t (&buffer)[kRegistryStringChars]) {
    buffer[0] = L'\0';
    return SUCCEEDED(RegistryGetString(key, nullptr, valueName, buffer, kRegistryStringChars)) && buffer[0] != L'\0';
}

} // namespace

bool LaunchPreviousHandler(const char *item) {
    std::string_view extension = ExtensionOf(item);
    // A backslash after the last dot makes it a folder's dot, not an extension.
    if (extension.empty() || extension.find('\\') != std::string_view::npos) return false;
    const std::wstring wideExtension = text::WideFromUtf8(extension);
    if (wideExtension.size() >= kRegistryStringChars) return false;

    // Keys close in reverse order of opening: the owners are declared in that order.
    wchar_t buffer[kRegistryStringChars];
    unique_hkey extensionKey, classKey, formerKey, shellKey, openKey, commandKey;
    if (!OpenKey(HKEY_CLASSES_ROOT, wideExtension.c_str(), extensionKey)) return false;
    if (!ReadString(extensionKey.get(), nullptr, buffer) || !contract::win::NamesPlayerClass(buffer))
        return false; // not the player's type
    if (!OpenKey(HKEY_CLASSES_ROOT, buffer, classKey)) return false;
    if (!ReadString(classKey.get(), contract::win::kFormerClass, buffer)) return false;
    if (!OpenKey(HKEY_CLASSES_ROOT, buffer, formerKey) || !OpenKey(formerKey.get(), L"Shell", shellKey) ||
        !OpenKey(shellKey.get(), L"Open", openKey) || !OpenKey(openKey.get(), L"Command", commandKey))
        return false;
    if (!ReadString(commandKey.get(), nullptr, buffer)) return false;

    const std::wstring commandTemplate(buffer);
    CommandTemplateParts parts;
    if (!SplitCommandTemplate(text::AsUtf16(commandTemplate), &parts)) return false;
    // vx7 itself as the former handler would send the file round again.
    if (ExecutableIsVx7(parts.executable)) return false;
    const std::wstring executable(text::AsWide(parts.executable));
    const std::wstring parameters(text::AsWide(FillCommandTemplate(parts, text::Utf16FromUtf8(item))));
    ShellOpen(executable.c_str(), parameters.c_str(), L"\\Windows");
    return true;
}
