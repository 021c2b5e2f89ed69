// Every event the export-archive plug-in fires, each provoked once as the viewer provokes it:
// the built library found by the SDK's device connector, an archive made by the test-archive
// generator, its searches, its authenticity check and a track played by the SDK's playback
// controller. The debug check of fired argument types is in force: each event arrives with the
// parameter types its event declares.
//
// Declared but never fired by the plug-in, so not provoked: the device proxy's
// DeviceEventReceived, ConfigurationChanged and AlarmStateChanged (an export has no live device
// behind it), the search session's VcaConfigResultAvailable and DataSizeResultAvailable (the
// plug-in runs neither search) and the media database's Info.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "connector/plugins.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/connpoint.h"
#include "platform/com/eventcheck.h"
#include "playback/consumer.h"
#include "playback/engine.h"
#include "quendar/tests/e2e_support.h"
#include "qztgen.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/media.h"
#include "tarnix/mediadb.h"
#include "tarnix/playback.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"
#include "testsupport/fakeplugin.h"

using connectortest::EventSink;
using connectortest::PumpUntil;
using connectortest::TempRegistry;
using e2etest::Library;

namespace {

constexpr double kSecond = 1.0 / 86400.0;

CComPtr<TNX::ITime64> Time(DATE utc)
{
    CComPtr<TNX::ITime64> t;
    EXPECT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                               reinterpret_cast<void**>(&t.p)),
              S_OK);
    t->put_UTC(utc);
    return t;
}

TEST(QuendarEvents, EveryEventArrivesWithItsDeclaredTypes)
{
    std::vector<std::string> mismatches;
    const auto before = vt::SetEventMismatchHandler([&](const std::string& m) { mismatches.push_back(m); });
    // An archive of a clip (texts of an ingested clip carry their track as source, so its
    // playback delivers them), with a motion event.
    QTemporaryDir dir;
    // A clip of 8 s at 5 pictures a second, a key picture every second (from the media fixture).
    const QString clip = QStringLiteral(TARNIX_TEST_MEDIA "/small.mp4");
    ASSERT_TRUE(QFile::exists(clip)) << clip.toStdString();
    qztgen::Options o;
    o.input = clip.toStdString();
    o.output = dir.filePath(QStringLiteral("cam.qzt")).toStdString();
    o.textEvery = 1;
    o.baseFlags = 0x1;
    o.eventSpans = {{0x10, 2, 2}};
    ASSERT_EQ(qztgen::Generate(o), 0);

    TempRegistry registry;
    Library library;
    ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);
    connectortest::EventWatches watches;
    {
        CComPtr<TNX::IDeviceConnector> connector;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
        CComPtr<TNX::IDeviceProxy> proxy;
        ASSERT_EQ(connector->Connect(CComBSTR(QStringLiteral("file://") + QString::fromStdString(o.output)),
                                     CComBSTR(u"Yra.TavikAFile.DeviceProxy"), &proxy.p),
                  S_OK);
        watches.Watch(proxy, vt::uuidof<TNX::_IDeviceProxyEvents>());
        CComPtr<TNX::IMediaDatabase> db;
        ASSERT_EQ(proxy->get_MediaDatabase(&db.p), S_OK);
        ASSERT_TRUE(db);

        // The searches: tracks, events, a timeline over the track's time.
        DATE start = 0;
        const auto search = [&](TNX::SearchTypeEnum type, DISPID result) {
            CComPtr<TNX::ISearchSession> s;
            EXPECT_EQ(db->CreateSearchSession(type, &s.p), S_OK);
            if (type == TNX::steTimeline) {
                s->put_StartTimeFilter(Time(start - 10 * kSecond));
                s->put_EndTimeFilter(Time(start + 20 * kSecond));
                s->put_TimelineGranularity(1);
            }
            EventSink* sink = watches.Watch(s, vt::uuidof<TNX::_ISearchSessionEvents>());
            EXPECT_EQ(s->Start(60000), S_OK);
            EXPECT_TRUE(PumpUntil([&] {
                for (const auto& f : sink->Events())
                    if (f.id == result)
                        return true;
                return false;
            })) << "search "
                << type;
            return sink;
        };
        for (const auto& f : search(TNX::steTrack, TNX::_ISearchSessionEvents::Dispid::TrackAvailable)->Events())
            if (f.id == TNX::_ISearchSessionEvents::Dispid::TrackAvailable) {
                CComQIPtr<TNX::ITrack> track(f.args.at(1).pdispVal);
                CComPtr<TNX::ITime64> t;
                ASSERT_TRUE(track);
                track->get_StartTime(&t.p);
                t->get_UTC(&start);
            }
        search(TNX::steEvent, TNX::_ISearchSessionEvents::Dispid::ResultAvailable);
        search(TNX::steTimeline, TNX::_ISearchSessionEvents::Dispid::TimelineAvailable);

        // The authenticity check reports its progress.
        EventSink* checked = watches.Watch(db, vt::uuidof<TNX::_IMediaDatabaseEvents>());
        LONG transaction = -1;
        ASSERT_EQ(db->PerformAuthentication(nullptr, nullptr, &transaction), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return checked->Count() > 0; }));

        // The track played by the SDK's controller: its texts come due, its volume changes.
        CComPtr<TNX::IPlaybackController> controller;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                                   vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&controller.p)),
                  S_OK);
        CComPtr<TNX::IPlaybackEngine> engine;
        ASSERT_EQ(controller->QueryInterface(&engine.p), S_OK);
        CComPtr<TNX::IMediaSession> session;
        ASSERT_EQ(db->GetMediaSession(1, controller, &session.p), S_OK);
        CComPtr<TNX::IDataStream> video;
        ASSERT_EQ(session->GetVideoStream(&video.p), S_OK);
        watches.Watch(video, vt::uuidof<TNX::_IDataStreamEvents>());
        watches.Watch(video, vt::uuidof<TNX::_ITextEvents>());
        TNX::HeadlessConsumer consumer;
        engine->AttachConsumer(video, &consumer);
        ASSERT_EQ(video->put_Volume(30), S_OK);
        ASSERT_EQ(controller->Seek(Time(start)), S_OK);
        ASSERT_EQ(controller->Play(400), S_OK);
        EXPECT_TRUE(PumpUntil([&] {
            return watches.Seen(vt::uuidof<TNX::_ITextEvents>(), TNX::_ITextEvents::Dispid::TextMessage) &&
                   watches.Seen(vt::uuidof<TNX::_IDataStreamEvents>(), TNX::_IDataStreamEvents::Dispid::VolumeChanged);
        }));
        controller->Play(0);
        engine->WaitIdle(20000);
        engine->DetachConsumer(video);

        // Disconnecting ends the stream and the connection.
        ASSERT_EQ(proxy->Disconnect(), S_OK);
        EXPECT_TRUE(PumpUntil([&] {
            return watches.Seen(vt::uuidof<TNX::_IDataStreamEvents>(), TNX::_IDataStreamEvents::Dispid::Disconnected) &&
                   watches.Seen(vt::uuidof<TNX::_IDataStreamEvents>(),
                                TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged) &&
                   watches.Seen(vt::uuidof<TNX::_IDeviceProxyEvents>(),
                                TNX::_IDeviceProxyEvents::Dispid::ConnectionStateChanged);
        }));
        CComPtr<TNX::IMediaSessions> sessions;
        controller->get_MediaSessions(&sessions.p);
        if (sessions)
            sessions->Remove(session);
    }

    watches.ExpectEachFired({
        {"proxy ConnectionStateChanged", vt::uuidof<TNX::_IDeviceProxyEvents>(),
         TNX::_IDeviceProxyEvents::Dispid::ConnectionStateChanged},
        {"search Progress", vt::uuidof<TNX::_ISearchSessionEvents>(), TNX::_ISearchSessionEvents::Dispid::Progress},
        {"TrackAvailable", vt::uuidof<TNX::_ISearchSessionEvents>(),
         TNX::_ISearchSessionEvents::Dispid::TrackAvailable},
        {"ResultAvailable", vt::uuidof<TNX::_ISearchSessionEvents>(),
         TNX::_ISearchSessionEvents::Dispid::ResultAvailable},
        {"TimelineAvailable", vt::uuidof<TNX::_ISearchSessionEvents>(),
         TNX::_ISearchSessionEvents::Dispid::TimelineAvailable},
        {"database Progress", vt::uuidof<TNX::_IMediaDatabaseEvents>(), TNX::_IMediaDatabaseEvents::Dispid::Progress},
        {"TextMessage", vt::uuidof<TNX::_ITextEvents>(), TNX::_ITextEvents::Dispid::TextMessage},
        {"VolumeChanged", vt::uuidof<TNX::_IDataStreamEvents>(), TNX::_IDataStreamEvents::Dispid::VolumeChanged},
        {"Disconnected", vt::uuidof<TNX::_IDataStreamEvents>(), TNX::_IDataStreamEvents::Dispid::Disconnected},
        {"stream ConnectionStateChanged", vt::uuidof<TNX::_IDataStreamEvents>(),
         TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged},
    });
    EXPECT_EQ(mismatches, std::vector<std::string>{});
    vt::SetEventMismatchHandler(before);
    connectortest::PumpPending();
    TNX::ShutdownPluginCores();
    CoFreeUnusedLibraries();
}

} // namespace
