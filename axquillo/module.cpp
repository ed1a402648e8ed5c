// The module: DLL entry, lock count, class object cache, shared type information and the
// four exports.
#include "module.h"

#include <atomic>
#include <new>

#include "QuilloLib.h"
#include "com_owners.h"
#include "registration.h"

namespace quillo {
namespace {

using cecompat::unique_com;

HINSTANCE g_instance = nullptr;
// Live controls, class object references beyond the table's own, and LockServer calls all add to
// this. DllCanUnloadNow answers S_OK only while it is zero.
std::atomic<LONG> g_locks{0};
CRITICAL_SECTION g_moduleLock;                  // shared type information, window class
CRITICAL_SECTION g_classObjectLock;             // creating the cached class object
// Filled under g_classObjectLock on the first DllGetClassObject and read without the lock after
// that, which is why the pointer is atomic.
std::atomic<IUnknown *> g_classObject{nullptr}; // the object table's one entry, one reference
// A filled slot owns one reference, which ReleaseSharedTypeInfo gives back at unload.
// GetSharedTypeInfo fills the slots under g_moduleLock.
ITypeInfo *g_typeInfos[2] = {};                 // by SharedTypeInfo
ATOM g_windowClass = 0;

constexpr wchar_t kWindowClassName[] = L"QuilloCtlWindow";

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION &section) noexcept : section_(section) {
        EnterCriticalSection(&section_);
    }
    ~CriticalSectionLock() { LeaveCriticalSection(&section_); }
    CriticalSectionLock(const CriticalSectionLock &) = delete;
    CriticalSectionLock &operator=(const CriticalSectionLock &) = delete;

private:
    CRITICAL_SECTION &section_;
};

// The class object. The table's reference does not hold the module; every further one does.
class ClassFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        *object = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    // The count starts at zero and the table's reference makes it 1. Only the step from 1 to 2
    // locks the module, and only the step from 2 to 1 in Release unlocks it. A client that takes
    // and drops one reference moves the count 1, 2, 1 and g_locks up and down by one, while a
    // third or fourth reference changes nothing there.
    STDMETHODIMP_(ULONG) AddRef() override {
        const LONG count = ++refs_;
        if (count == 2) LockModule();
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG count = --refs_;
        if (count == 1) UnlockModule();
        if (count == 0) delete this;
        // The value comes from the local copy because the object may already be deleted at this
        // point.
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // An aggregating object has to receive the inner, non-delegating IUnknown, so a request
        // for another interface together with an outer object is refused before anything is
        // created.
        if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return CreateQuilloCtl(outer, iid, object);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
        return S_OK;
    }

private:
    std::atomic<LONG> refs_{0};
};

HRESULT CreateClassObject(REFIID iid, void **object) {
    auto *factory = new (std::nothrow) ClassFactory;
    if (factory == nullptr) return E_OUTOFMEMORY;
    // The new factory has a count of zero, so a successful query leaves exactly the one reference
    // that the table keeps. A failed query has added none, and the object is then deleted directly
    // rather than released.
    const HRESULT hr = factory->QueryInterface(iid, object);
    if (FAILED(hr)) delete factory;
    return hr;
}

HRESULT LoadTypeLibrary(LCID lcid, ITypeLib **library) {
    HRESULT hr = LoadRegTypeLib(LIBID_QuilloLib, 1, 0, lcid, library);
    constexpr LCID kLibraryLocale = 0x409;
    // The second attempt is skipped when the caller already asked for 0x409, as it would repeat
    // the same call. A script engine's locale 0 is tried as it stands first, then 0x409.
    if (FAILED(hr) && lcid != kLibraryLocale) hr = LoadRegTypeLib(LIBID_QuilloLib, 1, 0, kLibraryLocale, library);
    return hr;
}

void ReleaseSharedTypeInfo() {
    for (auto &info : g_typeInfos) {
        if (info != nullptr) info->Release();
        info = nullptr;
    }
}

} // namespace

void LockModule() noexcept { ++g_locks; }
void UnlockModule() noexcept { --g_locks; }
HINSTANCE ModuleInstance() noexcept { return g_instance; }

// The slot is chosen by kind, not by locale: once it is filled, later calls get the same pointer
// whatever lcid they pass. A caller that hands the pointer on to a client must AddRef it first.
HRESULT GetSharedTypeInfo(SharedTypeInfo which, LCID lcid, ITypeInfo **info) noexcept {
    *info = nullptr;
    // Held across the load, so two first callers cannot both fill the slot and lose a reference.
    CriticalSectionLock lock(g_moduleLock);
    ITypeInfo *&cached = g_typeInfos[static_cast<int>(which)];
    if (cached == nullptr) {
        unique_com<ITypeLib> library;
        const HRESULT hr = LoadTypeLibrary(lcid, library.put());
        // The slot is still null here, so a failed load is not remembered and the next call tries
        // again.
        if (FAILED(hr)) return hr;
        const HRESULT found =
            library->GetTypeInfoOfGuid(which == SharedTypeInfo::Interface ? IID_IQuilloCtl : CLSID_QuilloCtl, &cached);
        if (FAILED(found)) return found;
    }
    *info = cached;
    return S_OK;
}

ATOM ControlWindowClass(WNDPROC procedure) noexcept {
    CriticalSectionLock lock(g_moduleLock);
    // Only the call that registers the class uses its procedure; later calls get the existing atom
    // and their argument is ignored. A failed registration leaves zero, so the next call tries
    // again.
    if (g_windowClass == 0) {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        // CS_DBLCLKS is needed for the window to receive double-click messages; the two redraw
        // styles repaint all of it when its width or height changes.
        windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = g_instance;
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        windowClass.lpszClassName = kWindowClassName;
        g_windowClass = RegisterClassExW(&windowClass);
    }
    return g_windowClass;
}

} // namespace quillo

using namespace quillo;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        InitializeCriticalSection(&g_moduleLock);
        InitializeCriticalSection(&g_classObjectLock);
    } else if (reason == DLL_PROCESS_DETACH) {
        // At process exit (reserved non-null) other DLLs may be gone already: nothing is
        // called into them then, the process takes everything with it.
        if (reserved == nullptr) {
            // Taking the pointer out before releasing it leaves no dangling entry. With no client
            // left the count goes from 1 to 0 and the factory deletes itself.
            if (IUnknown *cached = g_classObject.exchange(nullptr)) cached->Release();
            ReleaseSharedTypeInfo();
            // The class names a procedure inside this DLL, so it must not stay registered once the
            // code is unmapped.
            if (g_windowClass != 0) UnregisterClassW(kWindowClassName, instance);
            g_windowClass = 0;
        }
        // The locks go last in both kinds of detach, after the cached objects have been released.
        DeleteCriticalSection(&g_classObjectLock);
        DeleteCriticalSection(&g_moduleLock);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_QuilloCtl)) return CLASS_E_CLASSNOTAVAILABLE;
    HRESULT hr = S_OK;
    if (g_classObject == nullptr) {
        CriticalSectionLock lock(g_classObjectLock);
        // Checked again under the lock, because another thread may have created the object between
        // the first test and the entry. Without this the second thread would overwrite the first
        // one's pointer.
        if (g_classObject == nullptr) {
            void *created = nullptr;
            hr = CreateClassObject(IID_IUnknown, &created);
            if (SUCCEEDED(hr)) g_classObject = static_cast<IUnknown *>(created);
        }
    }
    // When creation failed the table is still empty, so the creation error in hr is what the
    // caller gets, and a later call starts afresh. Otherwise the query adds the client's own
    // reference, which also locks the module.
    if (IUnknown *cached = g_classObject.load()) hr = cached->QueryInterface(iid, object);
    if (hr == S_OK && *object == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return hr;
}

// The cached class object alone does not hold the module, since its first reference is not counted
// in g_locks.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return g_locks.load() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT WINAPI DllRegisterServer() {
    const HRESULT hr = RegisterControlScript();
    // The type library is registered only after the script has succeeded, and the first error is
    // the one reported.
    if (FAILED(hr)) return hr;
    return RegisterControlTypeLibrary();
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    // Both removals run whatever the first one does, so a partly registered control can still be
    // cleaned up.
    UnregisterControlScript();
    UnregisterControlTypeLibrary();
    return S_OK;
}
