/*
 * Has a recording device write one camera's track into an archive on this computer, with one
 * template serving two device families whose interfaces, class names and differences come from
 * Family. StartRecording derives the archive path, and InitializeWriter obtains the SDK's writer,
 * configures it and connects the event sink before recording begins. Progress events then pass
 * through OnDispatchEvent to OnRecordingProgress, which reads the status and tells the observers
 * about progress and, once per recording, about the stop. Observers may stop, restart or destroy
 * the writer inside a callback, so the code checks m_alive and the current writer again after
 * calling them.
 */
#include "export/devicetrackwriter.h"

#include <algorithm>
#include <new>

#include <QDir>
#include <QFileInfo>

#include "common/trace.h"
#include "export/trackwriters.h"
#include "platform/base/bstr.h"
#include "platform/com/comerror.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/device.h"

namespace {

// InitializeWriter treats any mode other than this one as playback.
constexpr int kModeLive = kWriterModeManualRecording;

QString Utf16(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// A call into the SDK as the trace facility checks it: a COM error becomes its code, any other
// exception E_UNEXPECTED; a failure is traced as "<Class>::<method> HRESULT(<call>)".
template <class Family, class Call> HRESULT Checked(const char16_t* method, const char16_t* call, Call&& run)
{
    const QString text = Utf16(Family::kClass) + QStringLiteral("::") + Utf16(method) + QStringLiteral(" HRESULT(") +
                         Utf16(call) + QStringLiteral(")");
    // The text needs a named variable because utf16() points into its buffer, which must last
    // until the call returns.
    return vt::CheckSdkCall(reinterpret_cast<LPCWSTR>(text.utf16()), std::forward<Call>(run));
}

// A call whose failure is not traced: exceptions become result codes all the same.
template <class Call> HRESULT Quietly(Call&& run) noexcept
{
    try {
        return std::forward<Call>(run)();
    } catch (const _com_error& e) {
        // Keeps the original code, so that InitializeWriter can tell E_NOINTERFACE from other
        // failures.
        return e.Error();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

template <class Q> HRESULT QueryTo(IUnknown* from, CComPtr<Q>& to)
{
    if (!from)
        return E_POINTER;
    return from->QueryInterface(&to);
}

} // namespace

// A negative result means that the status is not a final one. Callers must test for >= 0, because
// 0 is itself a valid stop reason.
int StopReasonOfArchiveStatus(int status)
{
    switch (status) {
    case TavikADirect::awsCompleted:
        return 6; // rseEndTimeReached
    case TavikADirect::awsCancelled:
        return 0; // rseClientStoppedRecording
    case TavikADirect::awsFailure:
    // Both cases give the same reason; OnRecordingProgress keeps the difference in m_diskFull.
    case TavikADirect::awsDiskFull:
        return 7; // rseWritingError
    case TavikADirect::awsConnectionLost:
        return 1; // rseStreamDisconnected
    default:
        return -1;
    }
}

QString DeviceArchivePathOf(const QString& fileName)
{
    // Replaces an extension of exactly three characters and otherwise appends: "cam.asf" has its
    // dot at 3 = 7 - 4 and becomes "cam.qzt", while "cam.mpeg" becomes "cam.mpeg.qzt". The test
    // for dot >= 0 matters for a three-letter name without a dot, where both sides of the
    // comparison are -1.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot >= 0 && dot == fileName.size() - 4)
        return fileName.left(dot) + QStringLiteral(".qzt");
    return fileName + QStringLiteral(".qzt");
}

template <class Family>
CDeviceTrackWriter<Family>::CDeviceTrackWriter() : m_sink(this, vt::uuidof<typename Family::Events>())
{
    CTraceScope scope(TraceGroup::Timeline, Family::kConstructor);
}

// Clearing m_alive first tells a notification still on the call stack, whose observer is
// destroying this object, not to touch its members again.
template <class Family> CDeviceTrackWriter<Family>::~CDeviceTrackWriter()
{
    *m_alive = false;
    if (m_pWriter)
        DropWriter(false);
}

template <class Family> void CDeviceTrackWriter<Family>::AttachObserver(ISDKTrackWriterEvents* observer)
{
    // Observers are kept as plain pointers and called in the order they were attached, so each
    // must detach before it is destroyed. A duplicate is ignored, as it would be notified twice.
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

template <class Family> void CDeviceTrackWriter<Family>::DetachObserver(ISDKTrackWriterEvents* observer)
{
    // May be called from within a callback, because ForEachObserver walks a copy of the list.
    std::erase(m_observers, observer);
}

template <class Family> void CDeviceTrackWriter<Family>::SetCameraId(const CameraId& video, const CameraId& audio)
{
    if (&video != &m_CameraIdVideo)
        m_CameraIdVideo = video;
    if (&audio != &m_CameraIdAudio)
        m_CameraIdAudio = audio;
}

template <class Family> bool CDeviceTrackWriter<Family>::StartRecording(const QString& fileName)
{
    const QString path = DeviceArchivePathOf(fileName);
    m_archivePath = path;
    if (!InitializeWriter(path))
        return false;
    // Cleared before the SDK call, so that an event raised while recording starts is not judged by
    // the previous recording's state.
    m_stopReported = false;
    m_diskFull = false;
    if (FAILED(Quietly([&] { return m_pWriter->StartRecording(); }))) {
        // The caller hears that nothing was started; no event of this writer may follow.
        DropWriter(false);
        return false;
    }
    return true;
}

// Returns true once a writer has been obtained and the file name allocated. Failures of the later
// property calls, AddTrack and Advise are traced but do not end the start.
template <class Family> bool CDeviceTrackWriter<Family>::InitializeWriter(const QString& path)
{
    constexpr const char16_t* kMethod = u"InitializeWriter";
    if (m_pWriter)
        DropWriter(false); // a second start: the running writer goes first

    ISDKFacade* facade = GetFacade();
    ISDKMediaDatabase* database = facade ? facade->GetCameraMediaDatabase(m_CameraIdVideo) : nullptr;
    if (!database)
        return false;
    // The family decides how the device is reached: through the connected recorder itself, or
    // through the proxy held by the camera's database.
    const DeviceArchivePath route = Family::PathOf(database->GetFamilyKind());
    if (route == DeviceArchivePath::None)
        return false;

    ISDKDeviceProxy* device = nullptr;
    CComPtr<IUnknown> unknown;
    CComPtr<TNX::IDeviceProxy> deviceProxy;
    if (route == DeviceArchivePath::Device) {
        device = facade->GetDevice(m_CameraIdVideo.DeviceText());
        if (!device)
            return false;
        // Attach adds no reference; the one returned by GetIUnknown is taken over here and given
        // back by the Release below.
        unknown.Attach(device->GetIUnknown());
        if (!unknown)
            return false; // not connected
        Checked<Family>(kMethod, u"pIUnknown->QueryInterface(__uuidof(TNX::IDeviceProxy), (void**) &pIDeviceProxy)",
                        [&] { return QueryTo(unknown, deviceProxy); });
    } else {
        unknown.Attach(database->GetVideoDeviceProxy());
        if (!unknown)
            return false;
        Checked<Family>(kMethod,
                        u"pVideoDeviceProxy->QueryInterface(__uuidof(TNX::IDeviceProxy), (void**) &pIDeviceProxy)",
                        [&] { return QueryTo(unknown, deviceProxy); });
    }
    unknown.Release();

    CComPtr<typename Family::DirectControl> direct;
    if (deviceProxy) {
        // A refusal leaves no direct control; any other failure is traced and ends the start
        // as a refusal does (it must not leave as an exception: the caller expects a result).
        const HRESULT hr = Quietly([&] { return QueryTo(deviceProxy, direct); });
        const QString text =
            Utf16(Family::kClass) + QStringLiteral("::InitializeWriter HRESULT(pIDeviceProxy->QueryInterface("
                                                   "__uuidof(IDeviceDirectControl), (void**) &pIDeviceDirectControl))");
        if (hr != E_NOINTERFACE && !SdkSucceeded(reinterpret_cast<LPCWSTR>(text.utf16()), hr)) {
            direct.Release();
            return false;
        }
    }
    // Without direct control the lambda yields E_POINTER, so the refusal is traced here and
    // m_pWriter stays null. The pointer, not the result code, decides whether the start continues.
    Checked<Family>(kMethod, u"pIDeviceDirectControl->GetArchiveWriter(&m_pWriter)",
                    [&] { return direct ? direct->GetArchiveWriter(&m_pWriter) : E_POINTER; });
    if (!m_pWriter)
        return false;

    const bool live = m_mode == kModeLive;
    ArchiveWriter* writer = m_pWriter;
    BSTR fileName = nullptr;
    if (!path.isNull()) {
        fileName = vt::ToBstr(path);
        if (!fileName) {
            const QString text =
                Utf16(Family::kClass) + QStringLiteral("::InitializeWriter HRESULT(SysAllocString(path))");
            TraceHResult(reinterpret_cast<LPCWSTR>(text.utf16()), E_OUTOFMEMORY);
            // m_pWriter is already set at this point and must not outlast a failed start. The sink
            // has not been advised yet, so DropWriter also has to work on an unconnected sink.
            DropWriter(false);
            return false;
        }
    }
    Checked<Family>(kMethod, u"m_pWriter->put_MaxFileSize(MAX_FILE_SIZE)",
                    [&] { return writer->put_MaxFileSize(kDeviceArchiveMaxFileSize); });
    if (route == DeviceArchivePath::Device && live) {
        // A live range is given in this computer's clock; the recorder counts in its own.
        const DATE timeDifference =
            static_cast<DATE>(device->GetDeviceTime()) - static_cast<DATE>(COleDateTime::GetCurrentTime());
        if constexpr (Family::kHasMode)
            Checked<Family>(kMethod, u"m_pWriter->put_Mode(TavikB::awmLive)",
                            [&] { return Family::PutMode(writer, true); });
        Checked<Family>(kMethod, u"m_pWriter->put_StartTime(m_StartTime+timeDifference)",
                        [&] { return writer->put_StartTime(m_StartTime + timeDifference); });
        Checked<Family>(kMethod, u"m_pWriter->put_EndTime(m_EndTime+timeDifference)",
                        [&] { return writer->put_EndTime(m_EndTime + timeDifference); });
    } else if (!live) {
        if constexpr (Family::kHasMode)
            Checked<Family>(kMethod, u"m_pWriter->put_Mode(TavikB::awmPlayback)",
                            [&] { return Family::PutMode(writer, false); });
        Checked<Family>(kMethod, u"m_pWriter->put_StartTime(m_StartTime)",
                        [&] { return writer->put_StartTime(m_StartTime); });
        Checked<Family>(kMethod, u"m_pWriter->put_EndTime(m_EndTime)", [&] { return writer->put_EndTime(m_EndTime); });
    }
    Checked<Family>(kMethod, Family::kPutFileName, [&] { return writer->put_Filename(fileName); });
    // Physical camera numbers are turned into tracks counted from 0, so camera 3 becomes track 2;
    // for other types the track number is passed unchanged.
    const LONG track = m_CameraIdVideo.GetType() == CameraId::typeVideo
                           ? static_cast<LONG>(m_CameraIdVideo.GetPhysicalCameraNumber()) - 1
                           : static_cast<LONG>(m_CameraIdVideo.GetTrackNumber());
    Checked<Family>(kMethod,
                    u"m_pWriter->AddTrack(m_CameraIdVideo.GetType() == CameraId::typeVideo ? "
                    u"m_CameraIdVideo.GetPhysicalCameraNumber()-1 : m_CameraIdVideo.GetTrackNumber())",
                    [&] { return writer->AddTrack(track); });
    // Connected after the configuration and before StartRecording, so events are received from the
    // beginning of the recording.
    Checked<Family>(kMethod, u"Advise(m_pWriter)", [&] { return m_sink.Advise(writer); });
    // An input BSTR stays the caller's property under COM rules. Checked turns exceptions into
    // codes, so this line is reached even if one of the calls above throws.
    SysFreeString(fileName);
    return true;
}

// Observers get no OnStopped for a stop requested here, because DropWriter disconnects the sink
// before it cancels.
template <class Family> void CDeviceTrackWriter<Family>::StopRecording()
{
    if (m_pWriter)
        DropWriter(true);
}

// The caller makes sure that m_pWriter is set. Events are cut off before Cancel, and the pointer
// is moved into a local first, so a nested StopRecording during Cancel finds no writer and does
// nothing. The local releases the writer on return.
template <class Family> void CDeviceTrackWriter<Family>::DropWriter(bool traceCancel)
{
    m_sink.Unadvise();
    CComPtr<ArchiveWriter> writer = std::move(m_pWriter);
    if (traceCancel)
        Checked<Family>(u"StopRecording", u"m_pWriter->Cancel()", [&] { return writer->Cancel(); });
    else
        Quietly([&] { return writer->Cancel(); });
}

// Having no writer also counts as awsFailure. When an event's status cannot be read, observers are
// therefore told of a writing error, reason 7.
template <class Family> int CDeviceTrackWriter<Family>::GetStatus()
{
    if (!m_pWriter)
        return TavikADirect::awsFailure;
    TavikADirect::ArchiveWriterStatusEnum status = TavikADirect::awsFailure;
    const HRESULT hr = Checked<Family>(u"GetStatus", u"m_pWriter->get_Status(&status)",
                                       [&] { return m_pWriter->get_Status(&status); });
    // A status that cannot be read is a writer that failed.
    return FAILED(hr) ? TavikADirect::awsFailure : status;
}

template <class Family> std::vector<QString> CDeviceTrackWriter<Family>::GetFileExtensions()
{
    std::vector<QString> extensions{QStringLiteral(".qzt")};
    // Before the first start there is no path to search, so the result is just ".qzt". Later the
    // folder is read on each call, and the answer reflects the data files present at that moment.
    if (m_archivePath.isEmpty())
        return extensions;
    // The set's data files are "<stem>.NNN.qzd"; the stem is compared as text, never as a
    // pattern, so a name with wildcard characters matches only itself.
    const QFileInfo archive(m_archivePath);
    const QString prefix = archive.completeBaseName() + u'.';
    const QStringList names = archive.dir().entryList({QStringLiteral("*.qzd")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        // For "cam.qzt" the prefix is "cam." with 4 characters, and the 7 more are three digits
        // plus ".qzd". "cam.001.qzd" has 11 characters and passes; cutting from prefix size - 1
        // keeps the dot and yields ".001.qzd".
        if (!name.startsWith(prefix) || name.size() != prefix.size() + 7)
            continue;
        const QStringView number = QStringView(name).mid(prefix.size(), 3);
        if (std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); }))
            extensions.push_back(name.mid(prefix.size() - 1));
    }
    return extensions;
}

template <class Family>
HRESULT CDeviceTrackWriter<Family>::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    using D = TavikADirect::_IArchiveWriterEvents::Dispid;
    switch (id) {
    case D::RecordingProgress: {
        // The event carries the writer that raised it as argument 0 and the progress as argument
        // 1.
        CComPtr<IUnknown> source = DispatchArgObject<IUnknown>(args, 0);
        OnRecordingProgress(source, DispatchArgLong(args, 1));
        return S_OK;
    }
    case D::EstimationProgress:
    case D::SizeEstimation:
        return S_OK; // the estimate is the data-size search's business
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

template <class Family> template <class F> void CDeviceTrackWriter<Family>::ForEachObserver(F&& call)
{
    // The local copy of the shared flag outlives this object. It must be tested before m_observers
    // is read, since a callback may have destroyed both the object and its list. An observer
    // attached during the round is not in the copied list and is first called in the next one.
    const std::shared_ptr<bool> alive = m_alive;
    const std::vector<ISDKTrackWriterEvents*> observers = m_observers;
    for (ISDKTrackWriterEvents* observer : observers) {
        if (!*alive)
            return;
        // An observer detached by an earlier one's callback hears nothing more.
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            call(observer);
    }
}

template <class Family> void CDeviceTrackWriter<Family>::OnRecordingProgress(IUnknown* source, LONG progress)
{
    // Drops events that do not come from the current writer, such as one from a writer that has
    // since been replaced.
    if (!m_pWriter || !source || !vt::IsSameObject(source, m_pWriter))
        return;
    // The status the event reports, read before the observers may stop or replace the writer.
    const int status = GetStatus();
    const int reason = StopReasonOfArchiveStatus(status);
    // Set before any observer is called, and left alone once the stop has been reported, so later
    // events cannot change the recorded cause.
    if (reason >= 0 && !m_stopReported)
        m_diskFull = status == TavikADirect::awsDiskFull;
    const std::shared_ptr<bool> alive = m_alive;
    // Used for comparison and not dereferenced, because an observer may have released the writer
    // by then.
    const ArchiveWriter* current = m_pWriter;
    ForEachObserver([&](ISDKTrackWriterEvents* o) { o->OnTrackProgress(this, static_cast<int>(progress)); });
    // A writer stopped or restarted by an observer reports no stop of its own.
    if (!*alive || reason < 0 || m_pWriter.p != current || m_stopReported)
        return;
    // Set before the callbacks so that an event arriving during them does not report the stop
    // again. An observer may also restart recording from OnStopped, which clears the flag; setting
    // it afterwards would suppress the new recording's stop.
    m_stopReported = true;
    ForEachObserver([&](ISDKTrackWriterEvents* o) { o->OnStopped(this, reason); });
}

// The member bodies are defined in this source file, so each family has to be instantiated here
// for other sources to link against it; a further family needs its own line.
template class CDeviceTrackWriter<TavikDFamily>;
template class CDeviceTrackWriter<TavikBFamily>;

ISDKTrackWriter* CreateTavikDTrackWriter()
{
    // A failed allocation gives null instead of an exception, so the caller must test the result.
    return new (std::nothrow) TavikD::CTavikDTrackWriter();
}

ISDKTrackWriter* CreateTavikBTrackWriter()
{
    return new (std::nothrow) TavikB::CTavikBTrackWriter();
}
