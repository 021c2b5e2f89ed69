// Fixtures of the .mp4 device tests: media files made by ffmpeg, ffmpeg's own frame digests and
// decodes of them (all made before the tests by a ctest fixture), and a connection through the SDK's
// device connector to the registered plug-in.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <thread>

#include "../event_sink.h"
#include "../pump_support.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/system/module.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "playback/consumer.h"
#include "playback/engine.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/mediadb.h"
#include "tarnix/playback.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"
#include "testsupport/mediaframes.h"

namespace Mp4Test {

using ::EventSinkOf;

// The folder of the media the fixture test tarnix_test_media made before this program started.
inline QString MediaPath(const QString& name)
{
    return QStringLiteral(TARNIX_TEST_MEDIA "/") + name;
}
inline QString MediaPath(const char* name)
{
    return MediaPath(QString::fromLatin1(name));
}

struct FrameLine {
    std::int64_t pts = 0;
    std::int64_t size = 0;
    std::string md5;
};

// ffmpeg's framemd5 lines of a video stream of a media file, in presentation order, as the
// fixture wrote them beside it.
inline std::vector<FrameLine> FrameMd5Of(const QString& file, QString* error, int stream = 0)
{
    QFile f(file + QStringLiteral(".v%1.framemd5").arg(stream));
    std::vector<FrameLine> lines;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.fileName() + QStringLiteral(": ") + f.errorString() +
                 QStringLiteral(" (made by the test tarnix_test_media)");
        return lines;
    }
    error->clear();
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() < 6)
            continue;
        lines.push_back(
            {fields[2].trimmed().toLongLong(), fields[4].trimmed().toLongLong(), fields[5].trimmed().toStdString()});
    }
    return lines;
}

using tarnixtest::PumpPending;
using tarnixtest::PumpUntil;

// Collects the tracks a track search reports.
class TrackSink final : public Mp4Test::EventSinkOf<TNX::_ISearchSessionEvents> {
public:
    std::vector<CComPtr<TNX::ITrack>> tracks;
    CComPtr<TNX::ITimeline> timeline;
    bool done = false;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last first: the session, the result, the type.
        if (id == TNX::_ISearchSessionEvents::Dispid::TrackAvailable && p->cArgs == 3) {
            EXPECT_EQ(p->rgvarg[2].vt, VT_I4);
            EXPECT_EQ(p->rgvarg[1].vt, VT_DISPATCH);
        }
        if (id == TNX::_ISearchSessionEvents::Dispid::TrackAvailable && p->cArgs == 3 &&
            p->rgvarg[1].vt == VT_DISPATCH && p->rgvarg[1].pdispVal) {
            CComPtr<TNX::ITrack> t;
            p->rgvarg[1].pdispVal->QueryInterface(&t);
            tracks.push_back(t);
        }
        if (id == TNX::_ISearchSessionEvents::Dispid::TimelineAvailable && p->cArgs == 3 && p->rgvarg[1].pdispVal)
            p->rgvarg[1].pdispVal->QueryInterface(&timeline.p);
        // A LONG percentage: one of another type would never end the search.
        if (id == TNX::_ISearchSessionEvents::Dispid::Progress && p->cArgs == 2) {
            EXPECT_EQ(p->rgvarg[1].vt, VT_I4);
            EXPECT_EQ(p->rgvarg[0].vt, VT_DISPATCH);
            if (p->rgvarg[1].vt == VT_I4 && p->rgvarg[1].lVal == 100)
                done = true;
        }
        return S_OK;
    }
};

// The plug-in registered in this test process's registry, and a file connected through the
// device connector with the ProgID the viewer uses for every export but .qzt.
class Device {
public:
    static HRESULT Register()
    {
        static const HRESULT result = tarnixtest::RegisterServer(QStringLiteral(MP4PROXY_LIBRARY));
        return result;
    }

    HRESULT Connect(const QString& file)
    {
        HRESULT hr = Register();
        if (FAILED(hr))
            return hr;
        CComPtr<TNX::IDeviceConnector> connector;
        hr = CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                              reinterpret_cast<void**>(&connector.p));
        if (FAILED(hr))
            return hr;
        CComBSTR url(QStringLiteral("file://") + file);
        CComBSTR progId(QStringLiteral("Yra.Hesk.DeviceProxy"));
        hr = connector->Connect(url, progId, &proxy.p);
        if (FAILED(hr))
            return hr;
        return proxy->get_MediaDatabase(&database.p);
    }

#ifdef QUENDAR_LIBRARY
    // A .qzt export through the export-archive proxy; its media database comes once the proxy
    // has read the set.
    HRESULT ConnectArchive(const QString& catalogue)
    {
        static const HRESULT registered = tarnixtest::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
        if (FAILED(registered))
            return registered;
        CComPtr<TNX::IDeviceConnector> connector;
        HRESULT hr = CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL,
                                      vt::uuidof<TNX::IDeviceConnector>(), reinterpret_cast<void**>(&connector.p));
        if (FAILED(hr))
            return hr;
        CComBSTR url(QStringLiteral("file://") + catalogue);
        CComBSTR progId(QStringLiteral("Yra.TavikAFile.DeviceProxy"));
        if (FAILED(hr = connector->Connect(url, progId, &proxy.p)))
            return hr;
        const bool ready = PumpUntil([&] {
            database.Release();
            proxy->get_MediaDatabase(&database.p);
            return database != nullptr;
        });
        return ready ? S_OK : E_FAIL;
    }
#endif

    // The tracks a track search of the database finds.
    std::vector<CComPtr<TNX::ITrack>> Tracks()
    {
        CComPtr<TNX::ISearchSession> search;
        EXPECT_EQ(database->CreateSearchSession(TNX::steTrack, &search.p), S_OK);
        CComPtr<TrackSink> sink;
        sink.Attach(new TrackSink);
        DWORD cookie = 0;
        EXPECT_EQ(AtlAdvise(search, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_ISearchSessionEvents>(), &cookie),
                  S_OK);
        EXPECT_EQ(search->Start(10000), S_OK);
        EXPECT_TRUE(PumpUntil([&] { return sink->done; }));
        AtlUnadvise(search, vt::uuidof<TNX::_ISearchSessionEvents>(), cookie);
        return sink->tracks;
    }

    CComPtr<TNX::IDeviceProxy> proxy;
    CComPtr<TNX::IMediaDatabase> database;
};

// A controller playing one track of a device into a headless consumer.
struct Player {
    CComPtr<TNX::IPlaybackController> controller;
    CComPtr<TNX::IPlaybackEngine> engine;
    CComPtr<TNX::IMediaSession> session;
    CComPtr<TNX::IDataStream> video;
    CComPtr<TNX::IDataStream> audio;
    TNX::HeadlessConsumer consumer;

    // The session from the track, or (with a database) as the viewer asks for it, from the
    // database by the track's number.
    HRESULT Open(TNX::ITrack* track, TNX::IMediaDatabase* database = nullptr)
    {
        HRESULT hr = CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                                      vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&controller.p));
        if (FAILED(hr))
            return hr;
        controller->QueryInterface(&engine.p);
        LONG id = 0;
        track->get_TrackID(&id);
        hr = database ? database->GetMediaSession(id, controller, &session.p)
                      : track->GetMediaSession(controller, &session.p);
        if (FAILED(hr))
            return hr;
        session->GetVideoStream(&video.p);
        session->GetAudioStream(&audio.p);
        if (!video)
            return E_FAIL;
        engine->AttachConsumer(video, &consumer);
        if (audio)
            engine->AttachConsumer(audio, &consumer);
        return S_OK;
    }
    ~Player()
    {
        if (engine) {
            engine->DetachConsumer(video);
            if (audio)
                engine->DetachConsumer(audio);
        }
        if (!controller)
            return;
        CComPtr<TNX::IMediaSessions> sessions;
        controller->get_MediaSessions(&sessions.p);
        if (sessions && session)
            sessions->Remove(session);
        sessions.Release();
        video.Release();
        audio.Release();
        session.Release();
        engine.Release();
        // The replay streams hold their controller until the engine has retired them, which it
        // hands to this thread's turn: once that has run, the last release below ends the engine
        // and its streams' connections here, not at the process's exit.
        EXPECT_TRUE(PumpUntil([this] {
            controller.p->AddRef();
            return controller.p->Release() == 1;
        })) << "the controller's streams were not retired";
    }
    void Seek(DATE t)
    {
        CComPtr<TNX::ITime64> time;
        CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                         reinterpret_cast<void**>(&time.p));
        time->put_UTC(t);
        EXPECT_EQ(controller->Seek(time), S_OK);
    }
    bool Idle() { return engine->WaitIdle(20000) == S_OK; }
};

inline DATE StartOf(TNX::ITrack* track)
{
    CComPtr<TNX::ITime64> t;
    track->get_StartTime(&t.p);
    DATE d = 0;
    if (t)
        t->get_UTC(&d);
    return d;
}

} // namespace Mp4Test
