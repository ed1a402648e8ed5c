// A container in the multithreaded apartment drives the control as a browser would: class
// object and module lifetime, aggregation, identity, settings, verbs, sites, drawing,
// safety, persistence and IDispatch through the registered type library.
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "axquillo_support.h"
#include "test_site.h"

namespace axtest {
namespace {

using cecompat::unique_bstr;
using cecompat::unique_variant;

// Puts the test's thread in the multithreaded apartment before the body runs and takes it out
// afterwards. The Server is a member, so the DLL is already loaded when SetUp checks it. Owners
// local to a test body are released before TearDown, while COM is still initialised on the thread.
class Container : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_NE(server.module, nullptr) << "AXQuillo.dll not loaded";
    }
    void TearDown() override { CoUninitialize(); }
    Server server;
};

// Registration makes the type library behind IDispatch available.
class RegisteredContainer : public Container {
protected:
    // The base part runs first, so that registration happens with the apartment entered and the
    // DLL loaded. TearDown is inherited unchanged: the fixture leaves the registration in place.
    void SetUp() override {
        Container::SetUp();
        ASSERT_EQ(server.registerServer(), S_OK);
    }
};

// An outer object that aggregates the control and counts its own references.
struct Outer final : IUnknown {
    // Starts at 1 for the test's own hold. The object lives on the stack, so Release just counts
    // down and deletes nothing, and a test can read the balance directly.
    ULONG refs = 1;
    // The control's own IUnknown, the one that does not delegate. It is null until creation has
    // succeeded, and until then any interface but IUnknown is refused.
    IUnknown *inner = nullptr;
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override {
        // IUnknown has to be answered by the outer object itself, because that pointer is the
        // identity of the whole aggregate.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        // The reference for a forwarded interface is taken by the control, whose interfaces
        // delegate AddRef back to this object. Counting here as well would take it twice.
        return inner != nullptr ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST_F(Container, ClassObjectIsCachedAndOnlyForTheControl) {
    // A non-null start value, so that the check after the failed call shows that the call cleared
    // the pointer.
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(server.getClassObject(IID_IQuilloCtl, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(server.getClassObject(CLSID_QuilloCtl, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(server.getClassObject(CLSID_QuilloCtl, IID_IClassFactory2, &object), E_NOINTERFACE);
    auto first = server.Factory();
    auto second = server.Factory();
    ASSERT_TRUE(first);
    // Both owners are still alive at this point, so equal addresses mean one shared object and not
    // a freed one whose memory was used again.
    EXPECT_EQ(first.get(), second.get());
}

TEST_F(Container, ClassObjectIsMadeOnceWhenThreadsAskTogether) {
    // The eight threads wait on one event so that their first requests overlap. If two of them
    // could each make a class object, the pointers compared below would differ.
    constexpr int kThreads = 8;
    struct Request {
        const Server *server;
        HANDLE start;
        IUnknown *factory = nullptr;
        HRESULT result = E_FAIL;
    } requests[kThreads];
    // Manual reset (the first TRUE): one SetEvent lets every waiting thread through, where an
    // auto-reset event would release a single one.
    cecompat::unique_handle start(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE threads[kThreads];
    for (auto &request : requests) {
        request.server = &server;
        request.start = start.get();
    }
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = CreateThread(
            nullptr, 0,
            [](void *context) -> DWORD {
                // Each thread writes to its own Request, so the results need no lock, and they are
                // read after the wait below. The threads do not enter an apartment themselves:
                // they call the DLL's entry point directly and not through COM's activation
                // functions.
                auto &request = *static_cast<Request *>(context);
                WaitForSingleObject(request.start, INFINITE);
                request.result = request.server->getClassObject(CLSID_QuilloCtl, IID_IClassFactory,
                                                                reinterpret_cast<void **>(&request.factory));
                return 0;
            },
            &requests[i], 0, nullptr);
    }
    SetEvent(start.get());
    WaitForMultipleObjects(kThreads, threads, TRUE, 30000);
    for (int i = 0; i < kThreads; ++i) {
        CloseHandle(threads[i]);
        EXPECT_EQ(requests[i].result, S_OK);
        EXPECT_EQ(requests[i].factory, requests[0].factory) << "thread " << i;
    }
    // Every successful request gave out a reference of its own. All of them have to be returned
    // before the module can answer S_OK again.
    for (auto &request : requests) {
        if (request.factory != nullptr) request.factory->Release();
    }
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(Container, ModuleUnloadsOnlyWhenNothingHoldsIt) {
    // S_OK says that the DLL may be unloaded, S_FALSE that something still uses it. The test
    // changes one holder at a time, so that each answer can be put down to a single cause.
    EXPECT_EQ(server.canUnloadNow(), S_OK);
    auto factory = server.Factory();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    unique_com<IQuilloCtl> control;
    ASSERT_EQ(factory.get()->CreateInstance(nullptr, IID_IQuilloCtl, PutVoid(control)), S_OK);
    // Dropping the factory leaves the control as the sole holder, which the next answer depends
    // on.
    factory.reset();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE) << "a live control holds the module";
    control.reset();
    EXPECT_EQ(server.canUnloadNow(), S_OK) << "the cached class object does not count";

    factory = server.Factory();
    // A server lock belongs to the module and not to the pointer it was taken through. It
    // therefore outlives the reset below and can be undone through another pointer to the class
    // object.
    factory.get()->LockServer(TRUE);
    factory.reset();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    // The temporary owner is gone at the end of this statement, so its own reference no longer
    // counts when canUnloadNow is asked.
    server.Factory().get()->LockServer(FALSE);
    EXPECT_EQ(server.canUnloadNow(), S_OK);

    // a failed creation leaves no lock behind
    factory = server.Factory();
    // The control refuses this interface, as AnswersExactlyItsInterfaces also checks. Creation
    // therefore has to fail without leaving a half-made object counted against the module.
    EXPECT_EQ(factory.get()->CreateInstance(nullptr, IID_IPersistStreamInit, PutVoid(control)), E_NOINTERFACE);
    EXPECT_FALSE(control);
    factory.reset();
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(Container, ReferencesCountedFromManyThreadsAtOnceAddUp) {
    // Registered "Free": a container's threads may AddRef and Release one control together.
    constexpr int kThreads = 4;
    // Four threads with 200000 rounds each make 800000 AddRef and Release pairs on one counter,
    // enough to make a lost update likely if the counting were not atomic.
    constexpr int kRounds = 200000;
    struct Worker {
        IQuilloCtl *control;
        HANDLE start;
    };
    auto control = server.NewControl();
    ASSERT_TRUE(control);
    cecompat::unique_handle start(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // One Worker serves all the threads, which just read it. They hold no lasting reference
    // either: the control is kept alive by the owner in this function, so both must outlast the
    // wait below.
    Worker worker{control.get(), start.get()};
    HANDLE threads[kThreads];
    for (auto &thread : threads) {
        thread = CreateThread(
            nullptr, 0,
            [](void *context) -> DWORD {
                const auto &w = *static_cast<Worker *>(context);
                WaitForSingleObject(w.start, INFINITE);
                // Each Release matches an AddRef the same thread has just made, so the count
                // cannot fall below the owner's 1 and the control cannot be destroyed inside the
                // loop.
                for (int i = 0; i < kRounds; ++i) {
                    w.control->AddRef();
                    w.control->Release();
                }
                return 0;
            },
            &worker, 0, nullptr);
    }
    SetEvent(start.get());
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 120000), WAIT_OBJECT_0);
    for (HANDLE thread : threads) CloseHandle(thread);
    // The owner's reference plus this one must make 2. A lost decrement would show as a higher
    // number, a lost increment as a lower one or as an early destruction. COM offers these return
    // values for tests and diagnostics, not for program logic.
    EXPECT_EQ(control.get()->AddRef(), 2u) << "no count was lost or doubled";
    EXPECT_EQ(control.get()->Release(), 1u);
    EXPECT_EQ(server.canUnloadNow(), S_FALSE) << "the control is alive";
    control.reset();
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(Container, AggregatedControlDelegatesToItsOuterObject) {
    auto factory = server.Factory();
    Outer outer;
    IUnknown *inner = nullptr;
    // An aggregating caller may ask for nothing but IUnknown at creation. That is the one
    // interface which does not delegate, and with any other the outer object would have no hold on
    // the control's real lifetime.
    EXPECT_EQ(factory.get()->CreateInstance(&outer, IID_IDispatch, reinterpret_cast<void **>(&inner)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
    ASSERT_EQ(factory.get()->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&inner)), S_OK);
    // From here on, Outer can forward queries to the control. It borrows the pointer: the
    // reference stays with this function, which gives it back at the end.
    outer.inner = inner;

    IQuilloCtl *control = nullptr;
    // Asked for through the inner unknown, the interface is still counted on Outer: refs goes from
    // 1 to 2, to 3 with the AddRef below, and back to 2 with the Release.
    ASSERT_EQ(inner->QueryInterface(IID_IQuilloCtl, reinterpret_cast<void **>(&control)), S_OK);
    EXPECT_EQ(outer.refs, 2u) << "the interface's reference belongs to the outer object";
    control->AddRef();
    EXPECT_EQ(outer.refs, 3u);
    control->Release();
    IUnknown *identity = nullptr;
    // The control's interface passes this query to Outer::QueryInterface, which answers with
    // itself and adds a reference, returned just below.
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown *>(&outer));
    identity->Release();
    IUnknown *innerAgain = nullptr;
    // The inner unknown answers for itself and counts on the control, not on Outer. That is why
    // refs is back at 1 after the next two releases.
    ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&innerAgain)), S_OK);
    EXPECT_EQ(innerAgain, inner);
    innerAgain->Release();
    control->Release();
    EXPECT_EQ(outer.refs, 1u);

    factory.reset();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    // This was the last reference to the control, so it is destroyed here. The control keeps no
    // counted reference to Outer, as refs at 1 shows, so the outer object must outlive it.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(Container, AnswersExactlyItsInterfaces) {
    auto control = server.NewControl();
    ASSERT_TRUE(control);
    const IID *offered[] = {&IID_IQuilloCtl,
                            &IID_IDispatch,
                            &IID_IProvideClassInfo,
                            &IID_IPersistPropertyBag,
                            &IID_IPersist,
                            &IID_IObjectSafety,
                            &IID_IOleControl,
                            &IID_IOleObject,
                            &IID_IViewObjectEx,
                            &IID_IViewObject2,
                            &IID_IViewObject,
                            &IID_IOleWindow,
                            &IID_IOleInPlaceObject,
                            &IID_IOleInPlaceObjectWindowless,
                            &IID_IOleInPlaceActiveObject};
    // These are the other half of the contract: a container picks its way of working by what a
    // control answers, so an interface added by accident would change its behaviour and has to
    // fail here.
    const IID *refused[] = {&IID_IPersistStreamInit,
                            &IID_IPersistStorage,
                            &IID_IDataObject,
                            &IID_IQuickActivate,
                            &IID_ISpecifyPropertyPages,
                            &IID_IProvideClassInfo2,
                            &IID_IConnectionPointContainer,
                            &IID_ISupportErrorInfo,
                            &IID_IPersistStream,
                            &IID_IClassFactory};
    for (const IID *iid : offered) {
        unique_com<IUnknown> p;
        EXPECT_EQ(control.get()->QueryInterface(*iid, PutVoid(p)), S_OK);
        // COM's identity rule: from whichever interface one starts, a query for IUnknown has to
        // give the same pointer, or containers could not tell whether two pointers mean the same
        // object.
        auto identity = Query<IUnknown>(p.get(), IID_IUnknown);
        EXPECT_EQ(identity.get(), static_cast<IUnknown *>(control.get())) << "IUnknown is the IQuilloCtl pointer";
    }
    for (const IID *iid : refused) {
        unique_com<IUnknown> p;
        EXPECT_EQ(control.get()->QueryInterface(*iid, PutVoid(p)), E_NOINTERFACE);
        EXPECT_FALSE(p);
    }
    // The dispatch interface has the same address too, since IQuilloCtl is a dual interface and
    // its vtable begins with the IDispatch methods.
    auto dispatch = Query<IDispatch>(control.get(), IID_IDispatch);
    EXPECT_EQ(static_cast<void *>(dispatch.get()), static_cast<void *>(control.get()));
}

TEST_F(Container, StatusAndExtents) {
    auto control = server.NewControl();
    auto object = Query<IOleObject>(control.get(), IID_IOleObject);
    auto view = Query<IViewObjectEx>(control.get(), IID_IViewObjectEx);
    // 7 is none of the values expected below, so a call that succeeded without writing its result
    // would be noticed.
    DWORD status = 7;
    EXPECT_EQ(object.get()->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 131473u);
    EXPECT_EQ(object.get()->GetMiscStatus(DVASPECT_ICON, &status), S_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(view.get()->GetViewStatus(&status), S_OK);
    EXPECT_EQ(status, static_cast<DWORD>(VIEWSTATUS_OPAQUE));

    SIZEL size = {};
    EXPECT_EQ(object.get()->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    // Extents are in HIMETRIC units, hundredths of a millimetre with 2540 to the inch, so 5080 by
    // 5080 is a square of two inches.
    EXPECT_EQ(size.cx, 5080);
    EXPECT_EQ(size.cy, 5080);
    SIZEL wanted = {1000, 500};
    EXPECT_EQ(object.get()->SetExtent(DVASPECT_CONTENT, &wanted), S_OK);
    EXPECT_EQ(object.get()->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 1000);
    EXPECT_EQ(size.cy, 500);
    // The view interface reads the same stored extent that IOleObject has just set; there is no
    // second copy for drawing.
    EXPECT_EQ(view.get()->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
    EXPECT_EQ(size.cx, 1000);
    DVEXTENTINFO info = {};
    info.cb = sizeof(info);
    info.dwExtentMode = DVEXTENT_CONTENT;
    // The natural extent is the default size and ignores what the container set: it is still 5080
    // although the current extent is 1000 by 500.
    EXPECT_EQ(view.get()->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, &info, &size), S_OK);
    EXPECT_EQ(size.cx, 5080);
    EXPECT_EQ(size.cy, 5080);
    EXPECT_EQ(view.get()->GetNaturalExtent(DVASPECT_ICON, -1, nullptr, nullptr, &info, &size), E_FAIL);
    // A refused aspect has a different code from member to member: DV_E_DVASPECT when setting the
    // extent, E_FAIL when reading it or asking for the natural one. The test holds each to its own
    // code.
    EXPECT_EQ(object.get()->SetExtent(DVASPECT_ICON, &wanted), DV_E_DVASPECT);
    EXPECT_EQ(object.get()->SetExtent(DVASPECT_CONTENT, nullptr), E_POINTER);
    EXPECT_EQ(object.get()->GetExtent(DVASPECT_THUMBNAIL, &size), E_FAIL);
}

TEST_F(Container, HitTestsAgainstTheBounds) {
    // The control's owner is a temporary that ends with this statement. The reference in `view`
    // keeps the control alive for the rest of the test.
    auto view = Query<IViewObjectEx>(server.NewControl().get(), IID_IViewObjectEx);
    // The right and bottom edges do not belong to the rectangle, as in Windows' own PtInRect: x
    // hits from 10 to 49 and y from 10 to 29, so (49, 29) is inside and (50, 20) outside.
    const RECT bounds = {10, 10, 50, 30};
    struct Case {
        POINT point;
        DWORD hit;
    } points[] = {{{10, 10}, HITRESULT_HIT},
                  {{49, 29}, HITRESULT_HIT},
                  {{50, 20}, HITRESULT_OUTSIDE},
                  {{5, 20}, HITRESULT_OUTSIDE}};
    for (const auto &c : points) {
        DWORD result = 99;
        EXPECT_EQ(view.get()->QueryHitPoint(DVASPECT_CONTENT, &bounds, c.point, 0, &result), S_OK);
        EXPECT_EQ(result, c.hit) << c.point.x << "," << c.point.y;
    }
    // `meets` shares the pixels from (45, 25) to (49, 29) with the bounds. `misses` starts at
    // their corner (50, 30), and merely touching the edge is no hit.
    const RECT meets = {45, 25, 90, 90}, misses = {50, 30, 90, 90};
    DWORD result = 99;
    EXPECT_EQ(view.get()->QueryHitRect(DVASPECT_CONTENT, &bounds, &meets, 0, &result), S_OK);
    EXPECT_EQ(result, static_cast<DWORD>(HITRESULT_HIT));
    EXPECT_EQ(view.get()->QueryHitRect(DVASPECT_CONTENT, &bounds, &misses, 0, &result), S_OK);
    EXPECT_EQ(result, static_cast<DWORD>(HITRESULT_OUTSIDE));
    EXPECT_EQ(view.get()->QueryHitPoint(DVASPECT_ICON, &bounds, POINT{20, 20}, 0, &result), E_FAIL);
    // The failed call also resets the result left by the calls before it. 0 is HITRESULT_OUTSIDE,
    // so a caller that overlooks the error code sees a miss.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(view.get()->QueryHitRect(DVASPECT_ICON, &bounds, &meets, 0, &result), E_FAIL);
    EXPECT_EQ(result, 0u);
}

// A white 32-bit memory bitmap and the extent of its dark pixels.
struct MemoryCanvas {
    MemoryCanvas(int width, int height) : width(width), height(height) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        // The negative height makes the bitmap top-down, so pixels[0] is the top left corner and
        // Ink can index with y * width + x. At 32 bits a pixel the rows need no padding.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void **>(&pixels), nullptr, 0);
        old = SelectObject(dc, bitmap);
        for (int i = 0; i < width * height; ++i) pixels[i] = 0xFFFFFF;
    }
    ~MemoryCanvas() {
        // GDI does not delete a bitmap that is still selected into a device context, so the old
        // one goes back first, then the bitmap goes, then the context.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // The top byte of a 32-bit BI_RGB pixel carries no colour and is masked out. Anything short of
    // pure white counts as ink, so the grey edge pixels of smoothed text widen the bounds.
    bool Ink(int x, int y) const { return (pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF; }
    // left, top, right, bottom of the ink (inclusive); left > right when there is none
    RECT InkBounds() const {
        // The start values are inverted, so the first ink pixel replaces all four. A blank canvas
        // of 100 by 41 returns them as they are: left 100, top 41, right and bottom -1.
        RECT r = {width, height, -1, -1};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (!Ink(x, y)) continue;
                r.left = std::min<LONG>(r.left, x);
                r.right = std::max<LONG>(r.right, x);
                r.top = std::min<LONG>(r.top, y);
                r.bottom = std::max<LONG>(r.bottom, y);
            }
        }
        return r;
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    DWORD *pixels = nullptr;
};

TEST_F(Container, DrawsItsTextCentredOnTheBaselineAtTheMiddle) {
    auto view = Query<IViewObject>(server.NewControl().get(), IID_IViewObject);
    MemoryCanvas canvas(100, 41);
    // The middle follows from integer division: (0 + 100) / 2 = 50 across and (0 + 41) / 2 = 20
    // down.
    const RECTL bounds = {0, 0, 100, 41};
    EXPECT_EQ(view.get()->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, canvas.dc, &bounds, nullptr, nullptr, 0),
              DV_E_DVASPECT);
    EXPECT_GT(canvas.InkBounds().left, canvas.InkBounds().right) << "nothing drawn for another aspect";
    EXPECT_EQ(
        view.get()->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, nullptr, nullptr, nullptr, 0),
        E_INVALIDARG)
        << "no bounds and not windowless";

    ASSERT_EQ(
        view.get()->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, &bounds, nullptr, nullptr, 0),
        S_OK);
    const RECT ink = canvas.InkBounds();
    ASSERT_LE(ink.left, ink.right) << "the text was drawn";
    // TA_CENTER | TA_BASELINE at (50, 20): the ink is centred on x = 50 and ends on the row
    // above the baseline ("ATL 8.0" has no descenders).
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 50.0, 1.5);
    EXPECT_EQ(ink.bottom, 19);
    // The alignment is still set in the caller's device context after Draw, so a container that
    // draws on with the same context meets it there.
    EXPECT_EQ(GetTextAlign(canvas.dc), static_cast<UINT>(TA_CENTER | TA_BASELINE));

    MemoryCanvas shifted(120, 80);
    const RECTL offset = {20, 30, 120, 71}; // centre (70, 50)
    ASSERT_EQ(
        view.get()->Draw(DVASPECT_OPAQUE, -1, nullptr, nullptr, nullptr, shifted.dc, &offset, nullptr, nullptr, 0),
        S_OK);
    const RECT moved = shifted.InkBounds();
    // The bounds have the same size as before and the same text is drawn, so its left edge moves
    // by exactly the distance between the centres, 70 - 50 = 20. The baseline is now at row 50,
    // which puts the last ink on 49.
    EXPECT_EQ(moved.left - ink.left, 20);
    EXPECT_EQ(moved.bottom, 49);
}

TEST_F(Container, SafetyOptionsAreOneSetForTheObject) {
    auto safety = Query<IObjectSafety>(server.NewControl().get(), IID_IObjectSafety);
    DWORD supported = 9, enabled = 9;
    EXPECT_EQ(safety.get()->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // The options are bits. Bits 1 and 2 are both supported, and both are switched on in a new
    // control, hence 3 twice.
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
    EXPECT_EQ(safety.get()->GetInterfaceSafetyOptions(IID_IPersistStreamInit, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety.get()->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    // Bit 4 is not among the supported ones; asking for it fails as a whole instead of being
    // ignored.
    EXPECT_EQ(safety.get()->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
    EXPECT_EQ(safety.get()->SetInterfaceSafetyOptions(IID_IPersistStreamInit, 1, 0), E_NOINTERFACE);
    // The second argument selects the bits to change and the third gives their new values. Mask 1
    // with value 0 clears bit 1 and leaves bit 2, so 3 becomes 2. Further down, mask 3 with value
    // 1 rewrites both bits and gives 1.
    EXPECT_EQ(safety.get()->SetInterfaceSafetyOptions(IID_IDispatch, 1, 0), S_OK);
    EXPECT_EQ(safety.get()->GetInterfaceSafetyOptions(IID_IPersistPropertyBag, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, 2u) << "the set is the object's, not the interface's";
    EXPECT_EQ(safety.get()->SetInterfaceSafetyOptions(IID_IDispatch, 3, 1), S_OK);
    safety.get()->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    EXPECT_EQ(enabled, 1u);
}

// One control with its site set; the verbs are carried out against it.
struct Embedded {
    Embedded(const Server &server, const SiteOptions &options) : site(options) {
        control = server.NewControl();
        object = Query<IOleObject>(control.get(), IID_IOleObject);
        object.get()->SetClientSite(&site);
    }
    ~Embedded() {
        // A test may have reset `object` to drop the last reference itself, and then nothing is
        // left to close. Otherwise Close comes before the site is taken away, so that the control
        // can still tell the site about its deactivation.
        if (object) {
            object.get()->Close(OLECLOSE_NOSAVE);
            object.get()->SetClientSite(nullptr);
        }
    }
    // Passes the same site that was set as client site, because DoVerb refuses a different one;
    // VerbFromAnotherSiteIsRefused checks that.
    HRESULT Verb(LONG verb) { return object.get()->DoVerb(verb, nullptr, &site, 0, nullptr, nullptr); }
    HWND Window() {
        HWND window = nullptr;
        Query<IOleWindow>(control.get(), IID_IOleWindow).get()->GetWindow(&window);
        return window;
    }
    // Declared first and so destroyed last: members go in reverse order, and a control that is
    // released with its site still set can call the site during its own destruction.
    TestSite site;
    unique_com<IQuilloCtl> control;
    unique_com<IOleObject> object;
};

TEST_F(Container, VerbsGiveTheirResults) {
    SiteOptions options;
    options.windowlessInterface = false;
    options.exInterface = false;
    options.window = ContainerWindow();
    // Positive numbers are verbs an object defines for itself, and 1 and 42 show that the control
    // has none of these. OLEOBJ_S_INVALIDVERB is a success code, so SUCCEEDED alone would not
    // reveal the refusal. Negative numbers are OLE's standard verbs; -8 lies just past the last of
    // them, OLEIVERB_PROPERTIES at -7.
    struct Case {
        LONG verb;
        HRESULT result;
    } cases[] = {
        {1, OLEOBJ_S_INVALIDVERB},
        {42, OLEOBJ_S_INVALIDVERB},
        {OLEIVERB_OPEN, S_OK},
        {OLEIVERB_DISCARDUNDOSTATE, S_OK},
        {OLEIVERB_PROPERTIES, E_NOTIMPL},
        {-8, E_NOTIMPL},
        {OLEIVERB_SHOW, S_OK},
        {OLEIVERB_INPLACEACTIVATE, S_OK},
        {OLEIVERB_UIACTIVATE, S_OK},
        {OLEIVERB_HIDE, S_OK},
        {OLEIVERB_PRIMARY, S_OK},
    };
    for (const auto &c : cases) {
        // A new control for each verb, so that an activation by one case cannot change the result
        // of the next. It is also gone before the container window is destroyed after the loop.
        Embedded embedded(server, options);
        EXPECT_EQ(embedded.Verb(c.verb), c.result) << "verb " << c.verb;
    }
    DestroyWindow(options.window);
}

TEST_F(Container, VerbFromAnotherSiteIsRefused) {
    SiteOptions options;
    Embedded embedded(server, options);
    // Built from the same options as the client site, so the refusal rests on which object it is
    // and not on how it behaves.
    TestSite other(options);
    EXPECT_EQ(embedded.object.get()->DoVerb(OLEIVERB_SHOW, nullptr, &other, 0, nullptr, nullptr), E_UNEXPECTED);
    EXPECT_EQ(embedded.object.get()->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, nullptr, nullptr), E_UNEXPECTED);

    // no site at all on either side: the same, and nothing to activate against
    auto alone = Query<IOleObject>(server.NewControl().get(), IID_IOleObject);
    EXPECT_EQ(alone.get()->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    // Here the passed site is set and the client site is null; they differ, so the check fails
    // again.
    EXPECT_EQ(alone.get()->DoVerb(OLEIVERB_SHOW, nullptr, &other, 0, nullptr, nullptr), E_UNEXPECTED);
}

TEST_F(Container, PrimaryVerbDoesNothingInDesignMode) {
    SiteOptions options;
    options.userMode = VARIANT_FALSE;
    Embedded embedded(server, options);
    // In VerbsGiveTheirResults the same verb gives S_OK. The zero count below shows that here it
    // was turned away before the site was told of any activation.
    EXPECT_EQ(embedded.Verb(OLEIVERB_PRIMARY), E_NOTIMPL);
    EXPECT_EQ(embedded.site.counts.onInPlaceActivate, 0);
    EXPECT_EQ(embedded.Verb(5), OLEOBJ_S_INVALIDVERB);
    EXPECT_EQ(embedded.site.counts.onInPlaceActivate, 0);
}

TEST_F(Container, WindowlessSiteGetsAWindowlessControl) {
    SiteOptions options;
    Embedded embedded(server, options);
    HWND window = nullptr;
    auto oleWindow = Query<IOleWindow>(embedded.control.get(), IID_IOleWindow);
    EXPECT_EQ(oleWindow.get()->GetWindow(&window), E_UNEXPECTED) << "no window yet";

    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    EXPECT_EQ(embedded.site.counts.lastActivateFlags, static_cast<DWORD>(ACTIVATE_WINDOWLESS));
    EXPECT_EQ(embedded.site.counts.onUIActivate, 0) << "a site with ambient properties: in place only";
    EXPECT_EQ(embedded.site.counts.invalidateRect, 1) << "the view change goes to the site";
    // The code differs from the one before activation: E_UNEXPECTED while there is no activation,
    // E_FAIL once the control is active without a window. The result pointer is null as well.
    EXPECT_EQ(oleWindow.get()->GetWindow(&window), E_FAIL);
    EXPECT_EQ(window, nullptr);

    // Drawing without bounds uses the position rectangle (10, 20, 110, 61): centre (60, 40).
    MemoryCanvas canvas(200, 100);
    auto view = Query<IViewObject>(embedded.control.get(), IID_IViewObject);
    // The same call without bounds gives E_INVALIDARG for a control that is not windowless, as the
    // drawing test checks; here the missing rectangle is replaced by the position the site gave.
    ASSERT_EQ(
        view.get()->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, nullptr, nullptr, nullptr, 0),
        S_OK);
    const RECT ink = canvas.InkBounds();
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 60.0, 1.5);
    // The middle row is (20 + 61) / 2 = 40 in integers. That is the baseline, so the ink ends one
    // row above it.
    EXPECT_EQ(ink.bottom, 39);

    // The control is in-place active already, so this verb adds just the UI step, and a repeat
    // must not notify the site a second time.
    EXPECT_EQ(embedded.Verb(OLEIVERB_UIACTIVATE), S_OK);
    EXPECT_EQ(embedded.site.counts.onUIActivate, 1);
    EXPECT_EQ(embedded.Verb(OLEIVERB_UIACTIVATE), S_OK);
    EXPECT_EQ(embedded.site.counts.onUIActivate, 1) << "already UI-active";
    // Hiding gives up the UI activity. After the explicit deactivation that follows, the site must
    // have heard of the end of in-place activity exactly once.
    EXPECT_EQ(embedded.Verb(OLEIVERB_HIDE), S_OK);
    EXPECT_EQ(embedded.site.counts.onUIDeactivate, 1);
    auto inPlace = Query<IOleInPlaceObject>(embedded.control.get(), IID_IOleInPlaceObject);
    EXPECT_EQ(inPlace.get()->InPlaceDeactivate(), S_OK);
    EXPECT_EQ(embedded.site.counts.onInPlaceDeactivate, 1);
}

TEST_F(Container, SiteRefusingWindowlessGetsAChildWindow) {
    SiteOptions options;
    options.canWindowless = S_FALSE;
    options.ambientDispatch = false;
    options.window = ContainerWindow();
    {
        // Lives in a block of its own, so that the control and its child window are gone before
        // the parent window is destroyed.
        Embedded embedded(server, options);
        ASSERT_EQ(embedded.Verb(OLEIVERB_SHOW), S_OK);
        EXPECT_EQ(embedded.site.counts.onUIActivate, 1) << "no ambient properties: UI-activated too";
        HWND window = embedded.Window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(GetParent(window), options.window);
        const LONG style = GetWindowLongW(window, GWL_STYLE);
        EXPECT_EQ(style & (WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN), WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        EXPECT_TRUE(IsWindowVisible(window));
        // WS_EX_NOPARENTNOTIFY is left out of the comparison, so it makes no difference whether
        // the window has it; no other extended style may be set.
        EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & ~WS_EX_NOPARENTNOTIFY, 0);
        RECT rect;
        GetWindowRect(window, &rect);
        // GetWindowRect gives screen coordinates. Mapped to the container window they can be
        // compared with the site's position rectangle (10, 20, 110, 61): 110 - 10 = 100 wide and
        // 61 - 20 = 41 high.
        MapWindowPoints(nullptr, options.window, reinterpret_cast<POINT *>(&rect), 2);
        EXPECT_EQ(rect.left, 10);
        EXPECT_EQ(rect.top, 20);
        EXPECT_EQ(rect.right - rect.left, 100);
        EXPECT_EQ(rect.bottom - rect.top, 41);

        auto inPlace = Query<IOleInPlaceObject>(embedded.control.get(), IID_IOleInPlaceObject);
        const RECT moved = {0, 0, 50, 40};
        // The same rectangle serves as position and as clip, so nothing is cut off. The client
        // width equals the new width of 50 because the window has no border.
        EXPECT_EQ(inPlace.get()->SetObjectRects(&moved, &moved), S_OK);
        GetClientRect(window, &rect);
        EXPECT_EQ(rect.right, 50);

        EXPECT_EQ(embedded.Verb(OLEIVERB_HIDE), S_OK);
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_EQ(embedded.site.counts.onUIDeactivate, 1);

        // WM_SETFOCUS: UI-activates again and tells the site; WM_KILLFOCUS tells it too.
        // (Activation moves the real focus as well, so only the changes are counted.)
        const SiteCounts before = embedded.site.counts;
        // SendMessageW runs the window procedure before it returns, so the counts can be read
        // straight away. The UI activation count goes from 1 to 2 because the hide above had ended
        // the first one.
        SendMessageW(window, WM_SETFOCUS, 0, 0);
        EXPECT_EQ(embedded.site.counts.onUIActivate, 2);
        EXPECT_GT(embedded.site.counts.focusTrue, before.focusTrue);
        SendMessageW(window, WM_KILLFOCUS, reinterpret_cast<WPARAM>(options.window), 0);
        EXPECT_GT(embedded.site.counts.focusFalse, before.focusFalse);

        // Embedded's destructor calls Close once more, so closing has to work on a control that is
        // already closed.
        EXPECT_EQ(embedded.object.get()->Close(OLECLOSE_NOSAVE), S_OK);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(embedded.site.counts.showWindowFalse, 1);
        EXPECT_EQ(embedded.site.counts.onInPlaceDeactivate, 1);
    }
    DestroyWindow(options.window);
}

TEST_F(Container, LastReleaseWhileFocusedDestroysOnce) {
    // The window goes first; its WM_KILLFOCUS reaches a site that queries and releases the
    // control there, in the middle of the destruction.
    SiteOptions options;
    options.canWindowless = S_FALSE;
    options.window = ContainerWindow();
    {
        Embedded embedded(server, options);
        ASSERT_EQ(embedded.Verb(OLEIVERB_UIACTIVATE), S_OK);
        HWND window = embedded.Window();
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(GetFocus(), window) << "UI activation gives the control the focus";
        // Set after the activation, so that the site's query runs when the focus is lost during
        // the destruction and not while the control is being activated.
        embedded.site.queryOnFocus = embedded.control.get();
        // A baseline, since moving the focus during activation may already have been counted.
        const int focusFalse = embedded.site.counts.focusFalse;
        EXPECT_EQ(server.canUnloadNow(), S_FALSE);

        // Goes first, so that `control` holds the last reference. With `object` empty, Embedded's
        // destructor also skips its Close, and the destruction is left to the control's own
        // Release.
        embedded.object.reset();
        // The count is already zero when the site queries and releases the control from inside
        // WM_KILLFOCUS. That inner pair would bring it to zero a second time, and this must not
        // start a second destruction.
        embedded.control.reset(); // the last reference, without Close
        // The pointer refers to a destroyed control now, so it is cleared before anything can make
        // the site use it again.
        embedded.site.queryOnFocus = nullptr;
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(embedded.site.counts.focusFalse, focusFalse + 1) << "the site still hears of the lost focus";
        EXPECT_EQ(server.canUnloadNow(), S_OK) << "one destruction gives back the one module lock";
    }
    DestroyWindow(options.window);
}

TEST_F(Container, CloseSavesOnlyWhenAskedAndDirty) {
    SiteOptions options;
    struct Case {
        DWORD option;
        bool dirty;
        int saves;
    } cases[] = {{OLECLOSE_NOSAVE, true, 0},
                 {OLECLOSE_SAVEIFDIRTY, true, 1},
                 {OLECLOSE_PROMPTSAVE, true, 1},
                 {OLECLOSE_SAVEIFDIRTY, false, 0}};
    for (const auto &c : cases) {
        Embedded embedded(server, options);
        ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
        // InitNew leaves the control dirty, which is how the test gets a change to save. The last
        // case skips it and expects no save although the option would allow one.
        if (c.dirty) Query<IPersistPropertyBag>(embedded.control.get(), IID_IPersistPropertyBag).get()->InitNew();
        EXPECT_EQ(embedded.object.get()->Close(c.option), S_OK);
        EXPECT_EQ(embedded.site.counts.saveObject, c.saves) << "option " << c.option << " dirty " << c.dirty;
        // Whether or not anything was saved, closing ends the in-place activity once.
        EXPECT_EQ(embedded.site.counts.onInPlaceDeactivate, 1);
    }
}

TEST_F(Container, ActivationFailsWithTheSitesRefusal) {
    // A site that answers CanInPlaceActivate with S_FALSE refuses, but S_FALSE is a success code.
    // Passed on as it is, it would look like an activation to the caller, so it becomes E_FAIL.
    // Real errors such as E_ACCESSDENIED come back unchanged.
    struct Case {
        SiteOptions options;
        HRESULT result;
        const char *what;
    } cases[] = {
        {{false, false, false}, E_FAIL, "no in-place site"},
        {{.canInPlaceActivate = S_FALSE}, E_FAIL, "CanInPlaceActivate S_FALSE"},
        {{.canInPlaceActivate = E_ACCESSDENIED}, E_ACCESSDENIED, "CanInPlaceActivate error"},
        {{.onUIActivate = E_ABORT}, E_ABORT, "OnUIActivate error"},
    };
    for (const auto &c : cases) {
        Embedded embedded(server, c.options);
        // UIACTIVATE covers both steps, in-place and then UI activation, so one verb reaches the
        // site's refusal in either of them.
        EXPECT_EQ(embedded.Verb(OLEIVERB_UIACTIVATE), c.result) << c.what;
    }
}

TEST_F(Container, AcceleratorsGoToTheControlSite) {
    // S_FALSE tells the container that the key was not handled and that it should process the
    // message itself. An error from the site and a missing control site both turn into that
    // answer, so a failing site does not swallow the key.
    struct Case {
        bool controlSite;
        HRESULT siteResult;
        HRESULT result;
    } cases[] = {{true, S_OK, S_OK}, {true, S_FALSE, S_FALSE}, {true, E_NOTIMPL, S_FALSE}, {false, S_OK, S_FALSE}};
    for (const auto &c : cases) {
        SiteOptions options;
        options.controlSite = c.controlSite;
        options.translateAccelerator = c.siteResult;
        Embedded embedded(server, options);
        auto active = Query<IOleInPlaceActiveObject>(embedded.control.get(), IID_IOleInPlaceActiveObject);
        MSG message = {};
        message.message = WM_KEYDOWN;
        message.wParam = VK_TAB;
        EXPECT_EQ(active.get()->TranslateAccelerator(&message), c.result);
        EXPECT_EQ(embedded.site.counts.translateAccelerator, c.controlSite ? 1 : 0);
        // The test holds down no Shift, Ctrl or Alt key, so the modifiers handed to the site are
        // 0.
        EXPECT_EQ(embedded.site.counts.lastModifiers, 0u);
    }
}

TEST_F(Container, ViewChangeWithoutActivationGoesToTheViewSink) {
    struct Sink final : IAdviseSink {
        int viewChanges = 0;
        DWORD aspect = 0;
        LONG index = 0;
        STDMETHODIMP QueryInterface(REFIID iid, void **object) override {
            *object = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAdviseSink) ? this : nullptr;
            return *object ? S_OK : E_NOINTERFACE;
        }
        // The sink lives on the stack, so its counts are fixed numbers: whoever releases it is
        // told that references remain, and nothing is deleted.
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
        STDMETHODIMP_(void) OnDataChange(FORMATETC *, STGMEDIUM *) override {}
        STDMETHODIMP_(void) OnViewChange(DWORD a, LONG i) override {
            ++viewChanges;
            aspect = a;
            index = i;
        }
        STDMETHODIMP_(void) OnRename(IMoniker *) override {}
        STDMETHODIMP_(void) OnSave() override {}
        STDMETHODIMP_(void) OnClose() override {}
    } sink;
    auto control = server.NewControl();
    auto view = Query<IViewObject>(control.get(), IID_IViewObject);
    EXPECT_EQ(view.get()->SetAdvise(DVASPECT_CONTENT, 0, &sink), S_OK);
    // no client site: the verb activates nothing but still announces the view change
    auto object = Query<IOleObject>(control.get(), IID_IOleObject);
    EXPECT_EQ(object.get()->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(sink.viewChanges, 1);
    EXPECT_EQ(sink.aspect, static_cast<DWORD>(DVASPECT_CONTENT));
    // -1 is the index for the whole view; it is the same value the drawing calls pass.
    EXPECT_EQ(sink.index, -1);
    // A null sink ends the connection. The sink is also declared before the control, so it
    // outlives it in any case.
    view.get()->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
}

TEST_F(Container, UnofferedMembersSayNotImplemented) {
    auto control = server.NewControl();
    auto object = Query<IOleObject>(control.get(), IID_IOleObject);
    auto oleControl = Query<IOleControl>(control.get(), IID_IOleControl);
    auto view = Query<IViewObjectEx>(control.get(), IID_IViewObjectEx);
    auto inPlace = Query<IOleInPlaceObjectWindowless>(control.get(), IID_IOleInPlaceObjectWindowless);
    auto active = Query<IOleInPlaceActiveObject>(control.get(), IID_IOleInPlaceActiveObject);
    CONTROLINFO info = {};
    LPOLESTR userType = nullptr;
    IEnumOLEVERB *verbs = nullptr;
    IDropTarget *target = nullptr;
    RECTL rect = {};
    DWORD freeze = 0;
    // E_NOTIMPL tells a container that a feature does not exist. The members that answer S_OK
    // further down are notifications and routine calls, where an error might make a container give
    // up on the control although there is nothing for it to do.
    EXPECT_EQ(oleControl.get()->GetControlInfo(&info), E_NOTIMPL);
    EXPECT_EQ(oleControl.get()->OnMnemonic(nullptr), E_NOTIMPL);
    EXPECT_EQ(object.get()->GetUserType(USERCLASSTYPE_FULL, &userType), E_NOTIMPL);
    EXPECT_EQ(object.get()->EnumVerbs(&verbs), E_NOTIMPL);
    EXPECT_EQ(object.get()->SetColorScheme(nullptr), E_NOTIMPL);
    EXPECT_EQ(view.get()->Freeze(DVASPECT_CONTENT, -1, nullptr, &freeze), E_NOTIMPL);
    EXPECT_EQ(view.get()->GetRect(DVASPECT_CONTENT, &rect), E_NOTIMPL);
    EXPECT_EQ(inPlace.get()->GetDropTarget(&target), E_NOTIMPL);
    EXPECT_EQ(inPlace.get()->ReactivateAndUndo(), E_NOTIMPL);
    EXPECT_EQ(inPlace.get()->ContextSensitiveHelp(TRUE), E_NOTIMPL);
    EXPECT_EQ(object.get()->SetHostNames(L"app", L"doc"), S_OK);
    EXPECT_EQ(object.get()->Update(), S_OK);
    EXPECT_EQ(object.get()->IsUpToDate(), S_OK);
    EXPECT_EQ(oleControl.get()->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
    EXPECT_EQ(oleControl.get()->FreezeEvents(TRUE), S_OK);
    EXPECT_EQ(oleControl.get()->FreezeEvents(FALSE), S_OK);
    EXPECT_EQ(active.get()->OnFrameWindowActivate(TRUE), S_OK);
    EXPECT_EQ(active.get()->ResizeBorder(nullptr, nullptr, TRUE), S_OK);
    EXPECT_EQ(active.get()->EnableModeless(TRUE), S_OK);
    CLSID clsid = {};
    // This one gives a real answer: the class id that containers store to create the same control
    // again.
    EXPECT_EQ(object.get()->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QuilloCtl));
}

// A property bag holding at most one "application" value.
struct Bag final : IPropertyBag {
    bool has = false;
    // The bag's own copy, cleared in the destructor. Values go in through VariantCopy, so strings
    // and arrays are duplicated and the caller keeps its original.
    VARIANT stored = {};
    HRESULT writeResult = S_OK;
    // The type that stands in the caller's VARIANT when Read is entered, which is how a control
    // says what it wants to receive. VT_ILLEGAL remains if Read is not called.
    VARTYPE askedType = VT_ILLEGAL;
    int writes = 0;
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override {
        *object = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag) ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override {
        askedType = value->vt;
        // E_INVALIDARG is a property bag's way of saying that it has no value of that name.
        if (!has || wcscmp(name, L"application") != 0) return E_INVALIDARG;
        return VariantCopy(value, &stored);
    }
    STDMETHODIMP Write(LPCOLESTR name, VARIANT *value) override {
        ++writes;
        // A value under another name is accepted but not kept, so `stored` can hold nothing but
        // the "application" text.
        if (writeResult != S_OK || wcscmp(name, L"application") != 0) return writeResult;
        has = true;
        return VariantCopy(&stored, value);
    }
    ~Bag() { VariantClear(&stored); }
};

TEST_F(RegisteredContainer, PropertyBagLoadDropsTheValueAndSaveWritesTheApplication) {
    // The empty root path leaves that value out. The version is the end of the application text
    // checked below: "Quillo Play/" followed by "5.0.2".
    ProductKey key(L"", L"5.0.2");
    auto persist = Query<IPersistPropertyBag>(server.NewControl().get(), IID_IPersistPropertyBag);
    EXPECT_EQ(persist.get()->Load(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(persist.get()->Save(nullptr, TRUE, TRUE), E_INVALIDARG);
    EXPECT_EQ(persist.get()->GetClassID(nullptr), E_POINTER);

    struct Case {
        const char *what;
        VARIANT value;
        HRESULT result;
    };
    VARIANT text = {};
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"page value");
    VARIANT number = {};
    number.vt = VT_I4;
    number.lVal = 42;
    VARIANT huge = {};
    huge.vt = VT_BSTR;
    // A null source allocates the characters without filling them, so the loop has to write each
    // one before the string is used.
    huge.bstrVal = SysAllocStringLen(nullptr, 1000000);
    for (UINT i = 0; i < 1000000; ++i) huge.bstrVal[i] = L'x';
    VARIANT object = {};
    object.vt = VT_UNKNOWN;
    // A borrowed pointer without a reference of its own, which is why this variant is not cleared
    // with the others below. The copy in each Bag takes a reference and returns it.
    object.punkVal = persist.get();
    VARIANT array = {};
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    // The cases hold plain copies of the VARIANT structures, which share the strings and the array
    // with the variables above. Those stay the owners and are cleared once, after the loop.
    const Case cases[] = {
        {"a string", text, S_OK},
        {"a number (converted, then dropped)", number, S_OK},
        {"a million characters", huge, S_OK},
        {"an object", object, E_FAIL},
        {"an array", array, E_FAIL},
    };
    {
        Bag missing;
        EXPECT_EQ(persist.get()->Load(&missing, nullptr), S_OK) << "no parameter is no error";
        EXPECT_EQ(missing.askedType, VT_BSTR) << "the type of the property's current value";
    }
    for (const auto &c : cases) {
        Bag bag;
        bag.has = true;
        VariantCopy(&bag.stored, const_cast<VARIANT *>(&c.value));
        // What can become a string loads, whatever its length; an object or an array cannot, and
        // the load fails.
        EXPECT_EQ(persist.get()->Load(&bag, nullptr), c.result) << c.what;
    }
    VariantClear(&text);
    VariantClear(&huge);
    VariantClear(&array);

    Bag saved;
    // The last argument asks for changed properties only, yet the application text is written all
    // the same.
    EXPECT_EQ(persist.get()->Save(&saved, TRUE, FALSE), S_OK);
    ASSERT_EQ(saved.stored.vt, VT_BSTR);
    EXPECT_STREQ(saved.stored.bstrVal, L"Quillo Play/5.0.2") << "the value loaded before changed nothing";
    Bag failing;
    failing.writeResult = STG_E_ACCESSDENIED;
    // The bag's own error reaches the caller unchanged, so a container can tell why saving failed.
    EXPECT_EQ(persist.get()->Save(&failing, TRUE, FALSE), STG_E_ACCESSDENIED);
}

TEST_F(RegisteredContainer, DispatchWorksForEveryLocaleScriptsAskWith) {
    ProductKey key(L"", L"5.0.2");
    auto control = server.NewControl();
    auto dispatch = Query<IDispatch>(control.get(), IID_IDispatch);
    UINT count = 0;
    EXPECT_EQ(dispatch.get()->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // Clients compiled against the type library keep these ids, so they are held to fixed numbers.
    // The last entry repeats "Play" in lower case: names are matched without regard to case and
    // give the same id.
    struct Name {
        const wchar_t *name;
        DISPID id;
    } names[] = {{L"application", 123457}, {L"running", 123458},      {L"Play", 0x60020004},
                 {L"Notify", 0x60020005},  {L"Activate", 0x60020006}, {L"play", 0x60020004}};
    // Neutral, US English, German and the user's own locale: the language a script engine passes
    // must not decide whether a name is found.
    for (LCID lcid : {LCID(0), LCID(0x409), LCID(0x407), LCID(LOCALE_USER_DEFAULT)}) {
        for (const auto &n : names) {
            LPOLESTR name = const_cast<LPOLESTR>(n.name);
            DISPID id = 0;
            EXPECT_EQ(dispatch.get()->GetIDsOfNames(IID_NULL, &name, 1, lcid, &id), S_OK) << lcid;
            EXPECT_EQ(id, n.id);
        }
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"Stop");
    DISPID id = 0;
    EXPECT_EQ(dispatch.get()->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);

    DISPPARAMS none = {};
    unique_variant result;
    ASSERT_EQ(dispatch.get()->Invoke(123457, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.get().vt, VT_BSTR);
    EXPECT_STREQ(result.get().bstrVal, L"Quillo Play/5.0.2");

    unique_com<ITypeInfo> info;
    ASSERT_EQ(dispatch.get()->GetTypeInfo(0, 0, info.put()), S_OK);
    TYPEATTR *attributes = nullptr;
    ASSERT_EQ(info.get()->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE),
              TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE);
    // The attributes belong to the type info that handed them out and have to go back to it before
    // `info` is reused for another one.
    info.get()->ReleaseTypeAttr(attributes);
    // the vtable side of the dual interface
    HREFTYPE vtableSide = 0;
    unique_com<ITypeInfo> vtableInfo;
    // Index -1 asks the dispatch description of a dual interface for its other half, the
    // description with the vtable layout.
    ASSERT_EQ(info.get()->GetRefTypeOfImplType(-1, &vtableSide), S_OK);
    ASSERT_EQ(info.get()->GetRefTypeInfo(vtableSide, vtableInfo.put()), S_OK);
    ASSERT_EQ(vtableInfo.get()->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION),
              TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
    vtableInfo.get()->ReleaseTypeAttr(attributes);
    // GetTypeInfoCount said 1, so index 0 is the last valid one.
    EXPECT_EQ(dispatch.get()->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);

    auto classInfo = Query<IProvideClassInfo>(control.get(), IID_IProvideClassInfo);
    ASSERT_EQ(classInfo.get()->GetClassInfo(info.put()), S_OK);
    ASSERT_EQ(info.get()->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, CLSID_QuilloCtl));
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    // An exact comparison, unlike the masked ones above: the class may be created by clients and
    // carries no other flag.
    EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FCANCREATE);
    info.get()->ReleaseTypeAttr(attributes);
}

} // namespace
} // namespace axtest
