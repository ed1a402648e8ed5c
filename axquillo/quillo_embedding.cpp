// QuilloCtl as an OLE control: its settings, verbs, extents, hit tests, drawing, site
// negotiation, in-place and UI activation, its window and focus, and Close.
#include <olectl.h>

#include "module.h"
#include "quillo_ctl.h"

namespace quillo {
namespace {

// WS_VISIBLE shows the window as soon as CreateControlWindow has made it. The two clip styles keep
// its drawing off sibling windows and off its own children.
constexpr DWORD kWindowStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
// OLE extents are in HIMETRIC, hundredths of a millimetre, with 2540 to the inch. 5080 is
// therefore two inches a side, or 192 pixels at 96 DPI.
constexpr SIZEL kNaturalExtent = {5080, 5080};
constexpr wchar_t kDrawnText[] = L"ATL 8.0";

// COM promises a stable pointer for an object's IUnknown alone, so two interface pointers are
// compared through QueryInterface and not directly. Null equals only null, which lets DoVerb
// accept a null site while the control has none.
bool SameObject(IUnknown *a, IUnknown *b) {
    if (a == nullptr || b == nullptr) return a == b;
    return Query<IUnknown>(a, IID_IUnknown).get() == Query<IUnknown>(b, IID_IUnknown).get();
}

// GetKeyState sets the high bit while a key is down, which makes the result negative. The bits
// follow what IOleControlSite::TranslateAccelerator takes: Shift with Ctrl gives 1 | 2 = 3.
DWORD KeyModifiers() {
    DWORD modifiers = 0;
    if (GetKeyState(VK_SHIFT) < 0) modifiers |= 1;
    if (GetKeyState(VK_CONTROL) < 0) modifiers |= 2;
    if (GetKeyState(VK_MENU) < 0) modifiers |= 4;
    return modifiers;
}

} // namespace

// IOleControl

STDMETHODIMP QuilloCtl::GetControlInfo(CONTROLINFO *) { return E_NOTIMPL; }
STDMETHODIMP QuilloCtl::OnMnemonic(MSG *) { return E_NOTIMPL; }
STDMETHODIMP QuilloCtl::OnAmbientPropertyChange(DISPID) { return S_OK; }

// Freezes nest, so this is a count and not a flag: after two calls with TRUE and one with FALSE it
// stands at 1, still frozen.
STDMETHODIMP QuilloCtl::FreezeEvents(BOOL freeze) {
    freezeCount_ += freeze ? 1 : -1;
    return S_OK;
}

// IOleObject

STDMETHODIMP QuilloCtl::SetClientSite(IOleClientSite *site) {
    clientSite_ = AddRefed(site);
    // The old site's ambient properties must not outlive it. A site without IDispatch leaves
    // ambient_ empty, which DesignMode takes as run mode and InPlaceActivate takes as a reason to
    // go UI active on a plain show.
    ambient_.reset();
    if (site != nullptr) site->QueryInterface(IID_IDispatch, PutVoid(ambient_));
    return S_OK;
}

STDMETHODIMP QuilloCtl::GetClientSite(IOleClientSite **site) {
    if (site == nullptr) return E_POINTER;
    *site = AddRefed(clientSite_.get()).release();
    return S_OK;
}

STDMETHODIMP QuilloCtl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP QuilloCtl::Close(DWORD saveOption) {
    if (window_ != nullptr && clientSite_) clientSite_->OnShowWindow(FALSE);
    // Deactivation sends its notices through the in-place site pointers, so it must come before
    // they are reset below.
    if (inPlaceActive_) {
        const HRESULT hr = InPlaceDeactivate();
        if (FAILED(hr)) return hr;
    }
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    // Both saving options act alike: nothing is asked of the user, and a dirty control is saved
    // through its site. The advise sinks hear of the save after SaveObject has returned. With
    // OLECLOSE_NOSAVE the changes are left unsaved.
    if ((saveOption == OLECLOSE_SAVEIFDIRTY || saveOption == OLECLOSE_PROMPTSAVE) && dirty_) {
        if (clientSite_) clientSite_->SaveObject();
        if (adviseHolder_) adviseHolder_->SendOnSave();
    }
    // InPlaceActivate negotiates only while inPlaceSite_ is empty, so dropping these makes a later
    // activation ask the site afresh. clientSite_ is kept.
    inPlaceSite_.reset();
    inPlaceSiteEx_.reset();
    windowlessSite_.reset();
    viewSink_.reset();
    return S_OK;
}

STDMETHODIMP QuilloCtl::SetMoniker(DWORD, IMoniker *) { return E_NOTIMPL; }
STDMETHODIMP QuilloCtl::GetMoniker(DWORD, DWORD, IMoniker **) { return E_NOTIMPL; }
STDMETHODIMP QuilloCtl::InitFromData(IDataObject *, BOOL, DWORD) { return E_NOTIMPL; }
STDMETHODIMP QuilloCtl::GetClipboardData(DWORD, IDataObject **) { return E_NOTIMPL; }

// Design mode: the container's ambient UserMode is the VT_BOOL value FALSE.
bool QuilloCtl::DesignMode() noexcept {
    // Every doubtful case counts as run mode: no ambient dispatch, a failing Invoke, or a value of
    // another type. The type is tested before boolVal is read, because that member has a meaning
    // only under VT_BOOL.
    if (!ambient_) return false;
    DISPPARAMS none = {};
    unique_variant userMode;
    if (FAILED(ambient_->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, userMode.put(),
                                nullptr, nullptr))) {
        return false;
    }
    return userMode.get().vt == VT_BOOL && userMode.get().boolVal == VARIANT_FALSE;
}

STDMETHODIMP QuilloCtl::DoVerb(LONG verb, LPMSG, IOleClientSite *activeSite, LONG, HWND, LPCRECT) {
    // The verb must come from the site the control is embedded in, since activation below works
    // with clientSite_ and not with the argument.
    if (!SameObject(activeSite, clientSite_.get())) return E_UNEXPECTED;
    // OLE's rule for a positive verb the object doesn't know is to run the primary verb and still
    // report the verb as invalid. The outcome of the inner call is not passed on, so verb 3
    // returns OLEOBJ_S_INVALIDVERB even if activation failed.
    if (verb > 0) {
        DoVerb(OLEIVERB_PRIMARY, nullptr, activeSite, 0, nullptr, nullptr);
        return OLEOBJ_S_INVALIDVERB;
    }
    HRESULT hr = S_OK;
    switch (verb) {
    case OLEIVERB_PRIMARY:
        if (DesignMode()) return E_NOTIMPL;
        hr = InPlaceActivate(OLEIVERB_PRIMARY);
        if (SUCCEEDED(hr)) FireViewChange();
        return hr;
    case OLEIVERB_SHOW: return InPlaceActivate(OLEIVERB_SHOW);
    case OLEIVERB_OPEN:
    case OLEIVERB_DISCARDUNDOSTATE: return S_OK;
    case OLEIVERB_HIDE:
        // Hiding ends UI activation but not in-place activation. The window survives, and a later
        // OLEIVERB_SHOW skips the site negotiation and just shows it again.
        UIDeactivate();
        if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
        return S_OK;
    // The test for uiActive_ also ends a loop: UIActivate sets the focus, WM_SETFOCUS comes back
    // here with this verb, and the flag is already set by then.
    case OLEIVERB_UIACTIVATE: return uiActive_ ? S_OK : InPlaceActivate(OLEIVERB_UIACTIVATE);
    case OLEIVERB_INPLACEACTIVATE:
        hr = InPlaceActivate(OLEIVERB_INPLACEACTIVATE);
        if (SUCCEEDED(hr)) FireViewChange();
        return hr;
    default: return E_NOTIMPL;
    }
}

STDMETHODIMP QuilloCtl::EnumVerbs(IEnumOLEVERB **) { return E_NOTIMPL; }
STDMETHODIMP QuilloCtl::Update() { return S_OK; }
STDMETHODIMP QuilloCtl::IsUpToDate() { return S_OK; }

STDMETHODIMP QuilloCtl::GetUserClassID(CLSID *clsid) { return GetClassID(clsid); }
STDMETHODIMP QuilloCtl::GetUserType(DWORD, LPOLESTR *) { return E_NOTIMPL; }

STDMETHODIMP QuilloCtl::SetExtent(DWORD aspect, SIZEL *size) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (size == nullptr) return E_POINTER;
    // This is stored for GetExtent and does not resize the window. The window's rectangle is
    // position_, which the container supplies through GetWindowContext and SetObjectRects.
    extent_ = *size;
    return S_OK;
}

STDMETHODIMP QuilloCtl::GetExtent(DWORD aspect, SIZEL *size) {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    *size = extent_;
    return S_OK;
}

STDMETHODIMP QuilloCtl::Advise(IAdviseSink *sink, DWORD *connection) {
    // The holder is made on the first Advise. Until then Unadvise answers OLE_E_NOCONNECTION and
    // EnumAdvise fails, as there is no connection to find.
    if (!adviseHolder_) {
        const HRESULT hr = CreateOleAdviseHolder(adviseHolder_.put());
        if (FAILED(hr)) return hr;
    }
    return adviseHolder_->Advise(sink, connection);
}

STDMETHODIMP QuilloCtl::Unadvise(DWORD connection) {
    return adviseHolder_ ? adviseHolder_->Unadvise(connection) : OLE_E_NOCONNECTION;
}

STDMETHODIMP QuilloCtl::EnumAdvise(IEnumSTATDATA **advises) {
    if (advises == nullptr) return E_POINTER;
    *advises = nullptr;
    return adviseHolder_ ? adviseHolder_->EnumAdvise(advises) : E_FAIL;
}

// The content aspect reports kOleMiscStatus, the same constant that registration puts in for
// OLEMISC in its script, so the object and its registry entry agree. Other aspects get 0 and still
// succeed.
STDMETHODIMP QuilloCtl::GetMiscStatus(DWORD aspect, DWORD *status) {
    if (status == nullptr) return E_POINTER;
    *status = aspect == DVASPECT_CONTENT ? kOleMiscStatus : 0;
    return S_OK;
}

STDMETHODIMP QuilloCtl::SetColorScheme(LOGPALETTE *) { return E_NOTIMPL; }

// IViewObject, IViewObject2, IViewObjectEx

HRESULT QuilloCtl::DrawContent(HDC dc, const RECT &bounds) noexcept {
    // This alignment makes (x, y) the middle of the text's width and a point on its baseline, so
    // no text measuring is needed. With left 10 and right 110, x is 10 + 100 / 2 = 60. The letters
    // stand on the middle line and are not centred on it vertically.
    SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    const int x = bounds.left + (bounds.right - bounds.left) / 2;
    const int y = bounds.top + (bounds.bottom - bounds.top) / 2;
    // ARRAYSIZE counts the terminating null, so one is taken off: 8 elements, 7 characters drawn.
    ExtTextOutW(dc, x, y, ETO_OPAQUE, nullptr, kDrawnText, ARRAYSIZE(kDrawnText) - 1, nullptr);
    return S_OK;
}

STDMETHODIMP QuilloCtl::Draw(DWORD aspect, LONG, void *, DVTARGETDEVICE *, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                             BOOL(STDMETHODCALLTYPE *)(ULONG_PTR), ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT && aspect != DVASPECT_OPAQUE && aspect != DVASPECT_TRANSPARENT) {
        return DV_E_DVASPECT;
    }
    RECT area;
    // A container may pass no bounds to an active windowless object, which then draws in the
    // rectangle it was last given. In windowed mode there is no such fallback and null bounds are
    // refused.
    if (bounds != nullptr) {
        area = {bounds->left, bounds->top, bounds->right, bounds->bottom};
    } else if (windowless_) {
        area = position_;
    } else {
        return E_INVALIDARG;
    }
    return DrawContent(dc, area);
}

STDMETHODIMP QuilloCtl::GetColorSet(DWORD, LONG, void *, DVTARGETDEVICE *, HDC, LOGPALETTE **) { return E_NOTIMPL; }
STDMETHODIMP QuilloCtl::Freeze(DWORD, LONG, void *, DWORD *) { return E_NOTIMPL; }
STDMETHODIMP QuilloCtl::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP QuilloCtl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink *sink) {
    // There is room for one view sink. A new call replaces the earlier one, and null disconnects
    // it.
    viewSink_ = AddRefed(sink);
    viewAspects_ = aspects;
    viewFlags_ = flags;
    return S_OK;
}

STDMETHODIMP QuilloCtl::GetAdvise(DWORD *aspects, DWORD *flags, IAdviseSink **sink) {
    // The caller may want just some of the three, so each pointer is tested by itself and null is
    // no error.
    if (aspects != nullptr) *aspects = viewAspects_;
    if (flags != nullptr) *flags = viewFlags_;
    if (sink != nullptr) *sink = AddRefed(viewSink_.get()).release();
    return S_OK;
}

STDMETHODIMP QuilloCtl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE *, LPSIZEL size) {
    return GetExtent(aspect, size);
}

STDMETHODIMP QuilloCtl::GetRect(DWORD, LPRECTL) { return E_NOTIMPL; }

STDMETHODIMP QuilloCtl::GetViewStatus(DWORD *status) {
    if (status == nullptr) return E_POINTER;
    *status = VIEWSTATUS_OPAQUE;
    return S_OK;
}

STDMETHODIMP QuilloCtl::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT point, LONG, DWORD *result) {
    if (result == nullptr) return E_POINTER;
    *result = HITRESULT_OUTSIDE;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    // PtInRect leaves out the right and bottom edges. For bounds 0, 0, 100, 100 the point (99, 99)
    // is a hit and (100, 50) is outside. The result was set to outside beforehand, so a refused
    // aspect still leaves a defined value.
    if (bounds != nullptr && PtInRect(bounds, point)) *result = HITRESULT_HIT;
    return S_OK;
}

STDMETHODIMP QuilloCtl::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT rect, LONG, DWORD *result) {
    if (result == nullptr) return E_POINTER;
    *result = HITRESULT_OUTSIDE;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    RECT meet;
    // IntersectRect succeeds only for an overlap with some area, so rectangles that merely share
    // an edge do not count as a hit. The overlap itself is not used.
    if (bounds != nullptr && rect != nullptr && IntersectRect(&meet, bounds, rect)) *result = HITRESULT_HIT;
    return S_OK;
}

STDMETHODIMP QuilloCtl::GetNaturalExtent(DWORD aspect, LONG, DVTARGETDEVICE *, HDC, DVEXTENTINFO *info, LPSIZEL size) {
    if (size == nullptr) return E_POINTER;
    // info is optional, but if given it must ask for content sizing. Integral sizing, where the
    // container proposes a size, is refused.
    if (aspect != DVASPECT_CONTENT || (info != nullptr && info->dwExtentMode != DVEXTENT_CONTENT)) return E_FAIL;
    *size = kNaturalExtent;
    return S_OK;
}

// IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless

STDMETHODIMP QuilloCtl::GetWindow(HWND *window) {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    // ranWindowless_ is set when a windowless activation begins and stays set through
    // deactivation, so such a control goes on answering E_FAIL. E_UNEXPECTED means instead that no
    // window exists at the moment. In both cases the caller's handle has already been written.
    if (ranWindowless_) return E_FAIL;
    return window_ != nullptr ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP QuilloCtl::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP QuilloCtl::InPlaceDeactivate() {
    if (!inPlaceActive_) return S_OK;
    // UI activation rests on in-place activation, so it has to end first, while the site, frame
    // and document can still be told.
    if (uiActive_) UIDeactivate();
    // The flag falls before the window does. Messages sent during DestroyWindow still reach
    // OnMessage, and with the flag clear a WM_KILLFOCUS among them is not reported to the site.
    inPlaceActive_ = false;
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    // The site hears of this once, through the interface that matches how the control was
    // activated. A windowless site that declined windowless mode is reached by the second branch,
    // because NegotiateSite fills inPlaceSiteEx_ too.
    if (windowless_ && windowlessSite_) {
        windowlessSite_->OnInPlaceDeactivateEx(TRUE);
    } else if (inPlaceSiteEx_) {
        inPlaceSiteEx_->OnInPlaceDeactivateEx(TRUE);
    } else if (inPlaceSite_) {
        inPlaceSite_->OnInPlaceDeactivate();
    }
    return S_OK;
}

STDMETHODIMP QuilloCtl::UIDeactivate() {
    if (!uiActive_) return S_OK;
    // Clearing the flag first makes a nested call from one of these callbacks return at once.
    // frame_ and document_ are kept, so the control can become UI active again without another
    // GetWindowContext.
    uiActive_ = false;
    if (document_) document_->SetActiveObject(nullptr, nullptr);
    if (frame_) frame_->SetActiveObject(nullptr, nullptr);
    if (inPlaceSite_) inPlaceSite_->OnUIDeactivate(FALSE);
    return S_OK;
}

STDMETHODIMP QuilloCtl::SetObjectRects(LPCRECT position, LPCRECT) {
    if (position == nullptr) return E_POINTER;
    // The rectangle is kept even without a window, as a windowless control draws in it when Draw
    // gets no bounds. SetWindowPos wants a size and not a right and bottom edge: left 10 and right
    // 110 give a width of 100.
    position_ = *position;
    if (window_ != nullptr) {
        SetWindowPos(window_, nullptr, position_.left, position_.top, position_.right - position_.left,
                     position_.bottom - position_.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return S_OK;
}

STDMETHODIMP QuilloCtl::ReactivateAndUndo() { return E_NOTIMPL; }

STDMETHODIMP QuilloCtl::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT *result) {
    if (result != nullptr) *result = 0;
    return S_FALSE; // nothing handled: the container does the default
}

STDMETHODIMP QuilloCtl::GetDropTarget(IDropTarget **target) {
    if (target != nullptr) *target = nullptr;
    return E_NOTIMPL;
}

// IOleInPlaceActiveObject

STDMETHODIMP QuilloCtl::TranslateAccelerator(LPMSG message) {
    if (!clientSite_) return S_FALSE;
    const auto controlSite = Query<IOleControlSite>(clientSite_.get(), IID_IOleControlSite);
    if (!controlSite) return S_FALSE;
    // The control uses no keys itself and offers them to its site. Errors as well as S_FALSE
    // become S_FALSE, so the caller goes on handling the message unless the site says S_OK.
    return controlSite->TranslateAccelerator(message, KeyModifiers()) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP QuilloCtl::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP QuilloCtl::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP QuilloCtl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow *, BOOL) { return S_OK; }
STDMETHODIMP QuilloCtl::EnableModeless(BOOL) { return S_OK; }

// Activation

// Windowless when the site offers it and agrees; otherwise windowed.
HRESULT QuilloCtl::NegotiateSite() noexcept {
    // The caller must have checked clientSite_. IOleInPlaceSiteWindowless derives from
    // IOleInPlaceSiteEx and that from IOleInPlaceSite, so the richest interface found also fills
    // the pointers for its bases. On success inPlaceSite_ is therefore set, and the activation
    // code uses it without a test.
    IOleClientSite *site = clientSite_.get();
    if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteWindowless, PutVoid(windowlessSite_)))) {
        // S_FALSE is a success code that means no, hence the comparison with S_OK. After a refusal
        // the pointer still serves as an ordinary extended site.
        windowless_ = windowlessSite_->CanWindowlessActivate() == S_OK;
        inPlaceSiteEx_ = AddRefed<IOleInPlaceSiteEx>(windowlessSite_.get());
        inPlaceSite_ = AddRefed<IOleInPlaceSite>(windowlessSite_.get());
        return S_OK;
    }
    windowless_ = false;
    if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteEx, PutVoid(inPlaceSiteEx_)))) {
        inPlaceSite_ = AddRefed<IOleInPlaceSite>(inPlaceSiteEx_.get());
        return S_OK;
    }
    if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSite, PutVoid(inPlaceSite_)))) return S_OK;
    return E_FAIL;
}

HRESULT QuilloCtl::CreateControlWindow(HWND parent) noexcept {
    const ATOM windowClass = ControlWindowClass(WindowProcedure);
    if (windowClass == 0) return E_FAIL;
    // The last argument comes back as lpCreateParams in WM_NCCREATE, which ties the window to this
    // object. window_ is assigned only on return, so messages sent during creation get default
    // handling in WindowProcedure.
    window_ = CreateWindowExW(0, MAKEINTRESOURCEW(windowClass), nullptr, kWindowStyle, position_.left, position_.top,
                              position_.right - position_.left, position_.bottom - position_.top, parent, nullptr,
                              ModuleInstance(), this);
    return window_ != nullptr ? S_OK : E_FAIL;
}

HRESULT QuilloCtl::UIActivate() noexcept {
    if (uiActive_) return S_OK;
    // The flag is set before the site is called and the focus moved, since both can lead back into
    // activation. A refusal by the site takes it back.
    uiActive_ = true;
    const HRESULT hr = inPlaceSite_->OnUIActivate();
    if (FAILED(hr)) {
        uiActive_ = false;
        return hr;
    }
    if (window_ != nullptr) SetFocus(window_);
    if (frame_) {
        frame_->SetActiveObject(static_cast<IOleInPlaceActiveObject *>(this), nullptr);
        // Null tells the container that the control needs no border space for tools, so the
        // container may keep its own in place.
        frame_->SetBorderSpace(nullptr);
    }
    if (document_) {
        document_->SetActiveObject(static_cast<IOleInPlaceActiveObject *>(this), nullptr);
        document_->SetBorderSpace(nullptr);
    }
    return S_OK;
}

HRESULT QuilloCtl::InPlaceActivate(LONG verb) noexcept {
    // Without a site there is nowhere to activate, and the request succeeds with nothing done.
    if (!clientSite_) return S_OK;
    if (!inPlaceActive_) {
        if (!inPlaceSite_) {
            const HRESULT negotiated = NegotiateSite();
            if (FAILED(negotiated)) return negotiated;
        }
        HRESULT hr = inPlaceSite_->CanInPlaceActivate();
        if (FAILED(hr)) return hr;
        // S_FALSE means the site declines. It is turned into a failure, because callers test with
        // SUCCEEDED and would take it for an activation.
        if (hr != S_OK) return E_FAIL;
        inPlaceActive_ = true;
        BOOL noRedraw = FALSE;
        if (windowless_) {
            ranWindowless_ = true;
            windowlessSite_->OnInPlaceActivateEx(&noRedraw, ACTIVATE_WINDOWLESS);
        } else if (inPlaceSiteEx_) {
            inPlaceSiteEx_->OnInPlaceActivateEx(&noRedraw, 0);
        } else {
            inPlaceSite_->OnInPlaceActivate();
        }
        RECT position = {}, clip = {};
        OLEINPLACEFRAMEINFO frameInfo = {};
        frameInfo.cb = sizeof(frameInfo);
        frame_.reset();
        document_.reset();
        // This must come before the window is made, as it supplies the rectangle the window is
        // created with. If it fails, position_ keeps its earlier value.
        if (SUCCEEDED(inPlaceSite_->GetWindowContext(frame_.put(), document_.put(), &position, &clip, &frameInfo))) {
            position_ = position;
        }
        if (!windowless_) {
            HWND parent = nullptr;
            inPlaceSite_->GetWindow(&parent);
            if (FAILED(CreateControlWindow(parent))) {
                // The site has already been told of the activation, so a failed window has to be
                // matched by a deactivation notice and a cleared flag.
                inPlaceActive_ = false;
                inPlaceSite_->OnInPlaceDeactivate();
                return E_FAIL;
            }
        }
    }
    // UIACTIVATE and PRIMARY take the focus and menus in any case. SHOW and INPLACEACTIVATE do so
    // only for a site without ambient properties; with them the control becomes in-place active
    // and no more.
    const bool uiActivate = verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY ||
                            ((verb == OLEIVERB_SHOW || verb == OLEIVERB_INPLACEACTIVATE) && !ambient_);
    if (uiActivate) {
        const HRESULT hr = UIActivate();
        if (FAILED(hr)) return hr;
    }
    if (window_ != nullptr) ShowWindow(window_, SW_SHOW);
    clientSite_->ShowObject();
    return S_OK;
}

void QuilloCtl::FireViewChange() noexcept {
    // The repaint goes by the state: through the control's window, through the windowless site,
    // or, for an inactive control, as a notice to the view sink. There -1 stands for the whole
    // view.
    if (inPlaceActive_ && window_ != nullptr) {
        InvalidateRect(window_, nullptr, TRUE);
    } else if (inPlaceActive_ && windowless_ && windowlessSite_) {
        windowlessSite_->InvalidateRect(nullptr, TRUE);
    } else if (viewSink_) {
        viewSink_->OnViewChange(DVASPECT_CONTENT, -1);
    }
}

// The control window

LRESULT CALLBACK QuilloCtl::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is the first message to carry the object pointer. One that comes earlier, such
    // as WM_GETMINMAXINFO, finds null and gets default handling.
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *control = reinterpret_cast<QuilloCtl *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // The pointer was read just above, so this last message can still reach the object. Clearing
    // it keeps later lookups from finding an object that may be gone.
    if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (control == nullptr || control->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
    return control->OnMessage(message, wParam, lParam);
}

LRESULT QuilloCtl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    switch (message) {
    case WM_PAINT: {
        RECT client;
        GetClientRect(window_, &client);
        // A caller may send WM_PAINT with its own device context in wParam, and then drawing goes
        // straight there. Otherwise BeginPaint is required: it validates the window, and without
        // it Windows would keep sending WM_PAINT.
        if (wParam != 0) {
            DrawContent(reinterpret_cast<HDC>(wParam), client);
        } else {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window_, &paint);
            DrawContent(dc, client);
            EndPaint(window_, &paint);
        }
        return 0;
    }
    case WM_SETFOCUS:
        if (inPlaceActive_) {
            // Focus gained by a click or by tabbing has to make the control UI active too. If
            // UIActivate set the focus itself, this call returns at once.
            DoVerb(OLEIVERB_UIACTIVATE, nullptr, clientSite_.get(), 0, nullptr, nullptr);
            if (const auto controlSite = Query<IOleControlSite>(clientSite_.get(), IID_IOleControlSite)) {
                controlSite->OnFocus(TRUE);
            }
        }
        break;
    case WM_KILLFOCUS:
        // wParam is the window that gets the focus. A move to a child stays within the control and
        // is not reported; null, when no window gets it, is.
        if (inPlaceActive_ && !IsChild(window_, reinterpret_cast<HWND>(wParam))) {
            if (const auto controlSite = Query<IOleControlSite>(clientSite_.get(), IID_IOleControlSite)) {
                controlSite->OnFocus(FALSE);
            }
        }
        break;
    default: break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

} // namespace quillo
