/*
 * Exercises COM object creation, QueryInterface, reference counting and smart-pointer ownership
 * through GoogleTest. Most tests make an object with NewTwoFaced or vt::CreateComInstance, act on
 * it, then compare Refs(), the counters in Life() and the module lock count with exact values.
 * Life() is state shared by the tests, so the fixture resets it before a test and afterwards
 * expects no object alive. Two local classes add cases of their own: one forwards a query to an
 * inner object, the other supplies its own module hooks.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "platform/com/tests/core_test_objects.h"
#include "platform/com/variant.h"

namespace {

// Smart pointers local to a test body are destroyed before TearDown runs, so an object still alive
// there means an unbalanced reference.
class ComObject : public ::testing::Test {
protected:
    void SetUp() override { Life().Reset(); }
    void TearDown() override { EXPECT_EQ(Life().Alive(), 0) << "a test object leaked"; }
};

// A non-null start value for out parameters: finding nullptr afterwards proves that the callee
// wrote it. It must not be dereferenced.
void* const kJunk = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xDEADBEEF));

// A custom map that answers one interface more by delegation, on top of the fixed part.
class CDelegating : public CComObjectRootEx<CComMultiThreadModel>, public IAlpha {
public:
    using ComInterfaces = vt::InterfaceMap<IAlpha>;
    // The map is asked first and its result stands, errors such as E_POINTER included. Only
    // E_NOINTERFACE for IBeta with inner set goes on to the inner object, which then supplies both
    // the pointer and the result.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv)
    {
        const HRESULT hr = ComInterfaces::Query(this, riid, ppv);
        if (hr != E_NOINTERFACE || riid != vt::uuidof<IBeta>() || !inner)
            return hr;
        return inner->QueryInterface(riid, ppv);
    }
    // The counter of the multithreaded model is read with load(), whereas CHooked returns its
    // counter directly.
    LONG Refs() override { return static_cast<LONG>(m_dwRef.load()); }
    LONG Tag() override { return 2; }
    // Empty until a test assigns it, and until then IBeta is refused. It holds its own reference,
    // dropped when this object is destroyed.
    CComPtr<IAlpha> inner;
};

TEST_F(ComObject, QueryInterfaceAnswersTheMappedInterfacesAndNullsTheOutOtherwise)
{
    CComPtr<IAlpha> alpha = NewTwoFaced();
    ASSERT_TRUE(alpha);
    struct Case {
        const char* what;
        IID iid;
        HRESULT hr;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"IAlpha", vt::uuidof<IAlpha>(), S_OK},
        {"IBeta", vt::uuidof<IBeta>(), S_OK},
        {"IDispatch (not mapped)", IID_IDispatch, E_NOINTERFACE},
        {"IOther", vt::uuidof<IOther>(), E_NOINTERFACE},
        {"GUID_NULL", GUID_NULL, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* out = kJunk;
        const LONG before = alpha->Refs();
        EXPECT_EQ(alpha->QueryInterface(c.iid, &out), c.hr);
        if (c.hr == S_OK) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(alpha->Refs(), before + 1);
            // Works for whichever interface was returned, because every COM interface starts with
            // the IUnknown methods. It gives back the reference the query added, so each case
            // starts from the same count.
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(alpha->Refs(), before);
        }
    }
    EXPECT_EQ(alpha->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ComObject, EveryInterfaceGivesTheSameIUnknown)
{
    CComPtr<IAlpha> alpha = NewTwoFaced();
    CComPtr<IBeta> beta;
    ASSERT_EQ(alpha.QueryInterface(&beta), S_OK);
    ASSERT_NE(static_cast<void*>(beta.p), static_cast<void*>(alpha.p)); // distinct subobjects

    // Interface pointers of one object may differ, so identity is decided by querying both for
    // IUnknown and comparing the results.
    CComPtr<IUnknown> fromAlpha, fromBeta;
    ASSERT_EQ(alpha.QueryInterface(&fromAlpha), S_OK);
    ASSERT_EQ(beta.QueryInterface(&fromBeta), S_OK);
    EXPECT_EQ(fromAlpha.p, fromBeta.p);
    EXPECT_TRUE(vt::IsSameObject(alpha, beta));
    EXPECT_TRUE(beta.IsEqualObject(alpha));

    // And back: the interface reached from IUnknown is the same one again.
    CComPtr<IBeta> betaAgain;
    ASSERT_EQ(fromAlpha.QueryInterface(&betaAgain), S_OK);
    EXPECT_EQ(betaAgain.p, beta.p);

    CComPtr<IAlpha> other = NewTwoFaced();
    EXPECT_FALSE(vt::IsSameObject(alpha, other));
    EXPECT_FALSE(vt::IsSameObject(alpha, nullptr));
    EXPECT_TRUE(vt::IsSameObject(nullptr, nullptr));
}

TEST_F(ComObject, LastReleaseDestroysOnceAndTheModuleCountFollowsTheObjects)
{
    // Later checks are relative to this value, so locks already held elsewhere don't matter.
    const long baseline = vt::ComModuleLockCount();
    IAlpha* raw = nullptr;
    {
        CComPtr<IAlpha> a = NewTwoFaced();
        CComPtr<IAlpha> b = NewTwoFaced();
        EXPECT_EQ(vt::ComModuleLockCount(), baseline + 2);
        // A borrowed pointer that adds no reference: AddRef below therefore gives 2 (a plus this
        // one) and Release returns to 1. It must not be used after the block.
        raw = a;
        EXPECT_EQ(raw->AddRef(), 2u);
        EXPECT_EQ(raw->Release(), 1u);
        EXPECT_EQ(Life().finalConstructs, 2);
    }
    EXPECT_EQ(Life().destroyed, 2);
    EXPECT_EQ(Life().finalReleases, 2);
    EXPECT_EQ(vt::ComModuleLockCount(), baseline);
}

TEST_F(ComObject, CountsStayExactUnderConcurrentAddRefReleaseAndQuery)
{
    CComPtr<IAlpha> alpha = NewTwoFaced();
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    // The threads capture the raw pointer, so alpha's single reference keeps the object alive and
    // must outlast the joins. Each round adds two references and drops two; after 4 x 20000 rounds
    // the count must be back at 1. A lost update would leave another number or destroy the object
    // early.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([p = alpha.p] {
            for (int i = 0; i < kRounds; ++i) {
                p->AddRef();
                IBeta* beta = nullptr;
                if (SUCCEEDED(p->QueryInterface(vt::uuidof<IBeta>(), reinterpret_cast<void**>(&beta))))
                    beta->Release();
                p->Release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(alpha->Refs(), 1);
    EXPECT_EQ(Life().destroyed, 0);
    alpha.Release();
    EXPECT_EQ(Life().destroyed, 1);
}

TEST_F(ComObject, CreationRefusesAggregationAndCleansUpAfterFailures)
{
    CComPtr<IAlpha> outer;
    ASSERT_EQ(vt::CreateComInstance<CDelegating>(nullptr, vt::uuidof<IAlpha>(), reinterpret_cast<void**>(&outer)),
              S_OK);

    struct Case {
        const char* what;
        bool withOuter;
        IID iid;
        HRESULT finalConstruct;
        HRESULT expected;
        // Shows how far creation got. Aggregation is refused before construction (0, 0); an
        // unsupported interface is noticed on a finished object, which is then torn down with
        // FinalRelease (1, 1); a failed FinalConstruct destroys the object without FinalRelease
        // (1, 0).
        int constructed;
        int finalReleases;
    };
    const Case cases[] = {
        {"aggregation", true, vt::uuidof<IAlpha>(), S_OK, CLASS_E_NOAGGREGATION, 0, 0},
        {"no such interface", false, vt::uuidof<IOther>(), S_OK, E_NOINTERFACE, 1, 1},
        {"FinalConstruct fails", false, vt::uuidof<IAlpha>(), E_ACCESSDENIED, E_ACCESSDENIED, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the counts of the previous case, and must come before finalConstructResult is set
        // for this one.
        Life().Reset();
        Life().finalConstructResult = c.finalConstruct;
        const long modules = vt::ComModuleLockCount();
        void* out = kJunk;
        EXPECT_EQ(vt::CreateComInstance<CTwoFaced>(c.withOuter ? outer.p : nullptr, c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Life().constructed, c.constructed);
        EXPECT_EQ(Life().Alive(), 0);
        EXPECT_EQ(Life().finalReleases, c.finalReleases);
        EXPECT_EQ(vt::ComModuleLockCount(), modules);
    }
    EXPECT_EQ(vt::CreateComInstance<CTwoFaced>(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ComObject, CreateInstanceGivesAnUnreferencedObjectThatTheFirstReferenceOwns)
{
    CComObject<CTwoFaced>* obj = nullptr;
    // The object comes back with a count of 0, so nobody owns it yet. The query below takes the
    // first reference, and the end of that block drops it from 1 to 0 and destroys the object; obj
    // dangles from then on.
    ASSERT_EQ(CComObject<CTwoFaced>::CreateInstance(&obj), S_OK);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->Refs(), 0);
    EXPECT_EQ(Life().finalConstructs, 1);
    {
        CComPtr<IBeta> beta;
        ASSERT_EQ(obj->QueryInterface(&beta), S_OK);
        EXPECT_EQ(beta->Twice(21), 42);
    }
    EXPECT_EQ(Life().destroyed, 1);
    EXPECT_EQ(CComObject<CTwoFaced>::CreateInstance(nullptr), E_POINTER);
}

// The fixture does not reset these counters, so the exact values expected below count every
// CHooked made in the process. A second test using the class should compare differences.
struct ModuleHookCounts {
    static inline int locks = 0;
    static inline int unlocks = 0;
};

class CHooked : public CComObjectRootEx<CComSingleThreadModel>, public IAlpha {
public:
    using ComInterfaces = vt::InterfaceMap<IAlpha>;
    static void ModuleLock() { ++ModuleHookCounts::locks; }
    static void ModuleUnlock() { ++ModuleHookCounts::unlocks; }
    LONG Refs() override { return m_dwRef; }
    LONG Tag() override { return 1; }
};

TEST_F(ComObject, APerLibraryModuleHookIsCalledForTheObjectsLifetime)
{
    CComPtr<IAlpha> p;
    ASSERT_EQ(vt::CreateComInstance<CHooked>(nullptr, vt::uuidof<IAlpha>(), reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(ModuleHookCounts::locks, 1);
    EXPECT_EQ(ModuleHookCounts::unlocks, 0);
    p.Release();
    EXPECT_EQ(ModuleHookCounts::unlocks, 1);
}

TEST_F(ComObject, AClassMayAnswerMoreThroughItsOwnQueryInterface)
{
    CComObject<CDelegating>* obj = nullptr;
    ASSERT_EQ(CComObject<CDelegating>::CreateInstance(&obj), S_OK);
    // Takes the first reference and keeps obj valid; obj itself is still needed to reach inner,
    // which IAlpha doesn't expose.
    CComPtr<IAlpha> holder(obj);
    CComPtr<IBeta> beta;
    EXPECT_EQ(holder.QueryInterface(&beta), E_NOINTERFACE);
    EXPECT_EQ(beta.p, nullptr);
    obj->inner = NewTwoFaced();
    EXPECT_EQ(holder.QueryInterface(&beta), S_OK);
    EXPECT_EQ(beta->Twice(2), 4);
}

// ---- Smart pointers ------------------------------------------------------------------------

TEST_F(ComObject, ComPtrCopiesAddRefMovesDoNotAndAttachDetachTransferOwnership)
{
    CComPtr<IAlpha> a = NewTwoFaced();
    ASSERT_EQ(a->Refs(), 1);
    {
        CComPtr<IAlpha> copy(a);
        EXPECT_EQ(a->Refs(), 2);
        // The move takes over the reference held by copy, so the count stays at 2: a and moved.
        CComPtr<IAlpha> moved(std::move(copy));
        EXPECT_EQ(copy.p, nullptr);
        EXPECT_EQ(a->Refs(), 2);
        moved = moved; // self-assignment keeps the reference
        EXPECT_EQ(a->Refs(), 2);
        moved = std::move(moved);
        EXPECT_EQ(a->Refs(), 2);
        EXPECT_EQ(moved.p, a.p);
    }
    EXPECT_EQ(a->Refs(), 1);

    // Detach gives up the pointer without releasing it, and Attach takes it over without AddRef.
    // The count stays at 1 throughout, with raw responsible for that reference in between.
    IAlpha* raw = a.Detach();
    EXPECT_EQ(a.p, nullptr);
    EXPECT_EQ(raw->Refs(), 1);
    CComPtr<IAlpha> b;
    b.Attach(raw);
    EXPECT_EQ(b->Refs(), 1);

    IAlpha* out = nullptr;
    // The caller receives a reference of its own (1 becomes 2) and has to release it.
    EXPECT_EQ(b.CopyTo(&out), S_OK);
    EXPECT_EQ(out, b.p);
    EXPECT_EQ(b->Refs(), 2);
    out->Release();
    EXPECT_EQ(b.CopyTo(nullptr), E_POINTER);

    CComPtr<IUnknown> base(b); // to a base interface
    EXPECT_EQ(b->Refs(), 2);
    base = nullptr;
    EXPECT_EQ(b->Refs(), 1);

    CComPtr<IOther> none;
    EXPECT_EQ(b.QueryInterface(&none), E_NOINTERFACE);
    // Querying through an empty pointer reports E_POINTER, as distinct from the E_NOINTERFACE of a
    // real object that refuses.
    EXPECT_EQ(CComPtr<IAlpha>().QueryInterface(&none), E_POINTER);
}

TEST_F(ComObject, QIPtrAcquiresByQueryInterfaceAndStaysEmptyWhenRefused)
{
    CComPtr<IAlpha> alpha = NewTwoFaced();
    CComQIPtr<IBeta> beta(alpha);
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->Twice(5), 10);
    EXPECT_EQ(alpha->Refs(), 2);

    CComQIPtr<IOther> other(alpha.p);
    EXPECT_FALSE(other);
    EXPECT_EQ(alpha->Refs(), 2);

    CComQIPtr<IAlpha> same(alpha); // same interface: AddRef only
    EXPECT_EQ(same.p, alpha.p);
    EXPECT_EQ(alpha->Refs(), 3);

    CComQIPtr<IBeta> fromNull(static_cast<IAlpha*>(nullptr));
    EXPECT_FALSE(fromNull);

    // Assigning null drops beta's reference (3 to 2); assigning alpha.p queries for IBeta again
    // and brings it back to 3, held by alpha, same and beta.
    beta = static_cast<IAlpha*>(nullptr);
    EXPECT_FALSE(beta);
    beta = alpha.p;
    EXPECT_TRUE(beta);
    EXPECT_EQ(alpha->Refs(), 3);
}

} // namespace
