// The module object on its own, inside the test program: object map, factories, lock count and
// the order and failure rules of registration.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/com/comobject.h"
#include "platform/com/module.h"
#include "platform/com/ptr.h"
#include "platform/com/tests/activation_support.h"
#include "platform/system/module.h"

using comtest::TempRegistry;

namespace {
constexpr CLSID kFirst = vt::GuidLiteral("{5E0A6F0C-34B6-4C55-8F3C-7B1E9D0A2F11}");
constexpr CLSID kSecond = vt::GuidLiteral("{5E0A6F0C-34B6-4C55-8F3C-7B1E9D0A2F12}");
constexpr CLSID kListed = vt::GuidLiteral("{5E0A6F0C-34B6-4C55-8F3C-7B1E9D0A2F13}");

// Declared ahead because Thing locks the module, while the module's object map needs CreateThing,
// which needs Thing.
extern vt::ComModule g_module;

// A plain object (no CComObject) holding the module through a member.
class Thing final : public vt::UnknownImpl<IUnknown> {
private:
    // Private, so a Thing cannot live on the stack or be deleted directly; it goes away through
    // its last Release, which also gives back the module lock.
    ~Thing() override = default;
    vt::ModuleLock lock_{g_module};
};

// Counts creator calls that received an outer object; the test expects it to stay 0.
std::atomic<int> g_outerSeen{0};

// QueryInterface takes the caller's reference and Release drops the creator's own. If the
// interface is not supported, that Release destroys the object, so a failed creation leaves no
// lock behind.
HRESULT CreateThing(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer)
        ++g_outerSeen;
    auto* t = new Thing;
    const HRESULT hr = t->QueryInterface(riid, ppv);
    t->Release();
    return hr;
}

// ORDER is filled from the replacements given to g_module, whereas MODULE in the next script is
// not listed there and comes from the module itself. NoRemove keeps the key on removal, though its
// value goes.
constexpr char kModuleScript[] = "HKCR { NoRemove Module.Test { val Order = s '%ORDER%' } }";
constexpr char kFirstScript[] = "HKCR { First.Thing = s '%MODULE%' }";
// Refers to a replacement nobody gives: the step fails.
constexpr char kSecondScript[] = "HKCR {\n Second.Thing = s '%NOBODY%' }";

// The order of the entries matters: the first class must register before the second one fails. A
// null creator marks a class as not creatable.
vt::ComModule g_module({{kFirst, &CreateThing, kFirstScript},
                        {kSecond, &CreateThing, kSecondScript},
                        {kListed, nullptr, "HKCR { Listed.Thing }"}},
                       kModuleScript, {{QStringLiteral("ORDER"), QStringLiteral("module")}});

TEST(ComModule, ServesItsCreatableClassesWithOneFactoryEach)
{
    // Starts as a non-null value so that the check below shows that a failed call writes null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(g_module.GetClassObject(kListed, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_module.GetClassObject(GUID_NULL, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(g_module.GetClassObject(kFirst, IID_IClassFactory, nullptr), E_POINTER);
    // kListed serves here merely as an interface id that the factory does not know.
    EXPECT_EQ(g_module.GetClassObject(kFirst, kListed, &p), E_NOINTERFACE);

    CComPtr<IClassFactory> a, b;
    ASSERT_EQ(g_module.GetClassObject(kFirst, IID_IClassFactory, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(g_module.GetClassObject(kFirst, IID_IClassFactory, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a.p, b.p);
    CComPtr<IClassFactory> other;
    ASSERT_EQ(g_module.GetClassObject(kSecond, IID_IUnknown, reinterpret_cast<void**>(&other)), S_OK);
    EXPECT_NE(static_cast<IUnknown*>(other.p), static_cast<IUnknown*>(a.p));
    // A factory in clients' hands holds the module once, however many references they have.
    EXPECT_EQ(g_module.LockCount(), 2);
    EXPECT_EQ(g_module.CanUnloadNow(), S_FALSE);

    CComPtr<IUnknown> thing, outer;
    ASSERT_EQ(a->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&thing)), S_OK);
    EXPECT_EQ(g_module.LockCount(), 3);
    ASSERT_EQ(a->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&outer)), S_OK);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(a->CreateInstance(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_outerSeen, 0); // refused before the creator ran
    // Here the creator does run, and the Thing is destroyed again when its query fails. The final
    // count of 0 would reveal a leak.
    EXPECT_EQ(a->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    thing.Release();
    outer.Release();
    a.Release();
    b.Release();
    other.Release();
    EXPECT_EQ(g_module.LockCount(), 0);
    EXPECT_EQ(g_module.CanUnloadNow(), S_OK);
}

TEST(ComModule, UnlockNeverGoesBelowZero)
{
    ASSERT_EQ(g_module.LockCount(), 0);
    // A surplus Unlock is ignored. A count of -1 would make the next lock bring it to 0 and let
    // the module unload while in use.
    g_module.Unlock();
    EXPECT_EQ(g_module.LockCount(), 0);
    {
        vt::ModuleLock hold(g_module);
        // A copy takes a lock of its own, so both destructors may unlock and the count returns to
        // 0 after the block.
        vt::ModuleLock copy(hold);
        EXPECT_EQ(g_module.LockCount(), 2);
    }
    EXPECT_EQ(g_module.CanUnloadNow(), S_OK);
}

TEST(ComModule, RegistrationRunsInOrderAndStopsAtTheFailingStep)
{
    TempRegistry registry;
    EXPECT_EQ(g_module.RegisterServer(), E_INVALIDARG);
    EXPECT_TRUE(g_module.LastRegistrationError().contains(QStringLiteral("line 2")))
        << g_module.LastRegistrationError().toStdString();
    // The module's script and the first class's ran; the failing step wrote nothing.
    EXPECT_EQ(vt::RegQueryString(HKEY_CLASSES_ROOT, QStringLiteral("Module.Test"), QStringLiteral("Order")),
              QStringLiteral("module"));
    EXPECT_EQ(vt::RegQueryString(HKEY_CLASSES_ROOT, QStringLiteral("First.Thing"), QString()),
              vt::RegistryModulePath(vt::ProgramPath()));
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("Second.Thing")));
    // Not creatable: its script is never run.
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("Listed.Thing")));

    // Removal goes through every step and reports the first failure.
    EXPECT_EQ(g_module.UnregisterServer(), E_INVALIDARG);
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("First.Thing")));
    EXPECT_TRUE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("Module.Test")));
    EXPECT_FALSE(vt::RegQueryString(HKEY_CLASSES_ROOT, QStringLiteral("Module.Test"), QStringLiteral("Order")));
}

TEST(ComModule, KnowsItsOwnFile)
{
    // The module is linked into the test program, so its own file is the program and not a
    // library.
    EXPECT_EQ(g_module.ModuleFile(), vt::ProgramPath());
}
} // namespace
