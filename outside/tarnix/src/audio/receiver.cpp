/*
 * Plays the audio of several data streams as one signal. For each stream added, the receiver
 * attaches a consumer to that stream's engine; audio frames then go through the consumer into the
 * shared mixer, and what the mixer has ready goes straight to the output. Two locks divide the
 * work: one guards the receiver's list of entries, the other the mixer together with the output. A
 * consumer must be detached from its engine before it is destroyed.
 */
#include "audio/receiver.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "cameo/streamengine.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/media.h"

namespace TNX::Audio {
namespace {

// The mixer and the output, shared by the streams' consumers (called on engine threads).
struct Mix {
    // The output must not be null, and it is declared before mixer because the mixer's rate is
    // read from it.
    explicit Mix(std::shared_ptr<Output> o) : output(std::move(o)), mixer(output->Rate()) {}
    std::mutex mutex;
    std::shared_ptr<Output> output;
    Mixer mixer;
};

// Holds one mixer stream for its whole life: taken in the constructor, given back in the
// destructor. Both lock the mix, so a consumer must not be destroyed by a thread that holds that
// mutex.
class StreamConsumer final : public IFrameConsumer {
public:
    StreamConsumer(std::shared_ptr<Mix> mix, IDataStream* stream) : m_mix(std::move(mix)), m_stream(stream)
    {
        std::lock_guard lock(m_mix->mutex);
        m_id = m_mix->mixer.AddStream();
    }
    ~StreamConsumer()
    {
        std::lock_guard lock(m_mix->mutex);
        m_mix->mixer.RemoveStream(m_id);
    }
    void OnVideoFrame(const AVFrame*, DATE) override {}
    void OnAudioFrame(const AVFrame* frame, DATE time) override
    {
        LONG volume = 50;
        if (m_stream->get_Volume(&volume) != S_OK)
            volume = 50;
        std::vector<std::int16_t> ready;
        {
            std::lock_guard lock(m_mix->mutex);
            // Volume 50 is gain 1.0, 100 doubles the samples and 0 mutes them; values outside 0 to
            // 100 are clamped.
            m_mix->mixer.Add(m_id, frame, time, std::clamp<LONG>(volume, 0, 100) / 50.0);
            ready = m_mix->mixer.Take();
            // Written under the same lock as Take, so blocks from different engine threads reach
            // the output in order and one at a time.
            if (!ready.empty())
                m_mix->output->Write(std::move(ready));
        }
    }

private:
    std::shared_ptr<Mix> m_mix;
    IDataStream* m_stream; // the entry holds the reference
    int m_id = 0;
};

class CAudioReceiver : public CComObjectRootEx<CComMultiThreadModel>,
                       public vt::DispatchImpl<CAudioReceiver, IAudioReceiver> {
public:
    using ComInterfaces = vt::InterfaceMap<IAudioReceiver, vt::Via<IDispatch, IAudioReceiver>>;
    static const vt::DispatchTable<CAudioReceiver> kDispatchTable;

    void Init(std::shared_ptr<Output> output) { m_mix = std::make_shared<Mix>(std::move(output)); }
    void FinalRelease()
    {
        // Declared before the mix lock below, so the consumers are destroyed after it is released;
        // their destructors take that mutex themselves. The swap lets the engines be called
        // without m_mutex.
        std::vector<Entry> entries;
        {
            std::lock_guard lock(m_mutex);
            entries.swap(m_entries);
        }
        for (Entry& e : entries)
            e.engine->DetachConsumer(e.stream);
        // The last of the mixed audio goes out before the output closes.
        std::lock_guard lock(m_mix->mutex);
        // Flushing includes samples that were still waiting for a slower stream.
        std::vector<std::int16_t> rest = m_mix->mixer.Take(true);
        if (!rest.empty())
            m_mix->output->Write(std::move(rest));
    }

    HRESULT AddStream(IDataStream* pStream) override
    {
        if (!pStream)
            return E_POINTER;
        // COM gives one IUnknown pointer per object, while other interface pointers may differ, so
        // duplicates are found by it.
        CComPtr<IUnknown> identity;
        pStream->QueryInterface(&identity);
        // Held until the entry is stored, so two calls with the same stream cannot both miss it in
        // Find.
        std::lock_guard lock(m_mutex);
        if (Find(identity) != m_entries.end())
            return S_FALSE;
        Entry e;
        HRESULT hr = EngineOfStream(pStream, &e.engine.p);
        if (FAILED(hr))
            return hr;
        e.identity = identity;
        e.stream = pStream;
        e.consumer = std::make_unique<StreamConsumer>(m_mix, pStream);
        // The engine gets a bare pointer. It stays valid when the entry moves into the vector,
        // because the consumer itself is on the heap.
        hr = e.engine->AttachConsumer(pStream, e.consumer.get());
        if (FAILED(hr))
            return hr; // the entry, its consumer and its mixer stream go here
        m_entries.push_back(std::move(e));
        return S_OK;
    }

    HRESULT RemoveStream(IDataStream* pStream) override
    {
        if (!pStream)
            return E_POINTER;
        CComPtr<IUnknown> identity;
        pStream->QueryInterface(&identity);
        Entry e;
        {
            std::lock_guard lock(m_mutex);
            auto it = Find(identity);
            if (it == m_entries.end())
                return E_INVALIDARG;
            // The entry moves out under the lock; its consumer lives until the return, after
            // DetachConsumer.
            e = std::move(*it);
            m_entries.erase(it);
        }
        e.engine->DetachConsumer(e.stream);
        return S_OK;
    }

private:
    // Members are destroyed in reverse order, so the consumer goes while the stream it points to
    // is still referenced.
    struct Entry {
        CComPtr<IUnknown> identity;
        CComPtr<IDataStream> stream;
        CComPtr<IPlaybackEngine> engine;
        std::unique_ptr<StreamConsumer> consumer;
    };
    std::vector<Entry>::iterator Find(IUnknown* identity)
    {
        return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.identity == identity; });
    }

    std::shared_ptr<Mix> m_mix;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

using R = IAudioReceiver;
const vt::DispMember<CAudioReceiver> kMembers[] = {
    {R::Dispid::AddStream, u"AddStream", DISPATCH_METHOD, vt::DispFn<&R::AddStream>},
    {R::Dispid::RemoveStream, u"RemoveStream", DISPATCH_METHOD, vt::DispFn<&R::RemoveStream>},
};
const vt::DispatchTable<CAudioReceiver> CAudioReceiver::kDispatchTable{kMembers, {}, u"Tnx.AudioReceiver"};

const vt::ClassRegistration g_receiverClass(CLSID_AudioReceiver,
                                            [](REFIID riid, void** ppv) -> HRESULT {
                                                if (!ppv)
                                                    return E_POINTER;
                                                *ppv = nullptr;
                                                std::shared_ptr<Output> output = OpenDefaultOutput();
                                                if (!output)
                                                    return kNoAudioOutput;
                                                CComPtr<IAudioReceiver> receiver;
                                                HRESULT hr = CreateAudioReceiver(std::move(output), &receiver.p);
                                                return FAILED(hr) ? hr : receiver->QueryInterface(riid, ppv);
                                            },
                                            {QStringLiteral("Tnx.AudioReceiver.1"),
                                             QStringLiteral("Tnx.AudioReceiver")});

// The audio renderer the program creates only to learn whether the machine can play sound.
class CAudioRendererProbe : public CComObjectRootEx<CComMultiThreadModel>, public IUnknown {
public:
    using ComInterfaces = vt::InterfaceMap<IUnknown>;
};
const vt::ClassRegistration g_probeClass(vt::GuidLiteral("{79376820-07D0-11CF-A24D-0020AFD79767}"),
                                         [](REFIID riid, void** ppv) -> HRESULT {
                                             // The comma expression clears *ppv before the error
                                             // is returned; a null ppv gives E_POINTER.
                                             if (!HasAudioOutput())
                                                 return ppv ? (*ppv = nullptr, kNoAudioOutput) : E_POINTER;
                                             return vt::CreateComInstance<CAudioRendererProbe>(nullptr, riid, ppv);
                                         });

} // namespace

HRESULT CreateAudioReceiver(std::shared_ptr<Output> output, IAudioReceiver** ppReceiver)
{
    if (!ppReceiver)
        return E_POINTER;
    *ppReceiver = nullptr;
    if (!output || output->Rate() <= 0)
        return E_INVALIDARG;
    CComObject<CAudioReceiver>* object = nullptr;
    HRESULT hr = CComObject<CAudioReceiver>::CreateInstance(&object);
    if (FAILED(hr))
        return hr;
    // This reference keeps the object alive until QueryInterface adds the caller's. If that fails,
    // Release ends the object, and FinalRelease needs the mix that Init has set.
    object->AddRef();
    object->Init(std::move(output));
    hr = object->QueryInterface(ppReceiver);
    object->Release();
    return hr;
}

} // namespace TNX::Audio
