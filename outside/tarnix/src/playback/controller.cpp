// The playback controller (class PlaybackController): the transport of the media sessions
// attached to it. Its engine (engine.h) drives their replay streams on a thread of its own; the
// controller fires PlaybackTime and PlaybackSpeed on the thread that created it.
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ownerthread.h"
#include "core/time64.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "playback/engine.h"
#include "playback/mediasessions.h"
#include "tarnix/classes.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/time64.h"

namespace TNX {
namespace {

class CPlaybackController;

// A data stream's replay stream beside the medium (by its index), started; null when the device
// has none.
CComPtr<IOpenReplayStream> SideStream(IOpenDataStream3* open, LONG index)
{
    CComPtr<IUnknown> unk;
    CComPtr<IOpenReplayStream> stream;
    if (FAILED(open->GetStream(index, &unk.p)) || !unk || FAILED(unk->QueryInterface(&stream)) || !stream)
        return nullptr;
    stream->StartStreaming();
    return stream;
}

// Retired streams whose owner thread is gone: held, reachable, until the process ends, since
// releasing them on the engine thread could end that thread's own engine.
void KeepForLife(std::vector<Playback::StreamSource> batch)
{
    static std::mutex mutex;
    static auto* const kept = new std::vector<std::vector<Playback::StreamSource>>;
    std::lock_guard lock(mutex);
    kept->push_back(std::move(batch));
}

// Retired streams on their way to the owner thread, which stops and releases them. Work that
// never runs there is dropped by the thread that refuses or discards it: the owner thread as it
// ends stops and releases them itself, the engine thread (its post refused) keeps them, since a
// release there could end that thread's own engine.
struct RetiredStreams {
    explicit RetiredStreams(std::vector<Playback::StreamSource> s)
        : sources(std::move(s)), engineThread(std::this_thread::get_id())
    {
    }
    RetiredStreams(const RetiredStreams&) = delete;
    RetiredStreams& operator=(const RetiredStreams&) = delete;
    ~RetiredStreams()
    {
        if (sources.empty())
            return;
        if (std::this_thread::get_id() == engineThread) {
            KeepForLife(std::move(sources));
            return;
        }
        for (auto& s : sources)
            Playback::StopStreaming(s);
    }
    std::vector<Playback::StreamSource> sources;
    const std::thread::id engineThread;
};

// On the engine thread. Only the posted work holds the streams: this thread must never be left
// with the last reference, whose release could end this very engine on its own thread.
void Retire(DWORD owner, std::vector<Playback::StreamSource> retired)
{
    auto batch = std::make_shared<RetiredStreams>(std::move(retired));
    PostToOwnerThread(owner, [batch = std::move(batch)] {
        for (auto& s : batch->sources)
            Playback::StopStreaming(s);
        batch->sources.clear();
    });
}

// What posted work may reach of the controller: the pointer is cleared (under the lock, which the
// work holds while it runs) before the controller goes.
struct Relay {
    std::recursive_mutex mutex;
    CPlaybackController* owner = nullptr;
    std::atomic<bool> timePosted{false};
    std::atomic<DATE> lastTime{0};
};

class CPlaybackController : public CComObjectRootEx<CComMultiThreadModel>,
                            public vt::DispatchImpl<CPlaybackController, IPlaybackController>,
                            public vt::ConnectionPointContainerImpl,
                            public IPlaybackEngine {
public:
    using ComInterfaces = vt::InterfaceMap<IPlaybackController, vt::Via<IDispatch, IPlaybackController>,
                                           IConnectionPointContainer, IPlaybackEngine>;
    static const vt::DispatchTable<CPlaybackController> kDispatchTable;

    CPlaybackController() : m_events(static_cast<IPlaybackController*>(this), vt::uuidof<_IPlaybackControllerEvents>())
    {
        AddConnectionPoint(m_events);
    }

    HRESULT FinalConstruct()
    {
        EnsureOwnerThread();
        m_ownerThread = GetCurrentThreadId();
        m_relay = std::make_shared<Relay>();
        m_relay->owner = this;
        std::weak_ptr<Relay> weak = m_relay;
        const DWORD owner = m_ownerThread;
        // New sessions hand out their streams on the caller's thread right after they enter the
        // collection; the engine picks them up once that caller is done.
        HRESULT hr = CreateMediaSessions(&m_sessions.p, [weak, owner] {
            PostToOwnerThread(owner, [weak] {
                if (auto relay = weak.lock()) {
                    std::lock_guard lock(relay->mutex);
                    if (relay->owner)
                        relay->owner->RefreshStreams();
                }
            });
        });
        if (FAILED(hr))
            return hr;
        m_engine = std::make_unique<Playback::Engine>(
            [weak, owner](DATE t) { PostTime(weak, owner, t); },
            [owner](std::vector<Playback::StreamSource> retired) { Retire(owner, std::move(retired)); });
        return S_OK;
    }

    void FinalRelease()
    {
        {
            std::lock_guard lock(m_relay->mutex);
            m_relay->owner = nullptr;
        }
        m_engine.reset();
        m_events.UnadviseAll();
        m_sessions.Release();
        m_sources.clear();
    }

    // ---- IPlaybackController
    HRESULT Play(LONG rate) override
    {
        RefreshStreams();
        m_engine->Play(rate);
        PostSpeed(rate);
        return S_OK;
    }
    HRESULT Seek(ITime64* pTime) override
    {
        if (!pTime)
            return E_POINTER;
        DATE utc = 0;
        const HRESULT hr = pTime->get_UTC(&utc);
        if (FAILED(hr))
            return hr;
        if (!std::isfinite(utc))
            return E_INVALIDARG; // no picture has such a time
        RefreshStreams();
        m_engine->Seek(utc);
        return S_OK;
    }
    HRESULT Step(IDataStream* pStream, LONG frames) override
    {
        RefreshStreams();
        if (frames == 0)
            return S_OK;
        CComPtr<IUnknown> key;
        if (pStream)
            pStream->QueryInterface(&key);
        const bool wasPlaying = m_engine->Rate() != 0;
        m_engine->Step(key, frames);
        if (wasPlaying)
            PostSpeed(0);
        return S_OK;
    }
    HRESULT GetCurrentDisplayTime(ITime64** ppTime) override
    {
        if (!ppTime)
            return E_POINTER;
        return Core::NewTime64(m_engine->DisplayTime(), ppTime);
    }
    HRESULT get_MediaSessions(IMediaSessions** ppSessions) override
    {
        if (!ppSessions)
            return E_POINTER;
        *ppSessions = m_sessions;
        if (*ppSessions)
            (*ppSessions)->AddRef();
        return S_OK;
    }

    // ---- IPlaybackEngine
    HRESULT AttachConsumer(IDataStream* pStream, IFrameConsumer* consumer) override
    {
        if (!pStream)
            return E_INVALIDARG;
        CComPtr<IUnknown> key;
        pStream->QueryInterface(&key);
        if (consumer)
            m_engine->Attach(key, consumer);
        else
            m_engine->Detach(key);
        RefreshStreams();
        return S_OK;
    }
    HRESULT DetachConsumer(IDataStream* pStream) override
    {
        if (!pStream)
            return E_INVALIDARG;
        CComPtr<IUnknown> key;
        pStream->QueryInterface(&key);
        m_engine->Detach(key);
        return S_OK;
    }
    HRESULT GetStatistics(std::uint64_t* pPresented, std::uint64_t* pDropped, bool* pKeyOnly) override
    {
        m_engine->Statistics(pPresented, pDropped, pKeyOnly);
        return S_OK;
    }
    HRESULT SetUnpaced(bool unpaced) override
    {
        m_engine->SetUnpaced(unpaced);
        return S_OK;
    }
    HRESULT WaitIdle(LONG timeoutMs) override { return m_engine->WaitIdle(timeoutMs) ? S_OK : S_FALSE; }

    // The replay streams of every data stream of the sessions now in the collection.
    void RefreshStreams()
    {
        std::lock_guard lock(m_refreshMutex);
        std::vector<CComPtr<IMediaSession>> sessions;
        LONG count = 0;
        if (!m_sessions || FAILED(m_sessions->get_Count(&count)))
            return;
        for (LONG i = 1; i <= count; ++i) {
            CComPtr<IMediaSession> s;
            if (SUCCEEDED(m_sessions->get_Item(i, &s.p)) && s)
                sessions.push_back(s);
        }
        std::vector<Playback::StreamSource> found;
        for (auto& s : sessions) {
            for (int medium = 0; medium < 2; ++medium) {
                CComPtr<IDataStream> data;
                const HRESULT hr = medium == 0 ? s->GetVideoStream(&data.p) : s->GetAudioStream(&data.p);
                if (FAILED(hr) || !data)
                    continue;
                CComPtr<IUnknown> key;
                data->QueryInterface(&key);
                Playback::StreamSource source;
                auto known = std::find_if(m_sources.begin(), m_sources.end(),
                                          [&](const Playback::StreamSource& k) { return k.key.p == key.p; });
                if (known != m_sources.end()) {
                    source = *known;
                } else {
                    CComPtr<IOpenDataStream3> open;
                    if (FAILED(data->QueryInterface(&open)) || !open)
                        continue;
                    CComPtr<IUnknown> unk;
                    open->GetStream(0, &unk.p);
                    if (!unk)
                        continue;
                    if (FAILED(unk->QueryInterface(&source.replay.p)))
                        continue;
                    MediaTypeEnum type = mteVideo;
                    source.video = FAILED(data->get_MediaType(&type)) || type != mteAudio;
                    source.key = key;
                    source.dataStream = data;
                    source.replay->StartStreaming();
                    if (source.video) {
                        source.information = SideStream(open, 1);
                        source.metadata = SideStream(open, 2);
                    }
                }
                found.push_back(source);
            }
        }
        const bool same = found.size() == m_sources.size() &&
                          std::equal(found.begin(), found.end(), m_sources.begin(),
                                     [](const auto& a, const auto& b) { return a.key.p == b.key.p; });
        if (same)
            return;
        m_sources = found;
        m_engine->SetStreams(std::move(found));
    }

private:
    static void PostTime(const std::weak_ptr<Relay>& weak, DWORD owner, DATE t)
    {
        auto relay = weak.lock();
        if (!relay)
            return;
        relay->lastTime.store(t);
        // One event in flight at a time: it reports the newest time when it runs.
        if (relay->timePosted.exchange(true))
            return;
        const bool posted = PostToOwnerThread(owner, [weak] {
            auto r = weak.lock();
            if (!r)
                return;
            std::lock_guard lock(r->mutex);
            r->timePosted.store(false);
            if (r->owner)
                r->owner->FireTime(r->lastTime.load());
        });
        if (!posted)
            relay->timePosted.store(false);
    }

    void PostSpeed(LONG rate)
    {
        std::weak_ptr<Relay> weak = m_relay;
        PostToOwnerThread(m_ownerThread, [weak, rate] {
            auto r = weak.lock();
            if (!r)
                return;
            std::lock_guard lock(r->mutex);
            if (r->owner)
                vt::FireDispatchEvent(r->owner->m_events, _IPlaybackControllerEvents::Dispid::PlaybackSpeed,
                                      {CComVariant(rate)});
        });
    }

    void FireTime(DATE t)
    {
        CComPtr<ITime64> time;
        if (FAILED(Core::NewTime64(t, &time.p)))
            return;
        CComPtr<IUnknown> unk;
        time->QueryInterface(&unk);
        vt::FireDispatchEvent(m_events, _IPlaybackControllerEvents::Dispid::PlaybackTime, {CComVariant(unk.p)});
    }

    vt::ConnectionPoint<IDispatch> m_events;
    DWORD m_ownerThread = 0;
    std::shared_ptr<Relay> m_relay;
    CComPtr<IMediaSessions> m_sessions;
    std::mutex m_refreshMutex;
    std::vector<Playback::StreamSource> m_sources;
    std::unique_ptr<Playback::Engine> m_engine;
};

using C = IPlaybackController;
const vt::DispMember<CPlaybackController> kMembers[] = {
    {C::Dispid::Play, u"Play", DISPATCH_METHOD, vt::DispFn<&C::Play>},
    {C::Dispid::Seek, u"Seek", DISPATCH_METHOD, vt::DispFn<&C::Seek>},
    {C::Dispid::Step, u"Step", DISPATCH_METHOD, vt::DispFn<&C::Step>},
    {C::Dispid::GetCurrentDisplayTime, u"GetCurrentDisplayTime", DISPATCH_METHOD,
     vt::DispFn<&C::GetCurrentDisplayTime>},
    {C::Dispid::MediaSessions, u"MediaSessions", DISPATCH_PROPERTYGET, vt::DispFn<&C::get_MediaSessions>},
};
const vt::DispatchTable<CPlaybackController> CPlaybackController::kDispatchTable{
    kMembers, {}, u"Tnx.PlaybackController"};

const vt::ClassRegistration g_controllerClass(CLSID_PlaybackController,
                                              [](REFIID riid, void** ppv) {
                                                  return vt::CreateComInstance<CPlaybackController>(nullptr, riid, ppv);
                                              },
                                              {QStringLiteral("Tnx.PlaybackController.1"),
                                               QStringLiteral("Tnx.PlaybackController")});

} // namespace
} // namespace TNX
