// The data stream of one recorded medium as the SDK stand-in's device proxies hand it out (the
// IP device's and the .mp4 device's): one replay stream behind it, its events, and the
// properties a recorded replay never changes. T gives its coding (Coding()) and its dispatch
// table; it starts out as a video stream.
#pragma once

#include <atomic>

#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/media.h"
#include "tarnix/plugin.h"

namespace TNX {

// Unlike the proxy and session bases, this one brings no CComObjectRootEx, so reference counting
// and the interface map must come from T. Setters for fixed properties accept just the value their
// getter reports.
template <class T>
class RecordedDataStream : public vt::DispatchImpl<T, IDataStream>,
                           public IOpenDataStream3,
                           public vt::ConnectionPointContainerImpl {
public:
    RecordedDataStream() : m_events(static_cast<IDataStream*>(this), vt::uuidof<_IDataStreamEvents>())
    {
        AddConnectionPoint(m_events);
    }

    HRESULT get_Multicast(VARIANT_BOOL* p) override { return p ? (*p = VARIANT_FALSE, S_OK) : E_INVALIDARG; }
    HRESULT put_Multicast(VARIANT_BOOL v) override { return v == VARIANT_FALSE ? S_OK : E_NOTIMPL; }
    HRESULT get_Encoder(LONG* p) override { return p ? (*p = 0, S_OK) : E_INVALIDARG; }
    HRESULT put_Encoder(LONG v) override { return v == 0 ? S_OK : E_INVALIDARG; }
    HRESULT get_Coding(LONG* p) override { return p ? (*p = Self().Coding(), S_OK) : E_INVALIDARG; }
    HRESULT put_Coding(LONG v) override { return v == Self().Coding() ? S_OK : E_INVALIDARG; }
    // No filter is a success with a null pointer, so callers must test the pointer as well as the
    // result.
    HRESULT get_Filter(IUnknown** pp) override { return pp ? (*pp = nullptr, S_OK) : E_INVALIDARG; }
    HRESULT put_Filter(IUnknown*) override { return E_NOTIMPL; }
    // A video stream has no volume.
    HRESULT get_Volume(LONG* p) override
    {
        if (!p)
            return E_INVALIDARG;
        // *p stays untouched here, and S_FALSE still passes SUCCEEDED, so a caller has to compare
        // with S_OK before using the value.
        if (m_video)
            return S_FALSE;
        *p = m_volume.load();
        return S_OK;
    }
    HRESULT put_Volume(LONG v) override
    {
        // Stored before the event fires, so a sink that calls get_Volume from its handler reads
        // the new value. There is no range check, and the event also fires for an unchanged
        // volume.
        m_volume.store(v);
        vt::FireDispatchEvent(m_events, _IDataStreamEvents::Dispid::VolumeChanged,
                              {CComVariant(static_cast<IDispatch*>(static_cast<IDataStream*>(this))), CComVariant(v)});
        return S_OK;
    }
    HRESULT get_MetaDataFilter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_MetaDataFilter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_EnableLipSync(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_EnableLipSync(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Protocol(LONG* p) override { return p ? (*p = speTCP, S_OK) : E_INVALIDARG; }
    HRESULT put_Protocol(LONG v) override { return v == speTCP ? S_OK : E_INVALIDARG; }
    // A null pointer is ignored and still gives S_OK, unlike in the other getters.
    HRESULT get_KeyFrameMode(LONG* p) override
    {
        if (p)
            *p = m_keyFrameMode.load();
        return S_OK;
    }
    HRESULT put_KeyFrameMode(LONG v) override
    {
        // Other values are dropped without an error: after 1, a put of 2 returns S_OK and the mode
        // stays 1.
        if (v == 0 || v == 1)
            m_keyFrameMode.store(v);
        return S_OK;
    }
    HRESULT Stop(IUnknown*) override
    {
        // The argument is not used. The replay stream is stopped but kept, so GetStream can still
        // hand it out.
        if (m_replay)
            m_replay->StopStreaming();
        return S_OK;
    }
    HRESULT get_MediaType(MediaTypeEnum* p) override
    {
        return p ? (*p = m_video ? mteVideo : mteAudio, S_OK) : E_INVALIDARG;
    }

    HRESULT GetStream(LONG index, IUnknown** pp) override
    {
        if (!pp)
            return S_OK;
        *pp = nullptr;
        // Index 0 is the one stream there is. Another index, or no replay stream yet, gives S_OK
        // with a null pointer.
        if (index == 0 && m_replay)
            return m_replay->QueryInterface(pp);
        return S_OK;
    }
    HRESULT EnableEvents() override { return E_NOTIMPL; }
    HRESULT DisableEvents() override { return E_NOTIMPL; }

protected:
    vt::ConnectionPoint<IDispatch> m_events;
    // Read without a lock, so T must settle it before other threads can reach the stream.
    bool m_video = true;
    CComPtr<IOpenReplayStream> m_replay;

private:
    // Valid because T derives from this class and passes itself as the parameter.
    T& Self() { return static_cast<T&>(*this); }

    std::atomic<LONG> m_volume{50};
    std::atomic<LONG> m_keyFrameMode{0};
};

} // namespace TNX
