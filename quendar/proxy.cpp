/*
 * Opens one archive named by a file URL and presents it to SDK clients as a connected device with
 * a media database, device information, empty input and output lists and an archive writer.
 * Connect creates whatever helper objects are absent, opens the wrapper, initialises the database
 * on it and then announces the state; Disconnect takes these objects out, so a later Connect
 * starts with new ones. The wrapper reports its state back through OnStateChanged, which turns it
 * into client events. Methods that hand objects out copy the member pointer under the object lock
 * and use the copy after releasing it.
 */
#include "quendar/proxy.h"

#include "platform/base/bstr.h"
#include "platform/base/nativepath.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "quendar/archivewriter.h"
#include "quendar/deviceinfo.h"
#include "quendar/runtime/logger.h"
#include "quendar/search/mediadatabase.h"
#include "tarnix/classes.h"
#include "tarnix/io.h"

namespace Quendar {

namespace {
// Method names handed to Trace and Log to mark where an entry comes from.
constexpr char kConnect[] = "CReaderDeviceProxy::Connect";
constexpr char kDisconnect[] = "CReaderDeviceProxy::Disconnect";
constexpr char kGetArchiveWriter[] = "CReaderDeviceProxy::GetArchiveWriter";
constexpr char kFinalRelease[] = "CReaderDeviceProxy::FinalRelease";

// A new, empty SDK collection of the class, as its own interface I.
template <class I> HRESULT NewCollection(REFCLSID clsid, I** ppCollection)
{
    if (!ppCollection)
        return E_INVALIDARG;
    *ppCollection = nullptr;
    // The class is created through its editing interface and then asked for I, whose reference
    // goes to the caller; the editor's own reference ends with this function. A failed creation
    // and a failed query both come out as E_FAIL.
    CComPtr<TNX::ICollectionEditor> editor;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ICollectionEditor>(),
                                reinterpret_cast<void**>(&editor.p))) ||
        !editor)
        return E_FAIL;
    if (FAILED(editor->QueryInterface(ppCollection)))
        return E_FAIL;
    return S_OK;
}

// As in ATL, CreateInstance hands back an object without a reference, so the assignment to out
// takes the first one. On failure out keeps what it held, and PrepareMembers can try again on its
// next call.
HRESULT NewMediaDatabase(CComPtr<TNX::IMediaDatabase>& out)
{
    CComObject<CMediaDatabase>* db = nullptr;
    const HRESULT hr = CComObject<CMediaDatabase>::CreateInstance(&db);
    if (FAILED(hr))
        return hr;
    out = static_cast<TNX::IMediaDatabase*>(db);
    return S_OK;
}

// Fills in what is the same for every archive: ProgID, type and subtype. The URL follows in
// Connect once an archive is open; properties set by neither keep their defaults, such as a null
// Name.
HRESULT NewDeviceInfo(CComPtr<TNX::IDeviceInfo>& out)
{
    CComObject<CDeviceInfo>* info = nullptr;
    const HRESULT hr = CComObject<CDeviceInfo>::CreateInstance(&info);
    if (FAILED(hr))
        return hr;
    CComBSTR progId(CReaderDeviceProxy::kProgId);
    info->SetProgID(progId);
    info->SetType(TNX::dteTavikA);
    info->SetSubType(TNX::dseTransmitter);
    out = static_cast<TNX::IDeviceInfo*>(info);
    return S_OK;
}

// The cast is unchecked. It holds because m_mediaDatabase is filled by NewMediaDatabase, which
// makes a CMediaDatabase; an implementation of another class put there would break Connect.
CMediaDatabase* DatabaseOf(TNX::IMediaDatabase* db)
{
    return static_cast<CMediaDatabase*>(db);
}
} // namespace

// The wrapper gets the bare this pointer as its observer, so a path that gives up the wrapper must
// also call RemoveObserver, as Disconnect and FinalRelease do. Adopt takes over the reference the
// new wrapper starts with instead of adding one.
CReaderDeviceProxy::CReaderDeviceProxy()
    : m_wrapper(RefPtr<CMediaFileReaderInternal>::Adopt(new CMediaFileReaderInternal)),
      m_propertyNotify(static_cast<TNX::IDeviceProxy*>(this)),
      m_events(static_cast<TNX::IDeviceProxy*>(this), vt::uuidof<TNX::_IDeviceProxyEvents>())
{
    m_wrapper->AddObserver(this);
    AddConnectionPoint(m_propertyNotify);
    AddConnectionPoint(m_events);
}

// A helper that cannot be made does not stop the proxy from being created: the result is dropped
// here, and Connect calls PrepareMembers again and fails if the helper still cannot be made.
HRESULT CReaderDeviceProxy::FinalConstruct()
{
    PrepareMembers();
    return S_OK;
}

// Creates just the members that are null, so a repeated call leaves existing ones alone. After
// Disconnect it replaces the wrapper, the database and the shared reader, while the device
// information is still there. One failure does not stop the later steps; if several fail, the last
// code is returned.
HRESULT CReaderDeviceProxy::PrepareMembers()
{
    HRESULT result = S_OK;
    ObjectLock lock(this);
    if (!m_wrapper) {
        m_wrapper = RefPtr<CMediaFileReaderInternal>::Adopt(new CMediaFileReaderInternal);
        // A replacement wrapper needs the observer registered again, or OnStateChanged would not
        // be reached after a reconnect.
        m_wrapper->AddObserver(this);
    }
    if (!m_mediaDatabase) {
        if (const HRESULT hr = NewMediaDatabase(m_mediaDatabase); FAILED(hr))
            result = hr;
    }
    if (!m_sharedReader) {
        if (const HRESULT hr = CreateMediaFileReader(&m_sharedReader.p); FAILED(hr))
            result = hr;
    }
    if (!m_deviceInfo) {
        if (const HRESULT hr = NewDeviceInfo(m_deviceInfo); FAILED(hr))
            result = hr;
    }
    return result;
}

// An archive still open at the last release means the client skipped Disconnect, which is logged
// as an error before the members are taken down.
void CReaderDeviceProxy::FinalRelease()
{
    if (m_lastReaderState.load() == kReaderOpen)
        Log(kFinalRelease, u"Error", vt::LogLevel::Error, u"Proxy released while still connected. Connectionstate = %d",
            m_lastReaderState.load());
    // The archive is closed all the same, without events: the object is going away.
    RefPtr<CMediaFileReaderInternal> wrapper = std::move(m_wrapper);
    if (wrapper) {
        // The observer goes before Close, the reverse of the order in Disconnect, so that closing
        // does not call OnStateChanged on an object that is being destroyed.
        wrapper->RemoveObserver(this);
        wrapper->Close();
    }
    m_mediaDatabase.Release();
    m_deviceInfo.Release();
    m_sharedReader.Release();
    m_openedReader.Release();
    m_events.UnadviseAll();
    m_propertyNotify.UnadviseAll();
}

// The cast goes through IDeviceProxy to choose the IDispatch of that interface. No reference is
// added; the CComVariant built from the result takes its own.
IDispatch* CReaderDeviceProxy::EventSource()
{
    return static_cast<IDispatch*>(static_cast<TNX::IDeviceProxy*>(this));
}

// Sinks receive the proxy as the source and the state as a LONG. The callers here hold no object
// lock of their own while firing, so a sink may call back into the proxy.
void CReaderDeviceProxy::FireConnectionStateChanged(TNX::ConnectResultEnum state)
{
    vt::FireDispatchEvent(m_events, TNX::_IDeviceProxyEvents::Dispid::ConnectionStateChanged,
                          {CComVariant(EventSource()), CComVariant(static_cast<LONG>(state))});
}

// Checks the request, gathers the members under the lock, then opens. From PrepareMembers on, hr
// carries the first failure through, since each step runs only while hr is a success. The unnamed
// LONG is ignored. After a successful opening the returned code is that of the final interface
// query.
HRESULT CReaderDeviceProxy::Connect(BSTR url, LONG, TNX::ConnectResultEnum* pConnectResult,
                                    TNX::IDeviceProxy** ppDeviceProxy)
{
    Trace(kConnect, vt::LogLevel::Method, u"Begin");
    if (!pConnectResult || !ppDeviceProxy) {
        Trace(kConnect, vt::LogLevel::Method, u"End");
        return E_INVALIDARG;
    }
    *ppDeviceProxy = nullptr;
    const QString urlText = vt::FromBstr(url);
    if (m_connected.load()) {
        // The archive that is open stays open; only this request fails.
        Log(kConnect, u"Error", vt::LogLevel::Error, u"Already connected, URL=%s", urlText);
        *pConnectResult = TNX::creConnectionFailure;
        Trace(kConnect, vt::LogLevel::Method, u"End");
        return E_FAIL;
    }
    CURL record;
    // A URL that does not parse and one without a local path both leave path empty, which ends the
    // call before any member is touched.
    const std::optional<std::string> path = record.Parse(urlText) ? record.LocalPath() : std::nullopt;
    if (!path) {
        Log(kConnect, u"Error", vt::LogLevel::Error, u"URL is not a file, URL=%s", urlText);
        Trace(kConnect, vt::LogLevel::Method, u"End");
        return E_INVALIDARG;
    }

    // After a Disconnect the wrapper, database and shared reader are null, and this call makes new
    // ones. A failure here skips the opening steps below and is reported as a connection failure.
    HRESULT hr = PrepareMembers();
    RefPtr<CMediaFileReaderInternal> wrapper;
    CComPtr<TNX::IMediaDatabase> database;
    CComPtr<TNX::IMediaFileReader> shared;
    CComPtr<TNX::IDeviceInfo> info;
    {
        // The local copies hold references of their own, so these objects stay alive through the
        // opening even if the members are emptied meanwhile.
        ObjectLock lock(this);
        m_url = record;
        wrapper = m_wrapper;
        database = m_mediaDatabase;
        shared = m_sharedReader;
        info = m_deviceInfo;
    }

    // Every step must succeed before the connection is announced; a failing one closes what
    // the earlier ones opened.
    m_connecting.store(true);
    // Remembers that Open itself succeeded: a later failure in GetReader or Initialize must then
    // close the archive, while after a failed Open no Close is called.
    bool opened = false;
    CComPtr<TNX::IMediaFileReader> reader;
    // While m_connecting is set, OnStateChanged records the reader's state but fires nothing, so
    // clients do not hear of an open archive that a later step may still refuse.
    if (SUCCEEDED(hr)) {
        hr = wrapper->Open(vt::PathFromNative(*path), QString());
        opened = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr))
        hr = wrapper->GetReader(&reader.p);
    if (SUCCEEDED(hr))
        hr = DatabaseOf(database)->Initialize(wrapper.get(), shared);
    TNX::ConnectResultEnum result = TNX::creConnectionFailure;
    if (SUCCEEDED(hr)) {
        {
            ObjectLock lock(this);
            m_openedReader = reader;
        }
        // Set only after the database is initialised, because get_MediaDatabase and
        // GetArchiveWriter hand out their objects as soon as this is non-zero.
        m_connected.store(1);
        result = TNX::creInitialized;
        // The device information keeps the URL as the client passed it, not the path taken from
        // it. The cast relies on NewDeviceInfo having made the object.
        static_cast<CDeviceInfo*>(info.p)->SetURL(url);
    } else {
        Log(kConnect, u"Error", vt::LogLevel::Error, u"Cannot open %s (0x%08X)",
            vt::DisplayPath(vt::PathFromNative(*path)), static_cast<unsigned>(hr));
        // Closing happens while m_connecting is still set, so a state reported during it raises no
        // creConnectionTerminated for a connection that was never announced.
        if (opened)
            wrapper->Close();
    }
    m_connecting.store(false);
    // Stored before the event is fired, so a sink that reads ConnectionState in its handler finds
    // the new value.
    m_connectionState.store(result);
    *pConnectResult = result;

    // A failed opening fires no event; the client learns of it from pConnectResult and the
    // returned code. On success the query gives the caller a reference of its own.
    if (SUCCEEDED(hr)) {
        FireConnectionStateChanged(TNX::creInitialized);
        hr = ComInterfaces::Query(this, vt::uuidof<TNX::IDeviceProxy>(), reinterpret_cast<void**>(ppDeviceProxy));
    }
    Trace(kConnect, vt::LogLevel::Method, u"End");
    return hr;
}

// Called by the wrapper with the reader's state. During Connect, kReaderOpen is only stored and
// Connect fires creInitialized itself, once; during Disconnect m_connecting is clear, so
// kReaderClosed becomes creConnectionTerminated. States other than these two are recorded without
// an event.
void CReaderDeviceProxy::OnStateChanged(LONG state)
{
    // Stored ahead of the m_connecting check, because FinalRelease reads it to find out whether an
    // archive is still open.
    m_lastReaderState.store(state);
    if (m_connecting.load())
        return;
    if (state == kReaderOpen) {
        m_connectionState.store(TNX::creInitialized);
        FireConnectionStateChanged(TNX::creInitialized);
    } else if (state == kReaderClosed) {
        m_connectionState.store(TNX::creConnectionTerminated);
        FireConnectionStateChanged(TNX::creConnectionTerminated);
    }
}

// The members are moved into locals under the lock and released when the method ends, outside it.
// Locals go in reverse order of declaration, so the database reference is dropped before that of
// the wrapper it was initialised with. A second call finds no wrapper and returns S_OK without an
// event. The device information stays, so get_Info still answers afterwards.
HRESULT CReaderDeviceProxy::Disconnect()
{
    Trace(kDisconnect, vt::LogLevel::Method, u"Begin");
    RefPtr<CMediaFileReaderInternal> wrapper;
    CComPtr<TNX::IMediaFileReader> opened;
    CComPtr<TNX::IMediaFileReader> shared;
    CComPtr<TNX::IMediaDatabase> database;
    {
        ObjectLock lock(this);
        wrapper = std::move(m_wrapper);
        opened.Attach(m_openedReader.Detach());
        shared.Attach(m_sharedReader.Detach());
        database.Attach(m_mediaDatabase.Detach());
    }
    // Cleared before Close, so a sink that reacts to the termination by asking for the database
    // gets null.
    m_connected.store(0);
    if (wrapper) {
        wrapper->Close(); // fires creConnectionTerminated when the archive was open
        // Removed only after Close, since the observer is what turns the closing into the client's
        // event.
        wrapper->RemoveObserver(this);
    }
    Trace(kDisconnect, vt::LogLevel::Method, u"End");
    return S_OK;
}

// uuid is the braced text form that IIDFromString reads. Malformed text and an interface the proxy
// does not offer both give E_FAIL; on success the caller owns the reference.
HRESULT CReaderDeviceProxy::GetInterface(BSTR uuid, IUnknown** ppInterface)
{
    if (!uuid || !ppInterface)
        return E_INVALIDARG;
    *ppInterface = nullptr;
    IID iid{};
    if (FAILED(IIDFromString(uuid, &iid)))
        return E_FAIL;
    if (FAILED(ComInterfaces::Query(this, iid, reinterpret_cast<void**>(ppInterface))))
        return E_FAIL;
    return S_OK;
}

// Needs no connection. The URL in the information is that of the last successful Connect, and null
// before the first.
HRESULT CReaderDeviceProxy::get_Info(TNX::IDeviceInfo** ppDeviceInfo)
{
    if (!ppDeviceInfo)
        return E_INVALIDARG;
    *ppDeviceInfo = nullptr;
    CComPtr<TNX::IDeviceInfo> info;
    {
        ObjectLock lock(this);
        info = m_deviceInfo;
    }
    if (!info || FAILED(info->QueryInterface(ppDeviceInfo)))
        return E_FAIL;
    return S_OK;
}

HRESULT CReaderDeviceProxy::get_ConnectionState(TNX::ConnectResultEnum* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = static_cast<TNX::ConnectResultEnum>(m_connectionState.load());
    return S_OK;
}

// The same value as get_ConnectionState, typed as a LONG for the dispatch table.
HRESULT CReaderDeviceProxy::GetConnectionStateValue(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = m_connectionState.load();
    return S_OK;
}

// Accepted and ignored, so a client that sets a timeout sees success.
HRESULT CReaderDeviceProxy::put_DefaultTimeout(LONG)
{
    return S_OK;
}

// Without a connection the result is S_OK with a null pointer, so a caller must check the pointer
// as well as the code.
HRESULT CReaderDeviceProxy::get_MediaDatabase(TNX::IMediaDatabase** ppMediaDatabase)
{
    if (!ppMediaDatabase)
        return E_INVALIDARG;
    *ppMediaDatabase = nullptr;
    CComPtr<TNX::IMediaDatabase> database;
    {
        ObjectLock lock(this);
        // The flag is needed besides the pointer: PrepareMembers makes the database when the proxy
        // is created, before any archive is open.
        if (m_connected.load())
            database = m_mediaDatabase;
    }
    if (!database)
        return S_OK;
    if (FAILED(database->QueryInterface(ppMediaDatabase)))
        return E_FAIL;
    return S_OK;
}

// This getter and the five after it each ask for a new, empty collection on every call, connected
// or not, so what a client adds to one does not appear in the next.
HRESULT CReaderDeviceProxy::get_VideoInputs(TNX::IVideoInputs** pp)
{
    return NewCollection(TNX::CLSID_VideoInputs, pp);
}
HRESULT CReaderDeviceProxy::get_AudioInputs(TNX::IAudioInputs** pp)
{
    return NewCollection(TNX::CLSID_AudioInputs, pp);
}
HRESULT CReaderDeviceProxy::get_Relays(TNX::IRelays** pp)
{
    return NewCollection(TNX::CLSID_Relays, pp);
}
HRESULT CReaderDeviceProxy::get_AlarmInputs(TNX::IAlarmInputs** pp)
{
    return NewCollection(TNX::CLSID_AlarmInputs, pp);
}
HRESULT CReaderDeviceProxy::get_AudioOutputs(TNX::IAudioOutputs** pp)
{
    return NewCollection(TNX::CLSID_AudioOutputs, pp);
}
HRESULT CReaderDeviceProxy::get_VideoOutputs(TNX::IVideoOutputs** pp)
{
    return NewCollection(TNX::CLSID_VideoOutputs, pp);
}

// The out pointer, if given, is cleared before the refusal, so a client that overlooks the code
// reads null rather than an undefined value.
HRESULT CReaderDeviceProxy::get_CommandProcessor(IUnknown** ppCommandProcessor)
{
    if (ppCommandProcessor)
        *ppCommandProcessor = nullptr;
    return E_NOTIMPL;
}

// The alarm state is fixed, connected or not, which leaves AcknowledgeAlarm nothing to do.
HRESULT CReaderDeviceProxy::get_AlarmState(TNX::AlarmStateEnum* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = TNX::aseNoAlarm;
    return S_OK;
}

// The LONG form of get_AlarmState, used by the dispatch table.
HRESULT CReaderDeviceProxy::GetAlarmStateValue(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = TNX::aseNoAlarm;
    return S_OK;
}

HRESULT CReaderDeviceProxy::AcknowledgeAlarm()
{
    return S_OK;
}

// ---- Direct control: an archive understands no recorder commands.

HRESULT CReaderDeviceProxy::ExecuteVXL(BSTR, BSTR, VARIANT_BOOL, LONG, TavikADirect::IVXLResponseData**)
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::ExecuteVXLJob(BSTR, BSTR, LONG, VARIANT_BOOL, TavikADirect::IVXLJob**)
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::get_SessionID(LONG*)
{
    return S_OK;
}
HRESULT CReaderDeviceProxy::ExecuteVxlDirect(BSTR, BSTR, BSTR*)
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::HoldStreamSwitchVXL()
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::ReleaseStreamSwitchVXL()
{
    return S_OK;
}
HRESULT CReaderDeviceProxy::GetNumberOfAnalogVideoInputs(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::HoldMoveToVXL()
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::ReleaseMoveToVXL()
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::GetMoveToVXLStatus(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::GetNetworkBandwitdh(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::GetCompatibilityMode(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::SetZeroInstallMode()
{
    return E_NOTIMPL;
}
HRESULT CReaderDeviceProxy::GetZeroInstallMode(VARIANT_BOOL*)
{
    return E_NOTIMPL;
}

// Counts the tracks of the connected archive and makes a writer for that number. Success means
// that the writer's interface was obtained; a writer whose worker could not start is returned too
// and shows it through the status awsFailure.
HRESULT CReaderDeviceProxy::GetArchiveWriter(TavikADirect::IArchiveWriter** ppIArchiveWriter)
{
    Trace(kGetArchiveWriter, vt::LogLevel::Method, u"Begin");
    if (!ppIArchiveWriter) {
        Trace(kGetArchiveWriter, vt::LogLevel::Method, u"End");
        return E_INVALIDARG;
    }
    *ppIArchiveWriter = nullptr;
    CComPtr<TNX::IMediaFileReader> shared;
    {
        ObjectLock lock(this);
        // As in get_MediaDatabase, the shared reader exists before a connection does, so the flag
        // decides.
        if (m_connected.load())
            shared = m_sharedReader;
    }
    HRESULT hr = E_UNEXPECTED; // nothing connected to copy from
    if (shared) {
        SAFEARRAY* ids = nullptr;
        hr = shared->GetTrackIds(&ids);
        if (SUCCEEDED(hr)) {
            // These starting bounds describe an empty range, so a null array leads to a count of
            // 0.
            LONG lower = 0, upper = -1;
            if (ids) {
                SafeArrayGetLBound(ids, 1, &lower);
                SafeArrayGetUBound(ids, 1, &upper);
            }
            SafeArrayDestroy(ids);
            // Both bounds are inclusive: 0 to 3 gives 3 - 0 + 1 = 4 tracks, while 0 to -1 fails
            // the comparison and gives 0.
            const ULONG count = upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0;
            hr = CreateArchiveWriter(count, static_cast<TNX::IDeviceProxy*>(this), shared, ppIArchiveWriter);
        }
    }
    Trace(kGetArchiveWriter, vt::LogLevel::Method, u"End");
    return hr;
}

// ---- Dispatch tables

namespace {
using P = TNX::IDeviceProxy;
// ConnectionState and AlarmState are bound to the LONG forms of their getters. DefaultTimeout is
// the one property here that is written instead of read.
const vt::DispMember<CReaderDeviceProxy> kProxyMembers[] = {
    {P::Dispid::GetInterface, u"GetInterface", DISPATCH_METHOD, vt::DispFn<&P::GetInterface>},
    {P::Dispid::Disconnect, u"Disconnect", DISPATCH_METHOD, vt::DispFn<&P::Disconnect>},
    {P::Dispid::Info, u"Info", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_Info>},
    {P::Dispid::ConnectionState, u"ConnectionState", DISPATCH_PROPERTYGET,
     vt::DispFn<&CReaderDeviceProxy::GetConnectionStateValue>},
    {P::Dispid::DefaultTimeout, u"DefaultTimeout", DISPATCH_PROPERTYPUT, vt::DispFn<&P::put_DefaultTimeout>},
    {P::Dispid::MediaDatabase, u"MediaDatabase", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_MediaDatabase>},
    {P::Dispid::VideoInputs, u"VideoInputs", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_VideoInputs>},
    {P::Dispid::AudioInputs, u"AudioInputs", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_AudioInputs>},
    {P::Dispid::Relays, u"Relays", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_Relays>},
    {P::Dispid::AlarmInputs, u"AlarmInputs", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_AlarmInputs>},
    {P::Dispid::AudioOutputs, u"AudioOutputs", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_AudioOutputs>},
    {P::Dispid::VideoOutputs, u"VideoOutputs", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_VideoOutputs>},
    {P::Dispid::CommandProcessor, u"CommandProcessor", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_CommandProcessor>},
    {P::Dispid::AlarmState, u"AlarmState", DISPATCH_PROPERTYGET, vt::DispFn<&CReaderDeviceProxy::GetAlarmStateValue>},
    {P::Dispid::AcknowledgeAlarm, u"AcknowledgeAlarm", DISPATCH_METHOD, vt::DispFn<&P::AcknowledgeAlarm>},
};
// Parameter names give their position in the member's parameter list.
const vt::DispName kProxyNames[] = {
    {u"UUID", 0},           {u"ppInterface", 1},     {u"ppDeviceInfo", 0},
    {u"pValue", 0},         {u"ppMediaDatabase", 0}, {u"ppVideoInputs", 0},
    {u"ppAudioInputs", 0},  {u"ppRelays", 0},        {u"ppAlarmInputs", 0},
    {u"ppAudioOutputs", 0}, {u"ppVideoOutputs", 0},  {u"ppCommandProcessor", 0},
};

using D = TavikADirect::IDeviceDirectControl;
// GetZeroInstallMode names VT_BOOL explicitly, since its VARIANT_BOOL out value is a short to the
// C++ type system.
const vt::DispMember<CDirectControlDispatch> kDirectMembers[] = {
    {D::Dispid::ExecuteVXL, u"ExecuteVXL", DISPATCH_METHOD, vt::DispFn<&D::ExecuteVXL>},
    {D::Dispid::ExecuteVXLJob, u"ExecuteVXLJob", DISPATCH_METHOD, vt::DispFn<&D::ExecuteVXLJob>},
    {D::Dispid::SessionID, u"SessionID", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_SessionID>},
    {D::Dispid::GetArchiveWriter, u"GetArchiveWriter", DISPATCH_METHOD, vt::DispFn<&D::GetArchiveWriter>},
    {D::Dispid::ExecuteVxlDirect, u"ExecuteVxlDirect", DISPATCH_METHOD, vt::DispFn<&D::ExecuteVxlDirect>},
    {D::Dispid::HoldStreamSwitchVXL, u"HoldStreamSwitchVXL", DISPATCH_METHOD, vt::DispFn<&D::HoldStreamSwitchVXL>},
    {D::Dispid::ReleaseStreamSwitchVXL, u"ReleaseStreamSwitchVXL", DISPATCH_METHOD,
     vt::DispFn<&D::ReleaseStreamSwitchVXL>},
    {D::Dispid::GetNumberOfAnalogVideoInputs, u"GetNumberOfAnalogVideoInputs", DISPATCH_METHOD,
     vt::DispFn<&D::GetNumberOfAnalogVideoInputs>},
    {D::Dispid::HoldMoveToVXL, u"HoldMoveToVXL", DISPATCH_METHOD, vt::DispFn<&D::HoldMoveToVXL>},
    {D::Dispid::ReleaseMoveToVXL, u"ReleaseMoveToVXL", DISPATCH_METHOD, vt::DispFn<&D::ReleaseMoveToVXL>},
    {D::Dispid::GetMoveToVXLStatus, u"GetMoveToVXLStatus", DISPATCH_METHOD, vt::DispFn<&D::GetMoveToVXLStatus>},
    {D::Dispid::GetNetworkBandwitdh, u"GetNetworkBandwitdh", DISPATCH_METHOD, vt::DispFn<&D::GetNetworkBandwitdh>},
    {D::Dispid::GetCompatibilityMode, u"GetCompatibilityMode", DISPATCH_METHOD, vt::DispFn<&D::GetCompatibilityMode>},
    {D::Dispid::SetZeroInstallMode, u"SetZeroInstallMode", DISPATCH_METHOD, vt::DispFn<&D::SetZeroInstallMode>},
    {D::Dispid::GetZeroInstallMode, u"GetZeroInstallMode", DISPATCH_METHOD,
     vt::DispFn<&D::GetZeroInstallMode, VT_BOOL>},
};
// One list serves all direct-control methods, so a name must stand at the same position wherever
// it is used, while different names may share one: position 2 is async for ExecuteVXL, chunkSize
// for ExecuteVXLJob and pAnswer for ExecuteVxlDirect.
const vt::DispName kDirectNames[] = {
    {u"command", 0},          {u"argument", 1},   {u"async", 2}, {u"commandId", 3}, {u"ppResponse", 4},
    {u"chunkSize", 2},        {u"syncNotify", 3}, {u"ppJob", 4}, {u"pAnswer", 2},   {u"pValue", 0},
    {u"ppIArchiveWriter", 0},
};
} // namespace

// The device interface and the direct-control interface have separate tables, each with its own
// ids and parameter names, under one shared name.
const vt::DispatchTable<CReaderDeviceProxy> CReaderDeviceProxy::kDispatchTable{kProxyMembers, kProxyNames,
                                                                               u"Yra.TavikAFile.DeviceProxy"};
const vt::DispatchTable<CDirectControlDispatch> CDirectControlDispatch::kDispatchTable{kDirectMembers, kDirectNames,
                                                                                       u"Yra.TavikAFile.DeviceProxy"};

} // namespace Quendar
