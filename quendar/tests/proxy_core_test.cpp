// The plug-in's core and its module object: start-up and shut-down, the buffers it obtains from
// the SDK, and the class factories with the module's lock count.
#include "quendar/tests/proxy_fixture.h"

#include "core/opencore.h"
#include "platform/base/bstr.h"
#include "quendar/core.h"
#include "quendar/ids.h"
#include "quendar/module.h"

using namespace proxytest;
using Quendar::CQuendarCore;
using Quendar::IPluginCore;

namespace {

// Creates a core that has not been started. The check is an EXPECT because a fatal ASSERT cannot
// be used in a function that returns a value.
CComPtr<TNX::IOpenQRNCore> NewCore()
{
    CComPtr<TNX::IOpenQRNCore> core;
    EXPECT_EQ(vt::CreateComInstance<CQuendarCore>(nullptr, vt::uuidof<TNX::IOpenQRNCore>(),
                                                  reinterpret_cast<void**>(&core.p)),
              S_OK);
    return core;
}

// Asking for the core succeeds even when none is started and then yields an empty pointer, so the
// tests read the pointer, not the code, to learn whether a core is running. The started core is
// shared by the whole process, so a test that starts one must also shut it down.
CComPtr<IPluginCore> StartedCore()
{
    CComPtr<IPluginCore> core;
    EXPECT_EQ(Quendar::GetPluginCore(&core.p), S_OK);
    return core;
}

// An SDK core whose buffers fail, counting its references.
class FailingOpenCore : public connectortest::FakeUnknown<TNX::IOpenCore> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return Answer(riid, ppv, {vt::uuidof<TNX::IOpenCore>()});
    }
    ULONG AddRef() override
    {
        // Counts only references taken after construction, so it shows what others hold: 1 after
        // Startup, 0 once the core has let go. The test's own reference from new is not included.
        ++refs;
        return FakeUnknown::AddRef();
    }
    ULONG Release() override
    {
        // Must come before the forwarded call, which may destroy the object and this counter with
        // it.
        --refs;
        return FakeUnknown::Release();
    }
    HRESULT GetCurrentSystemTime(DATE*) override { return E_NOTIMPL; }
    HRESULT get_MainDirectory(BSTR*) override { return E_NOTIMPL; }
    HRESULT CreateLiveDataStream(IUnknown**) override { return E_NOTIMPL; }
    HRESULT CreateBuffer(TNX::IBuffer** ppBuffer) override
    {
        *ppBuffer = nullptr;
        // A distinct code with a null buffer, so the test can see both pass through the core
        // unchanged.
        return E_OUTOFMEMORY;
    }
    std::atomic<int> refs{0};
};

TEST(PluginCore, StatusIsTheBanner)
{
    CComPtr<TNX::IOpenQRNCore> core = NewCore();
    CComBSTR status;
    ASSERT_EQ(core->get_Status(&status), S_OK);
    EXPECT_EQ(status.ToQString(), QStringLiteral("Quendar\r\n===============\r\n\r\n"));
    EXPECT_EQ(core->get_Status(nullptr), E_POINTER);
}

TEST(PluginCore, StartupHoldsTheSdkAndLogsUntilShutdown)
{
    RuntimeFakes::LoggingClasses logging;
    // Also shows that no earlier test left a core started.
    EXPECT_FALSE(StartedCore());
    IPluginCore** none = nullptr;
    EXPECT_EQ(Quendar::GetPluginCore(none), E_INVALIDARG);

    CComPtr<TNX::IOpenQRNCore> core = NewCore();
    EXPECT_EQ(core->Shutdown(), S_OK); // without Startup: nothing to undo
    EXPECT_FALSE(StartedCore());

    CComPtr<TNX::IOpenCore> sdk;
    ASSERT_EQ(TNX::Core::GetOpenCore(&sdk.p), S_OK);
    ASSERT_EQ(core->Startup(sdk), S_OK);
    CComPtr<IPluginCore> started = StartedCore();
    ASSERT_TRUE(started);
    EXPECT_TRUE(vt::IsSameObject(started, core));
    CComPtr<TNX::IBuffer> buffer;
    ASSERT_EQ(started->CreateBuffer(&buffer.p), S_OK);
    // Preset to a nonzero value, so the zero below must have been written by the call.
    ULONG size = 1;
    ASSERT_EQ(buffer->get_Size(&size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(started->CreateBuffer(nullptr), E_INVALIDARG);

    Quendar::Trace("CQuendarCore::Test", 3, u"Begin");
    const auto entries = logging.sink.Take();
    // Nothing was taken from the sink before, so a single entry also means that Startup and the
    // buffer calls logged nothing themselves.
    ASSERT_EQ(entries.size(), 1u);
    // The class is derived from the traced name: the method part is dropped and the namespace put
    // in front.
    EXPECT_EQ(entries[0].classText, QStringLiteral("Quendar::CQuendarCore"));

    ASSERT_EQ(core->Shutdown(), S_OK);
    EXPECT_FALSE(StartedCore());
    EXPECT_FALSE(Quendar::GlobalLogger());
    Quendar::Trace("CQuendarCore::Test", 3, u"Begin");
    EXPECT_TRUE(logging.sink.Take().empty());
    buffer.Release();
    // The pointer taken earlier keeps the core object alive after Shutdown, so it can still be
    // called but has no SDK to ask. The buffer was released first because its raw pointer is about
    // to be overwritten.
    EXPECT_EQ(started->CreateBuffer(&buffer.p), E_UNEXPECTED); // no SDK held any more
    EXPECT_FALSE(buffer);
}

TEST(PluginCore, ASecondStartupReplacesTheSdkAndFailuresPassThrough)
{
    auto* failing = new FailingOpenCore; // one reference, ours
    CComPtr<TNX::IOpenQRNCore> core = NewCore();
    ASSERT_EQ(core->Startup(failing), S_OK);
    EXPECT_EQ(failing->refs, 1);
    // A non-null junk value, so finding null afterwards proves that the failing call wrote it.
    TNX::IBuffer* buffer = reinterpret_cast<TNX::IBuffer*>(0x1);
    EXPECT_EQ(StartedCore()->CreateBuffer(&buffer), E_OUTOFMEMORY);
    EXPECT_EQ(buffer, nullptr);

    CComPtr<TNX::IOpenCore> sdk;
    ASSERT_EQ(TNX::Core::GetOpenCore(&sdk.p), S_OK);
    // Starting again without a Shutdown in between is allowed; the new SDK core takes the place of
    // the old one.
    ASSERT_EQ(core->Startup(sdk), S_OK);
    EXPECT_EQ(failing->refs, 0); // the earlier one let go
    CComPtr<TNX::IBuffer> good;
    EXPECT_EQ(StartedCore()->CreateBuffer(&good.p), S_OK);
    ASSERT_EQ(core->Shutdown(), S_OK);
    // Gives back the reference from new, which the counter never included; the object must not be
    // touched after this.
    failing->Release();
}

TEST(PluginModule, ServesItsTwoCreatableClassesAndCountsLiveObjects)
{
    struct Case {
        CLSID clsid;
        HRESULT expected;
    };
    // The last entry is a well-formed id that belongs to no class of the module; it gets the same
    // answer as the classes that are listed but not creatable.
    const Case cases[] = {
        {Quendar::CLSID_CQuendarCore, S_OK},
        {Quendar::CLSID_CReaderDeviceProxy, S_OK},
        {Quendar::CLSID_CDeviceInfo, CLASS_E_CLASSNOTAVAILABLE}, // listed, not creatable
        {Quendar::CLSID_CMediaDatabase, CLASS_E_CLASSNOTAVAILABLE},
        {vt::GuidLiteral("{00000000-0000-0000-0000-0000000000AB}"), CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(Quendar::g_module.GetClassObject(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory.p)),
                  c.expected)
            << vt::FormatGuid(c.clsid);
    }
    // The class is one the module does serve, so the error can only come from the null pointer.
    EXPECT_EQ(Quendar::g_module.GetClassObject(Quendar::CLSID_CQuendarCore, IID_IClassFactory, nullptr), E_POINTER);

    // Counts are compared with this baseline, not with zero, so objects already alive do not
    // matter.
    const long idle = Quendar::g_module.LockCount();
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(Quendar::g_module.GetClassObject(Quendar::CLSID_CReaderDeviceProxy, IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory.p)),
              S_OK);
    CComPtr<IUnknown> outer = NewCore();
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    // IUnknown is the interface COM requires when aggregating, so the refusal is about the outer
    // object and not about the interface asked for.
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    CComPtr<TNX::IDeviceProxy> proxy;
    ASSERT_EQ(factory->CreateInstance(nullptr, vt::uuidof<TNX::IDeviceProxy>(), reinterpret_cast<void**>(&proxy.p)),
              S_OK);
    // The proxy, its media database and its device information hold the module.
    EXPECT_GE(Quendar::g_module.LockCount(), idle + 3);
    // Live objects must keep the library loaded, as their code would vanish with it.
    EXPECT_EQ(Quendar::g_module.CanUnloadNow(), S_FALSE);
    proxy.Release();
    outer.Release();
    factory.Release();
    // Back at the baseline exactly, so the refused creations above left no lock behind either.
    EXPECT_EQ(Quendar::g_module.LockCount(), idle);
}

} // namespace
