// QuilloCtl: the page's handle on the installed player (IQuilloCtl), an OLE control that a
// browser draws, sizes and activates in place, persisted through a property bag and safe
// for scripting. One object holds every interface; one QueryInterface lists them.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <objsafe.h>
#include <oleidl.h>

#include <atomic>

#include "QuilloLib.h"
#include "com_owners.h"

namespace quillo {

using cecompat::AddRefed;
using cecompat::PutVoid;
using cecompat::Query;
using cecompat::unique_bstr;
using cecompat::unique_com;
using cecompat::unique_variant;

// Many of the bases derive from IUnknown, and the single set of overrides here serves them all by
// forwarding to outer_. The real count is refs_, which only the embedded inner_ changes. The
// object is created with one reference and deletes itself through inner_ when the last one goes,
// so it must live on the heap and never be deleted by a holder.
class QuilloCtl final : public IQuilloCtl,
                        public IProvideClassInfo,
                        public IPersistPropertyBag,
                        public IObjectSafety,
                        public IOleControl,
                        public IOleObject,
                        public IViewObjectEx,
                        public IOleInPlaceObjectWindowless,
                        public IOleInPlaceActiveObject {
public:
    // Pass null for a control that stands alone. A given outer object is not AddRef'd and must
    // outlive this one.
    explicit QuilloCtl(IUnknown *outer) noexcept;
    // Need not be virtual: the class is final, and the delete is made on a QuilloCtl pointer.
    ~QuilloCtl();
    // A copy would be wrong in any case, since inner_ refers back to its own control and outer_
    // may point into it.
    QuilloCtl(const QuilloCtl &) = delete;
    QuilloCtl &operator=(const QuilloCtl &) = delete;

    // The non-delegating IUnknown: the object's identity when aggregated.
    IUnknown *Inner() noexcept { return &inner_; }

    // IUnknown, through the controlling IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    // The returned count is that of the controlling object, which in an aggregate is not refs_.
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT *count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID lcid, DISPID *ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params, VARIANT *result,
                        EXCEPINFO *exception, UINT *argumentError) override;

    // IQuilloCtl
    STDMETHODIMP put_application(BSTR value) override;
    STDMETHODIMP get_application(BSTR *result) override;
    STDMETHODIMP put_running(LONG value) override;
    // Gives 1 or 0, depending on whether the player's window can be found at the time of the call.
    STDMETHODIMP get_running(LONG *result) override;
    // E_INVALIDARG for a null or refused URI, S_FALSE when no usable product folder is registered,
    // E_OUTOFMEMORY when the strings cannot be built, S_OK once the start was requested.
    STDMETHODIMP Play(BSTR uri) override;
    // Like Activate, answers S_FALSE when the player has no window, which a script does not see as
    // an error.
    STDMETHODIMP Notify(ULONG what) override;
    STDMETHODIMP Activate() override;

    // IProvideClassInfo
    STDMETHODIMP GetClassInfo(ITypeInfo **info) override;

    // IPersist, IPersistPropertyBag
    STDMETHODIMP GetClassID(CLSID *clsid) override;
    // A container calls either this or Load on a new control, depending on whether it has stored
    // properties.
    STDMETHODIMP InitNew() override;
    STDMETHODIMP Load(IPropertyBag *bag, IErrorLog *errorLog) override;
    // The last argument makes no difference, as "application" is the only property and is written
    // each time, unless it is a null reference.
    STDMETHODIMP Save(IPropertyBag *bag, BOOL clearDirty, BOOL saveAll) override;

    // IObjectSafety
    STDMETHODIMP GetInterfaceSafetyOptions(REFIID iid, DWORD *supported, DWORD *enabled) override;
    // Changes the options of the whole control, although the caller names one interface.
    STDMETHODIMP SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO *info) override;
    STDMETHODIMP OnMnemonic(MSG *message) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
    STDMETHODIMP FreezeEvents(BOOL freeze) override;

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite *site) override;
    STDMETHODIMP GetClientSite(IOleClientSite **site) override;
    STDMETHODIMP SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) override;
    STDMETHODIMP Close(DWORD saveOption) override;
    STDMETHODIMP SetMoniker(DWORD which, IMoniker *moniker) override;
    STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker **moniker) override;
    STDMETHODIMP InitFromData(IDataObject *data, BOOL creation, DWORD reserved) override;
    STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject **data) override;
    STDMETHODIMP DoVerb(LONG verb, LPMSG message, IOleClientSite *activeSite, LONG index, HWND parent,
                        LPCRECT position) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB **verbs) override;
    STDMETHODIMP Update() override;
    STDMETHODIMP IsUpToDate() override;
    STDMETHODIMP GetUserClassID(CLSID *clsid) override;
    STDMETHODIMP GetUserType(DWORD form, LPOLESTR *userType) override;
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL *size) override;
    // This overload belongs to IOleObject; the four-argument one below belongs to IViewObject2.
    // Only the parameter lists tell them apart, so a changed signature would no longer override
    // its base.
    STDMETHODIMP GetExtent(DWORD aspect, SIZEL *size) override;
    STDMETHODIMP Advise(IAdviseSink *sink, DWORD *connection) override;
    STDMETHODIMP Unadvise(DWORD connection) override;
    STDMETHODIMP EnumAdvise(IEnumSTATDATA **advises) override;
    STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD *status) override;
    STDMETHODIMP SetColorScheme(LOGPALETTE *palette) override;

    // IViewObject, IViewObject2, IViewObjectEx
    STDMETHODIMP Draw(DWORD aspect, LONG index, void *aspectInfo, DVTARGETDEVICE *target, HDC targetDevice, HDC dc,
                      LPCRECTL bounds, LPCRECTL windowBounds, BOOL(STDMETHODCALLTYPE *cont)(ULONG_PTR),
                      ULONG_PTR continueArgument) override;
    STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void *aspectInfo, DVTARGETDEVICE *target, HDC targetDevice,
                             LOGPALETTE **colors) override;
    STDMETHODIMP Freeze(DWORD aspect, LONG index, void *aspectInfo, DWORD *freeze) override;
    STDMETHODIMP Unfreeze(DWORD freeze) override;
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink *sink) override;
    STDMETHODIMP GetAdvise(DWORD *aspects, DWORD *flags, IAdviseSink **sink) override;
    STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE *target, LPSIZEL size) override;
    STDMETHODIMP GetRect(DWORD aspect, LPRECTL rect) override;
    STDMETHODIMP GetViewStatus(DWORD *status) override;
    STDMETHODIMP QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT point, LONG closeHint, DWORD *result) override;
    STDMETHODIMP QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT rect, LONG closeHint, DWORD *result) override;
    STDMETHODIMP GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE *target, HDC targetDevice,
                                  DVEXTENTINFO *info, LPSIZEL size) override;

    // IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless
    STDMETHODIMP GetWindow(HWND *window) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enterMode) override;
    STDMETHODIMP InPlaceDeactivate() override;
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override;
    STDMETHODIMP ReactivateAndUndo() override;
    // A windowless control has no window of its own to receive messages, so the container hands
    // them over here and takes the message's result through the last argument.
    STDMETHODIMP OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result) override;
    STDMETHODIMP GetDropTarget(IDropTarget **target) override;

    // IOleInPlaceActiveObject
    STDMETHODIMP TranslateAccelerator(LPMSG message) override;
    STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
    STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
    STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow *window, BOOL frameWindow) override;
    STDMETHODIMP EnableModeless(BOOL enable) override;

private:
    // The only place where references to the control are really counted. It is embedded, not
    // allocated, so its lifetime is the control's, and its QueryInterface answers for every
    // interface instead of forwarding to outer_, which would send an aggregate's query round in a
    // circle.
    struct InnerUnknown final : IUnknown {
        explicit InnerUnknown(QuilloCtl &object) noexcept : object_(object) {}
        STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        QuilloCtl &Object() noexcept { return object_; }

    private:
        // Stays valid for as long as this object exists, because inner_ is a member of the very
        // control it refers to.
        QuilloCtl &object_;
    };

    // Takes DISPATCH_PROPERTYGET, where the value receives the result and the caller then owns it,
    // or DISPATCH_PROPERTYPUT, where it is the argument. Every failure comes back as E_FAIL, and
    // every success code, S_FALSE included, as S_OK.
    HRESULT PropertyThroughDispatch(WORD flags, VARIANT *value) noexcept;
    HRESULT InPlaceActivate(LONG verb) noexcept;
    HRESULT NegotiateSite() noexcept;
    HRESULT UIActivate() noexcept;
    bool DesignMode() noexcept;
    void FireViewChange() noexcept;
    HRESULT DrawContent(HDC dc, const RECT &bounds) noexcept;
    HRESULT CreateControlWindow(HWND parent) noexcept;
    // Static because the system calls a window procedure without an object pointer. It is the kind
    // of function that ControlWindowClass takes.
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept;

    InnerUnknown inner_;
    // Never null, and not counted: when aggregated, the outer object holds this one, and a
    // reference back would form a cycle.
    IUnknown *outer_; // the controlling IUnknown: the outer object, or inner_
    // inner_'s count; a container's threads may AddRef and Release at once ("Free").
    std::atomic<ULONG> refs_{1};
    // An AddRef and Release pair during destruction moves the count to 0x40000001 and back. From
    // zero the same pair would go 1, 0 and delete the control again.
    static constexpr ULONG kDestroyingRefs = 0x40000000; // the count while the destructor runs
    // Both options are on from the start; a host may turn either off through
    // SetInterfaceSafetyOptions.
    DWORD safety_ = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    // Set by InitNew, cleared by a successful Load and by a Save that was told to clear it.
    bool dirty_ = false;

    // embedding
    unique_com<IOleClientSite> clientSite_;
    unique_com<IDispatch> ambient_;
    // Like the other owners here, it is released only after the destructor's body, so the
    // container's site is still reachable while DestroyWindow sends its last messages.
    unique_com<IOleInPlaceSite> inPlaceSite_;
    unique_com<IOleInPlaceSiteEx> inPlaceSiteEx_;
    unique_com<IOleInPlaceSiteWindowless> windowlessSite_;
    unique_com<IOleInPlaceFrame> frame_;
    unique_com<IOleInPlaceUIWindow> document_;
    unique_com<IAdviseSink> viewSink_;
    DWORD viewAspects_ = 0;
    DWORD viewFlags_ = 0;
    unique_com<IOleAdviseHolder> adviseHolder_;
    bool inPlaceActive_ = false;
    bool uiActive_ = false;
    bool windowless_ = false;
    bool ranWindowless_ = false;
    // Null while there is no window. The control owns it, and the destructor destroys whatever is
    // still here.
    HWND window_ = nullptr;
    RECT position_ = {};
    // OLE extents are in hundredths of a millimetre, so the initial size is 50.8 mm, or 5080 /
    // 2540 = 2 inches, each way.
    SIZEL extent_ = {5080, 5080};
    LONG freezeCount_ = 0;
};

} // namespace quillo
