/*
 * Tests activation inside one process: class ids and ProgIDs turned into each other, apartments
 * counted per thread, classes found in the in-process table or through the registry, and library
 * paths stored relative to a stage. For the table tests Creator wraps LocalWidget into a creation
 * function with a tag, and Sum tells from the result which registration answered. Table entries
 * hold for the whole process, so a test has to revoke what it registers, by hand or by the end of
 * a ClassRegistration. Tests that write to the registry do so inside a TempRegistry, which must
 * exist before the first write.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <QFile>

#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "platform/com/tests/activation_support.h"
#include "platform/com/tests/fixture/fixture_iface.h"
#include "platform/system/module.h"

using comtest::TempRegistry;
using comtest::W;

namespace {
constexpr CLSID kLocal = vt::GuidLiteral("{01A9032B-159A-4909-A9A2-39323B428D94}");

// A built-in class of the test program; `tag` tells instances of two registrations apart.
class LocalWidget final : public vt::UnknownImpl<IFixtureWidget> {
public:
    explicit LocalWidget(LONG tag) : tag_(tag) { ++live; }
    HRESULT Add(LONG a, LONG b, LONG* sum) override
    {
        *sum = a + b + tag_;
        return S_OK;
    }
    // Widgets now alive. A test that ends its references and finds 0 here knows that no path,
    // failed ones included, leaked an object.
    static inline std::atomic<int> live{0};

private:
    // Private, so that a test cannot delete a widget or put one on the stack; it ends through its
    // reference count.
    ~LocalWidget() override { --live; }
    LONG tag_;
};

// Returns a function that makes a new widget for each call. Its own reference is dropped after
// QueryInterface in both cases: on success the caller's reference keeps the object, on failure the
// widget is destroyed at once.
vt::ClassCreator Creator(LONG tag)
{
    return [tag](REFIID riid, void** ppv) {
        auto* w = new LocalWidget(tag);
        const HRESULT hr = w->QueryInterface(riid, ppv);
        w->Release();
        return hr;
    };
}

// Calls Add with 1 and 2, so the result is 3 plus the tag of the widget.
LONG Sum(IFixtureWidget* w)
{
    LONG s = 0;
    EXPECT_EQ(w->Add(1, 2, &s), S_OK);
    return s;
}

// ---- class id text --------------------------------------------------------------------------

struct ClassText {
    const char16_t* text;
    HRESULT hr;
    CLSID clsid;
};

class ClassIdText : public ::testing::TestWithParam<ClassText> {};

TEST_P(ClassIdText, Parses)
{
    // Starts as an id that no case expects, so a case with CLSID_NULL proves that the call wrote
    // the null id and did not just leave the variable alone.
    CLSID got = vt::GuidLiteral("{11111111-1111-1111-1111-111111111111}");
    EXPECT_EQ(CLSIDFromString(GetParam().text, &got), GetParam().hr);
    EXPECT_EQ(got, GetParam().clsid);
}

constexpr CLSID kQuendarCore = vt::GuidLiteral("{2BFC6227-884E-409D-9BD7-FB91BDFEDFCB}");
// Null text succeeds and gives the null id, while empty text is an error. Letter case does not
// matter, but both braces, the hyphens and the exact length do.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassIdText,
    ::testing::Values(ClassText{u"{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}", S_OK, kQuendarCore},
                      ClassText{u"{2bfc6227-884e-409d-9bd7-fb91bdfedfcb}", S_OK, kQuendarCore},
                      ClassText{nullptr, S_OK, CLSID_NULL},
                      // Without braces the text is taken for a ProgID, and no class has that one.
                      ClassText{u"2BFC6227-884E-409D-9BD7-FB91BDFEDFCB", CO_E_CLASSSTRING, CLSID_NULL},
                      ClassText{u"{2BFC6227-884E-409D-9BD7-FB91BDFEDFCB", CO_E_CLASSSTRING, CLSID_NULL},
                      ClassText{u"{2BFC6227-884E-409D-9BD7-FB91BDFEDFCB}x", CO_E_CLASSSTRING, CLSID_NULL},
                      ClassText{u"{2BFC6227884E409D9BD7FB91BDFEDFCB}", CO_E_CLASSSTRING, CLSID_NULL},
                      ClassText{u"{ZBFC6227-884E-409D-9BD7-FB91BDFEDFCB}", CO_E_CLASSSTRING, CLSID_NULL},
                      ClassText{u"", CO_E_CLASSSTRING, CLSID_NULL}));

TEST(ClassIdText, FormatsUpperCaseWithBraces)
{
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminating null makes 39.
    // A buffer of 38 is therefore one short and gives 0, and the length returned on success
    // includes the null.
    OLECHAR buffer[39];
    EXPECT_EQ(StringFromGUID2(kQuendarCore, buffer, 38), 0);
    ASSERT_EQ(StringFromGUID2(kQuendarCore, buffer, 39), 39);
    EXPECT_EQ(QString::fromUtf16(buffer), QStringLiteral("{2BFC6227-884E-409D-9BD7-FB91BDFEDFCB}"));

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kQuendarCore, &text), S_OK);
    EXPECT_EQ(QString::fromUtf16(text), QString::fromUtf16(buffer));
    IID back{};
    EXPECT_EQ(IIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, kQuendarCore);
    CoTaskMemFree(text);
    // Interface ids have no ProgIDs, so the text is not looked up as one and the error is
    // E_INVALIDARG, where CLSIDFromString gives CO_E_CLASSSTRING.
    EXPECT_EQ(IIDFromString(u"Some.ProgID", &back), E_INVALIDARG);
    EXPECT_EQ(StringFromCLSID(kQuendarCore, nullptr), E_INVALIDARG);
}

// ---- apartments ---------------------------------------------------------------------------

TEST(Apartment, CountedPerThread)
{
    // The reserved pointer must be null. The refused call opens no apartment, or the next one
    // would return S_FALSE instead of S_OK.
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // Refused because this thread already has an apartment of the other kind. The count stays at
    // 2.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Another thread has an apartment of its own.
    std::thread([] {
        // S_OK, not S_FALSE or a mode error: neither the count nor the kind of the outer thread's
        // apartment applies here.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
    // Takes the count from 2 to 1. The CoInitialize below then finds the apartment still open and
    // makes it 2 again, and the next two calls end it.
    CoUninitialize();
    // The refused call was not counted: one more CoUninitialize ends the apartment.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize(); // unbalanced: ignored
    // The other kind is accepted now, which proves that the count had reached 0 and that the
    // unbalanced call did not push it below. The last call leaves the thread without an apartment
    // for the tests that follow.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

// ---- the class table ------------------------------------------------------------------------

class ClassTable : public ::testing::Test {
protected:
    TempRegistry registry_; // an empty registry: only the table can answer
};

TEST_F(ClassTable, CreatesWithoutAnApartment)
{
    // No CoInitialize comes before this, on purpose. The first ProgID of the list is the one
    // ProgIDFromCLSID gives back below; both lead to the class.
    vt::ClassRegistration reg(kLocal, Creator(0), {QStringLiteral("Test.Local.1"), QStringLiteral("Test.Local")});
    CComPtr<IFixtureWidget> w;
    ASSERT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_INPROC_SERVER, vt::uuidof<IFixtureWidget>(),
                               reinterpret_cast<void**>(&w)),
              S_OK);
    EXPECT_EQ(Sum(w), 3);
    EXPECT_EQ(OleRun(w), S_OK);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);

    // The lower-case spelling shows that lookup ignores case. CLSIDFromString accepts a ProgID too
    // and must agree with CLSIDFromProgID.
    for (const char16_t* progid : {u"Test.Local.1", u"Test.Local", u"test.local"}) {
        CLSID c{};
        EXPECT_EQ(CLSIDFromProgID(progid, &c), S_OK);
        EXPECT_EQ(c, kLocal);
        EXPECT_EQ(CLSIDFromString(progid, &c), S_OK);
        EXPECT_EQ(c, kLocal);
    }
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kLocal, &progid), S_OK);
    EXPECT_EQ(QString::fromUtf16(progid), QStringLiteral("Test.Local.1"));
    CoTaskMemFree(progid);
}

TEST_F(ClassTable, LaterRegistrationShadowsUntilRevoked)
{
    const DWORD first = vt::RegisterClassObject(kLocal, Creator(100));
    const DWORD second = vt::RegisterClassObject(kLocal, Creator(200));
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    // Gives the sum or, if the creation fails, its error code. The two cannot be mixed up, because
    // error codes are negative and the sums here are positive.
    auto sumNow = [] {
        CComPtr<IFixtureWidget> w;
        const HRESULT hr = w.CoCreateInstance(kLocal);
        return SUCCEEDED(hr) ? Sum(w) : hr;
    };
    // The later registration answers: 1 + 2 + 200. Revoking it brings the earlier one back with
    // 103, so the first entry was hidden and not replaced.
    EXPECT_EQ(sumNow(), 203);
    EXPECT_EQ(vt::RevokeClassObject(second), S_OK);
    EXPECT_EQ(sumNow(), 103);
    // A registration can be revoked once; its number is not valid a second time.
    EXPECT_EQ(vt::RevokeClassObject(second), E_INVALIDARG);
    EXPECT_EQ(vt::RevokeClassObject(first), S_OK);
    EXPECT_EQ(sumNow(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(LocalWidget::live, 0);
}

TEST_F(ClassTable, RevokedWhenTheRegistrationGoes)
{
    {
        // Revokes the class and its ProgID when the block ends. The checks after the block expect
        // both lookups to fail.
        vt::ClassRegistration reg(kLocal, Creator(0), {QStringLiteral("Test.Scoped")});
        CLSID c{};
        EXPECT_EQ(CLSIDFromProgID(u"Test.Scoped", &c), S_OK);
    }
    CLSID c{};
    EXPECT_EQ(CLSIDFromProgID(u"Test.Scoped", &c), CO_E_CLASSSTRING);
    IUnknown* p = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&p)),
              REGDB_E_CLASSNOTREG);
    // A non-null dummy, to prove that the failed call sets the pointer to null.
    LPOLESTR progid = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(ProgIDFromCLSID(kLocal, &progid), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progid, nullptr);
}

struct Context {
    DWORD clsctx;
    HRESULT hr;
};

class ClassContexts : public ::testing::TestWithParam<Context> {};

TEST_P(ClassContexts, InProcessOnly)
{
    TempRegistry registry;
    vt::ClassRegistration reg(kLocal, Creator(0));
    IUnknown* p = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(kLocal, nullptr, GetParam().clsctx, IID_IUnknown, reinterpret_cast<void**>(&p)),
              GetParam().hr);
    // The out pointer must be set exactly when the call succeeds; on failure the dummy has to be
    // replaced by null.
    EXPECT_EQ(p != nullptr, SUCCEEDED(GetParam().hr));
    if (p)
        p->Release();
}

// A context succeeds as soon as it allows an in-process server or handler, whatever else it
// allows. With a local or remote server alone, or with no context at all, the class counts as not
// registered although it is in the table.
INSTANTIATE_TEST_SUITE_P(Cases, ClassContexts,
                         ::testing::Values(Context{CLSCTX_INPROC_SERVER, S_OK}, Context{CLSCTX_INPROC_HANDLER, S_OK},
                                           Context{CLSCTX_ALL, S_OK}, Context{0x17, S_OK}, Context{CLSCTX_SERVER, S_OK},
                                           Context{CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
                                           Context{CLSCTX_REMOTE_SERVER, REGDB_E_CLASSNOTREG},
                                           Context{CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGDB_E_CLASSNOTREG},
                                           Context{0, REGDB_E_CLASSNOTREG}));

TEST_F(ClassTable, CreationFailures)
{
    vt::ClassRegistration reg(kLocal, Creator(0));
    // An exception must not leave the creation call. It is caught there and comes back as
    // E_UNEXPECTED, checked below.
    vt::ClassRegistration throwing(kQuendarCore, [](REFIID, void**) -> HRESULT { throw std::runtime_error("x"); });
    CComPtr<IUnknown> outer; // would-be controlling object of an aggregation

    // A real object, so that the refusal below comes from the wish to aggregate and not from a bad
    // pointer.
    ASSERT_EQ(outer.CoCreateInstance(kLocal), S_OK);

    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kLocal, outer, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    // The creator makes a widget, finds the interface missing and drops the widget again; the live
    // count at the end would show one left behind.
    EXPECT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_ALL, vt::uuidof<IClassFactory>(), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(kQuendarCore, nullptr, CLSCTX_ALL, IID_IUnknown, &p), E_UNEXPECTED);
    // The third argument is reserved and must be null; here it is given an address.
    EXPECT_EQ(CoGetClassObject(kLocal, CLSCTX_ALL, &p, IID_IClassFactory, &p), E_INVALIDARG);

    CComPtr<IClassFactory> factory;
    // A class from the table has no library to keep loaded, but its factory must still accept a
    // lock and an unlock.
    ASSERT_EQ(
        CoGetClassObject(kLocal, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // The last widget still referenced. The factory is still held here but is no widget, so it
    // does not count in live.
    outer.Release();
    EXPECT_EQ(LocalWidget::live, 0);
}

// ---- names and servers from the registry ---------------------------------------------------------

void SetString(const QString& key, const QString& value, const QString& name = QString())
{
    // The value comes before the name in this helper, the other way round from RegSetString, and
    // without a name the default value of the key is set. A failed assertion leaves the helper,
    // not the calling test.
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, key, name, value), ERROR_SUCCESS) << key.toStdString();
}

struct ProgidCase {
    const char16_t* progid;
    HRESULT hr;
    CLSID clsid;
};

class RegistryProgids : public ::testing::TestWithParam<ProgidCase> {};

constexpr CLSID kProxy = vt::GuidLiteral("{84A5B1FA-A334-4D9C-B35D-6D01521D97EA}");

TEST_P(RegistryProgids, Resolve)
{
    TempRegistry registry;
    SetString(QStringLiteral("Yra.TavikAFile.DeviceProxy.1\\CLSID"),
              QStringLiteral("{84A5B1FA-A334-4d9c-B35D-6D01521D97EA}"));
    SetString(QStringLiteral("Yra.TavikAFile.DeviceProxy\\CLSID"),
              QStringLiteral("{84A5B1FA-A334-4d9c-B35D-6D01521D97EA}"));
    SetString(QStringLiteral("Yra.TavikAFile.DeviceProxy\\CurVer"), QStringLiteral("Yra.TavikAFile.DeviceProxy.1"));
    // Only a CurVer: the class id comes from the version it names.
    SetString(QStringLiteral("Only.Current\\CurVer"), QStringLiteral("Only.Current.3"));
    SetString(QStringLiteral("Only.Current.3\\CLSID"), QStringLiteral("{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}"));
    // Following CurVer must come to an end, both for a name that points to itself and for two that
    // point to each other. Without a limit these lookups would never return.
    SetString(QStringLiteral("Loop.Self\\CurVer"), QStringLiteral("Loop.Self"));
    SetString(QStringLiteral("Loop.A\\CurVer"), QStringLiteral("Loop.B"));
    SetString(QStringLiteral("Loop.B\\CurVer"), QStringLiteral("Loop.A"));
    SetString(QStringLiteral("Bad.Id\\CLSID"), QStringLiteral("not a class id"));
    // The key path exists and holds a good class id, yet "Parent\Child" must fail: a ProgID names
    // one key and must not reach into subkeys.
    SetString(QStringLiteral("Parent\\Child\\CLSID"), QStringLiteral("{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}"));

    // Not the null id, so the failing cases prove that the result is cleared.
    CLSID got = kLocal;
    EXPECT_EQ(CLSIDFromProgID(GetParam().progid, &got), GetParam().hr);
    EXPECT_EQ(got, GetParam().clsid);
}

// Only.Current has no class id of its own, so the lookup goes on to Only.Current.3 and takes the
// id found there. The entry in lower case shows that registry names are matched without regard to
// case.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryProgids,
                         ::testing::Values(ProgidCase{u"Yra.TavikAFile.DeviceProxy", S_OK, kProxy},
                                           ProgidCase{u"yra.tavikafile.deviceproxy.1", S_OK, kProxy},
                                           ProgidCase{u"Only.Current", S_OK, kQuendarCore},
                                           ProgidCase{u"Loop.Self", CO_E_CLASSSTRING, CLSID_NULL},
                                           ProgidCase{u"Loop.A", CO_E_CLASSSTRING, CLSID_NULL},
                                           ProgidCase{u"Bad.Id", CO_E_CLASSSTRING, CLSID_NULL},
                                           ProgidCase{u"Parent\\Child", CO_E_CLASSSTRING, CLSID_NULL},
                                           ProgidCase{u"Missing.Thing", CO_E_CLASSSTRING, CLSID_NULL},
                                           ProgidCase{u"", CO_E_CLASSSTRING, CLSID_NULL}));

TEST(RegistryProgids, FromClassId)
{
    TempRegistry registry;
    SetString(QStringLiteral("CLSID\\{84A5B1FA-A334-4d9c-B35D-6D01521D97EA}\\ProgID"),
              QStringLiteral("Yra.TavikAFile.DeviceProxy.1"));
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kProxy, &progid), S_OK);
    EXPECT_EQ(QString::fromUtf16(progid), QStringLiteral("Yra.TavikAFile.DeviceProxy.1"));
    CoTaskMemFree(progid);
    // A class without a ProgID entry gives the same error as one that is not registered.
    EXPECT_EQ(ProgIDFromCLSID(kQuendarCore, &progid), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ProgIDFromCLSID(kQuendarCore, nullptr), E_INVALIDARG);
}

struct ServerCase {
    const char* name;
    // What InprocServer32 holds; null: no such key. "@base" is this layer's base library, which
    // exports no class objects; "@text" a file that is no library.
    const char* server;
    HRESULT hr;
};

class RegistryServers : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RegistryServers, Failures)
{
    TempRegistry registry;
    const QString key = QStringLiteral("CLSID\\{84A5B1FA-A334-4d9c-B35D-6D01521D97EA}");
    // Present in all cases, so the differing results come from the InprocServer32 entry alone.
    SetString(key, QStringLiteral("Proxy Object"));
    if (const char* server = GetParam().server) {
        QString value = QString::fromUtf8(server);
        if (value == QStringLiteral("@base")) {
            // Gets the path of a real library from the address of a function in it, so the test
            // does not depend on where the build puts it.
            value = vt::ModulePathString(vt::ModuleFromAddress(reinterpret_cast<const void*>(&vt::FormatGuid)));
        } else if (value == QStringLiteral("@text")) {
            // Lies below the temporary root and disappears with it.
            value = QString::fromStdString((registry.root() / "notalibrary.so").string());
            QFile f(value);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not an ELF file");
        }
        SetString(key + QStringLiteral("\\InprocServer32"), value);
    }
    IUnknown* p = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(kProxy, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&p)), GetParam().hr);
    EXPECT_EQ(p, nullptr);
    // A library that failed to serve must not stay in the list of loaded servers, even if it could
    // be loaded, as in the "@base" case.
    EXPECT_EQ(vt::LoadedServerCount(), 0);
}

// Three kinds of failure are kept apart: no usable entry, where blanks count as no path; a path
// that cannot be loaded as a library; and a library that loads but lacks the exports of a server.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryServers,
                         ::testing::Values(ServerCase{"NoServerKey", nullptr, REGDB_E_CLASSNOTREG},
                                           ServerCase{"EmptyPath", "  ", REGDB_E_CLASSNOTREG},
                                           ServerCase{"MissingFile", "/nonexistent/libnothing.so", CO_E_DLLNOTFOUND},
                                           ServerCase{"MissingRelative", "lib/libnothing-here.so", CO_E_DLLNOTFOUND},
                                           ServerCase{"NotALibrary", "@text", CO_E_DLLNOTFOUND},
                                           ServerCase{"NoExports", "@base", CO_E_ERRORINDLL}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RegistryPaths, RelativeToTheStageAboveEtcRegistry)
{
    // The machine hives lie in etc/registry, so the stage is the folder two levels above them.
    TempRegistry registry("stage/etc/registry");
    // The temporary folder may itself be reached through a link, so both sides are resolved before
    // they are compared.
    const auto stage = std::filesystem::weakly_canonical(registry.root() / "stage");
    EXPECT_EQ(std::filesystem::weakly_canonical(vt::RegistryStageRoot()), stage);
    EXPECT_EQ(vt::RegistryModulePath(stage / "lib" / "libx.so"), QStringLiteral("lib/libx.so"));
    // The ".." is removed before the path is made relative, so "bin/Zolvo.Tarnix5.TavikA/../y"
    // becomes "bin/y". None of these folders exist, so this has to work on the path text.
    EXPECT_EQ(vt::RegistryModulePath(stage / "bin" / "Zolvo.Tarnix5.TavikA" / ".." / "y" / "liby.so"),
              QStringLiteral("bin/y/liby.so"));
    // A sibling whose name merely starts the same is outside.
    const auto outside = std::filesystem::weakly_canonical(registry.root()) / "stagecoach" / "libz.so";
    // The comparison goes by whole path parts. Going by leading characters, "stagecoach" would
    // pass as lying inside "stage"; outside the stage the path stays absolute.
    EXPECT_EQ(vt::RegistryModulePath(outside), QString::fromStdString(outside.string()));
}

TEST(RegistryPaths, ElsewhereTheRunningStage)
{
    // This folder does not end in etc/registry, so no stage can be derived from it and the one of
    // the running library is used.
    TempRegistry registry("machine");
    // This layer's library lies in <stage>/lib.
    const auto lib = vt::ModulePath(vt::ModuleFromAddress(reinterpret_cast<const void*>(&CoCreateInstance)));
    // The first parent_path gives lib and the second gives the stage above it.
    EXPECT_EQ(vt::RegistryStageRoot(), lib.parent_path().parent_path());
    EXPECT_EQ(vt::RegistryModulePath(lib), QStringLiteral("lib/") + QString::fromStdString(lib.filename().string()));
}
} // namespace
