// The test plug-in (tests/fixture) through the whole path: registration, creation by class id
// and ProgID, its lock count, unloading, unregistration, the registration tool and the build's
// own registration of it.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include <QFile>
#include <QProcess>

#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "platform/com/tests/activation_support.h"
#include "platform/com/tests/fixture/fixture_iface.h"
#include "platform/system/module.h"

using comtest::DumpTree;
using comtest::TempRegistry;
using comtest::W;

namespace {
// Both paths are fixed when the test is compiled. kFixture is the library file that the tests load
// and register, while kFixtureStage is the root of a tree that the build has already registered
// into.
const std::filesystem::path kFixture = VT_COM_FIXTURE_LIBRARY;
const std::filesystem::path kFixtureStage = VT_COM_FIXTURE_STAGE;
const QString kRegsvr = QStringLiteral(VANTREL_REGSVR_PROGRAM);

QString FixturePath()
{
    return QString::fromStdString(kFixture.string());
}
QString WidgetKey()
{
    return QStringLiteral("CLSID\\") + vt::FormatGuidQ(fixture::CLSID_Widget);
}

// The plug-in loaded by the test itself (not through activation), for its exports.
class FixtureHandle {
public:
    // Takes a load of its own, which the destructor gives back. While a handle lives the library
    // stays mapped whatever activation decides, so a test that watches for unmapping must not hold
    // one.
    FixtureHandle() : module_(LoadLibrary(W(FixturePath())))
    {
        EXPECT_NE(module_, nullptr) << vt::LastModuleError().toStdString();
    }
    ~FixtureHandle()
    {
        if (module_)
            FreeLibrary(module_);
    }
    template <class Fn> Fn Get(const char* name) const
    {
        // name must be an export of the plug-in, because the wrappers below call the result at
        // once, and Fn must match its real signature, which nothing checks. The step through void
        // (*)() is the usual way to cast between unrelated function types without a compiler
        // warning.
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }
    HRESULT Register() const { return Get<HRESULT (*)()>("DllRegisterServer")(); }
    HRESULT Unregister() const { return Get<HRESULT (*)()>("DllUnregisterServer")(); }
    HRESULT CanUnloadNow() const { return Get<HRESULT (*)()>("DllCanUnloadNow")(); }
    long LockCount() const { return Get<fixture::ModuleLockCountFn>("FixtureModuleLockCount")(); }

private:
    HMODULE module_;
};

bool FixtureMapped()
{
    // GetModuleHandle finds a module that is already loaded and takes no reference, so asking
    // cannot keep the library mapped.
    return GetModuleHandle(W(FixturePath())) != nullptr;
}

// Registers the plug-in into a registry of its own before each test. registry_ is a member, so it
// is in place before SetUp writes to it and still there when TearDown runs.
class Plugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lives for this call alone. Kept as a member, it would hold the library mapped and
        // FreedOnlyWhenItCanUnload could not see it go.
        FixtureHandle h;
        ASSERT_EQ(h.Register(), S_OK);
    }
    void TearDown() override
    {
        // The test body's locals are already gone here, so nothing should keep the plug-in busy. A
        // count other than 0 means that a test left an object, a factory or a lock behind, and the
        // loaded library would carry over into the next test of this process.
        CoFreeUnusedLibraries();
        EXPECT_EQ(vt::LoadedServerCount(), 0);
    }
    TempRegistry registry_;
};

// Creates a widget and checks the result against expect. The check does not stop the test and a
// failed creation gives an empty pointer, so callers that go on to use the widget assert it first.
CComPtr<IFixtureWidget> NewWidget(REFCLSID clsid = fixture::CLSID_Widget, HRESULT expect = S_OK)
{
    CComPtr<IFixtureWidget> w;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<IFixtureWidget>(), reinterpret_cast<void**>(&w)),
              expect);
    return w;
}

TEST_F(Plugin, WritesItsRegistryScripts)
{
    const QString widget = WidgetKey();
    struct Expect {
        QString key, name, value;
    };
    // An empty name stands for the default value of the key.
    const Expect table[] = {
        {widget, {}, QStringLiteral("Widget Object")},
        {widget + QStringLiteral("\\InprocServer32"), {}, FixturePath()}, // outside the stage: absolute
        {widget + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel"), QStringLiteral("Both")},
        {widget + QStringLiteral("\\ProgID"), {}, QStringLiteral("Vantrel.TestWidget.1")},
        {widget + QStringLiteral("\\VersionIndependentProgID"), {}, QStringLiteral("Vantrel.TestWidget")},
        {widget, QStringLiteral("AppID"), QStringLiteral("{FB37407C-968D-4E6A-884C-047E9677BB29}")},
        // The class registers after the module: its text wins on the shared ProgID key.
        {QStringLiteral("Vantrel.TestWidget"), {}, QStringLiteral("Widget Object")},
        {QStringLiteral("Vantrel.TestWidget\\CurVer"), {}, QStringLiteral("Vantrel.TestWidget.1")},
        {QString::fromUtf16(fixture::kDirectoryKey), QStringLiteral("Vantrel.TestWidget"),
         vt::FormatGuidQ(fixture::CLSID_Widget)},
        {QStringLiteral("AppID\\{FB37407C-968D-4E6A-884C-047E9677BB29}"), {}, QStringLiteral("Test Widget")},
    };
    // A value that is absent compares as "<missing>", so it fails with a readable text and the
    // loop still goes through the remaining rows.
    for (const auto& e : table)
        EXPECT_EQ(vt::RegQueryString(HKEY_CLASSES_ROOT, e.key, e.name).value_or(QStringLiteral("<missing>")), e.value)
            << e.key.toStdString() << " " << e.name.toStdString();
    EXPECT_EQ(vt::RegQueryDword(HKEY_CLASSES_ROOT, QStringLiteral("Vantrel.TestWidget"), QStringLiteral("Priority")),
              2u);
    // The class listed without a factory registers nothing.
    EXPECT_FALSE(
        vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + vt::FormatGuidQ(fixture::CLSID_Listed)));
}

TEST_F(Plugin, CreatedByClassIdAndByProgid)
{
    auto w = NewWidget();
    ASSERT_TRUE(w);
    LONG sum = 0;
    EXPECT_EQ(w->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);

    // Both names must lead to the same class id, and that id must be good for a creation.
    for (const char16_t* progid : {fixture::kProgid, fixture::kVersionIndependentProgid}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
        EXPECT_EQ(clsid, fixture::CLSID_Widget);
        EXPECT_TRUE(NewWidget(clsid));
    }
    LPOLESTR progid = nullptr;
    // The string is allocated for the caller, who has to free it with CoTaskMemFree. The name that
    // comes back is the one with the version.
    ASSERT_EQ(ProgIDFromCLSID(fixture::CLSID_Widget, &progid), S_OK);
    EXPECT_EQ(QString::fromUtf16(progid), QString::fromUtf16(fixture::kProgid));
    CoTaskMemFree(progid);

    // One library for every creation.
    EXPECT_EQ(vt::LoadedServerCount(), 1);
}

TEST_F(Plugin, RefusesWhatItDoesNotServe)
{
    // Both classes pointed at the plug-in; neither has a factory there.
    for (const CLSID& c : {fixture::CLSID_Listed, fixture::CLSID_Foreign})
        ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT,
                                   QStringLiteral("CLSID\\%1\\InprocServer32").arg(vt::FormatGuidQ(c)), QString(),
                                   FixturePath()),
                  ERROR_SUCCESS);
    // The registry does lead to a library here, so the error differs from the REGDB_E_CLASSNOTREG
    // of a class that has no server: the library was found but offers no factory for the id.
    NewWidget(fixture::CLSID_Listed, CLASS_E_CLASSNOTAVAILABLE);
    NewWidget(fixture::CLSID_Foreign, CLASS_E_CLASSNOTAVAILABLE);

    CComPtr<IUnknown> outer;
    ASSERT_EQ(outer.CoCreateInstance(fixture::CLSID_Widget), S_OK);
    // Starts as a non-null dummy, so the null check after the call proves that a failed creation
    // clears the out pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(fixture::CLSID_Widget, outer, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    // The class itself is fine, but its object does not offer the requested interface. The object
    // made on the way has to go again, or the plug-in would stay busy and the count in TearDown
    // would not reach 0.
    EXPECT_EQ(CoCreateInstance(fixture::CLSID_Widget, nullptr, CLSCTX_ALL, vt::uuidof<IClassFactory>(), &p),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(Plugin, UnregistrationRemovesExactlyItsKeys)
{
    // SetUp has registered the plug-in already. Unregistering first leaves just the keys that it
    // never removes, so the state dumped as "before" is one that a second round of registering and
    // unregistering can reproduce exactly.
    FixtureHandle h;
    ASSERT_EQ(h.Unregister(), S_OK);
    // Others' entries beside and below the plug-in's never-removed keys.
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QString::fromUtf16(fixture::kDirectoryKey),
                               QStringLiteral("Other.Plugin"),
                               QStringLiteral("{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}")),
              ERROR_SUCCESS);
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT,
                               QStringLiteral("CLSID\\{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}\\InprocServer32"),
                               QString(), QStringLiteral("lib/libother.so")),
              ERROR_SUCCESS);
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("AppID\\{B7D535E8-D36C-4b06-8917-0DFC0742E5F3}"),
                               QString(), QStringLiteral("Other")),
              ERROR_SUCCESS);
    // Taken after the foreign entries are written, so the comparison at the end also proves that
    // these survive.
    const QStringList before = DumpTree(HKEY_CLASSES_ROOT);

    ASSERT_EQ(h.Register(), S_OK);
    const QStringList registered = DumpTree(HKEY_CLASSES_ROOT);
    // DumpTree writes key paths in lower case and gives a key a line with nothing but its path,
    // hence toLower and the match on a whole line.
    EXPECT_TRUE(registered.contains(WidgetKey().toLower() + QStringLiteral("\\inprocserver32")));
    EXPECT_GT(registered.size(), before.size());

    ASSERT_EQ(h.Unregister(), S_OK);
    // Compares keys, value names, types and data at once, so a leftover key shows up just as a
    // changed value of another plug-in does.
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT), before);
    CLSID c{};
    EXPECT_EQ(CLSIDFromProgID(fixture::kVersionIndependentProgid, &c), CO_E_CLASSSTRING);
    // With its registry entries gone the class has no server any more, although h still has the
    // library loaded.
    NewWidget(fixture::CLSID_Widget, REGDB_E_CLASSNOTREG);
}

TEST_F(Plugin, CanUnloadNowFollowsObjectsFactoriesAndLocks)
{
    // Keeps the library mapped for the whole test, so that its counter can still be read when
    // nothing else uses it.
    FixtureHandle h;
    EXPECT_EQ(h.CanUnloadNow(), S_OK);
    CComPtr<IClassFactory> factory;
    // Declared before the steps, whose lambdas capture them by reference. The references must
    // carry over from one step to the next, since the expected counts build on each other.
    CComPtr<IFixtureWidget> w1, w2;
    // Each step, then the lock count it leaves.
    const std::vector<std::pair<std::function<void()>, long>> steps = {
        {[&] { w1 = NewWidget(); }, 1},
        {[&] { w2 = NewWidget(); }, 2},
        {[&] { w1.Release(); }, 1},
        {[&] {
             // A failed ASSERT_EQ leaves this lambda and not the test; the loop then still
             // compares the count for this step.
             ASSERT_EQ(CoGetClassObject(fixture::CLSID_Widget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory)),
                       S_OK);
         },
         2}, // a factory held by a client counts
        {[&] { EXPECT_EQ(factory->LockServer(TRUE), S_OK); }, 3},
        {[&] { w2.Release(); }, 2},
        {[&] { EXPECT_EQ(factory->LockServer(FALSE), S_OK); }, 1},
        {[&] { EXPECT_EQ(factory->LockServer(TRUE), S_OK); }, 2},
        {[&] { factory.Release(); }, 1}, // the lock outlives the factory reference
    };
    // The count is the sum of living widgets, held factories and server locks. Steps 3 to 5 show
    // it: w2 and the factory make 2, LockServer(TRUE) makes 3, and releasing w2 leaves 2. No step
    // goes down to 0, so the plug-in must refuse to unload after each of them.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].first();
        EXPECT_EQ(h.LockCount(), steps[i].second) << "step " << i;
        EXPECT_EQ(h.CanUnloadNow(), S_FALSE) << "step " << i;
    }
    // Unlock through a new factory.
    ASSERT_EQ(CoGetClassObject(fixture::CLSID_Widget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock belongs to the module and not to the factory that took it. The old lock and the new
    // factory make 2, the unlock leaves 1 and the release below leaves 0.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Release();
    EXPECT_EQ(h.LockCount(), 0);
    EXPECT_EQ(h.CanUnloadNow(), S_OK);
}

TEST_F(Plugin, FreedOnlyWhenItCanUnload)
{
    // No FixtureHandle in this test: its own load would keep the library mapped, and the check for
    // unmapping below could not succeed.
    auto w = NewWidget();
    ASSERT_TRUE(w);
    EXPECT_EQ(vt::LoadedServerCount(), 1);
    // The living widget makes the plug-in answer that it cannot unload, so this call must leave it
    // alone. Otherwise the Add below would call into unmapped code.
    CoFreeUnusedLibraries();
    EXPECT_EQ(vt::LoadedServerCount(), 1);
    ASSERT_TRUE(FixtureMapped());
    LONG sum = 0;
    EXPECT_EQ(w->Add(1, 1, &sum), S_OK); // still there to call
    EXPECT_EQ(sum, 2);

    w.Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(vt::LoadedServerCount(), 0);
    // The count of 0 comes from activation's own books. This asks the loader whether the library
    // has really left the process.
    EXPECT_FALSE(FixtureMapped());

    // Loaded again on demand.
    w = NewWidget();
    ASSERT_TRUE(w);
    EXPECT_EQ(vt::LoadedServerCount(), 1);
}

TEST_F(Plugin, DelayedFreeingWaitsForAQuietLibrary)
{
    // The returned pointer is a temporary that dies with the statement, so the library stays
    // loaded with nothing in it in use.
    NewWidget();
    ASSERT_EQ(vt::LoadedServerCount(), 1);
    // Idle, but not yet for an hour.
    CoFreeUnusedLibrariesEx(3600 * 1000, 0);
    // The first call may have started the quiet run, so a second one is needed to show that the
    // delay itself is respected.
    CoFreeUnusedLibrariesEx(3600 * 1000, 0);
    EXPECT_EQ(vt::LoadedServerCount(), 1);

    {
        auto w = NewWidget();
        // The delay of 1 ms has possibly passed since the first call, but w is alive. Being found
        // busy ends the run, so the time before this call must not count later.
        CoFreeUnusedLibrariesEx(1, 0); // busy: the quiet run is over
    }
    CoFreeUnusedLibrariesEx(1, 0); // a new run starts now
    EXPECT_EQ(vt::LoadedServerCount(), 1);
    // Well above the delay of 1 ms, so from here on time is no longer what keeps the library
    // loaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The run is old enough now, so this call would free the library if the wrong argument were
    // merely overlooked. The same call with 0 below does free it.
    CoFreeUnusedLibrariesEx(1, 7); // reserved must be 0
    EXPECT_EQ(vt::LoadedServerCount(), 1);
    CoFreeUnusedLibrariesEx(1, 0);
    EXPECT_EQ(vt::LoadedServerCount(), 0);
}

TEST_F(Plugin, ThreadsLoadingAtOnceShareOneLibrary)
{
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    // Sized up front and never resized while the threads run. Each thread writes its own element,
    // so the vector needs no lock.
    std::vector<CComPtr<IFixtureWidget>> widgets(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Holds the threads until all four have arrived, so that their first creations, and
            // with them the loading, really overlap.
            start.arrive_and_wait();
            widgets[i] = NewWidget();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(vt::LoadedServerCount(), 1);
    FixtureHandle h;
    // Four living widgets counted by one module also show that they share one copy of the library,
    // since a second copy would have a counter of its own.
    EXPECT_EQ(h.LockCount(), kThreads);
    for (auto& w : widgets) {
        ASSERT_TRUE(w);
        LONG sum = 0;
        EXPECT_EQ(w->Add(1, 2, &sum), S_OK);
        w.Release();
    }
    EXPECT_EQ(h.LockCount(), 0);
}

// ---- the registration tool and the build step -----------------------------------------------------

struct ToolRun {
    // -1 also stands for a run that crashed or did not finish, which keeps it apart from the codes
    // 0, 1 and 2 that the tests expect.
    int exitCode = -1;
    QString err;
};

// Runs the tool as a process of its own and returns its exit code and what it wrote to standard
// error.
ToolRun Regsvr(const QStringList& args)
{
    QProcess p;
    p.start(kRegsvr, args);
    ToolRun r;
    // Also false when the program could not be started. After kill the second wait lets the
    // process end before p is destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "vantrel-regsvr did not finish";
        return r;
    }
    // exitCode() means something only after a normal exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

TEST(RegistrationTool, RegistersIntoTheGivenRegistryAndBack)
{
    TempRegistry registry;
    // A stage tree of its own, with the plug-in copied into it: written relative to it.
    const auto stage = registry.root() / "stage";
    // The registry folder below etc is not created here: the tool has to make it.
    std::filesystem::create_directories(stage / "lib");
    const auto copy = stage / "lib" / kFixture.filename();
    std::filesystem::copy_file(kFixture, copy);
    const QString folder = QString::fromStdString((stage / "etc" / "registry").string());

    ToolRun r = Regsvr({QStringLiteral("--registry"), folder, QString::fromStdString(copy.string())});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The test's own registry saw nothing of it.
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, WidgetKey()));

    // The whole tree moves and still works: the path is relative to it.
    const auto moved = registry.root() / "moved";
    std::filesystem::rename(stage, moved);
    // The roots must follow the move, because the hives now lie below the new folder. The
    // destructor of registry resets them at the end.
    vt::SetRegistryRootsForTesting(moved / "etc" / "registry", registry.root() / "user");
    EXPECT_EQ(vt::RegQueryString(HKEY_CLASSES_ROOT, WidgetKey() + QStringLiteral("\\InprocServer32"), QString()),
              QStringLiteral("lib/") + QString::fromStdString(kFixture.filename().string()));
    {
        // Can succeed only if "lib/..." is resolved against the moved tree, since the old stage
        // folder no longer exists. The block ends the widget before the library is freed.
        auto w = NewWidget();
        ASSERT_TRUE(w);
    }
    CoFreeUnusedLibraries();
    EXPECT_EQ(vt::LoadedServerCount(), 0);

    const QString movedFolder = QString::fromStdString((moved / "etc" / "registry").string());
    const QString movedLibrary = QString::fromStdString((moved / "lib" / kFixture.filename()).string());
    r = Regsvr({QStringLiteral("/u"), QStringLiteral("--registry"), movedFolder, movedLibrary});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, WidgetKey()));
    // The directory key is shared with other plug-ins, so unregistering takes out the plug-in's
    // entry and leaves the key.
    EXPECT_TRUE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QString::fromUtf16(fixture::kDirectoryKey)));
}

TEST(RegistrationTool, Failures)
{
    TempRegistry registry;
    const QString folder = QString::fromStdString(registry.machine().string());
    // The library that holds vt::FormatGuid serves as one that loads properly but has neither
    // registration export.
    const QString base = vt::ModulePathString(vt::ModuleFromAddress(reinterpret_cast<const void*>(&vt::FormatGuid)));
    struct Case {
        QStringList args;
        int exitCode;
        QString message;
    };
    // Exit code 1 is for a library that cannot be loaded or lacks the export, 2 for a command line
    // the tool cannot use: no library, an option without its folder, an unknown option or two
    // libraries.
    const Case cases[] = {
        {{QStringLiteral("--registry"), folder, QStringLiteral("/nonexistent/libnothing.so")},
         1,
         vt::HResultText(CO_E_DLLNOTFOUND)},
        {{QStringLiteral("--registry"), folder, base}, 1, QStringLiteral("exports no DllRegisterServer")},
        {{QStringLiteral("/u"), QStringLiteral("--registry"), folder, base},
         1,
         QStringLiteral("exports no DllUnregisterServer")},
        {{}, 2, QStringLiteral("usage:")},
        {{QStringLiteral("--registry")}, 2, QStringLiteral("usage:")},
        {{QStringLiteral("--bogus"), FixturePath()}, 2, QStringLiteral("unknown option --bogus")},
        {{FixturePath(), FixturePath()}, 2, QStringLiteral("usage:")},
    };
    for (const auto& c : cases) {
        const ToolRun r = Regsvr(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(u' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << c.args.join(u' ').toStdString() << "\n" << r.err.toStdString();
    }
}

// The tool is run by the build: a hive it found damaged and moved aside is told on its standard
// error (the registration itself went into a fresh hive and succeeded).
TEST(RegistrationTool, ADamagedHiveItMovesAsideIsToldOnItsStandardError)
{
    TempRegistry registry;
    const auto folder = registry.root() / "damaged";
    std::filesystem::create_directories(folder);
    const auto hive = folder / "HKEY_CLASSES_ROOT.reg";
    {
        QFile out(QString::fromStdString(hive.string()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Opens like a hive but must be rejected, so the tool meets a damaged file and not merely
        // a missing one.
        out.write("VantrelRegistry 1\nGeneration x\n");
    }
    const ToolRun r = Regsvr({QStringLiteral("--registry"), QString::fromStdString(folder.string()), FixturePath()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString path = QString::fromStdString(hive.string());
    EXPECT_TRUE(r.err.contains(QStringLiteral("vantrel-regsvr: the invalid hive ") + path +
                               QStringLiteral(" was moved to ") + path + QStringLiteral(".corrupt")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(path + QStringLiteral(" is not a valid hive"))) << r.err.toStdString();
    // The damaged file is kept under the new name and not deleted, so its content can still be
    // looked at.
    EXPECT_TRUE(std::filesystem::exists(hive.string() + ".corrupt"));
}

// Registers nothing itself: what it finds was written when the fixture was built. Besides the
// stored path it checks that the class can be created from the stage tree.
TEST(BuildRegistration, TheBuildRegisteredTheFixtureRelativeToItsStage)
{
    TempRegistry registry;
    // Read-only use of the build's registry of the fixture's stage tree.
    vt::SetRegistryRootsForTesting(kFixtureStage / "etc" / "registry", registry.root() / "user");
    EXPECT_EQ(vt::RegQueryString(HKEY_CLASSES_ROOT, WidgetKey() + QStringLiteral("\\InprocServer32"), QString()),
              QStringLiteral("lib/") + QString::fromStdString(kFixture.filename().string()));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(fixture::kVersionIndependentProgid, &clsid), S_OK);
    {
        auto w = NewWidget(clsid);
        ASSERT_TRUE(w);
    }
    CoFreeUnusedLibraries();
    EXPECT_EQ(vt::LoadedServerCount(), 0);
}
} // namespace
