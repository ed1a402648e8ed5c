/*
 * Turns the UTF-8 text of a package's provisioning document into a SetupDocument, or gives a
 * reason why it cannot. ReadSetupDocument has the parser load the text and hands the document
 * element to ReadRoot, which checks the root's attributes, walks its children and passes each key
 * to ReadKey. Both readers rely on ReadAttributes for a strict attribute list and on
 * ForEachChildElement for the children. Failure travels up as false: a broken rule puts its reason
 * in `problem`, while some failing parser calls leave it alone, and the top level then supplies a
 * general one.
 */
#include "setup_document.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "com_owners.h"
#include "files.h"
#include "package_paths.h"
#include "registry_root_handle.h"
#include "xml_document.h"

namespace setuphost {
namespace {

using cecompat::unique_bstr;
using cecompat::unique_com;
using cexml::NodeName;
using Node = unique_com<IXMLDOMNode>;

// Reads an element's attributes into `values` (in the order of `names`); any attribute
// not among `names`, or a missing one not marked optional, is a problem.
struct Attribute {
    const wchar_t *name;
    std::wstring *value;
    bool optional = false;
};

// Matches each attribute by exact, case-sensitive name and writes its value straight into the
// caller's string. A failure can come after some strings were filled, so the caller must drop its
// half-read record when this gives false.
bool ReadAttributes(IXMLDOMNode *element, std::initializer_list<Attribute> wanted, std::wstring &problem) {
    const std::wstring elementName = NodeName(element);
    unique_com<IXMLDOMNamedNodeMap> attributes;
    long count = 0;
    if (element->get_attributes(attributes.put()) != S_OK || !attributes || attributes->get_length(&count) != S_OK) {
        problem = L"cannot read the attributes of <" + elementName + L">";
        return false;
    }
    // Presence is tracked apart from the value: an attribute written as path="" counts as given,
    // and refusing an empty value is left to the caller's own checks.
    std::vector<bool> seen(wanted.size(), false);
    for (long i = 0; i < count; ++i) {
        Node attribute;
        if (attributes->get_item(i, attribute.put()) != S_OK || !attribute) return false;
        std::wstring name = NodeName(attribute.get());
        size_t index = 0;
        for (const auto &w : wanted) {
            if (name == w.name) break;
            ++index;
        }
        // A search without a match leaves index equal to wanted.size(), so this test has to come
        // before index is used to reach into the list.
        if (index == wanted.size()) {
            problem = L"unknown attribute " + name + L" on <" + elementName + L">";
            return false;
        }
        if (!cexml::NodeValue(attribute.get(), *(wanted.begin() + index)->value)) return false;
        seen[index] = true;
    }
    size_t index = 0;
    for (const auto &w : wanted) {
        // The increment stands first in the condition so that it also happens for optional
        // entries; behind the && it could be skipped, and `seen` would fall out of step with
        // `wanted`.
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
    return cexml::ForEachChild(parent, [&](Node &child, DOMNodeType type) {
        switch (type) {
        case NODE_ELEMENT: return visit(child.get());
        case NODE_COMMENT:
        case NODE_PROCESSING_INSTRUCTION: return true;
        case NODE_TEXT: {
            unique_bstr text;
            if (child->get_text(text.put()) != S_OK) return false;
            // The length comes from the BSTR itself, so text with an embedded null is examined to
            // its end. A null BSTR stands for an empty string and becomes an empty view.
            std::wstring_view view(text.get() ? text.get() : L"", text.get() ? SysStringLen(text.get()) : 0);
            if (view.find_first_not_of(L" \t\r\n") != std::wstring_view::npos) {
                problem = L"text inside <" + NodeName(parent) + L">";
                return false;
            }
            return true;
        }
        // CDATA sections and entity references have node types of their own and end here, so even
        // a blank CDATA section is refused.
        default: problem = L"unexpected content inside <" + NodeName(parent) + L">"; return false;
        }
    });
}

bool ReadKey(IXMLDOMNode *element, RegistryKey &key, std::wstring &problem) {
    if (!ReadAttributes(element, {{L"path", &key.path}}, problem)) return false;
    HKEY root;
    std::wstring subkey;
    // The split serves only as a check here: root and subkey are dropped, and the record keeps the
    // path as written.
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
        // In the registry an empty name addresses the key's default value, so a package cannot set
        // that one. An empty value text is accepted.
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
    // The backslash is refused separately so that the name is a single component: Vendor\App would
    // name a key below another key.
    if (!IsPlainRelativePath(document.package) || document.package.find(L'\\') != std::wstring::npos) {
        problem = L"the package name must be a plain key name";
        return false;
    }
    if (!IsDriveRootedFolder(document.installDir)) {
        problem = L"installDir must be a folder with a drive letter: " + document.installDir;
        return false;
    }
    // Files and keys may be mixed; each kind is stored in the order visited, and repeated entries
    // are kept as they come.
    bool read = ForEachChildElement(root, problem, [&](IXMLDOMNode *child) {
        std::wstring name = NodeName(child);
        if (name == L"file") {
            PackageFile file;
            if (!ReadAttributes(child, {{L"name", &file.name}, {L"target", &file.target}}, problem)) return false;
            if (!IsPlainRelativePath(file.name) || !IsPlainRelativePath(file.target)) {
                problem =
                    L"a file's name and target must stay inside their folders: " + file.name + L" -> " + file.target;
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
    // A missing setupLibrary and an empty one look the same here: both mean that the package has
    // none.
    if (!document.setupLibrary.empty()) {
        // The match is on the name in the cabinet, not on the target. It waits until the walk is
        // over because the file may stand anywhere among the children.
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
    for (const auto &r : cecompat::kRootNames) {
        // A package writes settings only, the machine's and the user's: classes and other
        // users' keys are the setup library's business. Short names, as written, only.
        if (r.root != cecompat::RootKey::LocalMachine && r.root != cecompat::RootKey::CurrentUser) continue;
        const size_t n = r.shortName.size();
        if (path.size() > n + 1 && std::equal(r.shortName.begin(), r.shortName.end(), path.begin()) &&
            path[n] == L'\\') {
            root = cecompat::RootHandle(r.root);
            subkey = path.substr(n + 1);
            // Both results are already written when the subkey fails its check, so they count only
            // when this gives true.
            return IsRegistrySubkeyPath(subkey);
        }
    }
    return false;
}

bool ReadSetupDocument(const std::string &utf8, SetupDocument &document, std::wstring &problem) {
    unique_com<IXMLDOMDocument> xml;
    if (FAILED(cexml::NewDocument(xml))) {
        problem = L"the XML parser is not available";
        return false;
    }
    // A byte-order mark is no part of the text.
    std::string_view text(utf8);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::wstring wide = Wide(text);
    const HRESULT loaded = cexml::LoadText(xml.get(), wide.data(), wide.size());
    if (loaded == cexml::kDocumentTypeRefused) {
        problem = L"a DTD is not allowed";
        return false;
    }
    // S_FALSE passes for success with FAILED, and the parser's load methods use it for text that
    // does not parse; hence the comparison with S_OK.
    if (loaded != S_OK) {
        problem = L"not well-formed XML";
        return false;
    }
    unique_com<IXMLDOMElement> root;
    if (xml->get_documentElement(root.put()) != S_OK || !root) {
        problem = L"no document element";
        return false;
    }
    Node rootNode = cecompat::Query<IXMLDOMNode>(root.get(), IID_IXMLDOMNode);
    if (!rootNode) return false;
    // Cleared only now: a failure before this point leaves the caller's document untouched, a
    // later one leaves it partly filled.
    document = {};
    if (ReadRoot(rootNode.get(), document, problem)) return true;
    if (problem.empty()) problem = L"cannot walk the document";
    return false;
}

} // namespace setuphost
