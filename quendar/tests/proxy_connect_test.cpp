// Connecting and disconnecting an archive through the device proxy: what it reports, what it
// fires, and that a failure leaves nothing open.
#include "quendar/tests/proxy_fixture.h"

#include "platform/base/bstr.h"

using namespace proxytest;

namespace {

// Out arguments are preset to this marker, so a check can tell a call that left the argument alone
// from one that wrote a result into it.
constexpr LONG kUnwritten = 99;

// The cases observe one connection from several sides at once: the result handed back, the state
// the proxy keeps, the events fired so far, the media database and the file descriptors open on
// the archive. These can differ on purpose; a failed open, for instance, changes the state but
// fires nothing.
class Connecting : public ProxyTest {};

TEST_F(Connecting, AnnouncesInitialisedOnceBeforeReturning)
{
    LONG result = kUnwritten;
    CComPtr<TNX::IDeviceProxy> handed;
    ASSERT_EQ(Connect(Url(), &result, handed), S_OK);
    EXPECT_EQ(result, TNX::creInitialized);
    EXPECT_EQ(State(), TNX::creInitialized);
    // Comparing the whole list catches a repeated event as well as a missing one.
    EXPECT_EQ(States(), std::vector<LONG>{TNX::creInitialized});
    // The caller must get the very proxy it connected through, not a second object.
    EXPECT_TRUE(vt::IsSameObject(handed, proxy));
    EXPECT_TRUE(Database());
    EXPECT_GT(OpenDescriptors(archive), 0);
}

TEST_F(Connecting, TakesTheFileSchemeInAnyCaseAndThePathItNames)
{
    struct Case {
        QString url;
    };
    const Case cases[] = {
        {QStringLiteral("FILE://") + archive},
        {QStringLiteral("File://localhost") + archive},
        {QStringLiteral("file:") + archive},
        {QStringLiteral("file://") + archive + QStringLiteral("/")}, // one trailing slash is dropped
    };
    // One proxy serves every pass, so each must end with Disconnect; a connection left open would
    // make the next Connect fail as a second one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        LONG result = kUnwritten;
        ASSERT_EQ(Connect(c.url, &result), S_OK);
        EXPECT_EQ(result, TNX::creInitialized);
        ASSERT_EQ(proxy->Disconnect(), S_OK);
    }
}

TEST_F(Connecting, RefusesWhatIsNoLocalFileUrl)
{
    const QString cases[] = {
        QStringLiteral("http://host") + archive,
        QStringLiteral("filex://") + archive, // only begins with "file"
        QStringLiteral("fil://") + archive,
        QStringLiteral("file://otherhost") + archive,
        QStringLiteral("file://relative/export.qzt"), // would depend on the working folder
        archive, // a path, no URL
        QString(),
    };
    for (const QString& url : cases) {
        SCOPED_TRACE(url.toStdString());
        // Take empties the sink, so an entry found below was logged for this URL.
        logging.sink.Take();
        LONG result = kUnwritten;
        EXPECT_EQ(Connect(url, &result), E_INVALIDARG);
        EXPECT_EQ(result, kUnwritten);
        // A refused URL leaves the state at 0, unlike an archive that cannot be opened, which
        // moves it to creConnectionFailure.
        EXPECT_EQ(State(), 0);
        bool logged = false;
        // Other entries may be logged too; it is enough that one matches in zone, level, method
        // and the full message with the URL appended.
        for (const auto& e : logging.sink.Take())
            logged |= e.zone == QStringLiteral("Error") && e.level == 1 && e.method == QStringLiteral("Connect") &&
                      e.message == QStringLiteral("URL is not a file, URL=") + url;
        EXPECT_TRUE(logged);
    }
    EXPECT_TRUE(States().empty());
    EXPECT_EQ(OpenDescriptors(archive), 0);
}

TEST_F(Connecting, NullOutArgumentsChangeNothing)
{
    CComBSTR url(Url());
    TNX::ConnectResultEnum result = static_cast<TNX::ConnectResultEnum>(kUnwritten);
    TNX::IDeviceProxy* handed = nullptr;
    // The URL is valid here, so E_INVALIDARG can only come from the null pointer. The call goes
    // straight to the interface so that each out argument can be null in turn.
    EXPECT_EQ(connect->Connect(url, 0, nullptr, &handed), E_INVALIDARG);
    EXPECT_EQ(connect->Connect(url, 0, &result, nullptr), E_INVALIDARG);
    // The second call had a valid result pointer, so the untouched marker shows that both pointers
    // are checked before either is written.
    EXPECT_EQ(result, kUnwritten);
    EXPECT_EQ(State(), 0);
    EXPECT_TRUE(States().empty());
    EXPECT_FALSE(Database());
}

TEST_F(Connecting, AMissingArchiveIsAConnectionFailureWithoutEvents)
{
    LONG result = kUnwritten;
    CComPtr<TNX::IDeviceProxy> handed;
    // The URL itself is well formed, so it is the opening that fails. Any failure code is
    // accepted; only the connect result is fixed.
    EXPECT_TRUE(FAILED(Connect(QStringLiteral("file://") + dir.filePath(QStringLiteral("gone.qzt")), &result, handed)));
    EXPECT_FALSE(handed);
    EXPECT_EQ(result, TNX::creConnectionFailure);
    EXPECT_EQ(State(), TNX::creConnectionFailure);
    EXPECT_TRUE(States().empty());
    EXPECT_FALSE(Database());
    // The failure is logged with the path.
    bool logged = false;
    // Only the file name is looked for, which leaves the wording of the message free.
    for (const auto& e : logging.sink.Take())
        logged |= e.zone == QStringLiteral("Error") && e.message.contains(QStringLiteral("gone.qzt"));
    EXPECT_TRUE(logged);
}

TEST_F(Connecting, DisconnectClosesTheArchiveAndAnnouncesTheEnd)
{
    LONG result = 0;
    ASSERT_EQ(Connect(Url(), &result), S_OK);
    // Shows that the count does see the open archive; without this the zero after Disconnect would
    // prove nothing.
    ASSERT_GT(OpenDescriptors(archive), 0);
    ASSERT_EQ(proxy->Disconnect(), S_OK);
    EXPECT_EQ(States(), (std::vector<LONG>{TNX::creInitialized, TNX::creConnectionTerminated}));
    EXPECT_EQ(State(), TNX::creConnectionTerminated);
    EXPECT_FALSE(Database());
    EXPECT_EQ(OpenDescriptors(archive), 0);
    // Nothing is left to end a second time.
    ASSERT_EQ(proxy->Disconnect(), S_OK);
    // A repeated announcement would make this three: initialised, terminated, terminated.
    EXPECT_EQ(States().size(), 2u);
}

TEST_F(Connecting, ConnectsAgainAfterADisconnect)
{
    LONG result = 0;
    ASSERT_EQ(Connect(Url(), &result), S_OK);
    ASSERT_EQ(proxy->Disconnect(), S_OK);
    // A different file, so that the descriptor counts and the reported URL show which archive the
    // proxy now holds.
    const QString second = WriteArchive(dir, QStringLiteral("second.qzt"), 3);
    result = kUnwritten;
    ASSERT_EQ(Connect(QStringLiteral("file://") + second, &result), S_OK);
    EXPECT_EQ(result, TNX::creInitialized);
    // The list keeps growing over the life of the proxy, so the events of both connections appear
    // in order.
    EXPECT_EQ(States(), (std::vector<LONG>{TNX::creInitialized, TNX::creConnectionTerminated, TNX::creInitialized}));
    EXPECT_TRUE(Database());
    EXPECT_GT(OpenDescriptors(second), 0);
    EXPECT_EQ(OpenDescriptors(archive), 0);
    // The device information must follow the reconnect; a URL kept from the first archive would
    // show here.
    CComPtr<TNX::IDeviceInfo> info;
    ASSERT_EQ(proxy->get_Info(&info.p), S_OK);
    CComBSTR url;
    ASSERT_EQ(info->get_URL(&url), S_OK);
    EXPECT_EQ(url.ToQString(), QStringLiteral("file://") + second);
}

TEST_F(Connecting, ASecondConnectWhileConnectedFailsAndKeepsTheArchive)
{
    LONG result = 0;
    ASSERT_EQ(Connect(Url(), &result), S_OK);
    const QString other = WriteArchive(dir, QStringLiteral("other.qzt"));
    result = kUnwritten;
    CComPtr<TNX::IDeviceProxy> handed;
    EXPECT_EQ(Connect(QStringLiteral("file://") + other, &result, handed), E_FAIL);
    EXPECT_FALSE(handed);
    // The result describes the refused attempt, while the state below still describes the
    // connection that lives on.
    EXPECT_EQ(result, TNX::creConnectionFailure);
    EXPECT_EQ(State(), TNX::creInitialized);
    EXPECT_EQ(States(), std::vector<LONG>{TNX::creInitialized});
    EXPECT_TRUE(Database());
    EXPECT_GT(OpenDescriptors(archive), 0);
    EXPECT_EQ(OpenDescriptors(other), 0);
}

TEST_F(Connecting, ReleasedWhileConnectedItClosesTheArchiveQuietly)
{
    LONG result = 0;
    ASSERT_EQ(Connect(Url(), &result), S_OK);
    logging.sink.Take();
    // The one event is the announcement of the connect; it is cleared next so that the later count
    // of zero covers the release alone.
    ASSERT_EQ(sink->Count(), 1u);
    sink->Clear(); // the recorded event holds the proxy
    // Still advised: the sink would see an event fired while the proxy goes.
    proxy.Release();
    // Both pointers keep the proxy alive, so the archive closes only once the second one is gone.
    connect.Release();
    EXPECT_EQ(OpenDescriptors(archive), 0);
    EXPECT_EQ(sink->Count(), 0u);
    bool logged = false;
    for (const auto& e : logging.sink.Take())
        logged |= e.zone == QStringLiteral("Error") && e.level == 1 &&
                  e.message == QStringLiteral("Proxy released while still connected. Connectionstate = 1");
    EXPECT_TRUE(logged);
}

// Each step after the archive opened can still fail: then nothing is announced, the archive is
// closed again and the proxy can connect later.
TEST(ConnectingSteps, AFailingStepReportsFailureAndClosesWhatWasOpened)
{
    struct Case {
        const char* what;
        // Opens take these codes in order, one each, and succeed once the list is used up. With
        // S_OK, E_ACCESSDENIED the test open passes and the proxy's own reader fails.
        std::deque<HRESULT> answers; // test open, the proxy's reader, the database's reader
    };
    const Case cases[] = {
        {"test open", {E_ACCESSDENIED}},
        {"the proxy's reader", {S_OK, E_ACCESSDENIED}},
        {"the database's reader", {S_OK, S_OK, E_ACCESSDENIED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to exist before the proxy, which already makes a reader when it is created.
        ScriptedReaderClass readers;
        CComPtr<TNX::IOpenDeviceConnect> connect;
        ASSERT_EQ(vt::CreateComInstance<Quendar::CReaderDeviceProxy>(nullptr, vt::uuidof<TNX::IOpenDeviceConnect>(),
                                                                     reinterpret_cast<void**>(&connect.p)),
                  S_OK);
        CComPtr<TNX::IDeviceProxy> proxy;
        ASSERT_EQ(connect->QueryInterface(&proxy.p), S_OK);
        // Starts with one reference owned by the test, which is given back at the end of the pass
        // after the sink is unadvised.
        auto* sink = new EventSink(vt::uuidof<TNX::_IDeviceProxyEvents>());
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(proxy, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_IDeviceProxyEvents>(), &cookie),
                  S_OK);
        {
            // The inner scope ends the lock before Connect runs, so it is not held while the
            // readers are opened.
            std::lock_guard lock(readers.script.mutex);
            readers.script.answers = c.answers;
        }
        // Taken as the baseline: after the failed attempt the count must be back at this value,
        // not at zero.
        const int shared = readers.script.live; // made unopened with the proxy

        CComBSTR url(u"file:///exports/a.qzt");
        TNX::ConnectResultEnum result{};
        TNX::IDeviceProxy* handed = nullptr;
        // The reader's own code reaches the caller unchanged, whichever step failed.
        EXPECT_EQ(connect->Connect(url, 0, &result, &handed), E_ACCESSDENIED);
        EXPECT_EQ(handed, nullptr);
        EXPECT_EQ(result, TNX::creConnectionFailure);
        TNX::ConnectResultEnum state{};
        ASSERT_EQ(proxy->get_ConnectionState(&state), S_OK);
        EXPECT_EQ(state, TNX::creConnectionFailure);
        EXPECT_EQ(sink->Count(), 0u);
        CComPtr<TNX::IMediaDatabase> db;
        // Having no database is not an error: the call succeeds and hands out null.
        EXPECT_EQ(proxy->get_MediaDatabase(&db.p), S_OK);
        EXPECT_FALSE(db);
        EXPECT_EQ(readers.script.live, shared); // no reader of the attempt is kept
        {
            std::lock_guard lock(readers.script.mutex);
            EXPECT_EQ(readers.script.names.front(), QStringLiteral("/exports/a.qzt")); // its own separators
        }

        // Had the archive stayed open, this would fail as a second open.
        EXPECT_EQ(connect->Connect(url, 0, &result, &handed), S_OK);
        EXPECT_EQ(result, TNX::creInitialized);
        ASSERT_TRUE(handed);
        // A raw pointer carries its reference with it, so it must be released by hand or the proxy
        // would outlive this pass.
        handed->Release();
        // Only the successful connect counts; the failed one before it added nothing.
        EXPECT_EQ(sink->Count(), 1u);
        EXPECT_EQ(proxy->Disconnect(), S_OK);
        AtlUnadvise(proxy, vt::uuidof<TNX::_IDeviceProxyEvents>(), cookie);
        sink->Release();
    }
}

} // namespace
