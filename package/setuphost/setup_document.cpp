#include "setup_document.h"

#include <msxml2.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "files.h"
#include "owners.h"
#include "package_paths.h"
#include "xml_document.h"

namespace setuphost {
namespace {

using Node = unique_com<IXMLDOMNode>;

std::wstring NodeName(IXMLDOMNode *node) {
    unique_bstr name;
    if (node->get_nodeName(name.put()) != S_OK || !name) return {};
    return std::wstring(name.get(), SysStringLen(name.get()));
}

// Reads an element's attributes into `values` (in the order of `names`); any attribute
// not among `names`, or a missing one not marked optional, is a problem.
struct Attribute {
    const wchar_t *name;
    std::wstring *value;
    bool optional = false;
};

bool ReadAttributes(IXMLDOMNode *element, std::initializer_list<Attribute> wanted, std::wstring &problem) {
    const std::wstring elementName = NodeName(element);
    unique_com<IXMLDOMNamedNodeMap> attributes;
    long count = 0;
    if (element->get_attributes(attributes.put()) != S_OK || !attributes || attributes.get()->get_length(&count) != S_OK) {
        problem = L"cannot read the attributes of <" + elementName + L">";
        return false;
    }
    std::vector<bool> seen(wanted.size(), false);
    for (long i = 0; i < count; ++i) {
        Node attribute;
        if (attributes.get()->get_item(i, attribute.put()) != S_OK || !attribute) return false;
        std::wstring name = NodeName(attribute.get());
        size_t index = 0;
        for (const auto &w : wanted) {
            if (name == w.name) break;
            ++index;
        }
        if (index == wanted.size()) {
            problem = L"unknown attribute " + name + L" on <" + elementName + L">";
            return false;
        }
        VARIANT value;
        VariantInit(&value);
        if (attribute.get()->get_nodeValue(&value) != S_OK || value.vt != VT_BSTR) {
            VariantClear(&value);
            return false;
        }
        *(wanted.begin() + index)->value = std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
        VariantClear(&value);
        seen[index] = true;
    }
    size_t index = 0;
    for (const auto &w : wanted) {
        if (!seen[index++] && !w.optional) {
            problem = L"<" + elementName + L"> lacks " + w.name;
            return false;
        }
    }
    return true;
}

// Calls `visit(element)` for each child element; comments and processing instructions are
// passed over, text that is not blank is a problem.
template <typename Visit>
bool ForEachChildElement(IXMLDOMNode *parent, std::wstring &problem, Visit visit) {
    unique_com<IXMLDOMNodeList> children;
    long count = 0;
    if (parent->get_childNodes(children.put()) != S_OK || !children || children.get()->get_length(&count) != S_OK)
        return false;
    for (long i = 0; i < count; ++i) {
        Node child;
        DOMNodeType type;
        if (children.get()->get_item(i, child.put()) != S_OK || !child || child.get()->get_nodeType(&type) != S_OK) return false;
        switch (type) {
        case NODE_ELEMENT:
            if (!visit(child.get())) return false;
            break;
        case NODE_COMMENT:
        case NODE_PROCESSING_INSTRUCTION:
            break;
        case NODE_TEXT: {
            unique_bstr text;
            if (child.get()->get_text(text.put()) != S_OK) return false;
            std::wstring_view view(text.get() ? text.get() : L"", text.get() ? SysStringLen(text.get()) : 0);
            if (view.find_first_not_of(L" \t\r\n") != std::wstring_view::npos) {
                problem = L"text inside <" + NodeName(parent) + L">";
                return false;
            }
            break;
        }
        default:
            problem = L"unexpected content inside <" + NodeName(parent) + L">";
            return false;
        }
    }
    return true;
}

bool ReadKey(IXMLDOMNode *element, RegistryKey &key, std::wstring &problem) {
    if (!ReadAttributes(element, {{L"path", &key.path}}, problem)) return false;
    HKEY root;
    std::wstring subkey;
    if (!SplitRegistryPath(key.path, root, subkey)) {
        problem = L"not a key under HKLM or HKCU: " + key.path;
        return false;
    }
    return ForEachChildElement(element, problem, [&](IXMLDOMNode *child) {
        if (NodeName(child) != L"string") {
            problem = L"unknown element <" + NodeName(child) + L"> in <key>";
            return false;
        }
        RegistryString value;
        if (!ReadAttributes(child, {{L"name", &value.name}, {L"value", &value.value}}, problem)) return false;
        if (value.name.empty()) {
            problem = L"a value without a name in " + key.path;
            return false;
        }
        key.strings.push_back(std::move(value));
        return true;
    });
}

bool ReadRoot(IXMLDOMNode *root, SetupDocument &document, std::wstring &problem) {
    if (NodeName(root) != L"setup") {
        problem = L"the document element is <" + NodeName(root) + L">, not <setup>";
        return false;
    }
    if (!ReadAttributes(root,
                        {{L"package", &document.package},
                         {L"installDir", &document.installDir},
                         {L"setupLibrary", &document.setupLibrary, true}},
                        problem))
        return false;
    if (!IsPlainRelativePath(document.package) || document.package.find(L'\\') != std::wstring::npos) {
        problem = L"the package name must be a plain key name";
        return false;
    }
    if (!IsDriveRootedFolder(document.installDir)) {
        problem = L"installDir must be a folder with a drive letter: " + document.installDir;
        return false;
    }
    bool read = ForEachChildElement(root, problem, [&](IXMLDOMNode *child) {
        std::wstring name = NodeName(child);
        if (name == L"file") {
            PackageFile file;
            if (!ReadAttributes(child, {{L"name", &file.name}, {L"target", &file.target}}, problem)) return false;
            if (!IsPlainRelativePath(file.name) || !IsPlainRelativePath(file.target)) {
                problem = L"a file's name and target must stay inside their folders: " + file.name + L" -> " +
                          file.target;
                return false;
            }
            document.files.push_back(std::move(file));
            return true;
        }
        if (name == L"key") {
            RegistryKey key;
            if (!ReadKey(child, key, problem)) return false;
            document.keys.push_back(std::move(key));
            return true;
        }
        problem = L"unknown element <" + name + L">";
        return false;
    });
    if (!read) return false;
    if (!document.setupLibrary.empty()) {
        bool named = std::any_of(document.files.begin(), document.files.end(),
                                 [&](const PackageFile &file) { return SameName(file.name, document.setupLibrary); });
        if (!named) {
            problem = L"the setup library is not among the files: " + document.setupLibrary;
            return false;
        }
    }
    return true;
}

} // namespace

bool SplitRegistryPath(const std::wstring &path, HKEY &root, std::wstring &subkey) {
    static const struct {
        std::wstring_view prefix;
        HKEY key;
    } roots[] = {{L"HKLM\\", HKEY_LOCAL_MACHINE}, {L"HKCU\\", HKEY_CURRENT_USER}};
    for (const auto &r : roots) {
        if (path.size() > r.prefix.size() && std::wstring_view(path).substr(0, r.prefix.size()) == r.prefix) {
            root = r.key;
            subkey = path.substr(r.prefix.size());
            return IsRegistrySubkeyPath(subkey);
        }
    }
    return false;
}

bool ReadSetupDocument(const std::string &utf8, SetupDocument &document, std::wstring &problem) {
    unique_com<IXMLDOMDocument> xml;
    if (FAILED(cecompat::CreateSealedXmlDocument(xml))) {
        problem = L"the XML parser is not available";
        return false;
    }
    // A byte-order mark is no part of the text.
    std::string_view text(utf8);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::wstring wide = Wide(text);
    unique_bstr source(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (!source || xml.get()->loadXML(source.get(), &loaded) != S_OK || loaded != VARIANT_TRUE) {
        problem = L"not well-formed XML";
        return false;
    }
    if (cecompat::HasDocumentType(xml.get())) {
        problem = L"a DTD is not allowed";
        return false;
    }
    unique_com<IXMLDOMElement> root;
    if (xml.get()->get_documentElement(root.put()) != S_OK || !root) {
        problem = L"no document element";
        return false;
    }
    Node rootNode;
    if (FAILED(root.get()->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void **>(rootNode.put())))) return false;
    document = {};
    if (ReadRoot(rootNode.get(), document, problem)) return true;
    if (problem.empty()) problem = L"cannot walk the document";
    return false;
}

} // namespace setuphost
