/*
 * Gives clients one track's properties, its replay streams, created on first request, and its
 * events. Initialize registers the object with the reader and, for video, with a text handler;
 * Stop or FinalRelease undoes that. Reader state changes, texts and volume changes are only posted
 * as hook messages, and the handlers in the hook map later fire the matching dispatch events.
 * Shared members are mostly used under ObjectLock, while posting and teardown in Stop happen
 * outside it.
 */
#include "quendar/replay/datastream.h"

#include <memory>

#include "platform/base/bstr.h"
#include "platform/thread/thread.h"
#include "quendar/runtime/logger.h"
#include "tarnix/enums.h"

namespace Quendar {
namespace {

// Carries one text through a hook message as a heap pointer in WPARAM. OnText owns it until the
// post succeeds, OnTextMessage afterwards.
struct TextRecord {
    DATE time;
    QString text;
};

} // namespace

// The hook is bound to the constructing thread, so the object must be created on the thread that
// is to receive its events. Stream events and text events have separate connection points because
// they belong to different event interfaces.
CDataStream::CDataStream()
    : CThreadHook(GetCurrentThreadId()), m_propertyNotify(static_cast<TNX::IDataStream*>(this)),
      m_events(static_cast<TNX::IDataStream*>(this), vt::uuidof<TNX::_IDataStreamEvents>()),
      m_textEvents(static_cast<TNX::IDataStream*>(this), vt::uuidof<TNX::_ITextEvents>())
{
    AddConnectionPoint(m_propertyNotify);
    AddConnectionPoint(m_events);
    AddConnectionPoint(m_textEvents);
}

void CDataStream::FinalRelease()
{
    Trace("CDataStream::FinalRelease", vt::LogLevel::Method, u"Begin");
    // A controller still held means that Stop has not run since Initialize. Stop empties the
    // reader and text members, so the two blocks below only act when there was no controller.
    if (m_controller)
        Stop(nullptr);
    if (m_reader) {
        m_reader->RemoveObserver(this);
        m_reader = {};
    }
    if (m_isVideo && m_text) {
        m_text->UnregisterTextObserver(static_cast<LONG>(m_trackId));
        m_text = {};
    }
    // Clients are disconnected last, once the reader and the text handler no longer call this
    // object.
    m_events.UnadviseAll();
    m_textEvents.UnadviseAll();
    m_propertyNotify.UnadviseAll();
    Trace("CDataStream::FinalRelease", vt::LogLevel::Method, u"End");
}

void CDataStream::Initialize(ULONG trackId, bool isVideo, CMediaFileReaderInternal* reader,
                             TNX::IPlaybackController* controller)
{
    Trace("CDataStream::Initialize", vt::LogLevel::Method,
          u"trackId : %d, isVideo : %d, pReader : %p, piPlaybackController : %p", static_cast<LONG>(trackId),
          isVideo ? 1 : 0, static_cast<const void*>(reader), static_cast<const void*>(controller));
    ObjectLock lock(this);
    m_trackId = trackId;
    m_isVideo = isVideo;
    m_controller = controller;
    // The old reader must forget this observer before it is replaced, or it would go on reporting
    // its state here after a second Initialize.
    if (m_reader)
        m_reader->RemoveObserver(this);
    m_reader = RefPtr<CMediaFileReaderInternal>(reader);
    if (m_reader)
        m_reader->AddObserver(this);
    if (isVideo) {
        // Only video streams have a text handler. The track id is the registration key, and the
        // same id must be given to remove it.
        m_text = CTextDataHandler::Create(controller);
        m_text->RegisterTextObserver(this, static_cast<LONG>(trackId));
    }
    m_coding = 5;
}

// ---- IDataStream

HRESULT CDataStream::get_Multicast(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = VARIANT_FALSE;
    return S_OK;
}

HRESULT CDataStream::put_Multicast(VARIANT_BOOL value)
{
    // Only the value that get_Multicast reports is accepted, so a client can write back what it
    // has read. Encoder and Protocol follow the same pattern, but refuse other values with
    // E_INVALIDARG.
    return value == VARIANT_FALSE ? S_OK : E_NOTIMPL;
}

HRESULT CDataStream::get_Encoder(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = 0;
    return S_OK;
}

HRESULT CDataStream::put_Encoder(LONG value)
{
    return value == 0 ? S_OK : E_INVALIDARG;
}

HRESULT CDataStream::get_Coding(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_isVideo ? m_coding : 7;
    return S_OK;
}

HRESULT CDataStream::put_Coding(LONG value)
{
    ObjectLock lock(this);
    // The valid codings depend on the media type: 5 or 6 for video, 7 alone for audio.
    if (m_isVideo ? (value == 5 || value == 6) : value == 7)
        return S_OK;
    return E_INVALIDARG;
}

HRESULT CDataStream::get_Filter(IUnknown** ppFilter)
{
    if (!ppFilter)
        return E_INVALIDARG;
    *ppFilter = nullptr;
    return S_OK;
}

HRESULT CDataStream::put_Filter(IUnknown*)
{
    return E_NOTIMPL;
}

HRESULT CDataStream::get_Volume(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    // Video has no volume to report. S_FALSE passes a SUCCEEDED test although the output is left
    // unwritten, so callers must compare with S_OK.
    if (m_isVideo)
        return S_FALSE;
    *pValue = m_volume;
    return S_OK;
}

// The value is stored without a range check. The inner block ends the lock before the message is
// posted, and the event fires later from the hook handler, also when the volume is the same as
// before.
HRESULT CDataStream::put_Volume(LONG value)
{
    {
        ObjectLock lock(this);
        m_volume = value;
    }
    PostHookMessage(HookMessage::DataStreamVolumeChanged, static_cast<WPARAM>(value), 0);
    return S_OK;
}

HRESULT CDataStream::get_MetaDataFilter(IUnknown**)
{
    return E_NOTIMPL;
}
HRESULT CDataStream::put_MetaDataFilter(IUnknown*)
{
    return E_NOTIMPL;
}
HRESULT CDataStream::get_EnableLipSync(VARIANT_BOOL*)
{
    return E_NOTIMPL;
}
HRESULT CDataStream::put_EnableLipSync(VARIANT_BOOL)
{
    return E_NOTIMPL;
}

HRESULT CDataStream::get_Protocol(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = 1;
    return S_OK;
}

HRESULT CDataStream::put_Protocol(LONG value)
{
    return value == 1 ? S_OK : E_INVALIDARG;
}

HRESULT CDataStream::get_KeyFrameMode(LONG* pValue)
{
    ObjectLock lock(this);
    // A null pointer is tolerated here and still gives S_OK, unlike in the other property getters
    // that return a value.
    if (pValue)
        *pValue = m_keyFrameMode;
    return S_OK;
}

HRESULT CDataStream::put_KeyFrameMode(LONG value)
{
    ObjectLock lock(this);
    // Other values are ignored but still answered with S_OK, so a caller learns whether the mode
    // was taken only by reading it back.
    if (value == 0 || value == 1)
        m_keyFrameMode = value;
    return S_OK;
}

// Moves the shared members into locals under the lock and lets go of them after it, so that no
// stream, handler or reader code runs while the lock is held. The locals also keep the reader and
// the handler alive until this object is unregistered. A second call finds everything empty and
// does nothing. The argument is not used.
HRESULT CDataStream::Stop(IUnknown*)
{
    Trace("CDataStream::Stop", vt::LogLevel::Method, u"Begin");
    std::map<LONG, CComPtr<COpenReplayStream>> streams;
    RefPtr<CTextDataHandler> text;
    RefPtr<CMediaFileReaderInternal> reader;
    CComPtr<TNX::IPlaybackController> controller;
    {
        ObjectLock lock(this);
        streams.swap(m_streams);
        if (m_isVideo)
            text = std::move(m_text);
        controller = std::move(m_controller);
        reader = std::move(m_reader);
    }
    // The streams were initialised with the text handler and the reader, so this object's
    // references to them are dropped first.
    streams.clear();
    if (text)
        text->UnregisterTextObserver(static_cast<LONG>(m_trackId));
    if (reader)
        reader->RemoveObserver(this);
    return S_OK;
}

HRESULT CDataStream::get_MediaType(TNX::MediaTypeEnum* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = m_isVideo ? TNX::mteVideo : TNX::mteAudio;
    return S_OK;
}

// ---- IOpenDataStream3

HRESULT CDataStream::GetStream(LONG index, IUnknown** ppStream)
{
    if (!ppStream)
        return S_OK;
    *ppStream = nullptr;
    ObjectLock lock(this);
    // Video has indexes 0 to 2, audio only 0. A wrong index gives S_OK with a null stream, as does
    // a failed creation, so callers must test the pointer and not the result.
    if (index < 0 || index > 2 || (!m_isVideo && index != 0))
        return S_OK;
    // Each index gets one stream, which is kept and returned again on later calls until Stop
    // empties the map.
    auto it = m_streams.find(index);
    if (it == m_streams.end()) {
        CComObject<COpenReplayStream>* p = nullptr;
        if (FAILED(CComObject<COpenReplayStream>::CreateInstance(&p)))
            return S_OK;
        // The smart pointer takes the first reference to the new object; the map then holds its
        // own.
        CComPtr<COpenReplayStream> stream(p);
        // Index 0 is the track's own media, 1 its media information and 2 its ZLM metadata.
        const LONG type = index == 0   ? (m_isVideo ? kStreamVideo : kStreamAudio)
                          : index == 1 ? kStreamMediaInformation
                                       : kStreamZlm;
        it = m_streams.emplace(index, stream).first;
        stream->Initialize(m_trackId, type, m_text.get(), m_reader.get(), m_controller);
        // The partner can be set only when both streams exist, and either may be requested first,
        // so the check follows each creation. Creating index 2 later just sets the same partner
        // again.
        const auto zero = m_streams.find(0), one = m_streams.find(1);
        if (zero != m_streams.end() && one != m_streams.end())
            zero->second->SetPartner(one->second);
    }
    *ppStream = static_cast<TNX::IOpenReplayStream*>(it->second.p);
    (*ppStream)->AddRef();
    return S_OK;
}

HRESULT CDataStream::EnableEvents()
{
    return E_NOTIMPL;
}
HRESULT CDataStream::DisableEvents()
{
    return E_NOTIMPL;
}

HRESULT CDataStream::GetGUID(DWORD kind, GUID* pGuid)
{
    if (!pGuid)
        return E_POINTER;
    // The output is cleared before the error is returned, so a caller that ignores the result does
    // not work with a stale GUID.
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGuid = GUID{};
        return E_INVALIDARG;
    }
    *pGuid = vt::uuidof<TNX::_IDataStreamEvents>();
    return S_OK;
}

// ---- Events

const HookMap* CDataStream::GetHookMap() const
{
    // Connects each posted message to the handler that fires its event. A new message needs a row
    // here, placed before the None entry that closes the list.
    static const HookMapEntry entries[] = {
        {HookMessage::DataStreamDisconnected, HookHandlerOf(&CDataStream::OnDisconnected)},
        {HookMessage::DataStreamConnectionStateChanged, HookHandlerOf(&CDataStream::OnConnectionStateChanged)},
        {HookMessage::DataStreamVolumeChanged, HookHandlerOf(&CDataStream::OnVolumeChanged)},
        {HookMessage::DataStreamTextMessage, HookHandlerOf(&CDataStream::OnTextMessage)},
        {HookMessage::None, nullptr},
    };
    static const HookMap map{nullptr, entries};
    return &map;
}

void CDataStream::OnStateChanged(LONG state)
{
    Trace("CDataStream::OnStateChanged", vt::LogLevel::Method, u"newState : %d", state);
    // Any state other than open counts as the end of the connection. Disconnected is posted ahead
    // of the state change, so handlers must not expect the terminated state to be announced first.
    if (state == kReaderOpen) {
        PostHookMessage(HookMessage::DataStreamConnectionStateChanged, TNX::creInitialized, 0);
        return;
    }
    PostHookMessage(HookMessage::DataStreamDisconnected, 0, 0);
    PostHookMessage(HookMessage::DataStreamConnectionStateChanged, TNX::creConnectionTerminated, 0);
}

void CDataStream::OnText(LONG, DATE time, const QString& text)
{
    // The text is copied because the handler runs after this call has returned, when the caller's
    // string may be gone.
    auto record = std::make_unique<TextRecord>(TextRecord{time, text});
    // Ownership passes to the message only when the post succeeds. If it fails, the unique_ptr
    // still holds the record and frees it here.
    if (PostHookMessage(HookMessage::DataStreamTextMessage, reinterpret_cast<WPARAM>(record.get()), 0))
        record.release();
}

void CDataStream::OnDisconnected(WPARAM, LPARAM, LRESULT*)
{
    // The stream passes itself as the event argument, so a client that listens to several streams
    // can tell which one fired.
    vt::FireDispatchEvent(m_events, TNX::_IDataStreamEvents::Dispid::Disconnected, {CComVariant(Self())});
}

void CDataStream::OnConnectionStateChanged(WPARAM state, LPARAM, LRESULT*)
{
    vt::FireDispatchEvent(m_events, TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged,
                          {CComVariant(Self()), CComVariant(static_cast<LONG>(state))});
}

// The LONG was widened to WPARAM for the message; casting it back restores it, negative values
// included.
void CDataStream::OnVolumeChanged(WPARAM volume, LPARAM, LRESULT*)
{
    vt::FireDispatchEvent(m_events, TNX::_IDataStreamEvents::Dispid::VolumeChanged,
                          {CComVariant(Self()), CComVariant(static_cast<LONG>(volume))});
}

void CDataStream::OnTextMessage(WPARAM record, LPARAM, LRESULT*)
{
    // Takes back the record that OnText released, so it is freed on every way out, also if firing
    // the event throws.
    std::unique_ptr<TextRecord> text(reinterpret_cast<TextRecord*>(record));
    if (!text)
        return;
    // DATE is just a double, so a variant constructed from it would be VT_R8. Setting the type by
    // hand lets clients see a date.
    CComVariant time;
    time.vt = VT_DATE;
    time.date = text->time;
    CComBSTR body(text->text);
    vt::FireDispatchEvent(m_textEvents, TNX::_ITextEvents::Dispid::TextMessage, {time, CComVariant(body)});
}

// ---- Dispatch

using DS = TNX::IDataStream;

// The getter writes an enum, so this wrapper copies it into a VT_I4 result instead of going
// through DispFn. It accepts no arguments, and a caller that wants no value may leave the result
// null.
HRESULT DispMediaType(CDataStream& self, vt::DispInvocation& call)
{
    if (const HRESULT hr = call.Bind(0); FAILED(hr))
        return call.Reject(hr);
    TNX::MediaTypeEnum value{};
    const HRESULT hr = self.get_MediaType(&value);
    if (SUCCEEDED(hr) && call.Result()) {
        call.Result()->vt = VT_I4;
        call.Result()->lVal = value;
    }
    return hr;
}

// The getter and putter of a property share one id and are told apart by the flag, so both rows
// must stay in step. MediaType has no put row and is read-only. The Boolean getters name VT_BOOL
// because VARIANT_BOOL is a plain short and its type alone does not show that it is a Boolean.
const vt::DispMember<CDataStream> kDataStreamMembers[] = {
    {DS::Dispid::Multicast, u"Multicast", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_Multicast, VT_BOOL>},
    {DS::Dispid::Multicast, u"Multicast", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_Multicast>},
    {DS::Dispid::Encoder, u"Encoder", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_Encoder>},
    {DS::Dispid::Encoder, u"Encoder", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_Encoder>},
    {DS::Dispid::Coding, u"Coding", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_Coding>},
    {DS::Dispid::Coding, u"Coding", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_Coding>},
    {DS::Dispid::Filter, u"Filter", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_Filter>},
    {DS::Dispid::Filter, u"Filter", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_Filter>},
    {DS::Dispid::Volume, u"Volume", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_Volume>},
    {DS::Dispid::Volume, u"Volume", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_Volume>},
    {DS::Dispid::MetaDataFilter, u"MetaDataFilter", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_MetaDataFilter>},
    {DS::Dispid::MetaDataFilter, u"MetaDataFilter", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_MetaDataFilter>},
    {DS::Dispid::EnableLipSync, u"EnableLipSync", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_EnableLipSync, VT_BOOL>},
    {DS::Dispid::EnableLipSync, u"EnableLipSync", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_EnableLipSync>},
    {DS::Dispid::Protocol, u"Protocol", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_Protocol>},
    {DS::Dispid::Protocol, u"Protocol", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_Protocol>},
    {DS::Dispid::KeyFrameMode, u"KeyFrameMode", DISPATCH_PROPERTYGET, vt::DispFn<&DS::get_KeyFrameMode>},
    {DS::Dispid::KeyFrameMode, u"KeyFrameMode", DISPATCH_PROPERTYPUT, vt::DispFn<&DS::put_KeyFrameMode>},
    {DS::Dispid::Stop, u"Stop", DISPATCH_METHOD, vt::DispFn<&DS::Stop>},
    {DS::Dispid::MediaType, u"MediaType", DISPATCH_PROPERTYGET, &DispMediaType},
};
// Lets late-bound clients use the accessor names as well; both forms lead to the property's id.
// The last three are parameter names, which map to position 0 because these members take a single
// argument.
const vt::DispName kDataStreamNames[] = {
    {u"get_Multicast", DS::Dispid::Multicast},
    {u"put_Multicast", DS::Dispid::Multicast},
    {u"get_Encoder", DS::Dispid::Encoder},
    {u"put_Encoder", DS::Dispid::Encoder},
    {u"get_Coding", DS::Dispid::Coding},
    {u"put_Coding", DS::Dispid::Coding},
    {u"get_Filter", DS::Dispid::Filter},
    {u"put_Filter", DS::Dispid::Filter},
    {u"get_Volume", DS::Dispid::Volume},
    {u"put_Volume", DS::Dispid::Volume},
    {u"get_MetaDataFilter", DS::Dispid::MetaDataFilter},
    {u"put_MetaDataFilter", DS::Dispid::MetaDataFilter},
    {u"get_EnableLipSync", DS::Dispid::EnableLipSync},
    {u"put_EnableLipSync", DS::Dispid::EnableLipSync},
    {u"get_Protocol", DS::Dispid::Protocol},
    {u"put_Protocol", DS::Dispid::Protocol},
    {u"get_KeyFrameMode", DS::Dispid::KeyFrameMode},
    {u"put_KeyFrameMode", DS::Dispid::KeyFrameMode},
    {u"get_MediaType", DS::Dispid::MediaType},
    {u"pValue", 0},
    {u"ppFilter", 0},
    {u"pFilter", 0},
};
const vt::DispatchTable<CDataStream> CDataStream::kDispatchTable{kDataStreamMembers, kDataStreamNames, u"CDataStream",
                                                                 DISP_E_BADVARTYPE};

} // namespace Quendar
