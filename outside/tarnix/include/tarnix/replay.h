// The contract between the SDK's IP-device proxy and the replay data stream plug-in it creates
// by ProgID per medium of a media session ("Kelta_QRN.KeltaDataStream"): binding, start and
// stop, the format, and the playback cursor that returns groups of media items.
//
// The plug-in object answers IDataStream (media.h) with _IDataStreamEvents, and the interfaces
// below. It is called from any thread.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct IOpenMediaItem;
struct IOpenMediaItems;
struct IVcaConfigData;

// A media item's data is a chain of these blocks; GetDataBufferPtr of a replay plug-in's item
// gives the first one (null without data) and the reader walks next until null.
struct MediaItemMemoryBlock {
    LONG used; // bytes of data in use
    MediaItemMemoryBlock* next; // null at the end of the chain
    BYTE data[4000];
};

// One recorded frame or audio packet. Every getter returns an HRESULT.
struct IOpenMediaItem : IUnknown {
    virtual HRESULT GetDataBufferSize(LONG* pSize) = 0;
    // See MediaItemMemoryBlock.
    virtual HRESULT GetDataBufferPtr(BYTE** ppData) = 0;
    virtual HRESULT GetMetaDataBufferSize(LONG* pSize) = 0;
    virtual HRESULT GetMetaDataBufferPtr(BYTE** ppData) = 0;
    virtual HRESULT GetDiscontinuityFlag(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT GetOwnerName(BSTR* pValue) = 0;
    virtual HRESULT GetMacAddress(BSTR* pValue) = 0;
    virtual HRESULT GetName(BSTR* pValue) = 0;
    virtual HRESULT GetTimestamp(DATE* pValue) = 0;
    // Seconds east of UTC.
    virtual HRESULT GetLocalTimeOffset(LONG* pValue) = 0;
    virtual HRESULT GetUniqueId(BSTR* pValue) = 0;
    // MediaEventFlagsEnum bits; 0x100 marks a video-loss or gap-start item.
    virtual HRESULT GetEventFlags(ULONG* pValue) = 0;
    virtual HRESULT GetWidth(ULONG* pValue) = 0;
    virtual HRESULT GetHeight(ULONG* pValue) = 0;
    virtual HRESULT GetSampleRate(ULONG* pValue) = 0;
    virtual HRESULT GetCompressionRatio(float* pValue) = 0;
    // A MediaItemCodingEnum value.
    virtual HRESULT GetCoding(LONG* pValue) = 0;
    virtual HRESULT GetAuthenticityFlag(AuthenticityStateEnum* pValue) = 0;
    virtual HRESULT GetKeyItemFlag(VARIANT_BOOL* pValue) = 0;

protected:
    ~IOpenMediaItem() = default;
};

// An item's transparent data: per additional-data entry, in ascending order of notification id,
// the entry's time (DATE, 8 bytes little-endian), its length (signed 32-bit little-endian) and
// its bytes.
struct IOpenMediaItem3 : IUnknown {
    virtual HRESULT GetTransparentBufferSize(LONG* pSize) = 0;
    virtual HRESULT GetTransparentBufferPtr(BYTE** ppData) = 0;

protected:
    ~IOpenMediaItem3() = default;
};

// The SDK's collection of items that one cursor move returns.
struct IOpenMediaItems : IUnknown {
    virtual HRESULT get_Count(LONG* pCount) = 0;
    // index counts from 0.
    virtual HRESULT get_Item(LONG index, IOpenMediaItem** ppItem) = 0;
    virtual HRESULT Add(IOpenMediaItem* pItem) = 0;

protected:
    ~IOpenMediaItems() = default;
};

// Moves return a group of items (null with S_OK when there are none) within timeoutMs;
// hrEndOfFileNotification at the end of the recording.
struct IOpenPlaybackCursor : IUnknown {
    virtual HRESULT GetFirstTimeStamp(DATE* pTime) = 0;
    virtual HRESULT GetLastTimeStamp(DATE* pTime) = 0;
    virtual HRESULT MovePrevious(IOpenMediaItems** ppItems, LONG timeoutMs) = 0;
    // S_FALSE when the group found starts more than 0.02 s after the time asked for.
    virtual HRESULT MoveTo(DATE time, IOpenMediaItems** ppItems, LONG timeoutMs) = 0;
    virtual HRESULT MoveNext(IOpenMediaItems** ppItems, LONG timeoutMs) = 0;
    virtual HRESULT SetKeyItemsOnly(VARIANT_BOOL keyItemsOnly) = 0;
    // PlaybackCursorFlagsEnum bits.
    virtual HRESULT SetFlags(LONG flags) = 0;
    // In items.
    virtual HRESULT GetMaxKeyItemDistance(LONG* pValue) = 0;
    // In milliseconds.
    virtual HRESULT GetMaxItemTimeDistance(LONG* pValue) = 0;

protected:
    ~IOpenPlaybackCursor() = default;
};

struct IOpenLiveStream : IUnknown {
    virtual HRESULT GetMaxKeyItemDistance(LONG* pValue) = 0;
    virtual HRESULT GetMaxItemTimeDistance(LONG* pValue) = 0;
    // The SDK's stream set changed.
    virtual HRESULT NotifyChanged() = 0;

protected:
    ~IOpenLiveStream() = default;
};

// Start and Stop count clients: the first Start connects, the Stop that ends the last client
// stops the stream. The last three slots have no use in this system.
struct IOpenLiveStream2 : IUnknown {
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT NotifyChanged() = 0;
    virtual HRESULT Reserved4() { return E_NOTIMPL; }
    virtual HRESULT Reserved5() { return E_NOTIMPL; }
    virtual HRESULT Reserved6() { return E_NOTIMPL; }

protected:
    ~IOpenLiveStream2() = default;
};

struct IOpenDataStream : IUnknown {
    // Tells the stream the SDK is about to use it.
    virtual HRESULT Open() = 0;

protected:
    ~IOpenDataStream() = default;
};

// The same object pointer answers IOpenDataStream.
struct IOpenDataStream2 : IOpenDataStream {
    // The Format* id (media.h) of the stream's coding; E_FAIL while the coding is not known.
    virtual HRESULT GetFormatIdentifier(GUID* pFormat) = 0;
    // The object to use as IOpenPlaybackCursor: the stream itself or a monitor around it.
    virtual HRESULT GetPlaybackCursor(IUnknown** ppCursor) = 0;

protected:
    ~IOpenDataStream2() = default;
};

// How the SDK binds the plug-in object to its device proxy (answering IKeltaDeviceProxy), a
// media type, a recorded track and the media session (a key; the plug-in keeps no reference).
struct IFenwoDatastream : IUnknown {
    virtual HRESULT Bind(IUnknown* pDeviceProxy, LONG reserved1, MediaTypeEnum mediaType, ULONG track, LONG reserved2,
                         IUnknown* pMediaSession) = 0;
    // The SDK's own view of the connection.
    virtual HRESULT ReportConnectionState(ConnectResultEnum state) = 0;
    // The SDK has let go of the media session.
    virtual HRESULT ReleaseMediaSession() = 0;

protected:
    ~IFenwoDatastream() = default;
};

struct IOpenVcaConfiguration : IUnknown {
    virtual HRESULT get_ViProcId(ULONG* pValue) = 0;
    // VcaDisplayModesEnum.
    virtual HRESULT put_DisplayMode(LONG mode) = 0;
    virtual HRESULT UploadConfiguration(IVcaConfigData* pConfiguration) = 0;
    virtual HRESULT DownloadConfiguration(IVcaConfigData** ppConfiguration) = 0;

protected:
    ~IOpenVcaConfiguration() = default;
};

struct INameValuePair : IDispatch {
    struct Dispid {
        static constexpr DISPID Name = 1;
        static constexpr DISPID Value = 2;
    };
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_Value(BSTR* pValue) = 0;
    virtual HRESULT put_Value(BSTR value) = 0;

protected:
    ~INameValuePair() = default;
};

// On the SDK's IP-device proxy: what a replay plug-in needs of the device. The unnamed slots
// belong to the SDK and are not called by plug-ins.
struct IKeltaDeviceProxy : IUnknown {
    virtual HRESULT Reserved1() { return E_NOTIMPL; }
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    // The device's network address (host or host:port).
    virtual HRESULT get_DeviceAddress(BSTR* pValue) = 0;
    virtual HRESULT Reserved4() { return E_NOTIMPL; }
    // Non-zero: stream over TCP.
    virtual HRESULT get_PreferTcp(LONG* pValue) = 0;

protected:
    ~IKeltaDeviceProxy() = default;
};

} // namespace TNX

#define TNX_REPLAY_INTERFACES(X)                                            \
    X(TNX::IOpenMediaItem, "{6C699446-B8E8-48FD-BA5B-CAA71F75CBB3}")        \
    X(TNX::IOpenMediaItem3, "{706478EF-3FA9-4B4C-B824-C1195EB979F1}")       \
    X(TNX::IOpenMediaItems, "{F1983353-A6C2-484E-BD44-AB06332D25A9}")       \
    X(TNX::IOpenPlaybackCursor, "{075E5871-4C7E-4699-9CE0-D11E7DF81C07}")   \
    X(TNX::IOpenLiveStream, "{7D44A3DE-7AA8-482F-8CCA-7AD13853ECFA}")       \
    X(TNX::IOpenLiveStream2, "{3059435D-A5B8-4477-ADE4-B044EB50D35E}")      \
    X(TNX::IOpenDataStream, "{6562FC22-26EF-4B90-9F71-989C5BA84293}")       \
    X(TNX::IOpenDataStream2, "{2A4F69B9-760E-4A1B-AC3D-DE0B4E533FE5}")      \
    X(TNX::IFenwoDatastream, "{706316A7-EF31-455B-85DD-F1841903981D}")      \
    X(TNX::IOpenVcaConfiguration, "{07526A95-5034-425F-8560-CD95F89181CE}") \
    X(TNX::INameValuePair, "{9656233E-D3D2-42D9-8010-A210332FB827}")        \
    X(TNX::IKeltaDeviceProxy, "{CC42CED9-75E4-4CF9-98F5-D44186D7510B}")
TNX_DEFINE_IDS(TNX_REPLAY_INTERFACES)
