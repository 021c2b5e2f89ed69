// The data stream of one track's video or audio: the SDK's IDataStream with its events, and the
// IOpenDataStream3 that hands out the track's replay streams. A video data stream owns the
// track's text handler and turns delivered texts into TextMessage events. Events are fired on
// the thread that created the stream.
#pragma once

#include <map>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/readerwrapper.h"
#include "quendar/replay/replaystream.h"
#include "quendar/replay/textdata.h"
#include "quendar/runtime/threadhook.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"

namespace Quendar {

// {AE256BCA-66EF-4A5F-82D0-CC719D158D8F}
inline constexpr CLSID CLSID_CDataStream = vt::GuidLiteral("{AE256BCA-66EF-4A5F-82D0-CC719D158D8F}");

// The hook base comes first: its handler table calls members of this class through it.
class CDataStream : public CThreadHook,
                    public CComObjectRootEx<CComMultiThreadModel>,
                    public ModuleCounted,
                    public vt::DispatchImpl<CDataStream, TNX::IDataStream>,
                    public TNX::IOpenDataStream3,
                    public vt::ConnectionPointContainerImpl,
                    public vt::ProvideClassInfo2Impl<TNX::_IDataStreamEvents>,
                    public IMediaFileReaderStateObserver,
                    public ITextEventsObserver {
public:
    using ComInterfaces =
        vt::InterfaceMap<TNX::IDataStream, vt::Via<IDispatch, TNX::IDataStream>, TNX::IOpenDataStream3,
                         IConnectionPointContainer, IProvideClassInfo2, vt::Via<IProvideClassInfo, IProvideClassInfo2>>;
    static const vt::DispatchTable<CDataStream> kDispatchTable;

    CDataStream();
    void FinalRelease();

    void Initialize(ULONG trackId, bool isVideo, CMediaFileReaderInternal* reader,
                    TNX::IPlaybackController* controller);

    // IDataStream
    HRESULT get_Multicast(VARIANT_BOOL* pValue) override;
    HRESULT put_Multicast(VARIANT_BOOL value) override;
    HRESULT get_Encoder(LONG* pValue) override;
    HRESULT put_Encoder(LONG value) override;
    HRESULT get_Coding(LONG* pValue) override;
    HRESULT put_Coding(LONG value) override;
    HRESULT get_Filter(IUnknown** ppFilter) override;
    HRESULT put_Filter(IUnknown* pFilter) override;
    HRESULT get_Volume(LONG* pValue) override;
    HRESULT put_Volume(LONG value) override;
    HRESULT get_MetaDataFilter(IUnknown** ppFilter) override;
    HRESULT put_MetaDataFilter(IUnknown* pFilter) override;
    HRESULT get_EnableLipSync(VARIANT_BOOL* pValue) override;
    HRESULT put_EnableLipSync(VARIANT_BOOL value) override;
    HRESULT get_Protocol(LONG* pValue) override;
    HRESULT put_Protocol(LONG value) override;
    HRESULT get_KeyFrameMode(LONG* pValue) override;
    HRESULT put_KeyFrameMode(LONG value) override;
    HRESULT Stop(IUnknown* pFilter) override;
    HRESULT get_MediaType(TNX::MediaTypeEnum* pValue) override;

    // IOpenDataStream3
    HRESULT GetStream(LONG index, IUnknown** ppStream) override;
    HRESULT EnableEvents() override;
    HRESULT DisableEvents() override;

    // IProvideClassInfo2: E_INVALIDARG with a zero GUID for kinds other than the default source.
    HRESULT GetGUID(DWORD kind, GUID* pGuid) override;

    // CThreadHook
    const HookMap* GetHookMap() const override;
    // IMediaFileReaderStateObserver (any thread)
    void OnStateChanged(LONG state) override;
    // ITextEventsObserver (the controller's event thread)
    void OnText(LONG sourceKey, DATE time, const QString& text) override;

private:
    void OnDisconnected(WPARAM, LPARAM, LRESULT*);
    void OnConnectionStateChanged(WPARAM state, LPARAM, LRESULT*);
    void OnVolumeChanged(WPARAM volume, LPARAM, LRESULT*);
    void OnTextMessage(WPARAM record, LPARAM, LRESULT*);
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<TNX::IDataStream*>(this)); }

    ULONG m_trackId = 0;
    bool m_isVideo = false;
    LONG m_volume = 50;
    LONG m_coding = 5;
    LONG m_keyFrameMode = 0;
    CComPtr<TNX::IPlaybackController> m_controller;
    RefPtr<CMediaFileReaderInternal> m_reader;
    RefPtr<CTextDataHandler> m_text;
    std::map<LONG, CComPtr<COpenReplayStream>> m_streams;

    vt::ConnectionPoint<IPropertyNotifySink> m_propertyNotify;
    vt::ConnectionPoint<IDispatch> m_events;
    vt::ConnectionPoint<IDispatch> m_textEvents;
};

} // namespace Quendar
