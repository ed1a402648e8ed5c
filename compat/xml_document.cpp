/*
 * Turns MSXML calls into an HRESULT, a bool or a std::wstring, keeping BSTRs and VARIANTs inside.
 * A document is set up by NewDocument and then filled by LoadText, so a DTD meets two barriers:
 * the parser's setting and a check after parsing. The readers copy text out, so their strings
 * outlive the nodes.
 */
#include "xml_document.h"

namespace cexml {

using cecompat::unique_bstr;
using cecompat::unique_com;
using cecompat::unique_variant;

namespace {

// IXMLDOMDocument2, whose identifier the toolchain's uuid library lacks.
constexpr IID kIidDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// The BSTR's text, its embedded NULs included.
std::wstring Text(BSTR text) { return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring(); }

// No conversion is tried: VT_NULL, which MSXML gives for a missing attribute, returns false and
// leaves `text` as it was, while an empty BSTR returns true with empty text.
bool VariantText(unique_variant &value, std::wstring &text) {
    if (value.get().vt != VT_BSTR) return false;
    text = Text(value.get().bstrVal);
    return true;
}

} // namespace

HRESULT NewDocument(unique_com<IXMLDOMDocument> &document) {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &clsid);
    if (FAILED(hr)) return hr;
    unique_com<IXMLDOMDocument> created;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, cecompat::PutVoid(created));
    if (FAILED(hr)) return hr;
    created->put_async(VARIANT_FALSE);
    created->put_validateOnParse(VARIANT_FALSE);
    created->put_resolveExternals(VARIANT_FALSE);
    created->put_preserveWhiteSpace(VARIANT_FALSE);
    // Neither document needs a DTD, and one could expand entities without bound.
    auto settings = cecompat::Query<IXMLDOMDocument2>(created.get(), kIidDocument2);
    if (!settings) return E_NOINTERFACE;
    unique_variant prohibit;
    VARIANT *flag = prohibit.put();
    flag->vt = VT_BOOL;
    flag->boolVal = VARIANT_TRUE;
    unique_bstr name(::SysAllocString(L"ProhibitDTD"));
    if (!name) return E_OUTOFMEMORY;
    hr = settings->setProperty(name.get(), prohibit.get());
    if (FAILED(hr)) return hr;
    // Moved out last, so that an early return leaves the caller's `document` as it was.
    document = std::move(created);
    return S_OK;
}

HRESULT LoadText(IXMLDOMDocument *document, const wchar_t *text, size_t length) {
    unique_bstr source(::SysAllocStringLen(text, static_cast<UINT>(length)));
    if (!source) return E_OUTOFMEMORY;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // S_FALSE is a success code: callers must compare with S_OK, since SUCCEEDED would also accept
    // malformed text.
    if (FAILED(document->loadXML(source.get(), &loaded)) || loaded != VARIANT_TRUE) return S_FALSE;
    // A parser that accepts "ProhibitDTD" but ignores it (Wine's does) lets a DTD through:
    // refuse it here. A failure to tell counts as one.
    unique_com<IXMLDOMDocumentType> type;
    const HRESULT hr = document->get_doctype(type.put());
    // MSXML answers S_FALSE with a null node when there is no DTD; S_OK with a node, or an error
    // such as E_FAIL, gives the refusal.
    return hr == S_FALSE && !type ? S_OK : kDocumentTypeRefused;
}

std::wstring NodeName(IXMLDOMNode *node) {
    unique_bstr name;
    if (node->get_nodeName(name.put()) != S_OK || !name) return {};
    return Text(name.get());
}

bool Attribute(IXMLDOMElement *element, const wchar_t *name, std::wstring &value) {
    unique_bstr attributeName(::SysAllocString(name));
    unique_variant result;
    return element->getAttribute(attributeName.get(), result.put()) == S_OK && VariantText(result, value);
}

bool NodeValue(IXMLDOMNode *node, std::wstring &value) {
    unique_variant result;
    return node->get_nodeValue(result.put()) == S_OK && VariantText(result, value);
}

} // namespace cexml
