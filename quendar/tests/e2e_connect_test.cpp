// The built plug-in as the viewer reaches it: registered into a registry, found by the SDK's
// device connector through its DeviceProxies entry, connected to a generated archive by the
// archive's file URL, disconnected and connected again.
#include <gtest/gtest.h>

#include <filesystem>

#include <QTemporaryDir>

#include "connector/plugins.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/connpoint.h"
#include "platform/system/module.h"
#include "quendar/tests/e2e_support.h"
#include "quendar/tests/proxy_support.h"
#include "qztgen.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/io.h"
#include "tarnix/mediadb.h"
#include "testsupport/fakeplugin.h"

using connectortest::EventSink;
using connectortest::Fired;
using connectortest::PumpUntil;
using connectortest::TempRegistry;
using e2etest::Library;

namespace {

// Checks what the plug-in's registration writes and removes, then uses that registration to reach
// an archive through the device connector. The fixture registers the library, generates an archive
// and turns its path into a file URL; the URL goes into ConnectAsync and comes back in a
// ConnectResult event together with the proxy. An event sink carries that result from the
// connector to the test, so it must be advised before the first connect. The number of descriptors
// open on the archive tells the tests whether a connection holds it.
const QString kProgId = QStringLiteral("Yra.TavikAFile.DeviceProxy");
const QString kCoreClsid = QStringLiteral("{2BFC6227-884E-409D-9BD7-FB91BDFEDFCB}");
const QString kProxyClsid = QStringLiteral("{84A5B1FA-A334-4D9C-B35D-6D01521D97EA}");

// The optional keeps an absent value apart from an empty one; the checks after unregistration test
// for absence, not for empty text.
std::optional<QString> Text(const QString& key, const QString& name = QString())
{
    return vt::RegQueryString(HKEY_CLASSES_ROOT, key, name);
}

// An absent value compares as false. Case is ignored because GUID text may be spelled either way:
// the AppID appears below with both 4B06 and 4b06.
bool Same(const std::optional<QString>& value, const QString& expected)
{
    return value && value->compare(expected, Qt::CaseInsensitive) == 0;
}

TEST(PluginRegistration, WritesWhatTheConnectorFindsAndKeepsSharedKeysOnRemoval)
{
    // Declared before the library, so it is destroyed after it.
    TempRegistry registry;
    Library library;
    ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);

    // The entry is a value named after the ProgID and holds the core's class, not the proxy's; the
    // proxy's class is reached through the ProgID's own CLSID key.
    EXPECT_TRUE(Same(Text(QStringLiteral("Yra.DeviceConnector\\DeviceProxies"), kProgId), kCoreClsid));
    EXPECT_TRUE(Same(Text(kProgId + QStringLiteral("\\CLSID")), kProxyClsid));
    EXPECT_TRUE(Same(Text(kProgId + QStringLiteral(".1\\CLSID")), kProxyClsid));
    EXPECT_EQ(Text(kProgId), QStringLiteral("CReaderDeviceProxy Object"));
    EXPECT_EQ(vt::RegQueryDword(HKEY_CLASSES_ROOT, kProgId, QStringLiteral("Priority")), 2u);
    for (const QString& clsid : {kCoreClsid, kProxyClsid}) {
        const QString key = QStringLiteral("CLSID\\") + clsid;
        // Both classes name the same library. The path is relative, so whoever loads it has to
        // join it to a root, as the stage tree test does.
        EXPECT_EQ(Text(key + QStringLiteral("\\InprocServer32")),
                  QStringLiteral("bin/Zolvo.Tarnix5.TavikA/libquendar.so"));
        EXPECT_EQ(Text(key + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")),
                  QStringLiteral("both"));
        EXPECT_EQ(Text(key + QStringLiteral("\\VersionIndependentProgID")), kProgId);
        EXPECT_TRUE(Same(Text(key, QStringLiteral("AppID")), QStringLiteral("{B7D535E8-D36C-4B06-8917-0DFC0742E5F3}")));
    }
    EXPECT_EQ(Text(QStringLiteral("AppID\\{B7D535E8-D36C-4b06-8917-0DFC0742E5F3}")), QStringLiteral("Quendar"));

    ASSERT_EQ(library.Call("DllUnregisterServer"), S_OK);
    // The parent keys are shared with other plug-ins and must survive; only the value and keys
    // named after this plug-in may go.
    EXPECT_TRUE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("Yra.DeviceConnector\\DeviceProxies")));
    EXPECT_TRUE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("AppID")));
    EXPECT_FALSE(Text(QStringLiteral("Yra.DeviceConnector\\DeviceProxies"), kProgId));
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, kProgId));
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, kProgId + QStringLiteral(".1")));
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + kCoreClsid));
    EXPECT_FALSE(vt::RegKeyExists(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + kProxyClsid));
}

TEST(PluginRegistration, TheBuildRegisteredItInTheStageTree)
{
    QTemporaryDir user;
    vt::SetRegistryRootsForTesting(VANTREL_STAGE_DIR "/etc/registry", user.path().toStdString());
    // Both values are read before the roots are set again and judged afterwards: a failed ASSERT
    // returns at once and would leave later tests reading the stage tree.
    const auto core = Text(QStringLiteral("Yra.DeviceConnector\\DeviceProxies"), kProgId);
    const auto path = Text(QStringLiteral("CLSID\\") + kProxyClsid + QStringLiteral("\\InprocServer32"));
    vt::SetRegistryRootsForTesting({}, {});
    EXPECT_TRUE(Same(core, kCoreClsid));
    ASSERT_TRUE(path);
    // Two levels above etc/registry is the stage root, so bin/x.so in the registry is looked for
    // as bin/x.so under the stage directory.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(VANTREL_STAGE_DIR "/etc/registry") / "../.." /
                                        path->toStdString()));
}

class ConnectingAnExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration comes first because the connector finds the plug-in through the registry.
        ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);
        ASSERT_TRUE(dir.isValid());
        qztgen::Options options;
        // The percent sign goes into the URL unescaped, so connecting also shows that such a name
        // reaches the plug-in unchanged.
        options.output = dir.filePath(QStringLiteral("cam_%T.qzt")).toStdString();
        options.tracks = 2;
        options.duration = 2;
        options.fps = 10;
        options.gop = 10;
        ASSERT_EQ(qztgen::Generate(options), 0);
        archive = QString::fromStdString(options.output);
        url = QStringLiteral("file://") + archive;

        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
        ASSERT_EQ(connector->put_EnablePing(VARIANT_FALSE), S_OK);
        ASSERT_EQ(connector->put_DefaultTimeout(60000), S_OK);
        ASSERT_EQ(AtlAdvise(connector, static_cast<IDispatch*>(results), vt::uuidof<TNX::_IDeviceConnectorEvents>(),
                            &resultsCookie),
                  S_OK);
    }
    void TearDown() override
    {
        AtlUnadvise(connector, vt::uuidof<TNX::_IDeviceConnectorEvents>(), resultsCookie);
        connector.Release();
        results->Release();
        // By now the connector and sink are released. The cores stop before the unused libraries
        // are freed, since COM unloads a library only once it reports that nothing in it is in
        // use.
        TNX::ShutdownPluginCores();
        CoFreeUnusedLibraries();
    }

    // Connects as the viewer's media-file manager does and waits for the result.
    CComPtr<TNX::IDeviceProxy> ConnectLikeTheViewer()
    {
        // Waiting for more than the earlier count keeps an older event from passing for this
        // result.
        const std::size_t before = results->Count();
        CComBSTR u(url), p(kProgId);
        EXPECT_EQ(connector->ConnectAsync(u, p), S_OK);
        EXPECT_TRUE(PumpUntil([&] { return results->Count() > before; }));
        const std::vector<Fired> fired = results->Events();
        // After a timeout there may be no event at all, and back() on an empty list is undefined;
        // the caller sees a null proxy instead.
        if (fired.size() <= before)
            return {};
        const Fired f = fired.back();
        EXPECT_EQ(f.id, TNX::_IDeviceConnectorEvents::Dispid::ConnectResult);
        EXPECT_EQ(f.args.at(0).lVal, TNX::creInitialized);
        EXPECT_EQ(vt::FromBstr(f.args.at(1).bstrVal), url);
        CComPtr<TNX::IDeviceProxy> proxy;
        // QueryInterface takes a reference for the caller before the recorded events are cleared.
        if (f.args.at(2).vt == VT_DISPATCH && f.args.at(2).pdispVal)
            f.args.at(2).pdispVal->QueryInterface(&proxy.p);
        results->Clear();
        return proxy;
    }

    // Members are destroyed in reverse order, so the registry outlasts the library, the folder and
    // the connector.
    TempRegistry registry;
    Library library;
    QTemporaryDir dir;
    QString archive;
    QString url;
    CComPtr<TNX::IDeviceConnector> connector;
    // Reference counted: TearDown gives up this reference with Release, never with delete.
    EventSink* results = new EventSink(vt::uuidof<TNX::_IDeviceConnectorEvents>());
    DWORD resultsCookie = 0;
};

TEST_F(ConnectingAnExport, ConnectsDescribesDisconnectsAndConnectsAgain)
{
    // The baseline: nothing has the archive open yet, so a later count above zero comes from the
    // connection.
    ASSERT_EQ(proxytest::OpenDescriptors(archive), 0);
    CComPtr<TNX::IDeviceProxy> proxy = ConnectLikeTheViewer();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(TNX::StartedPluginCoreCount(), 1);

    TNX::ConnectResultEnum state{};
    ASSERT_EQ(proxy->get_ConnectionState(&state), S_OK);
    EXPECT_EQ(state, TNX::creInitialized);
    CComPtr<TNX::IDeviceInfo> info;
    ASSERT_EQ(proxy->get_Info(&info.p), S_OK);
    CComBSTR infoUrl, progId, name;
    LONG type = 0, subType = 0;
    VARIANT_BOOL audio = VARIANT_FALSE;
    ASSERT_EQ(info->get_URL(&infoUrl), S_OK);
    ASSERT_EQ(info->get_ProgID(&progId), S_OK);
    ASSERT_EQ(info->get_Name(&name), S_OK);
    ASSERT_EQ(info->get_Type(&type), S_OK);
    ASSERT_EQ(info->get_SubType(&subType), S_OK);
    ASSERT_EQ(info->get_Audio(&audio), S_OK);
    EXPECT_EQ(infoUrl.ToQString(), url);
    EXPECT_EQ(progId.ToQString(), kProgId);
    EXPECT_TRUE(!name);
    EXPECT_EQ(type, 1537);
    EXPECT_EQ(subType, 1);
    EXPECT_EQ(audio, VARIANT_TRUE);
    CComPtr<TNX::IMediaDatabase> db;
    ASSERT_EQ(proxy->get_MediaDatabase(&db.p), S_OK);
    EXPECT_TRUE(db);
    // Later calls write straight into db.p, which does not release what it held, so the pointer
    // has to be empty first.
    db.Release();
    CComPtr<TNX::IVideoInputs> inputs;
    ASSERT_EQ(proxy->get_VideoInputs(&inputs.p), S_OK);
    // Starts at -1 so that the expected 0 can only have been written by the call.
    LONG count = -1;
    ASSERT_EQ(inputs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_GT(proxytest::OpenDescriptors(archive), 0);

    // The viewer's device listens to the proxy once it has it; Disconnect ends the connection.
    auto* states = new EventSink(vt::uuidof<TNX::_IDeviceProxyEvents>());
    DWORD statesCookie = 0;
    ASSERT_EQ(AtlAdvise(proxy, static_cast<IDispatch*>(states), vt::uuidof<TNX::_IDeviceProxyEvents>(), &statesCookie),
              S_OK);
    ASSERT_EQ(proxy->Disconnect(), S_OK);
    // Read without pumping messages: the event has to arrive before Disconnect returns, and
    // exactly once.
    const std::vector<Fired> fired = states->Events();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].id, TNX::_IDeviceProxyEvents::Dispid::ConnectionStateChanged);
    // The event carries an IDispatch pointer and the test an IDeviceProxy one; the two may differ
    // in address and still be one COM object.
    EXPECT_TRUE(vt::IsSameObject(fired[0].args.at(0).pdispVal, proxy));
    EXPECT_EQ(fired[0].args.at(1).lVal, TNX::creConnectionTerminated);
    states->Clear();
    // After the disconnect the call still succeeds but yields a null database.
    ASSERT_EQ(proxy->get_MediaDatabase(&db.p), S_OK);
    EXPECT_FALSE(db);
    EXPECT_EQ(proxytest::OpenDescriptors(archive), 0);
    AtlUnadvise(proxy, vt::uuidof<TNX::_IDeviceProxyEvents>(), statesCookie);
    states->Release();
    proxy.Release();

    // A second connection gets a proxy of its own; the core is not started again.
    CComPtr<TNX::IDeviceProxy> again = ConnectLikeTheViewer();
    ASSERT_TRUE(again);
    EXPECT_EQ(TNX::StartedPluginCoreCount(), 1);
    EXPECT_GT(proxytest::OpenDescriptors(archive), 0);
    ASSERT_EQ(again->Disconnect(), S_OK);
    EXPECT_EQ(proxytest::OpenDescriptors(archive), 0);
}

TEST_F(ConnectingAnExport, AMissingArchiveFailsWithoutAProxy)
{
    url = QStringLiteral("file://") + dir.filePath(QStringLiteral("gone.qzt"));
    CComBSTR u(url), p(kProgId);
    ASSERT_EQ(connector->ConnectAsync(u, p), S_OK);
    // Exactly one event is expected, so a failure must be reported once and not retried into a
    // second result.
    ASSERT_TRUE(PumpUntil([&] { return results->Count() == 1; }));
    const Fired f = results->Events()[0];
    EXPECT_EQ(f.args.at(0).lVal, TNX::creConnectionFailure);
    EXPECT_EQ(vt::FromBstr(f.args.at(1).bstrVal), url);
    EXPECT_EQ(f.args.at(2).pdispVal, nullptr);

    CComPtr<TNX::IDeviceProxy> proxy;
    // ConnectAsync returned S_OK for the same URL and reported the failure by event; the
    // synchronous call has to return it as its own result.
    EXPECT_TRUE(FAILED(connector->Connect(u, p, &proxy.p)));
    EXPECT_FALSE(proxy);
}

} // namespace
