/*
 * Records a camera's video, with optional audio, into media files through the SDK's file writer,
 * either from a database for an export or live from a device. Mode, cameras, format and, for an
 * export, the times are set first; StartRecording then builds the streams for the mode and starts
 * the writer. The SDK's events come back through the sink and are passed to the attached
 * observers. Databases and devices are looked up through a replaceable source object, by default
 * the SDK facade.
 */
#include "export/clienttrackwriter.h"

#include <atomic>

#include "common/trace.h"
#include "export/trackwriters.h"
#include "mediadb/mediadatabase.h"
#include "model/system.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "sdkaccess/device.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/classes.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/time64.h"
#include "view/sdkview.h"

namespace {

// Starts the query part itself, so url must not have one yet.
QString WithAspect(const QString& url, int aspect)
{
    return url + QString::asprintf("?aspect=%d", aspect);
}

// Looks the facade up on every call and keeps no pointer to it. A missing facade, or an object of
// another class, gives null, which the callers take as "not there".
struct FacadeSources final : ITrackWriterSources {
    mediadb::ISDKMediaDatabase* GetDatabase(const CameraId& camera) override
    {
        ISDKFacade* facade = GetFacade();
        return facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetCameraMediaDatabase(camera)) : nullptr;
    }
    CDevice* GetConnectedDevice(const CameraId& camera) override
    {
        ISDKFacade* facade = GetFacade();
        return facade ? dynamic_cast<CDevice*>(facade->GetDevice(camera.DeviceText())) : nullptr;
    }
};

// Not owned: an object set here must live as long as writers may look something up.
std::atomic<ITrackWriterSources*> g_sources{nullptr};

ITrackWriterSources& Sources()
{
    static FacadeSources facade;
    // Loaded on each lookup, so a change of sources also reaches writers that already exist.
    ITrackWriterSources* given = g_sources.load();
    return given ? *given : facade;
}

CDevice* ConnectedDevice(const CameraId& camera)
{
    return Sources().GetConnectedDevice(camera);
}

mediadb::ISDKMediaDatabase* DatabaseOf(const CameraId& camera)
{
    return Sources().GetDatabase(camera);
}

} // namespace

// False means that the model cannot describe the camera, and the caller must look elsewhere. True
// may still come with an empty name. The aspect is asked by physical camera number, the name by
// the camera's own number.
bool ITrackWriterSources::GetModelCamera(const CameraId& camera, QString& name, int& aspect)
{
    ISystem* system = GetSystemSetup();
    IViewDeviceSource* source = GetViewDeviceSource();
    int type = 0;
    if (!system || !source || !system->FindDevice(camera.DeviceText()) ||
        !source->GetDeviceAspect(camera.DeviceText(), camera.GetPhysicalCameraNumber(), type, aspect))
        return false;
    system->GetStoredCameraName(CDeviceItem(camera.DeviceText(), camera.GetNumber(), 0), name);
    // The model answers with the device text when the camera has no name of its own.
    if (name == camera.DeviceText())
        name.clear();
    return true;
}

// The model is asked first, the device's own database second. When neither knows the camera, name
// stays empty and url is the bare device address.
void DescribeLiveCameraSource(CDevice& device, const CameraId& camera, QString& name, QString& url)
{
    name.clear();
    url = device.GetAddress();
    int aspect = 0;
    if (Sources().GetModelCamera(camera, name, aspect)) {
        url = WithAspect(url, aspect);
    } else if (auto* database = dynamic_cast<mediadb::ISDKMediaDatabase*>(device.GetMediaDatabase())) {
        // A device the model does not know tells no aspect; its camera is named after the first
        // track its database lists for it.
        mediadb::TrackSet tracks;
        database->GetTracksOfCamera(tracks, camera);
        if (!tracks.empty())
            database->GetTrackName(name, *tracks.begin());
    }
}

// Null brings the SDK facade back.
void SetTrackWriterSources(ITrackWriterSources* sources)
{
    g_sources.store(sources);
}

// If the SDK's writer cannot be created, the object stays usable but idle: m_pWriter is null, and
// the methods that need it test for that, so SetFormat and StartRecording return false. The events
// are connected last, after the file limits are set.
CTrackWriter::CTrackWriter() : m_sink(this, vt::uuidof<TNX::_IMediaFileWriterEvents>())
{
    VT_SDK_CALL(
        u"CTrackWriter::CTrackWriter",
        ::CoCreateInstance(TNX::CLSID_MediaFileWriter, nullptr,
                           (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER),
                           vt::uuidof<TNX::IMediaFileWriter>(), (void**)&m_pWriter));
    if (!m_pWriter)
        return;
    VT_SDK_CALL(u"CTrackWriter::CTrackWriter", m_pWriter->put_FileSizeLimitKB(MAX_FILE_SIZE));
    VT_SDK_CALL(u"CTrackWriter::CTrackWriter", m_pWriter->put_MaximumNumberOfFiles(MAX_FILE_NUMBER));
    m_sink.Advise(m_pWriter);
}

CTrackWriter::~CTrackWriter()
{
    if (m_pWriter) {
        // Disconnected before the stop, so that the stop sends no event into an object being
        // destroyed. Observers are therefore not told of a recording that ends this way.
        if (m_sink.IsAdvised())
            m_sink.Unadvise();
        VT_SDK_OK(u"CTrackWriter::~CTrackWriter", m_pWriter->StopRecording());
        m_pWriter.Release();
    }
}

void CTrackWriter::AttachObserver(ISDKTrackWriterEvents* observer)
{
    // Observers are not owned and must detach before they die. The set keeps one entry for each,
    // so attaching twice still brings each event once.
    if (observer)
        m_observers.insert(observer);
}

void CTrackWriter::DetachObserver(ISDKTrackWriterEvents* observer)
{
    m_observers.erase(observer);
}

void CTrackWriter::SetCameraId(const CameraId& video, const CameraId& audio)
{
    // Comparing addresses skips copying a member onto itself. The ids are read when a recording
    // starts, so a change made later does not move streams already added.
    if (&video != &m_CameraIdVideo)
        m_CameraIdVideo = video;
    if (&audio != &m_CameraIdAudio)
        m_CameraIdAudio = audio;
}

void CTrackWriter::SetTime(DATE utc, bool start)
{
    if (!m_pWriter)
        return;
    CComPtr<TNX::ITime64> time;
    // The branches differ in the property they set and in the trace place, which has to be a
    // literal for VT_SDK_CALL. When no time object can be created, the writer keeps the time it
    // had.
    if (start) {
        if (FAILED(VT_SDK_CALL(u"CTrackWriter::SetStartTime",
                               ::CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_INPROC_SERVER,
                                                  vt::uuidof<TNX::ITime64>(), (void**)&time))))
            return;
        CComPtr<TNX::ITime64> piStartTime = time;
        const DATE startTime = utc;
        VT_SDK_CALL(u"CTrackWriter::SetStartTime", piStartTime->put_UTC(startTime));
        VT_SDK_CALL(u"CTrackWriter::SetStartTime", m_pWriter->put_RecordingStartTime(piStartTime));
    } else {
        if (FAILED(VT_SDK_CALL(u"CTrackWriter::SetEndTime",
                               ::CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_INPROC_SERVER,
                                                  vt::uuidof<TNX::ITime64>(), (void**)&time))))
            return;
        CComPtr<TNX::ITime64> piEndTime = time;
        const DATE endTime = utc;
        VT_SDK_CALL(u"CTrackWriter::SetEndTime", piEndTime->put_UTC(endTime));
        VT_SDK_CALL(u"CTrackWriter::SetEndTime", m_pWriter->put_RecordingEndTime(piEndTime));
    }
}

void CTrackWriter::SetStartTime(DATE utc)
{
    SetTime(utc, true);
}

void CTrackWriter::SetEndTime(DATE utc)
{
    SetTime(utc, false);
}

// False leaves m_format, and with it the file extension, as it was. An unknown format is turned
// away before the SDK's writer is asked.
bool CTrackWriter::SetFormat(int format)
{
    if (!m_pWriter)
        return false;
    LONG tnxFormat = 0;
    switch (format) {
    case EXPORT_FORMAT_NATIVE:
        tnxFormat = TNX::mffNative;
        break;
    case EXPORT_FORMAT_ASF:
        tnxFormat = TNX::mffASF;
        break;
    case EXPORT_FORMAT_MP4:
        tnxFormat = TNX::mffMP4;
        break;
    default:
        return false;
    }
    // A format the SDK's writer refuses is no format this writer can write: the export would
    // otherwise run in the writer's default format under the requested extension. The format
    // kept is the one the SDK's writer writes, so that file names follow it.
    if (FAILED(VT_SDK_CALL(u"CTrackWriter::SetFormat", m_pWriter->put_FileFormat(tnxFormat))))
        return false;
    m_format = format;
    return true;
}

int CTrackWriter::GetFormat()
{
    // Asked from the SDK's writer and not taken from m_format. The start value makes a missing
    // writer or a failed read answer 0.
    LONG mff = TNX::mffNative;
    if (m_pWriter)
        VT_SDK_CALL(u"CTrackWriter::GetFormat", m_pWriter->get_FileFormat(&mff));
    return mff == TNX::mffASF ? 1 : 0;
}

// Decides at StartRecording where the streams come from, and later whether progress without a
// total is passed on; it must be set before the start.
void CTrackWriter::SetMode(int mode)
{
    m_mode = mode;
}

// The first entry is the one StartRecording appends to the file name, so the order matters. The
// native format shares ".mp4" with MP4 and differs in the second entry.
std::vector<QString> CTrackWriter::GetFileExtensions()
{
    switch (m_format) {
    case EXPORT_FORMAT_ASF:
        return {QStringLiteral(".asf"), QStringLiteral(".asx")};
    case EXPORT_FORMAT_MP4:
        return {QStringLiteral(".mp4"), QStringLiteral(".m3u")};
    default:
        return {QStringLiteral(".mp4"), QStringLiteral(".ind")};
    }
}

// The format must be set before this call, because the extension follows it: "gate.north_%T1"
// becomes "gate.north_%T1.mp4" for MP4. False covers a missing writer, an unknown mode, a missing
// video stream and a start the SDK refuses.
bool CTrackWriter::StartRecording(const QString& fileName)
{
    if (!m_pWriter)
        return false;
    bool added = false;
    if (!InitializeTracks(&added))
        return false;
    // Without a video stream the SDK's writer would record nothing, and its end could pass for
    // a completed export.
    if (!added)
        return false;
    // The job's names carry no extension of their own: a dot in them belongs to the title
    // ("gate.north_%T1"), and cutting there would write every camera into one file.
    const QString name = fileName + GetFileExtensions().front();
    CComBSTR bstrName(name);
    return SUCCEEDED(VT_SDK_CALL(u"CTrackWriter::StartRecording", m_pWriter->StartRecording(bstrName, 0)));
}

void CTrackWriter::StopRecording()
{
    // Observers are not called from here; they hear of the end when the sink receives
    // RecordingStopped.
    if (m_pWriter)
        VT_SDK_OK(u"CTrackWriter::StopRecording", m_pWriter->StopRecording());
}

// The two answers differ: the return value is false only for an unknown mode, while added tells
// whether a video stream went in. Without a writer the result is true with added false, so a
// caller has to test both.
bool CTrackWriter::InitializeTracks(bool* added)
{
    *added = false;
    if (!m_pWriter)
        return true;
    if (m_mode == kWriterModeExport) {
        *added = InitializeExportTracks();
        return true;
    }
    if (m_mode == kWriterModeManualRecording) {
        *added = InitializeLiveTracks();
        return true;
    }
    return false;
}

// Opens a media session on a temporary playback controller, takes the video and audio streams from
// it, adds them to the writer and then empties the controller. The result speaks for the video
// alone; audio that cannot be added is traced and the export goes on without it.
bool CTrackWriter::InitializeExportTracks()
{
    bool added = false;
    CComPtr<TNX::IPlaybackController> pIPlaybackController;
    VT_SDK_CALL(u"CTrackWriter::InitializeTracks",
                ::CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_INPROC_SERVER,
                                   vt::uuidof<TNX::IPlaybackController>(), (void**)&pIPlaybackController));
    // Tested on the pointer, since everything below needs the controller, including the clean-up
    // at the end.
    if (!pIPlaybackController)
        return false;
    mediadb::ISDKMediaDatabase* database = DatabaseOf(m_CameraIdVideo);
    CComPtr<TNX::IMediaSession> piMediaSession;
    // Attach takes over the reference that GetMediaSession returns; a plain assignment would add a
    // second one and leak the session.
    if (database)
        piMediaSession.Attach(database->GetMediaSession(m_CameraIdVideo, pIPlaybackController));
    if (piMediaSession) {
        CComPtr<TNX::IDataStream> piDataStream;
        VT_SDK_CALL(u"CTrackWriter::InitializeTracks", piMediaSession->GetVideoStream(&piDataStream));
        QString name, url;
        const LONG type = m_CameraIdVideo.GetType();
        // A camera id of type video is described by its connected device, a track or source id by
        // the database. If the device is not connected, name and url go to the writer empty.
        if (type == CameraId::typeVideo) {
            if (CDevice* device = ConnectedDevice(m_CameraIdVideo))
                DescribeLiveCameraSource(*device, m_CameraIdVideo, name, url);
        } else if (type == CameraId::typeTrack || type == CameraId::typeSource) {
            // database cannot be null here, because the session came from it.
            const ULONG track = m_CameraIdVideo.GetTrackNumber();
            database->GetTrackName(name, track);
            database->GetTrackSourceUrl(url, track);
            // The aspect the file's database recorded for the track: the model knows no device
            // of an opened file, so its answer was 4:3 for every track, 16:9 ones too.
            url = WithAspect(url, database->GetTrackAspect(static_cast<int>(track)));
        }
        if (piDataStream) {
            CComBSTR cameraName(name), sourceUrl(url);
            const LONG TrackId = 1;
            // The last argument carries the number of the source: the physical camera number for
            // an id of type video, otherwise the track number. The audio stream below follows the
            // same rule.
            added =
                SUCCEEDED(VT_SDK_CALL(u"CTrackWriter::InitializeTracks",
                                      m_pWriter->AddStream(piDataStream, TNX::mteVideo, TrackId, cameraName, sourceUrl,
                                                           m_CameraIdVideo.GetType() == CameraId::typeVideo
                                                               ? m_CameraIdVideo.GetPhysicalCameraNumber()
                                                               : m_CameraIdVideo.GetTrackNumber())));
        }
        // Two forms mean "no audio": an id without device text, and an id of type video with
        // camera number 0. A track id with number 0 is not caught by the second test.
        if (!m_CameraIdAudio.DeviceText().isEmpty() &&
            !(m_CameraIdAudio.GetType() == CameraId::typeVideo && m_CameraIdAudio.GetNumber() == 0)) {
            QString audioUrl;
            if (m_CameraIdAudio.GetType() == CameraId::typeVideo) {
                if (CDevice* device = ConnectedDevice(m_CameraIdAudio))
                    audioUrl = device->GetAddress();
            } else if (mediadb::ISDKMediaDatabase* audioDb = DatabaseOf(m_CameraIdAudio)) {
                audioDb->GetTrackSourceUrl(audioUrl, m_CameraIdAudio.GetTrackNumber());
            }
            CComPtr<TNX::IDataStream> piAudioStream;
            // The sound comes from the session opened for the video camera; the audio id only
            // supplies the source address and number. The stream is added under the video camera's
            // name.
            VT_SDK_CALL(u"CTrackWriter::InitializeTracks", piMediaSession->GetAudioStream(&piAudioStream));
            if (piAudioStream) {
                CComBSTR cameraName(name), sourceUrl(audioUrl);
                const LONG TrackId = 1;
                VT_SDK_CALL(u"CTrackWriter::InitializeTracks",
                            m_pWriter->AddStream(piAudioStream, TNX::mteAudio, TrackId, cameraName, sourceUrl,
                                                 m_CameraIdAudio.GetType() == CameraId::typeVideo
                                                     ? m_CameraIdAudio.GetPhysicalCameraNumber()
                                                     : m_CameraIdAudio.GetTrackNumber()));
            }
        }
    }
    // The streams keep what they need; the sessions leave the controller, which goes.
    CComPtr<TNX::IMediaSessions> spMediaSessions;
    // Runs whether or not a session was opened, so that the controller is left without sessions
    // before its last reference goes.
    VT_SDK_CALL(u"CTrackWriter::InitializeTracks", pIPlaybackController->get_MediaSessions(&spMediaSessions));
    if (spMediaSessions) {
        for (;;) {
            CComPtr<TNX::IMediaSession> spMediaSession;
            // The collection counts from 1 and closes up after each removal, so the first item is
            // taken until there is none. Failing to get one is the normal end and is not traced. A
            // failed Remove must also end the loop, or the same session would come up again
            // forever.
            if (FAILED(spMediaSessions->get_Item(1, &spMediaSession)) || !spMediaSession)
                break;
            if (FAILED(VT_SDK_CALL(u"CTrackWriter::InitializeTracks", spMediaSessions->Remove(spMediaSession))))
                break;
        }
    }
    return added;
}

// A live camera's own stream, as its device sends it: no times are set, the SDK's writer
// records from where the stream stands until it is stopped.
bool CTrackWriter::InitializeLiveTracks()
{
    CDevice* device = ConnectedDevice(m_CameraIdVideo);
    // The input is found by physical camera number; a missing device and a missing input both end
    // with no stream added.
    ISDKVideoInput* input =
        device ? device->GetVideoInput(static_cast<int>(m_CameraIdVideo.GetPhysicalCameraNumber())) : nullptr;
    if (!input)
        return false;
    CComPtr<IUnknown> unknown;
    // Takes over the reference from GetIUnknown. If the object does not offer IVideoInput,
    // piVideoInput stays null and no stream is asked for.
    unknown.Attach(input->GetIUnknown());
    CComPtr<TNX::IVideoInput> piVideoInput;
    if (unknown)
        unknown->QueryInterface(&piVideoInput.p);
    CComPtr<TNX::IDataStream> piDataStream;
    if (piVideoInput)
        VT_SDK_CALL(u"CTrackWriter::InitializeTracks", piVideoInput->get_Stream(&piDataStream));
    if (!piDataStream)
        return false;
    QString url = device->GetAddress();
    int typeCode = 0, aspect = 12;
    // The aspect is added only when the view source knows the camera; otherwise the url stays the
    // bare address. This asks the view source directly, so sources given to SetTrackWriterSources
    // have no effect here.
    if (IViewDeviceSource* source = GetViewDeviceSource();
        source && source->GetDeviceAspect(m_CameraIdVideo.DeviceText(), m_CameraIdVideo.GetPhysicalCameraNumber(),
                                          typeCode, aspect))
        url = WithAspect(url, aspect);
    CComBSTR cameraName(input->GetName()), sourceUrl(url);
    // The physical camera number goes in as the track id and the last argument is 0, whereas the
    // export passes a fixed id and puts the number last.
    const bool added = SUCCEEDED(
        VT_SDK_CALL(u"CTrackWriter::InitializeTracks",
                    m_pWriter->AddStream(piDataStream, TNX::mteVideo, m_CameraIdVideo.GetPhysicalCameraNumber(),
                                         cameraName, sourceUrl, 0)));
    // From here on sound is optional: each missing piece returns the video's result, and the
    // recording runs without audio. If the video was refused, no audio is tried.
    if (!added || !m_CameraIdAudio.IsValid())
        return added;
    CDevice* audioDevice = ConnectedDevice(m_CameraIdAudio);
    // Devices for which IsTavikA is true are recorded without sound, even when an audio camera is
    // set.
    if (!audioDevice || devicefamily::IsTavikA(audioDevice->GetType()))
        return added;
    CComPtr<TNX::IAudioInput> piAudioInput;
    piAudioInput.Attach(audioDevice->GetAudioInput(static_cast<int>(m_CameraIdAudio.GetPhysicalCameraNumber())));
    if (!piAudioInput)
        return added;
    CComPtr<TNX::IDataStream> piAudioStream;
    CComBSTR audioName;
    // Only the stream is required. If the name cannot be read, the audio is added with an empty
    // one.
    VT_SDK_CALL(u"CTrackWriter::InitializeTracks", piAudioInput->get_Stream(&piAudioStream));
    VT_SDK_CALL(u"CTrackWriter::InitializeTracks", piAudioInput->get_Name(&audioName));
    if (piAudioStream) {
        CComBSTR audioUrl(audioDevice->GetAddress());
        VT_SDK_CALL(u"CTrackWriter::InitializeTracks",
                    m_pWriter->AddStream(piAudioStream, TNX::mteAudio, m_CameraIdAudio.GetPhysicalCameraNumber(),
                                         audioName, audioUrl, 0));
    }
    return added;
}

// Passes the SDK writer's events on to the observers. The loops run over a copy of the set, so
// detaching inside a callback does not disturb them. An observer detached by another one during
// the round is still called, and must stay alive until the round ends.
HRESULT CTrackWriter::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    using E = TNX::_IMediaFileWriterEvents::Dispid;
    // Observers may detach while they are told.
    const std::set<ISDKTrackWriterEvents*> observers = m_observers;
    switch (id) {
    case E::RecordingStopped: {
        // The fallback makes an event without a readable reason count as a writing error and not
        // as a completed export.
        LONG reason = DispatchArgLong(args, 0, TNX::rseWritingError);
        // A file cut short at its size limit is an incomplete recording, not a completed one.
        if (reason == TNX::rseSizeLimitReached)
            reason = TNX::rseWritingError;
        for (ISDKTrackWriterEvents* o : observers)
            o->OnStopped(this, reason);
        return S_OK;
    }
    case E::Progress: {
        const LONG total = DispatchArgLong(args, 0);
        // A manual recording has no planned end, so its progress is passed on even with a total of
        // 0. In other modes such an event is dropped, and observers do not get a zero total.
        if (total == 0 && m_mode != kWriterModeManualRecording)
            return S_OK;
        // The time object may come as either interface kind, and the argument count is tested
        // before the element is read. The pointer is borrowed from the event's arguments: an
        // observer that keeps it must add a reference. Anything else is passed as null.
        IUnknown* time = args.size() > 3 && args[3].vt == VT_UNKNOWN    ? args[3].punkVal
                         : args.size() > 3 && args[3].vt == VT_DISPATCH ? static_cast<IUnknown*>(args[3].pdispVal)
                                                                        : nullptr;
        for (ISDKTrackWriterEvents* o : observers)
            o->OnProgress(this, total, DispatchArgLong(args, 1), DispatchArgLong(args, 2), time,
                          DispatchArgLong(args, 4));
        return S_OK;
    }
    // Accepted without action, so the SDK gets success and not the "member not found" meant for
    // unknown events.
    case E::NewFileCreated:
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

ISDKTrackWriter* CreateClientTrackWriter()
{
    // Returned even when the SDK's writer could not be created; the caller learns of that when
    // SetFormat or StartRecording returns false.
    return new CTrackWriter;
}
