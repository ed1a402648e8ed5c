// The configuration manager's stand-in: DMProcessConfigXML with the "UnInstall"
// configuration service provider only. On the emulated device a package is installed
// while HKEY_LOCAL_MACHINE\Software\Apps\<package name> exists; removing it deletes that
// key with everything under it. The document is read with the platform's XML parser.
//
// A document is well formed when it is XML whose root <wap-provisioningdoc> holds only
// <characteristic type="UnInstall"> elements, each holding only <characteristic
// type="PACKAGE"> elements (a non-empty name without a backslash), each holding only
// <parm name="uninstall" value="1"/> elements. Comments are allowed anywhere. Anything
// else is malformed: the call gives an error and changes nothing. So is a document with a
// DTD: nothing it names is fetched or expanded.
#include <windows.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "cecompat.h"
#include "cesetup.h"
#include "unique_handle.h"
#include "xml_document.h"

namespace {

using cecompat::unique_bstr;
using cecompat::unique_com;
using cecompat::unique_hkey;

constexpr HRESULT kMalformed = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr wchar_t kAppsKey[] = L"Software\\Apps\\";

using cexml::Attribute;
using cexml::NodeName;

// The element children of `node`, each named `name` and with `attribute` = a text that
// `accept` takes; false when any child is something else (comments excepted).
template <typename Accept>
bool ChildrenAre(IXMLDOMNode *node, const wchar_t *name, const wchar_t *attribute, Accept accept,
                 std::vector<unique_com<IXMLDOMNode>> &children) {
    return cexml::ForEachChild(node, [&](unique_com<IXMLDOMNode> &child, DOMNodeType type) {
        if (type == NODE_COMMENT) return true;
        if (type != NODE_ELEMENT || NodeName(child.get()) != name) return false;
        auto element = cecompat::Query<IXMLDOMElement>(child.get(), IID_IXMLDOMElement);
        if (!element) return false;
        std::wstring value;
        if (!Attribute(element.get(), attribute, value) || !accept(value, element.get())) return false;
        children.push_back(std::move(child));
        return true;
    });
}

// The names of the packages that the document asks to remove; false when it is malformed.
bool PackagesToRemove(IXMLDOMDocument *document, std::vector<std::wstring> &packages) {
    unique_com<IXMLDOMElement> root;
    if (document->get_documentElement(root.put()) != S_OK || !root) return false;
    if (NodeName(root.get()) != L"wap-provisioningdoc") return false;

    std::vector<unique_com<IXMLDOMNode>> providers;
    auto isUninstall = [](const std::wstring &type, IXMLDOMElement *) { return type == L"UnInstall"; };
    if (!ChildrenAre(root.get(), L"characteristic", L"type", isUninstall, providers)) return false;

    for (auto &provider : providers) {
        std::vector<unique_com<IXMLDOMNode>> entries;
        std::vector<std::wstring> names;
        auto isPackage = [&names](const std::wstring &name, IXMLDOMElement *) {
            if (name.empty() || name.find(L'\\') != std::wstring::npos) return false;
            names.push_back(name);
            return true;
        };
        if (!ChildrenAre(provider.get(), L"characteristic", L"type", isPackage, entries)) return false;
        for (auto &entry : entries) {
            std::vector<unique_com<IXMLDOMNode>> parms;
            auto isUninstallParm = [](const std::wstring &name, IXMLDOMElement *parm) {
                std::wstring value;
                return name == L"uninstall" && Attribute(parm, L"value", value) && value == L"1";
            };
            if (!ChildrenAre(entry.get(), L"parm", L"name", isUninstallParm, parms)) return false;
        }
        packages.insert(packages.end(), names.begin(), names.end());
    }
    return true;
}

// Deletes each installed package's key. A package that is not installed is no failure.
HRESULT RemovePackages(const std::vector<std::wstring> &packages) {
    HRESULT result = S_OK;
    for (const std::wstring &name : packages) {
        const std::wstring path = kAppsKey + name;
        unique_hkey key;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) continue;
        key.reset();
        const LONG status = ::DeviceRegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) result = HRESULT_FROM_WIN32(status);
    }
    return result;
}

// The processed document, in a block from new[] as the caller releases it.
HRESULT ResultDocument(IXMLDOMDocument *document, LPWSTR *out) {
    unique_bstr xml;
    if (FAILED(document->get_xml(xml.put())) || !xml) return E_FAIL;
    const UINT length = ::SysStringLen(xml.get());
    auto *copy = new (std::nothrow) WCHAR[static_cast<size_t>(length) + 1];
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy_n(xml.get(), length + 1, copy); // a BSTR ends with its terminator
    *out = copy;
    return S_OK;
}

HRESULT ProcessDocument(LPCWSTR text, DWORD flags, LPWSTR *out) {
    unique_com<IXMLDOMDocument> document;
    HRESULT hr = cexml::NewDocument(document);
    if (FAILED(hr)) return hr;
    hr = cexml::LoadText(document.get(), text, ::wcslen(text));
    if (hr == E_OUTOFMEMORY) return hr;
    if (hr != S_OK) return kMalformed;

    std::vector<std::wstring> packages;
    if (!PackagesToRemove(document.get(), packages)) return kMalformed;
    hr = (flags & CFGFLAG_PROCESS) ? RemovePackages(packages) : S_OK;
    if (out != nullptr) {
        const HRESULT copied = ResultDocument(document.get(), out);
        if (SUCCEEDED(hr)) hr = copied;
    }
    return hr;
}

} // namespace

extern "C" HRESULT WINAPI DMProcessConfigXML(LPCWSTR pszWXMLin, DWORD dwFlags, LPWSTR *ppszwXMLout) {
    if (ppszwXMLout != nullptr) *ppszwXMLout = nullptr;
    if (pszWXMLin == nullptr) return E_INVALIDARG;
    // COM is this call's own business: its caller (a setup library's entry point, say)
    // need not have initialised it, and it may already have in either apartment.
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = ProcessDocument(pszWXMLin, dwFlags, ppszwXMLout);
    } catch (...) {
        hr = E_OUTOFMEMORY; // no exception crosses this interface
    }
    if (SUCCEEDED(init)) ::CoUninitialize();
    return hr;
}
