// MSXML documents for text that comes from outside (a package's _setup.xml, a provisioning
// document): no DTD, so no entity of any kind, nothing validated and nothing fetched.
#ifndef CECOMPAT_XML_DOCUMENT_H
#define CECOMPAT_XML_DOCUMENT_H

#include <windows.h>

#include <msxml2.h>

#include "unique_handle.h"

namespace cecompat {

// IXMLDOMDocument2 (setProperty): the compiler's headers declare it, no import library defines it.
inline constexpr IID kIidXmlDomDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// A synchronous "Msxml2.DOMDocument.6.0" that prohibits DTDs ("ProhibitDTD"), does not validate
// and resolves nothing external. Fails when any of that cannot be set.
inline HRESULT CreateSealedXmlDocument(unique_com<IXMLDOMDocument>& document)
{
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &clsid);
    if (FAILED(hr)) {
        return hr;
    }
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                            reinterpret_cast<void**>(document.put()));
    if (FAILED(hr)) {
        return hr;
    }
    unique_com<IXMLDOMDocument2> settings;
    hr = document->QueryInterface(kIidXmlDomDocument2, reinterpret_cast<void**>(settings.put()));
    if (FAILED(hr)) {
        return hr;
    }
    unique_bstr property(::SysAllocString(L"ProhibitDTD"));
    if (!property) {
        return E_OUTOFMEMORY;
    }
    VARIANT prohibit;
    ::VariantInit(&prohibit);
    prohibit.vt = VT_BOOL;
    prohibit.boolVal = VARIANT_TRUE;
    if (FAILED(hr = document->put_async(VARIANT_FALSE)) || FAILED(hr = document->put_validateOnParse(VARIANT_FALSE)) ||
        FAILED(hr = document->put_resolveExternals(VARIANT_FALSE)) ||
        FAILED(hr = settings->setProperty(property.get(), prohibit))) {
        return hr;
    }
    return S_OK;
}

// True when a loaded document has a DTD after all: a parser that accepts "ProhibitDTD" but
// ignores it (Wine's does) lets one through, so the caller refuses the document itself.
inline bool HasDocumentType(IXMLDOMDocument* document)
{
    unique_com<IXMLDOMDocumentType> type;
    const HRESULT hr = document->get_doctype(type.put());
    return hr != S_FALSE || type;  // S_FALSE: none; a failure to tell counts as one
}

}  // namespace cecompat

#endif  // CECOMPAT_XML_DOCUMENT_H
