// Media streams: the data stream a tile, a writer or the audio receiver is given, its events,
// and the replay contract through which the SDK's playback core pulls a recorded track out of a
// device-proxy plug-in (replay streams handing out batches of stream items), with the coding
// and logical-type ids the items carry.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct IBuffer;
struct IBufferStream;
struct IPlaybackController;
struct IStreamItem;

// Dual. Properties a stream does not support answer E_NOTIMPL or E_INVALIDARG.
struct IDataStream : IDispatch {
    struct Dispid {
        static constexpr DISPID Multicast = 1;
        static constexpr DISPID Encoder = 2;
        static constexpr DISPID Coding = 3;
        static constexpr DISPID Filter = 8;
        static constexpr DISPID Volume = 9;
        static constexpr DISPID MetaDataFilter = 10;
        static constexpr DISPID EnableLipSync = 11;
        static constexpr DISPID Protocol = 12;
        static constexpr DISPID KeyFrameMode = 13;
        static constexpr DISPID Stop = 14;
        static constexpr DISPID MediaType = 15;
    };
    virtual HRESULT get_Multicast(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT put_Multicast(VARIANT_BOOL value) = 0;
    // Which of a live input's encoders (1 or 2).
    virtual HRESULT get_Encoder(LONG* pValue) = 0;
    virtual HRESULT put_Encoder(LONG value) = 0;
    // A CodingEnum value.
    virtual HRESULT get_Coding(LONG* pValue) = 0;
    virtual HRESULT put_Coding(LONG value) = 0;
    virtual HRESULT get_Filter(IUnknown** ppFilter) = 0;
    virtual HRESULT put_Filter(IUnknown* pFilter) = 0;
    // Audio: the level, 0 silent, 50 by default. Transcoded video: the bandwidth in kbit/s,
    // 0 unlimited. A change fires VolumeChanged.
    virtual HRESULT get_Volume(LONG* pValue) = 0;
    virtual HRESULT put_Volume(LONG value) = 0;
    virtual HRESULT get_MetaDataFilter(IUnknown** ppFilter) = 0;
    virtual HRESULT put_MetaDataFilter(IUnknown* pFilter) = 0;
    virtual HRESULT get_EnableLipSync(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT put_EnableLipSync(VARIANT_BOOL value) = 0;
    // A StreamingProtocolEnum value.
    virtual HRESULT get_Protocol(LONG* pValue) = 0;
    virtual HRESULT put_Protocol(LONG value) = 0;
    // 1: key frames only.
    virtual HRESULT get_KeyFrameMode(LONG* pValue) = 0;
    virtual HRESULT put_KeyFrameMode(LONG value) = 0;
    virtual HRESULT Stop(IUnknown* pFilter) = 0;
    virtual HRESULT get_MediaType(MediaTypeEnum* pValue) = 0;

protected:
    ~IDataStream() = default;
};

// A live stream with its timing receiver.
struct ILiveDataStream : IDataStream {
    struct Dispid : IDataStream::Dispid {
        static constexpr DISPID TimingReceiver = 16;
    };
    virtual HRESULT get_TimingReceiver(IUnknown** ppReceiver) = 0;

protected:
    ~ILiveDataStream() = default;
};

// Fired to every sink with the stream's IDataStream (as VT_DISPATCH) first:
//   Disconnected(IDispatch* pDataStream)
//   VolumeChanged(IDispatch* pDataStream, LONG Volume)   (the volume or bit rate now in force)
//   ConnectionStateChanged(IDispatch* pDataStream, ConnectResultEnum State)
struct _IDataStreamEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID Disconnected = 1;
        static constexpr DISPID VolumeChanged = 2;
        static constexpr DISPID ConnectionStateChanged = 3;
    };

protected:
    ~_IDataStreamEvents() = default;
};

// TextMessage(DATE time, BSTR text): recorded text whose time the playback has reached.
struct _ITextEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID TextMessage = 1;
    };

protected:
    ~_ITextEvents() = default;
};

// On a stream whose text comes from another object: that object is the _ITextEvents source.
struct ITextDataSource : IDispatch {
    struct Dispid {
        static constexpr DISPID TextProvider = 1;
    };
    virtual HRESULT get_TextProvider(IUnknown** ppProvider) = 0;

protected:
    ~ITextDataSource() = default;
};

// Live-stream timing tuning (ILiveDataStream::get_TimingReceiver, queried for this).
struct ITimingReceiver : IDispatch {
    struct Dispid {
        static constexpr DISPID Clock = 1;
    };
    // Answers ITimingClock.
    virtual HRESULT get_Clock(IUnknown** ppClock) = 0;

protected:
    ~ITimingReceiver() = default;
};

struct ITimingClock : IDispatch {
    struct Dispid {
        static constexpr DISPID BufferControl = 1;
        static constexpr DISPID RateControl = 2;
        static constexpr DISPID JitterControl = 3;
    };
    // Each answers ITimingParameter. The program sets the buffer control to 100 and the jitter
    // control to 1.
    virtual HRESULT get_BufferControl(IUnknown** ppParameter) = 0;
    virtual HRESULT get_RateControl(IUnknown** ppParameter) = 0;
    virtual HRESULT get_JitterControl(IUnknown** ppParameter) = 0;

protected:
    ~ITimingClock() = default;
};

struct ITimingParameter : IDispatch {
    struct Dispid {
        static constexpr DISPID Value = DISPID_VALUE;
    };
    virtual HRESULT put_Value(LONG value) = 0;
    virtual HRESULT get_Value(LONG* pValue) = 0;

protected:
    ~ITimingParameter() = default;
};

// --- Replay contract of a device-proxy plug-in ------------------------------------------------

// On a plug-in's data stream: its replay streams. Index 0 the medium itself; for video 1 the
// media information and 2 the ZLM metadata. A missing one gives null with S_OK.
struct IOpenDataStream3 : IUnknown {
    virtual HRESULT GetStream(LONG index, IUnknown** ppStream) = 0;
    virtual HRESULT EnableEvents() = 0;
    virtual HRESULT DisableEvents() = 0;

protected:
    ~IOpenDataStream3() = default;
};

// A batch of stream items for one Next call.
struct IOpenStreamItems : IUnknown {
    // hrStreamItemNotice counts as success.
    virtual HRESULT AddItem(IStreamItem* pItem) = 0;
    virtual HRESULT get_Count(LONG* pCount) = 0;
    // index counts from 0.
    virtual HRESULT get_Item(LONG index, IStreamItem** ppItem) = 0;

protected:
    ~IOpenStreamItems() = default;
};

// One recorded track's medium, driven by the SDK from its own thread: settings, MoveTo, then Next
// again and again. The track's ends and gaps come as gap-begin/end pairs (open ends -inf or +inf);
// an empty batch is the end, S_FALSE with an empty batch is nothing ready yet (ask again soon).
struct IOpenReplayStream : IUnknown {
    virtual HRESULT StartStreaming() = 0;
    virtual HRESULT StopStreaming() = 0;
    // One of the LogicalType* ids below.
    virtual HRESULT get_LogicalType(GUID* pValue) = 0;
    virtual HRESULT get_StreamURL(BSTR* pValue) = 0;
    virtual HRESULT get_SourceID(BSTR* pValue) = 0;
    virtual HRESULT put_PlaybackTime(DATE value) = 0;
    // Negative: reverse.
    virtual HRESULT put_PlaybackRate(LONG value) = 0;
    virtual HRESULT put_PlaybackMode(PlaybackModeEnum value) = 0;
    // Position anew at the playback time; every later Next reports this transaction id.
    virtual HRESULT MoveTo(ULONGLONG transactionId) = 0;
    virtual HRESULT Next(LONG items, IOpenStreamItems** ppItems, LONG* pFlags, ULONGLONG* pTransactionId) = 0;
    virtual HRESULT get_PlaybackController(IPlaybackController** ppController) = 0;
    virtual HRESULT Invalidate(DATE* pStartTime, DATE* pEndTime) = 0;

protected:
    ~IOpenReplayStream() = default;
};

// StreamItemFlags: 1 key item, 2 a later video unit of its group; 0 for gap and information items.
inline constexpr ULONG StreamItemKey = 0x1;
inline constexpr ULONG StreamItemDependent = 0x2;

struct IStreamItem : IUnknown {
    // A CodingType* or the gap/information ids below.
    virtual HRESULT get_CodingType(GUID* pValue) = 0;
    virtual HRESULT get_DeviceTime(DATE* pValue) = 0;
    // NaN: no arrival time.
    virtual HRESULT get_ArrivalTime(DATE* pValue) = 0;
    virtual HRESULT get_Flags(ULONG* pValue) = 0;
    virtual HRESULT get_HierarchyLevel(LONG* pValue) = 0;
    // Null for an item without payload.
    virtual HRESULT get_Payload(IBuffer** ppBuffer) = 0;
    // 1 when a video payload has the alternative sub-format ("KESTRB").
    virtual HRESULT get_SubFormat(ULONG* pValue) = 0;

protected:
    ~IStreamItem() = default;
};

// The SDK's media-item information object: a plug-in sets the values and saves the object into
// the payload of a media-information item (CodingTypeMediaItemInfo); the SDK reads it back into
// the frame information of the picture shown (cameo.h, IFrameInformation).
struct IMediaItemInfo : IUnknown {
    virtual HRESULT Save(IBufferStream* pStream) = 0;
    virtual HRESULT put_OwnerName(BSTR value) = 0;
    virtual HRESULT put_MacAddress(BSTR value) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    // MediaEventFlagsEnum bits.
    virtual HRESULT put_EventFlags(ULONG value) = 0;
    virtual HRESULT put_Authenticity(AuthenticityStateEnum value) = 0;
    virtual HRESULT put_CompressionRatio(float value) = 0;
    // Seconds east of UTC.
    virtual HRESULT put_LocalTimeOffset(LONG value) = 0;
    virtual HRESULT put_UniqueId(BSTR value) = 0;

protected:
    ~IMediaItemInfo() = default;
};

// Coding types of stream items, by the archive's unit types, and the other item and stream ids.
// X(name, "{...}")
#define TNX_STREAM_FORMATS(X)                                                         \
    X(CodingTypeH264Video, "{044E7F4A-07DF-42CE-8DBE-DAEC2531140E}") /* units 1, 8 */ \
    X(CodingTypeJpegVideo, "{205F8E46-F735-4A69-954F-8F1A06F1BF77}") /* unit 7 */     \
    X(CodingTypeMpegAudio, "{13E9CF78-64FB-4374-97A3-00E92527B09E}") /* unit 2 */     \
    X(CodingTypeG711Unit9, "{BE7A52F3-C9AD-4F05-BA5F-AF33A568945C}")                  \
    X(CodingTypeG711Unit10, "{50A2E4B2-286B-43C4-BBE7-BA33FBCAE504}")                 \
    X(CodingTypeG711Unit11, "{2B37B63B-928B-4825-9881-451962C81B44}")                 \
    X(CodingTypeG711Unit12, "{0424A106-625B-43F5-AEA1-8CF75576F092}")                 \
    X(CodingTypeUnfilled, "{A56F926D-9C9E-454D-8070-666072877FF4}")                   \
    X(CodingTypeZlmMetadata, "{6B61F4BB-877E-4278-A72C-C71E76D04D1D}")                \
    X(CodingTypeGapBegin, "{22791E86-0936-4545-B8EC-04C0D523E8D6}")                   \
    X(CodingTypeGapEnd, "{703E40DD-AA82-4B1D-B152-58A86D7856E7}")                     \
    X(CodingTypeMediaItemInfo, "{24A40526-5830-42D3-AFAA-0CC404CABB0F}")              \
    X(LogicalTypeVideo, "{C22856B1-AF2D-456F-87D4-1D29AA00B5E9}")                     \
    X(LogicalTypeAudio, "{7DA4C433-20F0-4760-9AB0-11650FC70B9D}")                     \
    X(LogicalTypeMediaInfo, "{CD8DAD3D-C921-46C4-8CB3-D8D6DD9F9659}")                 \
    X(LogicalTypeZlmMetadata, "{2EE646E2-9BEB-4CEC-B681-F64B1CF2541D}")               \
    X(FormatVideoCoding0, "{2171FA60-B450-41A7-94EB-FA4E1A1D91EF}")                   \
    X(FormatG711, "{50811783-4F66-406C-96B6-FB01BA4D4E1C}")                           \
    X(FormatH264, "{A0998A29-E967-4C8A-9C2E-6CB4DFE9FD70}")                           \
    X(FormatCoding8000, "{8D8FF50A-3719-461C-9E69-AE3B4FC7F2FA}")

#define TNX_DEFINE_FORMAT_ENTRY(name, text) inline constexpr GUID name = vt::GuidLiteral(text);
TNX_STREAM_FORMATS(TNX_DEFINE_FORMAT_ENTRY)
#undef TNX_DEFINE_FORMAT_ENTRY

} // namespace TNX

#define TNX_MEDIA_INTERFACES(X)                                          \
    X(TNX::IDataStream, "{53AEB469-A05F-4C24-A3CA-83FFDFBEF547}")        \
    X(TNX::ILiveDataStream, "{5C091D36-AB8D-419D-AFEA-DFBBDADBDC5F}")    \
    X(TNX::_IDataStreamEvents, "{AF7FF50A-2E3D-45F9-95E0-87ADF7A7E267}") \
    X(TNX::_ITextEvents, "{826293D6-0104-4854-AE5E-324985027370}")       \
    X(TNX::ITextDataSource, "{B7056D90-00E2-49BC-819C-B4C58CF5C6DD}")    \
    X(TNX::ITimingReceiver, "{7CF6E569-67E7-414A-984C-C85E8EB81770}")    \
    X(TNX::ITimingClock, "{F5938CFD-597A-4013-9BD9-65E038A5C222}")       \
    X(TNX::ITimingParameter, "{A24883AD-A163-4C16-912E-93EA3D647F6D}")   \
    X(TNX::IOpenDataStream3, "{8A7DEF80-213D-45BD-A4B3-69E2C0C5387C}")   \
    X(TNX::IOpenStreamItems, "{A9F27D34-FDEA-4AFE-B922-8F00804F8C91}")   \
    X(TNX::IOpenReplayStream, "{988CE062-9904-4679-A823-0841E9B1F5D5}")  \
    X(TNX::IStreamItem, "{9DBA7062-FFD8-4B90-A383-C5EC453C9076}")        \
    X(TNX::IMediaItemInfo, "{4516D27D-0BB3-4E0B-9A3C-3009C1F1510E}")
TNX_DEFINE_IDS(TNX_MEDIA_INTERFACES)

// The parameter types of the events above, as fired (checked in debug builds).
namespace TNX {
inline const vt::EventDeclaration kDataStreamEventTypes{
    vt::uuidof<_IDataStreamEvents>(),
    {
        {_IDataStreamEvents::Dispid::Disconnected, {VT_DISPATCH}},
        {_IDataStreamEvents::Dispid::VolumeChanged, {VT_DISPATCH, VT_I4}},
        {_IDataStreamEvents::Dispid::ConnectionStateChanged, {VT_DISPATCH, VT_I4}},
    }};
inline const vt::EventDeclaration kTextEventTypes{vt::uuidof<_ITextEvents>(),
                                                  {
                                                      {_ITextEvents::Dispid::TextMessage, {VT_DATE, VT_BSTR}},
                                                  }};
} // namespace TNX
