// A container's site for one control, with switches for what it offers and counters for
// what the control asked of it.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleidl.h>

#include <string>

namespace axtest {

// The switches are independent, but the interfaces inherit from each other, so a richer one brings
// the plainer ones along: with only windowlessInterface set, the site still answers for Ex,
// IOleInPlaceSite and IOleWindow. To play a site without in-place support, a test clears all
// three.
struct SiteOptions {
    bool windowlessInterface = true; // offers IOleInPlaceSiteWindowless (and Ex)
    bool exInterface = true;         // offers IOleInPlaceSiteEx
    bool plainInterface = true;      // offers IOleInPlaceSite
    // These results are handed back as they are from the site method of the same name, so a test
    // can make the container say no with S_FALSE or a failure code.
    HRESULT canWindowless = S_OK;
    HRESULT canInPlaceActivate = S_OK;
    HRESULT onUIActivate = S_OK;
    bool ambientDispatch = true;
    VARIANT_BOOL userMode = VARIANT_TRUE;
    bool controlSite = true; // offers IOleControlSite
    HRESULT translateAccelerator = S_OK;
    HWND window = nullptr; // the container window
    // Left, top, right, bottom: 110 - 10 gives a width of 100 and 61 - 20 a height of 41.
    RECT position = {10, 20, 110, 61};
};

// Counts add up over the site's whole life; a test that wants the effect of one step compares
// before and after, or resets the struct.
struct SiteCounts {
    int onUIActivate = 0, onUIDeactivate = 0, onInPlaceActivate = 0, onInPlaceDeactivate = 0;
    int invalidateRect = 0, saveObject = 0, showWindowFalse = 0, showObject = 0;
    int focusTrue = 0, focusFalse = 0, translateAccelerator = 0;
    // The last values overwrite earlier ones, so they describe only the latest call.
    DWORD lastModifiers = 0;
    DWORD lastActivateFlags = 0;
};

// One object plays all the roles. The windowless interface derives from Ex, the plain site and
// IOleWindow, so one set of methods serves every level of in-place site.
class TestSite final : public IOleClientSite,
                       public IOleInPlaceSiteWindowless,
                       public IOleControlSite,
                       public IDispatch {
public:
    // The options are copied, so changing the caller's struct later has no effect on this site.
    explicit TestSite(const SiteOptions &options) : options_(options) {}
    SiteCounts counts;
    // Not held: OnFocus queries it and releases what it got, as some containers do.
    IUnknown *queryOnFocus = nullptr;

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    // The count starts at 1 for the test itself and is not interlocked, so the site belongs to one
    // thread.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // Reaching 0 deletes nothing; the site must outlive the control that holds pointers to it.
    STDMETHODIMP_(ULONG) Release() override { return --refs_; } // lives on the test's stack

    // IOleClientSite
    STDMETHODIMP SaveObject() override {
        ++counts.saveObject;
        return S_OK;
    }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker **) override { return E_NOTIMPL; }
    // The out pointer is cleared even though the call fails, as COM callers expect.
    STDMETHODIMP GetContainer(IOleContainer **container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override {
        ++counts.showObject;
        return S_OK;
    }
    STDMETHODIMP OnShowWindow(BOOL show) override {
        // Adds 1 when show is FALSE and 0 for any other value.
        counts.showWindowFalse += !show;
        return S_OK;
    }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow, IOleInPlaceSite, Ex, Windowless
    STDMETHODIMP GetWindow(HWND *window) override {
        *window = options_.window;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP CanInPlaceActivate() override { return options_.canInPlaceActivate; }
    STDMETHODIMP OnInPlaceActivate() override {
        ++counts.onInPlaceActivate;
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override {
        ++counts.onUIActivate;
        return options_.onUIActivate;
    }
    // Position and clip are the same rectangle, so nothing of the control is clipped away. There
    // is no frame or document window, and the frame info is left untouched.
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame **frame, IOleInPlaceUIWindow **document, LPRECT position,
                                  LPRECT clip, LPOLEINPLACEFRAMEINFO) override {
        *frame = nullptr;
        *document = nullptr;
        *position = options_.position;
        *clip = options_.position;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override {
        ++counts.onUIDeactivate;
        return S_OK;
    }
    STDMETHODIMP OnInPlaceDeactivate() override {
        ++counts.onInPlaceDeactivate;
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }
    // Shares its counter with OnInPlaceActivate: a test sees one activation whichever of the two
    // the control calls. Answering FALSE to noRedraw tells the control that it must redraw.
    STDMETHODIMP OnInPlaceActivateEx(BOOL *noRedraw, DWORD flags) override {
        if (noRedraw != nullptr) *noRedraw = FALSE;
        counts.lastActivateFlags = flags;
        ++counts.onInPlaceActivate;
        return S_OK;
    }
    STDMETHODIMP OnInPlaceDeactivateEx(BOOL) override {
        ++counts.onInPlaceDeactivate;
        return S_OK;
    }
    STDMETHODIMP RequestUIActivate() override { return S_OK; }
    STDMETHODIMP CanWindowlessActivate() override { return options_.canWindowless; }
    STDMETHODIMP GetCapture() override { return S_FALSE; }
    STDMETHODIMP SetCapture(BOOL) override { return S_OK; }
    STDMETHODIMP GetFocus() override { return S_FALSE; }
    STDMETHODIMP SetFocus(BOOL) override { return S_OK; }
    STDMETHODIMP GetDC(LPCRECT, DWORD, HDC *dc) override {
        *dc = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseDC(HDC) override { return E_NOTIMPL; }
    STDMETHODIMP InvalidateRect(LPCRECT, BOOL) override {
        ++counts.invalidateRect;
        return S_OK;
    }
    STDMETHODIMP InvalidateRgn(HRGN, BOOL) override { return S_OK; }
    STDMETHODIMP ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
    STDMETHODIMP AdjustRect(LPRECT) override { return S_OK; }
    // S_FALSE says the site did not handle the message.
    STDMETHODIMP OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT *) override { return S_FALSE; }

    // IOleControlSite
    STDMETHODIMP OnControlInfoChanged() override { return S_OK; }
    STDMETHODIMP LockInPlaceActive(BOOL) override { return S_OK; }
    STDMETHODIMP GetExtendedControl(IDispatch **dispatch) override {
        *dispatch = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TransformCoords(POINTL *, POINTF *, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG *, DWORD modifiers) override {
        ++counts.translateAccelerator;
        counts.lastModifiers = modifiers;
        return options_.translateAccelerator;
    }
    STDMETHODIMP OnFocus(BOOL focus) override {
        // The conditional yields the counter itself, not a copy, so the increment lands in the
        // chosen field.
        ++(focus ? counts.focusTrue : counts.focusFalse);
        if (queryOnFocus != nullptr) {
            IUnknown *object = nullptr;
            // Runs while the control is still inside its own focus call, so the control sees its
            // reference count rise and fall again in the middle of it. Release through IUnknown is
            // enough because every COM interface begins with IUnknown's methods.
            if (SUCCEEDED(queryOnFocus->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&object)))) {
                object->Release();
            }
        }
        return S_OK;
    }
    STDMETHODIMP ShowPropertyFrame() override { return E_NOTIMPL; }

    // IDispatch: the ambient properties (only UserMode)
    STDMETHODIMP GetTypeInfoCount(UINT *count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *result, EXCEPINFO *, UINT *) override;

private:
    SiteOptions options_;
    ULONG refs_ = 1;
};

// A top-level window to hold windowed controls.
HWND ContainerWindow();

} // namespace axtest
