// The COM object through which the SDK's IP-device proxy reads one medium of a recorded track:
// bound to the device proxy and media session, it shares the session's replay pipeline with the
// session's other medium and answers the SDK's playback cursor through the compatibility cursor.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "datastream.h"
#include "deviceproxywrapper.h"
#include "halvik/rtp/packet.h"
#include "kelta/callbacks.h"
#include "kelta/options.h"
#include "mediaitem.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/module.h"
#include "qenlib/tasks.h"
#include "streamcursor.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/replay.h"

namespace Kelta {

extern vt::ComModule g_module;

// {EFAB62D2-13D6-42CB-B340-44AEF3F90CD8}
inline constexpr CLSID CLSID_KeltaDataStream = vt::GuidLiteral("{EFAB62D2-13D6-42CB-B340-44AEF3F90CD8}");

// What the SDK hands to the structure initialisation of a stream (class operation 27): the
// medium (TNX::MediaTypeEnum), the track, the media session (the pipeline's key, not counted)
// and an object that answers TNX::ICameraController.
struct KeltaDataStreamSetup {
    LONG mediaType = TNX::mteVideo;
    ULONG track = 0;
    IUnknown* mediaSession = nullptr;
    IUnknown* camera = nullptr;
};

// The operations of the stream's own class, which the SDK calls on the object directly. Their
// order is the contract with the SDK; the comments give it.
class IKeltaDataStreamClass {
public:
    virtual IUnknown* ClassUnknown() = 0; // 1: the controlling IUnknown, no reference taken
    virtual ULONG ClassAddRef() = 0; // 2
    virtual ULONG ClassRelease() = 0; // 3
    virtual HRESULT GetDeviceAddress(BSTR* pAddress) = 0; // 4
    virtual HRESULT GetTrack(ULONG* pTrack) = 0; // 5
    virtual HRESULT GetMediaSession(IUnknown** ppSession) = 0; // 6
    virtual HRESULT GetReserved7(LONG* pValue) = 0; // 7
    virtual HRESULT Notify8() = 0; // 8: as 26
    virtual HRESULT Reserved9() = 0; // 9 to 12
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT ConnectStream() = 0; // 13
    virtual HRESULT Reserved14() = 0; // 14 to 17
    virtual HRESULT Reserved15() = 0;
    virtual HRESULT Reserved16() = 0;
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT HasDataStream(VARIANT_BOOL* pValue) = 0; // 18
    virtual HRESULT GetText19(BSTR* pText) = 0; // 19
    virtual HRESULT Reserved20() = 0; // 20
    virtual HRESULT GetText21(BSTR* pText) = 0; // 21
    virtual HRESULT Reserved22() = 0; // 22
    virtual HRESULT Check23(void* p) = 0; // 23
    virtual HRESULT Check24(void* p) = 0; // 24
    virtual HRESULT GetValue25(LONG* pValue) = 0; // 25
    virtual HRESULT Notify26() = 0; // 26
    virtual HRESULT InitializeFrom(const KeltaDataStreamSetup* pSetup) = 0; // 27

protected:
    ~IKeltaDataStreamClass() = default;
};

class KeltaDataStream : public CComObjectRootEx<CComMultiThreadModel>,
                        public IKeltaDataStreamClass,
                        public vt::ModuleHooks<g_module>,
                        public vt::DispatchImpl<KeltaDataStream, TNX::IDataStream>,
                        public vt::ConnectionPointContainerImpl,
                        public TNX::IOpenVcaConfiguration,
                        public TNX::IOpenPlaybackCursor,
                        public TNX::IOpenLiveStream,
                        public TNX::IOpenLiveStream2,
                        public TNX::IOpenDataStream2,
                        public TNX::IFenwoDatastream,
                        public AsyncCallbackHandler<ConnectResultEnum> {
public:
    using ComInterfaces =
        vt::InterfaceMap<TNX::IDataStream, vt::Via<IDispatch, TNX::IDataStream>, IConnectionPointContainer,
                         TNX::IOpenVcaConfiguration, TNX::IOpenPlaybackCursor, TNX::IOpenLiveStream,
                         TNX::IOpenLiveStream2, TNX::IOpenDataStream2,
                         vt::Via<TNX::IOpenDataStream, TNX::IOpenDataStream2>, TNX::IFenwoDatastream>;
    static const vt::DispatchTable<KeltaDataStream> kDispatchTable;
    static constexpr char16_t kProgId[] = u"Kelta_QRN.KeltaDataStream.1";

    KeltaDataStream();
    HRESULT FinalConstruct();
    void FinalRelease();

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

    // IOpenVcaConfiguration
    HRESULT get_ViProcId(ULONG* pValue) override;
    HRESULT put_DisplayMode(LONG mode) override;
    HRESULT UploadConfiguration(TNX::IVcaConfigData* pConfiguration) override;
    HRESULT DownloadConfiguration(TNX::IVcaConfigData** ppConfiguration) override;

    // IOpenPlaybackCursor (the two distances also serve IOpenLiveStream)
    HRESULT GetFirstTimeStamp(DATE* pTime) override;
    HRESULT GetLastTimeStamp(DATE* pTime) override;
    HRESULT MovePrevious(TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override;
    HRESULT MoveTo(DATE time, TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override;
    HRESULT MoveNext(TNX::IOpenMediaItems** ppItems, LONG timeoutMs) override;
    HRESULT SetKeyItemsOnly(VARIANT_BOOL keyItemsOnly) override;
    HRESULT SetFlags(LONG flags) override;
    HRESULT GetMaxKeyItemDistance(LONG* pValue) override;
    HRESULT GetMaxItemTimeDistance(LONG* pValue) override;

    // IOpenLiveStream, IOpenLiveStream2
    HRESULT NotifyChanged() override { return S_OK; }
    HRESULT Start() override;
    HRESULT Stop() override;

    // IOpenDataStream2
    HRESULT Open() override { return S_OK; }
    HRESULT GetFormatIdentifier(GUID* pFormat) override;
    HRESULT GetPlaybackCursor(IUnknown** ppCursor) override;

    // IFenwoDatastream
    HRESULT Bind(IUnknown* pDeviceProxy, LONG reserved1, TNX::MediaTypeEnum mediaType, ULONG track, LONG reserved2,
                 IUnknown* pMediaSession) override;
    HRESULT ReportConnectionState(TNX::ConnectResultEnum state) override;
    HRESULT ReleaseMediaSession() override;

    // The class operations.
    IUnknown* ClassUnknown() override { return static_cast<TNX::IDataStream*>(this); }
    ULONG ClassAddRef() override { return ClassUnknown()->AddRef(); }
    ULONG ClassRelease() override { return ClassUnknown()->Release(); }
    HRESULT GetDeviceAddress(BSTR* pAddress) override;
    HRESULT GetTrack(ULONG* pTrack) override;
    HRESULT GetMediaSession(IUnknown** ppSession) override;
    HRESULT GetReserved7(LONG* pValue) override { return pValue ? (*pValue = 0, S_OK) : E_POINTER; }
    HRESULT Notify8() override { return Notify26(); }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    // Creates the shared pipeline when there is none.
    HRESULT ConnectStream() override;
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT HasDataStream(VARIANT_BOOL* pValue) override;
    HRESULT GetText19(BSTR* pText) override;
    HRESULT Reserved20() override { return E_FAIL; }
    HRESULT GetText21(BSTR* pText) override { return GetText19(pText); }
    HRESULT Reserved22() override { return E_NOTIMPL; }
    HRESULT Check23(void* p) override { return p ? S_OK : E_POINTER; }
    HRESULT Check24(void* p) override { return p ? S_OK : E_POINTER; }
    HRESULT GetValue25(LONG* pValue) override { return pValue ? (*pValue = 256, S_OK) : E_POINTER; }
    HRESULT Notify26() override { return S_OK; }
    HRESULT InitializeFrom(const KeltaDataStreamSetup* pSetup) override;
    // The connection-state notification, on the thread that bound the object.
    void onCallback(void* sender, const ConnectResultEnum* state) override;

    // The pipeline (tests).
    DataStream* pipeline();
    // The receiver of flag notifications, hooked with the connection-state one (tests).
    const AsyncCallbackHandlerBase& flagReceiver() const { return m_flagReceiver; }

private:
    HRESULT createDataStream(); // with the shared lock held
    void teardown(); // with the exclusive lock held
    void cancelPendingCalls();
    HRESULT fire(DISPID id, std::initializer_list<CComVariant> args);
    void trace(const char* method, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    bool isAudio() const { return m_mediaKind == 1; }

    qenlib::ReadWriteLock m_lock;
    std::mutex m_pipelineLock; // guards m_stream against the cancel that runs outside m_lock
    DataStream* m_stream = nullptr;
    int m_mediaKind = 0;
    std::uint32_t m_track = 0;
    CComPtr<TNX::IKeltaDeviceProxy> m_deviceProxy;
    std::unique_ptr<DeviceProxySurrogateWrapper> m_wrapper;
    std::unique_ptr<PlaybackCursorMembers> m_cursorMembers;
    IUnknown* m_mediaSession = nullptr; // not counted: the SDK's key
    LONG m_coding = 0xFFFF;
    LONG m_volume = 50;
    LONG m_protocol = spUdp;
    bool m_multicast = true;
    bool m_lipSync = false;
    bool m_keyFrameMode = false;
    bool m_keyItemsOnly = false;
    bool m_exportMode = false;
    std::atomic<int> m_connectionState{2};
    int m_clients = 0;
    std::set<IUnknown*> m_clientKeys;
    Options m_options;
    CComPtr<TNX::ICameraController> m_camera; // held, not used
    vt::ConnectionPoint<IDispatch> m_events;

    // The SDK's stream object carries these beside its connection-state receiver; nothing
    // notifies them through this object, and they do nothing.
    class FlagReceiver final : public AsyncCallbackHandler<bool> {
    public:
        ~FlagReceiver() override = default;
        void onCallback(void*, const bool*) override {}
    };
    class ItemReceiver final : public SynchronousCallbackHandler<MediaItem*> {
    public:
        void onCallback(void*, MediaItem* const*) override {}
    };
    class PacketReceiver final : public SynchronousCallbackHandler<qenmm::rtp::RtpPacket*> {
    public:
        void onCallback(void*, qenmm::rtp::RtpPacket* const*) override {}
    };
    FlagReceiver m_flagReceiver;
    ItemReceiver m_itemReceiver;
    PacketReceiver m_packetReceiver;
};

} // namespace Kelta
