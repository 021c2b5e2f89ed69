/*
 * Answers the SDK's stream, cursor and property calls for one medium of a recorded track by
 * passing them to a pipeline that is made on first need. Bind or InitializeFrom stores the medium,
 * track and session; ConnectStream, Start or a cursor call then leads to createDataStream, and
 * Stop leads to teardown. Property values are kept in members, so they can be set before a
 * pipeline exists and are handed to it when it is made. Calls run under the shared side of m_lock,
 * while making or dropping the pipeline needs the exclusive side; m_pipelineLock covers just the
 * m_stream pointer, so that waiting cursor calls can be cancelled without m_lock.
 */
#include "keltadatastream.h"

#include <cstdarg>
#include <thread>

#include "fenwocursor.h"
#include "kelta/log.h"
#include "keltamediaitem.h"
#include "monitor.h"
#include "platform/base/bstr.h"

namespace Kelta {

namespace {

// %APPID% is filled in from the pair handed to g_module below. NoRemove keeps the AppID key, which
// other components share, when this module is unregistered.
constexpr char kModuleScript[] = R"(
HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s 'Kelta_QRN'
        'libhalvik.so'
        {
            val AppID = s '%APPID%'
        }
    }
}
)";

// The class id and the ProgID must stay equal to CLSID_KeltaDataStream and kProgId in the header,
// or a lookup by name finds another class than the module creates. ForceRemove clears the class's
// own key before it is written, while NoRemove protects the shared CLSID key around it.
constexpr char kClassScript[] = R"(
HKCR
{
    Kelta_QRN.KeltaDataStream.1 = s 'KeltaDataStream Class'
    {
        CLSID = s '{EFAB62D2-13D6-42CB-B340-44AEF3F90CD8}'
    }
    Kelta_QRN.KeltaDataStream = s 'KeltaDataStream Class'
    {
        CLSID = s '{EFAB62D2-13D6-42CB-B340-44AEF3F90CD8}'
        CurVer = s 'Kelta_QRN.KeltaDataStream.1'
    }
    NoRemove CLSID
    {
        ForceRemove {EFAB62D2-13D6-42CB-B340-44AEF3F90CD8} = s 'KeltaDataStream Class'
        {
            ProgID = s 'Kelta_QRN.KeltaDataStream.1'
            VersionIndependentProgID = s 'Kelta_QRN.KeltaDataStream'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
            val AppID = s '%APPID%'
            TypeLib = s '{69FF0FD3-FF5F-4D7E-BF13-9737EB4D1A54}'
        }
    }
}
)";

using D = TNX::IDataStream;

// Getter and setter of a property share one id and are told apart by the DISPATCH_PROPERTYGET or
// DISPATCH_PROPERTYPUT flag, so a writable property needs both rows. A member without a row here,
// such as Stop or get_MediaType, is not offered to late-bound callers through this table.
const vt::DispMember<KeltaDataStream> kMembers[] = {
    {D::Dispid::Multicast, u"Multicast", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Multicast>},
    {D::Dispid::Multicast, u"Multicast", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_Multicast>},
    {D::Dispid::Encoder, u"Encoder", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Encoder>},
    {D::Dispid::Encoder, u"Encoder", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_Encoder>},
    {D::Dispid::Coding, u"Coding", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Coding>},
    {D::Dispid::Coding, u"Coding", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_Coding>},
    {D::Dispid::Volume, u"Volume", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Volume>},
    {D::Dispid::Volume, u"Volume", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_Volume>},
    {D::Dispid::EnableLipSync, u"EnableLipSync", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_EnableLipSync>},
    {D::Dispid::EnableLipSync, u"EnableLipSync", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_EnableLipSync>},
    {D::Dispid::Protocol, u"Protocol", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Protocol>},
    {D::Dispid::Protocol, u"Protocol", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_Protocol>},
    {D::Dispid::KeyFrameMode, u"KeyFrameMode", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_KeyFrameMode>},
    {D::Dispid::KeyFrameMode, u"KeyFrameMode", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_KeyFrameMode>},
};
// Getters name their parameter pValue and setters value; both stand at position 0, because each
// member in the table takes a single argument.
const vt::DispName kNames[] = {{u"pValue", 0}, {u"value", 0}};

} // namespace

// The application id differs from the class id in its last digit alone (CD9 against CD8), so take
// care not to swap them.
vt::ComModule g_module({{CLSID_KeltaDataStream, &vt::CreateComInstance<KeltaDataStream>, kClassScript}}, kModuleScript,
                       {{QStringLiteral("APPID"), QStringLiteral("{EFAB62D2-13D6-42CB-B340-44AEF3F90CD9}")}});

// Must stay below kMembers and kNames: objects of one source file are initialised in the order of
// their definitions, and this table is built from both.
const vt::DispatchTable<KeltaDataStream> KeltaDataStream::kDispatchTable{kMembers, kNames,
                                                                         u"Kelta_QRN.KeltaDataStream"};

KeltaDataStream::KeltaDataStream()
    : m_events(static_cast<TNX::IDataStream*>(this), vt::uuidof<TNX::_IDataStreamEvents>())
{
    AddConnectionPoint(m_events);
}

HRESULT KeltaDataStream::FinalConstruct()
{
    // Options are read once per object, so a later change reaches new streams but not this one.
    m_options = ReadOptions();
    // The flag is shared by all objects of the class. Install runs once however many streams are
    // made, and a second thread that arrives meanwhile waits until it has finished.
    static std::once_flag cursors;
    std::call_once(cursors, [] { FenwoPlaybackCursor::Install(); });
    return S_OK;
}

// The order matters. Waiting cursor calls are cancelled first, since they hold the shared lock
// that the exclusive one below has to wait for. The pipeline goes next, then the callback hooks
// and event sinks. The cursor members go before the wrapper because they keep a plain pointer to
// it.
void KeltaDataStream::FinalRelease()
{
    cancelPendingCalls();
    {
        qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Write);
        if (m_stream) {
            trace("FinalRelease", 2, "Data stream is still active during destruction");
            teardown();
        }
    }
    unhook();
    m_flagReceiver.unhook();
    m_events.UnadviseAll();
    m_cursorMembers.reset();
    m_wrapper.reset();
    m_deviceProxy.Release();
}

// Takes a printf-style format, which the attribute in the header lets the compiler check. Callers
// here use level 1 for refusals and failures and level 2 for the course of stopping and release.
void KeltaDataStream::trace(const char* method, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ModuleLog::vlog({"Kelta::KeltaDataStream", method}, Kelta_Device, level, format, args);
    va_end(args);
}

// Returns the bare pointer without a reference, and the lock ends with the call, so the result is
// good only until this object tears its pipeline down.
DataStream* KeltaDataStream::pipeline()
{
    std::lock_guard<std::mutex> guard(m_pipelineLock);
    return m_stream;
}

// ---- IDataStream

HRESULT KeltaDataStream::get_Multicast(VARIANT_BOOL* pValue)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (pValue)
        *pValue = m_multicast ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT KeltaDataStream::put_Multicast(VARIANT_BOOL value)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    // The comparison with VARIANT_FALSE turns any nonzero value into true, so 1 and VARIANT_TRUE
    // (-1) mean the same. Setting the present value again succeeds even while a pipeline exists;
    // only a real change is refused.
    if ((value != VARIANT_FALSE) == m_multicast)
        return S_OK;
    if (m_stream) {
        trace("put_Multicast", 1,
              "Setting of Multicast property is not allowed as long as the data stream is assigned to a client");
        return E_FAIL;
    }
    m_multicast = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT KeltaDataStream::get_Encoder(LONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = 0;
    return S_OK;
}

HRESULT KeltaDataStream::put_Encoder(LONG)
{
    return S_OK;
}

HRESULT KeltaDataStream::get_Coding(LONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    // While a pipeline exists its own coding counts, asked for by medium because the two media
    // share it. The copy stays in m_coding, so the last known value still answers after teardown.
    if (m_stream)
        m_coding = m_stream->coding(isAudio() ? kAudio : kVideo);
    *pValue = m_coding == 0x8000 ? 0 : m_coding;
    return S_OK;
}

HRESULT KeltaDataStream::put_Coding(LONG value)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    // Comes before the list of accepted codings, so writing back the initial 0xFFFF succeeds
    // although the switch would refuse it.
    if (value == m_coding)
        return S_OK;
    switch (value) {
    case 0:
    case 1:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 0x8000:
        break;
    default:
        return E_FAIL;
    }
    // The coding is passed to DataStream::obtain when the pipeline is made, so from then on a
    // change is refused instead of being stored without effect.
    if (m_stream) {
        trace("put_Coding", 1,
              "Setting of Coding property is not allowed as long as the data stream is assigned to a client");
        return E_FAIL;
    }
    m_coding = value;
    return S_OK;
}

HRESULT KeltaDataStream::get_Filter(IUnknown**)
{
    return S_OK;
}
HRESULT KeltaDataStream::put_Filter(IUnknown*)
{
    return E_NOTIMPL;
}

HRESULT KeltaDataStream::get_Volume(LONG* pValue)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (pValue)
        *pValue = m_volume;
    return S_OK;
}

HRESULT KeltaDataStream::put_Volume(LONG value)
{
    bool changed;
    {
        qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
        changed = value != m_volume;
        m_volume = value;
    }
    // Fired after the lock is released: an event handler may call back into this object, and one
    // that needs the exclusive lock, such as Stop, would otherwise wait for this very call. A
    // failed event is traced, but the new volume stands and the call succeeds.
    if (changed && !SdkSucceeded(u"KeltaDataStream::put_Volume HRESULT(fire(VolumeChanged))",
                                 fire(TNX::_IDataStreamEvents::Dispid::VolumeChanged,
                                      {CComVariant(static_cast<IDispatch*>(static_cast<TNX::IDataStream*>(this))),
                                       CComVariant(LONG{value})})))
        trace("put_Volume", 1, "Failed to fire volume changed event");
    return S_OK;
}

HRESULT KeltaDataStream::get_MetaDataFilter(IUnknown**)
{
    return E_FAIL;
}
HRESULT KeltaDataStream::put_MetaDataFilter(IUnknown*)
{
    return E_NOTIMPL;
}

HRESULT KeltaDataStream::get_EnableLipSync(VARIANT_BOOL* pValue)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    // Refreshes the stored switch from the pipeline, which is shared, so its setting may have come
    // from another stream object.
    if (m_stream)
        m_lipSync = m_stream->lipSync();
    if (pValue)
        *pValue = m_lipSync ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT KeltaDataStream::put_EnableLipSync(VARIANT_BOOL value)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    m_lipSync = value != VARIANT_FALSE;
    // Without a pipeline the value just waits in m_lipSync; createDataStream applies it for a
    // video stream.
    if (m_stream)
        m_stream->setLipSync(m_lipSync);
    return S_OK;
}

HRESULT KeltaDataStream::get_Protocol(LONG* pValue)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (m_stream)
        m_protocol = m_stream->protocol();
    if (pValue)
        *pValue = m_protocol;
    return S_OK;
}

HRESULT KeltaDataStream::put_Protocol(LONG value)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (value == m_protocol)
        return S_OK;
    if (m_stream) {
        trace("put_Protocol", 1,
              "Setting of Protocol property is not allowed as long as the data stream is assigned to a client");
        return E_FAIL;
    }
    m_protocol = value;
    return S_OK;
}

HRESULT KeltaDataStream::get_KeyFrameMode(LONG* pValue)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (pValue)
        *pValue = m_keyFrameMode ? 1 : 0;
    return S_OK;
}

HRESULT KeltaDataStream::put_KeyFrameMode(LONG value)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    // Zero and negative values both mean off, and any positive value means on; get_KeyFrameMode
    // then reports 0 or 1, so a written 5 reads back as 1.
    const bool on = value > 0;
    if (on != m_keyFrameMode) {
        m_keyFrameMode = on;
        // This mode and SetKeyItemsOnly are two switches for one cursor setting, joined by OR.
        // With both on, turning this one off leaves the cursor on key items until the other is
        // cleared too.
        if (m_stream && m_stream->compatibilityCursor())
            m_stream->compatibilityCursor()->SetKeyItemsOnly(m_keyItemsOnly || m_keyFrameMode);
    }
    return S_OK;
}

HRESULT KeltaDataStream::get_MediaType(TNX::MediaTypeEnum* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = isAudio() ? TNX::mteAudio : TNX::mteVideo;
    return S_OK;
}

void KeltaDataStream::cancelPendingCalls()
{
    // Before the exclusive lock: pending cursor calls hold the lock shared while they wait, and
    // only the cancel ends their waits.
    std::lock_guard<std::mutex> guard(m_pipelineLock);
    // teardown must take the same mutex to clear m_stream before it releases the pipeline, so the
    // pointer stays usable for the whole cancel. An audio stream skips the cancel and leaves it to
    // the video object.
    if (m_stream && !isAudio()) {
        m_stream->cancel();
        trace("Stop", 2, "Canceling all calls to video and audio playback cursors");
    }
}

// Drops the pipeline only when the media session has been released and no client key is left. With
// the session still set the call succeeds and keeps the pipeline, though waiting cursor calls have
// been cancelled by then. ReleaseMediaSession therefore has to come before the Stop that is meant
// to end the stream.
HRESULT KeltaDataStream::Stop(IUnknown* pFilter)
{
    trace("Stop", 2, "Stop called on datastream with filter 0x%lx",
          static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(pFilter)));
    cancelPendingCalls();
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Write);
    if (m_mediaSession) {
        trace("Stop", 2, "Ignoring Stop since media session is still referenced somewhere");
        return S_OK;
    }
    trace("Stop", 2, "Trying to stop datastream with filter 0x%lx",
          static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(pFilter)));
    if (pFilter) {
        CComPtr<IUnknown> key;
        pFilter->QueryInterface(&key); // unchecked: a failure leaves the key empty, which no client holds
        if (!m_clientKeys.count(key.p))
            trace("Stop", 2, "No open stream manager found for given filter");
        trace("Stop", 2, "Clearing reference to filter 0x%lx",
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(pFilter)));
    }
    if (m_clientKeys.empty())
        teardown();
    return S_OK;
}

// ---- pipeline

HRESULT KeltaDataStream::createDataStream()
{
    // A thread that asked for the exclusive lock while keeping its shared one would wait for
    // itself, so the shared one is dropped first.
    m_lock.readUnlock();
    m_lock.writeLock();
    HRESULT hr = S_OK;
    // m_stream is tested again because another thread may have made the pipeline while no lock was
    // held; that one is then used and counts as success. Without a session or a wrapper nothing is
    // made and the result is E_FAIL.
    if (!m_stream && m_mediaSession && m_wrapper) {
        DataStream* stream =
            DataStream::obtain(m_wrapper->deviceAddress(), m_wrapper->tcpPreferred(), m_track,
                               static_cast<int>(m_coding), static_cast<int>(m_protocol), m_mediaSession);
        stream->connect();
        // For audio the requested coding is mapped after obtain has received the original value: 1
        // becomes 7, 8 stays 8, and anything else, including the initial 0xFFFF, becomes 3.
        if (isAudio())
            m_coding = m_coding == 1 ? 7 : m_coding == 8 ? 8 : 3;
        stream->addConnectionStateReceiver(this);
        // Hands over the switches that were set before the pipeline existed. Only the video stream
        // does so, so an audio object does not overwrite the cursor settings of the shared
        // pipeline with its own.
        if (!isAudio()) {
            if (stream->compatibilityCursor())
                stream->compatibilityCursor()->SetKeyItemsOnly(m_keyItemsOnly || m_keyFrameMode);
            stream->setLipSync(m_lipSync);
        }
        // The pointer is published last, so a concurrent cancel sees either no pipeline or one
        // that is fully set up.
        std::lock_guard<std::mutex> guard(m_pipelineLock);
        m_stream = stream;
    }
    if (!m_stream)
        hr = E_FAIL;
    m_lock.writeUnlock();
    m_lock.readLock();
    if (hr != S_OK)
        trace("createDataStream", 1, "Failed to setup data stream");
    return hr;
}

HRESULT KeltaDataStream::ConnectStream()
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    // An existing pipeline makes this a success without further work, so repeated calls are
    // harmless. The check is repeated in createDataStream under the exclusive lock.
    if (m_stream)
        return S_OK;
    const HRESULT hr = createDataStream();
    if (hr != S_OK)
        trace("ConnectStream", 1, "Failed to create data stream");
    return hr;
}

// Enter with the exclusive lock held; it is held again on return but is given up in between, so
// callers must not rely on state they read before the call.
void KeltaDataStream::teardown()
{
    DataStream* stream;
    {
        // Taking the pointer out and clearing it in one step means that a single caller gets to
        // release the pipeline. A second teardown finds null and returns.
        std::lock_guard<std::mutex> guard(m_pipelineLock);
        stream = m_stream;
        m_stream = nullptr;
    }
    if (!stream)
        return;
    // The receiver is removed and the pipeline released without m_lock, so calls into this object
    // can finish meanwhile; they already see m_stream as null. The receiver goes first, because
    // after releaseByUser this object has no more claim on the pipeline.
    m_lock.writeUnlock();
    stream->removeConnectionStateReceiver(this);
    stream->releaseByUser();
    m_lock.writeLock();
}

void KeltaDataStream::onCallback(void*, const ConnectResultEnum* state)
{
    const int value = *state;
    // The exchange stores the new state and yields the old one in a single step, so a repeated
    // state fires nothing. The member starts at 2, hence a first report of 2 is also silent.
    // States 2, 3, 3, 2 fire two events: one for the 3 and one for the last 2.
    if (m_connectionState.exchange(value) == value)
        return;
    IDispatch* self = static_cast<TNX::IDataStream*>(this);
    if (!SdkSucceeded(u"KeltaDataStream::onCallback HRESULT(fire(ConnectionStateChanged))",
                      fire(TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged,
                           {CComVariant(self), CComVariant(LONG{value})})))
        trace("OnCallback", 1, "Failed to fire connection state changed event");
    // A terminated connection fires two events, the general state change first and Disconnected
    // after it, so a handler of the second has already been offered the new state.
    if (value == creConnectionTerminated &&
        !SdkSucceeded(u"KeltaDataStream::onCallback HRESULT(fire(Disconnected))",
                      fire(TNX::_IDataStreamEvents::Dispid::Disconnected, {CComVariant(self)})))
        trace("OnCallback", 1, "Failed to fire disconnected event");
}

HRESULT KeltaDataStream::fire(DISPID id, std::initializer_list<CComVariant> args)
{
    return vt::FireDispatchEvent(m_events, id, args);
}

// ---- IOpenVcaConfiguration

HRESULT KeltaDataStream::get_ViProcId(ULONG*)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (m_stream)
        return S_OK;
    trace("get_ViProcId", 1, "Datastream not yet connected");
    return E_FAIL;
}

HRESULT KeltaDataStream::put_DisplayMode(LONG)
{
    return get_ViProcId(nullptr);
}
HRESULT KeltaDataStream::UploadConfiguration(TNX::IVcaConfigData*)
{
    return get_ViProcId(nullptr);
}
HRESULT KeltaDataStream::DownloadConfiguration(TNX::IVcaConfigData**)
{
    return get_ViProcId(nullptr);
}

// ---- IOpenPlaybackCursor

// The members of the cursor itself run under the shared lock; they make the pipeline on demand.
HRESULT KeltaDataStream::GetFirstTimeStamp(DATE* pTime)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    // The cursor members exist once Bind has run. Before that, a null pointer gives E_POINTER and
    // a valid one E_FAIL; the three move calls below answer in the same way.
    return m_cursorMembers ? m_cursorMembers->GetFirstTimeStamp(pTime) : (pTime ? E_FAIL : E_POINTER);
}

HRESULT KeltaDataStream::GetLastTimeStamp(DATE* pTime)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    return m_cursorMembers ? m_cursorMembers->GetLastTimeStamp(pTime) : (pTime ? E_FAIL : E_POINTER);
}

HRESULT KeltaDataStream::MoveTo(DATE time, TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (!m_cursorMembers)
        return ppItems ? E_FAIL : E_POINTER;
    // Bit 0 of cursorMode switches the file log and is passed on before each move. The export mode
    // is passed on here alone, so a change made through SetFlags takes effect at the next MoveTo,
    // not at MoveNext or MovePrevious.
    m_cursorMembers->setLogToFile((m_options.cursorMode & 1) != 0);
    m_cursorMembers->setExportMode(m_exportMode);
    return m_cursorMembers->MoveTo(time, ppItems, timeoutMs);
}

HRESULT KeltaDataStream::MoveNext(TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (!m_cursorMembers)
        return ppItems ? E_FAIL : E_POINTER;
    m_cursorMembers->setLogToFile((m_options.cursorMode & 1) != 0);
    return m_cursorMembers->MoveNext(ppItems, timeoutMs);
}

HRESULT KeltaDataStream::MovePrevious(TNX::IOpenMediaItems** ppItems, LONG timeoutMs)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    if (!m_cursorMembers)
        return ppItems ? E_FAIL : E_POINTER;
    m_cursorMembers->setLogToFile((m_options.cursorMode & 1) != 0);
    return m_cursorMembers->MovePrevious(ppItems, timeoutMs);
}

HRESULT KeltaDataStream::SetKeyItemsOnly(VARIANT_BOOL keyItemsOnly)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    const bool on = keyItemsOnly != VARIANT_FALSE;
    // A repeated value is not sent to the cursor again. Without a pipeline the switch is just
    // stored, and createDataStream hands it over later.
    if (on != m_keyItemsOnly) {
        m_keyItemsOnly = on;
        if (m_stream && m_stream->compatibilityCursor())
            m_stream->compatibilityCursor()->SetKeyItemsOnly(m_keyItemsOnly || m_keyFrameMode);
    }
    return S_OK;
}

HRESULT KeltaDataStream::SetFlags(LONG flags)
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    // The export mode changes only when the three lowest bits are all set; bit 16 then gives its
    // value. So 23 (16 + 7) turns it on, 7 turns it off, and 16 alone is ignored because 16 & 7 is
    // 0.
    if ((flags & 7) == 7)
        m_exportMode = (flags & 16) != 0;
    return S_OK;
}

HRESULT KeltaDataStream::GetMaxKeyItemDistance(LONG* pValue)
{
    if (pValue)
        *pValue = isAudio() ? 1 : 60;
    return S_OK;
}

HRESULT KeltaDataStream::GetMaxItemTimeDistance(LONG* pValue)
{
    if (pValue)
        *pValue = 2000;
    return S_OK;
}

// ---- IOpenLiveStream2

HRESULT KeltaDataStream::Start()
{
    bool first;
    {
        qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Write);
        first = ++m_clients == 1;
    }
    // Called between the two locked blocks, because ConnectStream takes the shared lock itself and
    // would wait for ever behind an exclusive lock held here.
    if (first && FAILED(ConnectStream()))
        return E_FAIL;
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Write);
    // A Stop on another thread may have brought the count back to 0 since the first block. Adding
    // the key then would leave m_clientKeys filled with no client left to remove it, and the
    // pipeline would not be dropped.
    if (m_clients > 0)
        m_clientKeys.insert(static_cast<IUnknown*>(static_cast<TNX::IDataStream*>(this)));
    return S_OK;
}

HRESULT KeltaDataStream::Stop()
{
    {
        qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Write);
        if (m_clients <= 0 || --m_clients > 0)
            return S_OK;
        // The object has several IUnknown bases at different addresses, so the cast must be the
        // same as in Start for the key to be found.
        m_clientKeys.erase(static_cast<IUnknown*>(static_cast<TNX::IDataStream*>(this)));
    }
    // Called after the exclusive lock is released, since the other Stop takes it again and must
    // first cancel the waiting cursor calls without it.
    return Stop(nullptr);
}

// ---- IOpenDataStream2

HRESULT KeltaDataStream::GetFormatIdentifier(GUID* pFormat)
{
    if (!pFormat)
        return E_POINTER;
    LONG coding = 0;
    if (!SdkSucceeded(u"KeltaDataStream::GetFormatIdentifier HRESULT(get_Coding(&coding))", get_Coding(&coding))) {
        trace("GetFormatIdentifier", 1, "Failed to get coding for this datastream");
        return E_FAIL;
    }
    // Coding 0 depends on the medium: G.711 for audio, a separate format id for video. Codings
    // such as 1, 6, 7 and 8 can be set through put_Coding but have no format here and give
    // E_NOTIMPL, while 0xFFFF means that neither a caller nor a pipeline has supplied a coding
    // yet.
    switch (coding) {
    case 0:
        *pFormat = isAudio() ? TNX::FormatG711 : vt::GuidLiteral("{2171FA60-B450-41A7-94EB-FA4E1A1D91EF}");
        return S_OK;
    case 3:
        *pFormat = TNX::FormatG711;
        return S_OK;
    case 5:
        *pFormat = TNX::FormatH264;
        return S_OK;
    case 0x8000:
        *pFormat = vt::GuidLiteral("{8D8FF50A-3719-461C-9E69-AE3B4FC7F2FA}");
        return S_OK;
    case 0xFFFF:
        trace("GetFormatIdentifier", 1, "Coding of datastream not yet clear");
        return E_FAIL;
    default:
        trace("GetFormatIdentifier", 1, "GetFormatIdentifier for coding %ld not supported", static_cast<long>(coding));
        return E_NOTIMPL;
    }
}

HRESULT KeltaDataStream::GetPlaybackCursor(IUnknown** ppCursor)
{
    if (!ppCursor)
        return E_POINTER;
    auto* cursor = static_cast<TNX::IOpenPlaybackCursor*>(this);
    // With bit 0 of cursorMode set, the caller gets a monitor created around this object's cursor
    // instead of the cursor itself.
    if (m_options.cursorMode & 1) {
        TNX::IOpenPlaybackCursor* monitor = nullptr;
        const HRESULT hr = KeltaPlaybackCursorMonitor::Create(cursor, &monitor);
        *ppCursor = monitor;
        return hr;
    }
    // COM requires a reference for each interface pointer handed out; the caller releases it.
    cursor->AddRef();
    *ppCursor = cursor;
    return S_OK;
}

// ---- IFenwoDatastream

HRESULT KeltaDataStream::Bind(IUnknown* pDeviceProxy, LONG, TNX::MediaTypeEnum mediaType, ULONG track, LONG,
                              IUnknown* pMediaSession)
{
    CComPtr<TNX::IKeltaDeviceProxy> proxy;
    if (pDeviceProxy) // unchecked: a proxy of another kind binds as none, and the stream has no address
        pDeviceProxy->QueryInterface(&proxy);
    // Notifications are delivered on the thread hooked here, so Bind has to be called on the
    // thread where the stream's events are wanted.
    hook(std::this_thread::get_id());
    m_flagReceiver.hook(std::this_thread::get_id());
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Write);
    m_deviceProxy = proxy;
    m_wrapper = std::make_unique<DeviceProxySurrogateWrapper>(proxy);
    // The cursor members reach the pipeline only through this function: with create set it makes
    // one if needed, otherwise it reports just an existing one. createDataStream gives up the
    // shared lock for a while, so a member must use the pointer returned here and not one it got
    // earlier.
    m_cursorMembers = std::make_unique<PlaybackCursorMembers>(
        [this](bool create, HRESULT* failure) -> DataStream* {
            // Called by a cursor member, which holds the shared lock.
            if (!m_stream && create) {
                if (const HRESULT hr = createDataStream(); hr != S_OK) {
                    if (failure)
                        *failure = hr;
                    return nullptr;
                }
            }
            if (!m_stream && failure)
                *failure = E_FAIL;
            return m_stream;
        },
        m_wrapper.get(), track, mediaType != TNX::mteVideo ? 1 : 0);
    // Any type other than mteVideo is treated as audio.
    m_mediaKind = mediaType != TNX::mteVideo ? 1 : 0;
    m_multicast = false;
    m_protocol = spDirect;
    m_track = track;
    // Kept without a reference, so the session has to stay alive until ReleaseMediaSession clears
    // the pointer; GetMediaSession calls AddRef on it.
    m_mediaSession = pMediaSession;
    return S_OK;
}

HRESULT KeltaDataStream::ReportConnectionState(TNX::ConnectResultEnum state)
{
    const auto value = static_cast<ConnectResultEnum>(state);
    // Goes through the same path as the pipeline's own notifications, so a state that has already
    // been reported from either side fires no second event.
    onCallback(nullptr, &value);
    return S_OK;
}

HRESULT KeltaDataStream::ReleaseMediaSession()
{
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Write);
    // Only forgets the session; the pipeline stays until a later Stop. From here on
    // createDataStream can make no new one, because it needs the session.
    m_mediaSession = nullptr;
    return S_OK;
}

// ---- the class operations

HRESULT KeltaDataStream::GetDeviceAddress(BSTR* pAddress)
{
    if (!pAddress)
        return E_POINTER;
    // The address is copied under the lock and converted after it. Without a wrapper it stays
    // empty and the call still succeeds, so the result does not tell whether a device is bound.
    std::string address;
    {
        qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
        if (m_wrapper)
            address = m_wrapper->deviceAddress();
    }
    *pAddress = vt::ToBstr(QString::fromStdString(address));
    return S_OK;
}

HRESULT KeltaDataStream::GetTrack(ULONG* pTrack)
{
    if (!pTrack)
        return E_POINTER;
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    *pTrack = m_track;
    return S_OK;
}

HRESULT KeltaDataStream::GetMediaSession(IUnknown** ppSession)
{
    if (!ppSession)
        return E_POINTER;
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    *ppSession = m_mediaSession;
    // The stored pointer is uncounted, but the caller receives a reference of its own and must
    // release it. Without a session the result is null with S_OK.
    if (m_mediaSession)
        m_mediaSession->AddRef();
    return S_OK;
}

HRESULT KeltaDataStream::HasDataStream(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_POINTER;
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Read);
    *pValue = m_stream ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT KeltaDataStream::GetText19(BSTR* pText)
{
    if (!pText)
        return E_POINTER;
    *pText = SysAllocStringLen(u"", 0);
    return S_OK;
}

// Binds without a device proxy: the stream gets no wrapper, so it cannot make a pipeline of its
// own (one bound to the same session through the device proxy can).
HRESULT KeltaDataStream::InitializeFrom(const KeltaDataStreamSetup* pSetup)
{
    if (!pSetup)
        return E_POINTER;
    CComPtr<TNX::ICameraController> camera;
    if (pSetup->camera) // unchecked: the camera is only held, and one of another kind as none
        pSetup->camera->QueryInterface(&camera);
    hook(std::this_thread::get_id());
    m_flagReceiver.hook(std::this_thread::get_id());
    qenlib::ReadWriteLockGuard lock(m_lock, qenlib::ReadWriteLockGuard::Write);
    m_mediaKind = pSetup->mediaType != TNX::mteVideo ? 1 : 0;
    m_track = pSetup->track;
    m_mediaSession = pSetup->mediaSession;
    m_camera = camera;
    m_multicast = false;
    m_protocol = spDirect;
    return S_OK;
}

} // namespace Kelta
