// QuilloCtl's identity, its scriptable members, IDispatch through the type library,
// persistence and safety options.
#include "quillo_ctl.h"

#include <new>
#include <string>

#include "cecompat.h"
#include "module.h"
#include "play_command.h"
#include "product_contract_win.h"
#include "quiet_start.h"
#include "wide_bridge.h"

namespace quillo {
namespace {

// Must match the id the type library gives "application", because PropertyThroughDispatch invokes
// the property by this number and not by name.
constexpr DISPID kApplicationId = 123457;
constexpr DWORD kSafetyOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
constexpr WPARAM kNotifyCode = 6;
constexpr size_t kVersionChars = 128;
constexpr size_t kApplicationChars = 512;

// Matches on the title alone, whatever the window class; null means that no such window exists,
// which the callers take as the player not running.
HWND FindPlayerWindow() { return FindWindowW(nullptr, contract::win::kPlayerMainTitle); }

// Starts vx7 from the product folder with the quoted URI; S_FALSE for an unusable rootPath.
HRESULT StartVx7(std::u16string_view uri) {
    wchar_t rootPath[quillo::kMaxPathChars];
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, contract::win::kProductKey, contract::win::kRootPathValue,
                                 rootPath, kMaxPathChars))) {
        return S_FALSE;
    }
    const auto folder = ProductFolderFromRootPath(text::AsUtf16(std::wstring_view(rootPath)));
    // A root path that does not end in "\bin", or that leaves no room for the program name, ends
    // here before anything is started.
    if (!folder) return S_FALSE;
    const std::u16string program = *folder + u"vx7.exe";
    const std::u16string parameters = QuotedUriArgument(uri);
    // Nothing is learned here about how the start went, so S_OK means that it was requested, not
    // that the player is running.
    StartQuietly(text::AsWide(program), text::AsWide(parameters), text::AsWide(*folder));
    return S_OK;
}

// The control seen as one of its interfaces (QueryInterface's table names which base serves each).
template <typename Interface>
IUnknown *As(QuilloCtl &control) {
    // IUnknown is a base many times over, so the conversion has to go through one named interface.
    // The static_cast also moves the pointer to that interface's own part of the object, where its
    // method table is.
    return static_cast<Interface *>(&control);
}

} // namespace

HRESULT CreateQuilloCtl(IUnknown *outer, REFIID iid, void **object) noexcept {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    auto *control = new (std::nothrow) QuilloCtl(outer);
    if (control == nullptr) return E_OUTOFMEMORY;
    // The query goes to the inner IUnknown because an aggregating object needs the non-delegating
    // one, and because the creation reference is counted there. On success the count runs 1, 2, 1
    // and the client holds the last reference.
    IUnknown *inner = control->Inner();
    const HRESULT hr = inner->QueryInterface(iid, object);
    inner->Release(); // the creation reference; a failed query destroys the object here
    return hr;
}

// No reference is taken on the outer object: it owns this one, and a counted pointer back would
// keep both alive for ever. Without an outer object the public IUnknown methods end up at inner_.
QuilloCtl::QuilloCtl(IUnknown *outer) noexcept : inner_(*this), outer_(outer != nullptr ? outer : &inner_) {
    LockModule();
}

QuilloCtl::~QuilloCtl() {
    // DestroyWindow sends messages while it runs. Here the members are still intact, as they are
    // destroyed only after this body.
    if (window_ != nullptr) DestroyWindow(window_);
    UnlockModule();
}

STDMETHODIMP QuilloCtl::InnerUnknown::QueryInterface(REFIID iid, void **object) {
    using Cast = IUnknown *(*)(QuilloCtl &);
    // Pairs each interface id with the cast that yields its pointer. Base interfaces are served by
    // a derived one, for example IDispatch by IQuilloCtl and IPersist by IPersistPropertyBag,
    // since the derived method table begins with the base's. A new interface needs both a base
    // class and a row here.
    struct Entry {
        const IID *iid;
        Cast cast;
    };
    // Exactly the control's interfaces; IUnknown is answered below.
    static constexpr Entry kInterfaces[] = {
        {&IID_IQuilloCtl, &As<IQuilloCtl>},
        {&IID_IDispatch, &As<IQuilloCtl>},
        {&IID_IProvideClassInfo, &As<IProvideClassInfo>},
        {&IID_IPersistPropertyBag, &As<IPersistPropertyBag>},
        {&IID_IPersist, &As<IPersistPropertyBag>},
        {&IID_IObjectSafety, &As<IObjectSafety>},
        {&IID_IOleControl, &As<IOleControl>},
        {&IID_IOleObject, &As<IOleObject>},
        {&IID_IViewObjectEx, &As<IViewObjectEx>},
        {&IID_IViewObject2, &As<IViewObjectEx>},
        {&IID_IViewObject, &As<IViewObjectEx>},
        {&IID_IOleWindow, &As<IOleInPlaceObjectWindowless>},
        {&IID_IOleInPlaceObject, &As<IOleInPlaceObjectWindowless>},
        {&IID_IOleInPlaceObjectWindowless, &As<IOleInPlaceObjectWindowless>},
        {&IID_IOleInPlaceActiveObject, &As<IOleInPlaceActiveObject>},
    };
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    QuilloCtl &control = Object();
    IUnknown *found = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        // Aggregated, the inner IUnknown is the identity; alone, IQuilloCtl is.
        found = control.outer_ == this ? static_cast<IUnknown *>(static_cast<IQuilloCtl *>(&control)) : this;
    } else {
        for (const auto &entry : kInterfaces) {
            if (IsEqualIID(iid, *entry.iid)) {
                found = entry.cast(control);
                break;
            }
        }
    }
    if (found == nullptr) return E_NOINTERFACE;
    // Called through the pointer being returned, so the right count rises: an interface pointer
    // forwards to the controlling object, while the inner IUnknown raises refs_ itself.
    found->AddRef();
    *object = found;
    return S_OK;
}

STDMETHODIMP_(ULONG) QuilloCtl::InnerUnknown::AddRef() { return ++Object().refs_; }

STDMETHODIMP_(ULONG) QuilloCtl::InnerUnknown::Release() {
    QuilloCtl &control = Object();
    // Decrement and read are one atomic step, so just one of several releasing threads can see
    // zero. The result is kept in a local because the control is gone after the delete.
    const ULONG count = --control.refs_;
    if (count == 0) {
        // Destroying the window sends WM_KILLFOCUS, whose site may query and release us:
        // far from zero, such a pair cannot start a second destruction.
        control.refs_ = kDestroyingRefs;
        delete &control;
    }
    return count;
}

// These three serve every interface pointer handed out. They forward to the controlling object, so
// an aggregate shows one identity and one count.
STDMETHODIMP QuilloCtl::QueryInterface(REFIID iid, void **object) { return outer_->QueryInterface(iid, object); }
STDMETHODIMP_(ULONG) QuilloCtl::AddRef() { return outer_->AddRef(); }
STDMETHODIMP_(ULONG) QuilloCtl::Release() { return outer_->Release(); }

// IDispatch

STDMETHODIMP QuilloCtl::GetTypeInfoCount(UINT *count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP QuilloCtl::GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    const HRESULT hr = GetSharedTypeInfo(SharedTypeInfo::Interface, lcid, info);
    // The shared pointer comes without a reference, and the caller of GetTypeInfo will release
    // what it gets.
    if (SUCCEEDED(hr)) (*info)->AddRef();
    return hr;
}

STDMETHODIMP QuilloCtl::GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID lcid, DISPID *ids) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo *info = nullptr;
    const HRESULT hr = GetSharedTypeInfo(SharedTypeInfo::Interface, lcid, &info);
    if (FAILED(hr)) return hr;
    // The type information is borrowed from the module, so it is not released here or in Invoke.
    return info->GetIDsOfNames(names, count, ids);
}

STDMETHODIMP QuilloCtl::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params, VARIANT *result,
                               EXCEPINFO *exception, UINT *argumentError) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo *info = nullptr;
    const HRESULT hr = GetSharedTypeInfo(SharedTypeInfo::Interface, lcid, &info);
    if (FAILED(hr)) return hr;
    // The type information calls through the method table that the library describes, so it must
    // be given the IQuilloCtl part of the object. The locale matters only for finding the library.
    return info->Invoke(static_cast<IQuilloCtl *>(this), id, flags, params, result, exception, argumentError);
}

// IQuilloCtl

STDMETHODIMP QuilloCtl::put_application(BSTR) { return S_FALSE; }

STDMETHODIMP QuilloCtl::get_application(BSTR *result) {
    if (result == nullptr) return E_POINTER;
    wchar_t version[kVersionChars];
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, contract::win::kProductKey, contract::win::kVersionValue, version,
                                 kVersionChars))) {
        return S_FALSE;
    }
    wchar_t application[kApplicationChars] = L"Quillo Play/";
    // The bound leaves room for the terminator: the prefix has 12 characters, so up to 512 - 12 -
    // 1 = 499 may be added, while the version buffer holds at most 127 plus its terminator.
    wcsncat(application, version, kApplicationChars - wcslen(application) - 1);
    *result = SysAllocString(application);
    return S_OK;
}

// The value is ignored. S_FALSE is a success code, so an assignment from script raises no error
// and changes nothing.
STDMETHODIMP QuilloCtl::put_running(LONG) { return S_FALSE; }

STDMETHODIMP QuilloCtl::get_running(LONG *result) {
    if (result == nullptr) return E_POINTER;
    *result = FindPlayerWindow() != nullptr ? 1 : 0;
    return S_OK;
}

STDMETHODIMP QuilloCtl::Play(BSTR uri) {
    if (uri == nullptr) return E_INVALIDARG;
    // Safe for untrusted pages: vx7 would open and read any other text as a local file.
    const std::u16string_view text = text::AsUtf16(std::wstring_view(uri, SysStringLen(uri)));
    // The length comes from the BSTR and may reach past an embedded NUL. The check and the later
    // quoting both cut at the first NUL, so nothing behind it is passed on unchecked.
    if (!IsPlayableUrl(text)) return E_INVALIDARG;
    // Building the path and argument strings may throw, and an exception must not leave a COM
    // method.
    try {
        return StartVx7(text);
    } catch (const std::bad_alloc &) { return E_OUTOFMEMORY; }
}

STDMETHODIMP QuilloCtl::Notify(ULONG what) {
    HWND player = FindPlayerWindow();
    if (player == nullptr) return S_FALSE;
    // Registering the same name gives the same number in every process of the session, so sender
    // and receiver need to share only the text.
    const UINT message = RegisterWindowMessageW(L"ZemApplicationMessage");
    // Posting does not wait, so S_OK does not say that the player has handled the message.
    PostMessageW(player, message, kNotifyCode, static_cast<LPARAM>(what));
    return S_OK;
}

STDMETHODIMP QuilloCtl::Activate() {
    HWND player = FindPlayerWindow();
    if (player == nullptr) return S_FALSE;
    // The device's form: the low bit asks for the owned windows to come forward too.
    CeSetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<UINT_PTR>(player) | 1));
    return S_OK;
}

// IProvideClassInfo

STDMETHODIMP QuilloCtl::GetClassInfo(ITypeInfo **info) {
    if (info == nullptr) return E_POINTER;
    // The method has no locale parameter, so it asks with 0 and relies on the fallback to the
    // library's own locale.
    const HRESULT hr = GetSharedTypeInfo(SharedTypeInfo::Class, 0, info);
    if (SUCCEEDED(hr)) (*info)->AddRef();
    return hr;
}

// IPersist, IPersistPropertyBag

STDMETHODIMP QuilloCtl::GetClassID(CLSID *clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_QuilloCtl;
    return S_OK;
}

STDMETHODIMP QuilloCtl::InitNew() {
    // A fresh control has never been stored, so it counts as changed until a Load or a clearing
    // Save.
    dirty_ = true;
    return S_OK;
}

// Gets or puts "application" through the controlling object's IDispatch, as a container would.
HRESULT QuilloCtl::PropertyThroughDispatch(WORD flags, VARIANT *value) noexcept {
    unique_com<IDispatch> dispatch;
    // Asked of the controlling object, so that an aggregate which supplies its own IDispatch is
    // the one that answers.
    if (FAILED(outer_->QueryInterface(IID_IDispatch, PutVoid(dispatch)))) return E_FAIL;
    // A property put must pass its value as an argument named DISPID_PROPERTYPUT. A get passes no
    // arguments and receives the value as the result instead.
    DISPID namedPut = DISPID_PROPERTYPUT;
    DISPPARAMS params = {};
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgvarg = value;
        params.cArgs = 1;
        params.rgdispidNamedArgs = &namedPut;
        params.cNamedArgs = 1;
    }
    const HRESULT hr = dispatch->Invoke(kApplicationId, IID_NULL, 0, flags, &params,
                                        flags == DISPATCH_PROPERTYGET ? value : nullptr, nullptr, nullptr);
    return FAILED(hr) ? E_FAIL : S_OK;
}

STDMETHODIMP QuilloCtl::Load(IPropertyBag *bag, IErrorLog *errorLog) {
    if (bag == nullptr) return E_INVALIDARG;
    unique_variant current;
    // The present value is fetched only for its type, which tells the bag what to convert the
    // stored text to.
    if (FAILED(PropertyThroughDispatch(DISPATCH_PROPERTYGET, current.put()))) return E_FAIL;
    unique_variant read;
    VARIANT *value = read.put();
    value->vt = current.get().vt; // the type asked of the bag
    // A property missing from the bag is no error: the control keeps what it has and the load
    // still succeeds.
    if (SUCCEEDED(bag->Read(L"application", value, errorLog))) {
        if (FAILED(PropertyThroughDispatch(DISPATCH_PROPERTYPUT, value))) return E_FAIL;
    } else {
        VariantInit(value); // a failed Read leaves nothing of ours to free
    }
    dirty_ = false;
    return S_OK;
}

STDMETHODIMP QuilloCtl::Save(IPropertyBag *bag, BOOL clearDirty, BOOL) {
    if (bag == nullptr) return E_INVALIDARG;
    unique_variant value;
    if (FAILED(PropertyThroughDispatch(DISPATCH_PROPERTYGET, value.put()))) return E_FAIL;
    // A shallow copy: the owner still frees the contents, so this one must not be cleared.
    VARIANT current = value.get();
    // A null object reference holds nothing to store, so it is left out of the bag and the save
    // still succeeds.
    const bool emptyReference = (current.vt == VT_UNKNOWN || current.vt == VT_DISPATCH) && current.punkVal == nullptr;
    if (!emptyReference) {
        const HRESULT hr = bag->Write(L"application", &current);
        if (FAILED(hr)) return hr;
    }
    // Reached only after a successful or skipped write. A container that saves a mere copy passes
    // false, and the control stays changed.
    if (clearDirty) dirty_ = false;
    return S_OK;
}

// IObjectSafety

STDMETHODIMP QuilloCtl::GetInterfaceSafetyOptions(REFIID iid, DWORD *supported, DWORD *enabled) {
    if (supported == nullptr || enabled == nullptr) return E_POINTER;
    unique_com<IUnknown> asked;
    // The query serves only to find out whether the interface exists; its reference is dropped on
    // return. The options themselves are kept once for the whole control, so all interfaces report
    // the same value.
    const HRESULT hr = outer_->QueryInterface(iid, PutVoid(asked));
    if (FAILED(hr)) {
        *supported = 0;
        *enabled = 0;
        return hr;
    }
    *supported = kSafetyOptions;
    *enabled = safety_;
    return S_OK;
}

STDMETHODIMP QuilloCtl::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
    unique_com<IUnknown> asked;
    if (FAILED(outer_->QueryInterface(iid, PutVoid(asked)))) return E_NOINTERFACE;
    // A request that names an unsupported option is refused whole, before any bit is changed.
    if ((mask & ~kSafetyOptions) != 0) return E_FAIL;
    // Bits outside the mask keep their value. With both options on (3), a mask of 2 and enabled 0
    // give (3 & ~2) | 0 = 1.
    safety_ = (safety_ & ~mask) | (mask & enabled);
    return S_OK;
}

} // namespace quillo
