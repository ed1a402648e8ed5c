// The platform's XML parser (MSXML 6) as the configuration manager's stand-in and the setup
// host read their documents: a document that takes no DTD and fetches nothing, node names,
// attribute texts and a walk over a node's children.
#ifndef CECOMPAT_XML_DOCUMENT_H
#define CECOMPAT_XML_DOCUMENT_H

#include <windows.h>
#include <msxml2.h>

#include <string>

#include "com_owners.h"

namespace cexml {

// A new, empty document that loads synchronously, validates nothing, resolves no external
// entity and refuses a DTD (COM must be initialised on this thread). The failure of the
// parser's creation, or of a setting, as it came.
HRESULT NewDocument(cecompat::unique_com<IXMLDOMDocument> &document);

// What LoadText gives for a document with a DTD.
inline constexpr HRESULT kDocumentTypeRefused = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, ERROR_NOT_SUPPORTED);

// Loads `length` characters of `text`: S_OK, S_FALSE when the text is not well formed,
// kDocumentTypeRefused when it has a DTD, E_OUTOFMEMORY when it cannot be copied.
HRESULT LoadText(IXMLDOMDocument *document, const wchar_t *text, size_t length);

// The node's name ("" when it cannot be read).
std::wstring NodeName(IXMLDOMNode *node);

// The element's attribute `name`; false when it is missing.
bool Attribute(IXMLDOMElement *element, const wchar_t *name, std::wstring &value);

// The node's value (an attribute node's text); false when it has no text.
bool NodeValue(IXMLDOMNode *node, std::wstring &value);

// Calls `visit(child, type)` for each child node in order; false as soon as a child cannot
// be read or `visit` gives false.
template <typename Visit>
bool ForEachChild(IXMLDOMNode *parent, Visit visit) {
    cecompat::unique_com<IXMLDOMNodeList> children;
    long count = 0;
    if (parent->get_childNodes(children.put()) != S_OK || !children || children->get_length(&count) != S_OK)
        return false;
    for (long i = 0; i < count; ++i) {
        cecompat::unique_com<IXMLDOMNode> child;
        DOMNodeType type = NODE_INVALID;
        if (children->get_item(i, child.put()) != S_OK || !child || child->get_nodeType(&type) != S_OK) return false;
        if (!visit(child, type)) return false;
    }
    return true;
}

} // namespace cexml

#endif // CECOMPAT_XML_DOCUMENT_H
