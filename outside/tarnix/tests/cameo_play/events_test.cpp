// Every event the SDK stand-in fires, each provoked once through the real objects a viewer
// uses (the device connector, the .mp4 device's searches and streams, the playback controller,
// the video control in a window), with the debug check of fired argument types in force: each
// arrives with the parameter types its event declares. The export-archive plug-in's events are
// fired in quendar/tests/e2e_events_test.cpp.
//
// Not provoked here: the video control's InformationChanged. It follows media-item information
// in the stream, which an .mp4 track has none of; the archive tests in cameo_play_test.cpp fire
// it from a generated archive, where a wrong argument type would abort them.
#include "../mp4/mp4_support.h"
#include "cameo_support.h"

#include <QApplication>
#include <QMouseEvent>

#include "platform/ui/atlhost.h"
#include "platform/ui/qtwindow.h"
#include "tarnix/cameo.h"
#include "tarnix/connector.h"
#include "tarnix/enums.h"
#include "testsupport/fakeplugin.h"

using namespace Mp4Test;

namespace {

using connectortest::EventSink;

using cameotest::EnsureApplication;
using cameotest::FrameProc;

// Pumps until done() holds and processes pending Qt events before each check, so widgets and
// window messages both move forward on this one thread while a step waits. Callers assert the
// result, so a wait that gives up ends the test there.
bool Wait(const std::function<bool()>& done)
{
    return PumpUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return done();
    });
}

// Searches the sink's whole record rather than its last entry, so an event still counts when
// others arrived after it.
bool HasFired(EventSink* sink, DISPID id)
{
    for (const auto& f : sink->Events())
        if (f.id == id)
            return true;
    return false;
}

// Each stage hands the next its object: connector, proxy, database, track, media session, streams,
// control. The steps therefore use ASSERT, since a later one would call through a pointer that an
// earlier one failed to deliver.
TEST(SdkEvents, EveryEventArrivesWithItsDeclaredTypes)
{
    EnsureApplication();
    std::vector<std::string> mismatches;
    // Collecting the messages lets the run go on past a mismatch and show them all together at the
    // end. The former handler is kept to be put back, because this one writes to a local vector.
    const auto before = vt::SetEventMismatchHandler([&](const std::string& m) { mismatches.push_back(m); });

    // H.264 and MPEG audio, from the media fixture.
    const QString clip = MediaPath("events.mp4");
    ASSERT_TRUE(QFile::exists(clip)) << clip.toStdString();
    ASSERT_EQ(Device::Register(), S_OK);
    // Keeps the sinks for the whole test. Some calls below ignore the sink Watch returns, because
    // Seen and ExpectEachFired ask by interface id.
    connectortest::EventWatches watches;

    // The connector, asked to connect in the background.
    CComPtr<TNX::IDeviceConnector> connector;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                               reinterpret_cast<void**>(&connector.p)),
              S_OK);
    // Watched before the request is made, so the result cannot arrive unheard.
    EventSink* connected = watches.Watch(connector, vt::uuidof<TNX::_IDeviceConnectorEvents>());
    ASSERT_EQ(connector->ConnectAsync(CComBSTR(QStringLiteral("file://") + clip),
                                      CComBSTR(QStringLiteral("Yra.Hesk.DeviceProxy"))),
              S_OK);
    ASSERT_TRUE(Wait([&] { return connected->Count() > 0; }));
    const auto result = connected->Events().front();
    // The count and the variant type are asserted before the members are read: reading pdispVal
    // from a variant of another type would take other data for a pointer.
    ASSERT_EQ(result.args.size(), 3u);
    ASSERT_EQ(result.args[2].vt, VT_DISPATCH);
    ASSERT_NE(result.args[2].pdispVal, nullptr) << "connect result " << result.args[0].lVal;
    CComPtr<TNX::IDeviceProxy> proxy;
    // The event carries the proxy as a plain IDispatch, so its own interface has to be asked for.
    ASSERT_EQ(result.args[2].pdispVal->QueryInterface(&proxy), S_OK);
    CComPtr<TNX::IMediaDatabase> database;
    ASSERT_EQ(proxy->get_MediaDatabase(&database.p), S_OK);

    // The device's searches: the tracks, then a timeline over them.
    CComPtr<TNX::ISearchSession> trackSearch;
    ASSERT_EQ(database->CreateSearchSession(TNX::steTrack, &trackSearch.p), S_OK);
    EventSink* tracks = watches.Watch(trackSearch, vt::uuidof<TNX::_ISearchSessionEvents>());
    ASSERT_EQ(trackSearch->Start(10000), S_OK);
    // The wait ends once Progress is recorded, and the loop below reads what has arrived by then.
    // It relies on TrackAvailable having been fired no later than that.
    ASSERT_TRUE(Wait([&] { return HasFired(tracks, TNX::_ISearchSessionEvents::Dispid::Progress); }));
    CComPtr<TNX::ITrack> track;
    // The id is tested before args[1] is touched, as other events lay out their arguments
    // differently. Testing !track keeps the first track and stops later ones from overwriting the
    // pointer.
    for (const auto& f : tracks->Events())
        if (f.id == TNX::_ISearchSessionEvents::Dispid::TrackAvailable && !track)
            f.args[1].pdispVal->QueryInterface(&track);
    ASSERT_TRUE(track);
    const DATE start = StartOf(track);

    CComPtr<TNX::ISearchSession> timelineSearch;
    ASSERT_EQ(database->CreateSearchSession(TNX::steTimeline, &timelineSearch.p), S_OK);
    CComPtr<TNX::ITime64> from, to;
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&from.p));
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&to.p));
    // A DATE counts days, so 10 / 86400.0 is ten seconds. The filter spans one minute around the
    // start: for a track starting at 06:00:00 it runs from 05:59:50 to 06:00:50.
    from->put_UTC(start - 10 / 86400.0);
    to->put_UTC(start + 50 / 86400.0);
    timelineSearch->put_StartTimeFilter(from);
    timelineSearch->put_EndTimeFilter(to);
    timelineSearch->put_TimelineGranularity(1);
    // This search gets its own sink; both searches fire the same interface, and the wait below
    // must see the timeline search alone.
    EventSink* timeline = watches.Watch(timelineSearch, vt::uuidof<TNX::_ISearchSessionEvents>());
    ASSERT_EQ(timelineSearch->Start(10000), S_OK);
    ASSERT_TRUE(Wait([&] { return HasFired(timeline, TNX::_ISearchSessionEvents::Dispid::TimelineAvailable); }));

    // The track played by a controller into a video control in a window; its audio stream's
    // volume changed.
    CComPtr<TNX::IPlaybackController> controller;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                               vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&controller.p)),
              S_OK);
    watches.Watch(controller, vt::uuidof<TNX::_IPlaybackControllerEvents>());
    CComPtr<TNX::IMediaSession> session;
    ASSERT_EQ(track->GetMediaSession(controller, &session.p), S_OK);
    CComPtr<TNX::IDataStream> video, audio;
    ASSERT_EQ(session->GetVideoStream(&video.p), S_OK);
    ASSERT_EQ(session->GetAudioStream(&audio.p), S_OK);
    ASSERT_TRUE(audio);
    // The sink is attached before the volume is set, since put_Volume is what provokes
    // VolumeChanged.
    watches.Watch(audio, vt::uuidof<TNX::_IDataStreamEvents>());
    ASSERT_EQ(audio->put_Volume(40), S_OK);

    WNDCLASSEX wc;
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = u"sdk_events.Frame";
    RegisterClassEx(&wc);
    // Registers the kAtlAxWinClass window class, without which the host window below could not be
    // created.
    AtlAxWinInit();
    HWND frame = CreateWindowEx(0, u"sdk_events.Frame", u"frame", WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    // The ATL host class reads the window text as the control to create, here given by its CLSID.
    HWND host = CreateWindowEx(0, kAtlAxWinClass, u"{066E244E-A861-4A06-BF74-A5CC277522CE}", WS_CHILD | WS_VISIBLE, 0,
                               0, 160, 120, frame, nullptr, nullptr, nullptr);
    CComPtr<IUnknown> control;
    ASSERT_EQ(AtlAxGetControl(host, &control.p), S_OK);
    CComPtr<TNX::ICameo> cameo;
    ASSERT_EQ(control->QueryInterface(&cameo), S_OK);
    watches.Watch(cameo, vt::uuidof<TNX::_ICameoEvents>());
    // Switched on ahead of the mouse press sent below, which is to come back as MouseAction.
    cameo->put_MouseEventsEnabled(VARIANT_TRUE);
    ASSERT_EQ(cameo->SetVideoStream(video), S_OK);

    CComPtr<TNX::ITime64> at;
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&at.p));
    // The track's own start is a time known to lie in the recording.
    at->put_UTC(start);
    ASSERT_EQ(controller->Seek(at), S_OK);
    ASSERT_EQ(controller->Play(100), S_OK);
    // Both are required: PlaybackTime comes from the controller and VideoStatus from the control,
    // so the wait covers both ends of the path.
    const auto playing = [&] {
        return watches.Seen(vt::uuidof<TNX::_IPlaybackControllerEvents>(),
                            TNX::_IPlaybackControllerEvents::Dispid::PlaybackTime) &&
               watches.Seen(vt::uuidof<TNX::_ICameoEvents>(), TNX::_ICameoEvents::Dispid::VideoStatus);
    };
    ASSERT_TRUE(Wait(playing));
    // The press has to go to the Qt widget behind the host's site. The point (30, 40) is in that
    // widget's coordinates and lies inside the 160 by 120 host; mapToGlobal supplies the matching
    // screen position.
    QWidget* site = vt::FindWindowObjectAs<vt::ui::QtWindow>(AtlAxGetSite(host))->widget();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 40), QPointF(site->mapToGlobal(QPoint(30, 40))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack.
    QApplication::sendEvent(site, &press);
    ASSERT_EQ(controller->Play(0), S_OK);
    ASSERT_TRUE(Wait([&] {
        return watches.Seen(vt::uuidof<TNX::_IPlaybackControllerEvents>(),
                            TNX::_IPlaybackControllerEvents::Dispid::PlaybackSpeed);
    }));

    // The names label the entries; the interface id and dispid together identify an event, as
    // dispids are unique only within their interface.
    watches.ExpectEachFired({
        {"ConnectResult", vt::uuidof<TNX::_IDeviceConnectorEvents>(),
         TNX::_IDeviceConnectorEvents::Dispid::ConnectResult},
        {"search Progress", vt::uuidof<TNX::_ISearchSessionEvents>(), TNX::_ISearchSessionEvents::Dispid::Progress},
        {"TrackAvailable", vt::uuidof<TNX::_ISearchSessionEvents>(),
         TNX::_ISearchSessionEvents::Dispid::TrackAvailable},
        {"TimelineAvailable", vt::uuidof<TNX::_ISearchSessionEvents>(),
         TNX::_ISearchSessionEvents::Dispid::TimelineAvailable},
        {"PlaybackTime", vt::uuidof<TNX::_IPlaybackControllerEvents>(),
         TNX::_IPlaybackControllerEvents::Dispid::PlaybackTime},
        {"PlaybackSpeed", vt::uuidof<TNX::_IPlaybackControllerEvents>(),
         TNX::_IPlaybackControllerEvents::Dispid::PlaybackSpeed},
        {"VolumeChanged", vt::uuidof<TNX::_IDataStreamEvents>(), TNX::_IDataStreamEvents::Dispid::VolumeChanged},
        {"VideoStatus", vt::uuidof<TNX::_ICameoEvents>(), TNX::_ICameoEvents::Dispid::VideoStatus},
        {"MouseAction", vt::uuidof<TNX::_ICameoEvents>(), TNX::_ICameoEvents::Dispid::MouseAction},
    });
    // Comparing with an empty list, rather than testing for emptiness, prints the collected
    // messages on failure.
    EXPECT_EQ(mismatches, std::vector<std::string>{});

    // The control gives up its stream and the test its references before the window that hosts it
    // is destroyed.
    cameo->SetVideoStream(nullptr);
    cameo.Release();
    control.Release();
    DestroyWindow(frame);
    CComPtr<TNX::IMediaSessions> sessions;
    controller->get_MediaSessions(&sessions.p);
    if (sessions)
        sessions->Remove(session);
    // Restored last, so events fired during the teardown above still meet a handler whose vector
    // is alive.
    vt::SetEventMismatchHandler(before);
}

} // namespace
