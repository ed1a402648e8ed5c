/*
 * Answers what a control asks of its container: which site interfaces exist, what the UserMode
 * ambient is, and which window holds the control. QueryInterface and Invoke read only the options
 * copied at construction, so a test chooses its kind of container before it makes the site.
 */
#include "test_site.h"

#include <olectl.h>

namespace axtest {

STDMETHODIMP TestSite::QueryInterface(REFIID iid, void **object) {
    *object = nullptr;
    // COM compares IUnknown pointers to tell objects apart, and this class has several IUnknown
    // bases, so IUnknown is answered through one fixed base.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
        *object = static_cast<IOleClientSite *>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceSiteWindowless) && options_.windowlessInterface) {
        *object = static_cast<IOleInPlaceSiteWindowless *>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceSiteEx) && (options_.exInterface || options_.windowlessInterface)) {
        *object = static_cast<IOleInPlaceSiteWindowless *>(this);
    } else if ((IsEqualIID(iid, IID_IOleInPlaceSite) || IsEqualIID(iid, IID_IOleWindow)) &&
               (options_.plainInterface || options_.exInterface || options_.windowlessInterface)) {
        *object = static_cast<IOleInPlaceSiteWindowless *>(this);
    } else if (IsEqualIID(iid, IID_IOleControlSite) && options_.controlSite) {
        *object = static_cast<IOleControlSite *>(this);
    } else if (IsEqualIID(iid, IID_IDispatch) && options_.ambientDispatch) {
        *object = static_cast<IDispatch *>(this);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    // The caller owns the reference it gets; a refused interface returned above, uncounted.
    AddRef();
    return S_OK;
}

STDMETHODIMP TestSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *result, EXCEPINFO *, UINT *) {
    if (id != DISPID_AMBIENT_USERMODE || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_BOOL;
    result->boolVal = options_.userMode;
    return S_OK;
}

HWND ContainerWindow() {
    // The static's initialiser runs once per process; a second RegisterClassW of the same name
    // would fail and leave no atom to create windows with.
    static ATOM windowClass = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"AxTestContainer";
        return RegisterClassW(&wc);
    }();
    return CreateWindowExW(0, MAKEINTRESOURCEW(windowClass), L"container", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                           300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

} // namespace axtest
