/*
 * Turns one frame into label and value pairs ready for display. CFrameInfo's constructor runs a
 * CFrameReader over the image: each reading step asks the frame's IFrameInformation first where it
 * can, and several fall back on an IFrameInfoSources, by default the running program's devices,
 * cameras and media databases. The steps share state, so their order counts: DeviceName may set
 * m_detail, which UniqueId and Compression test, and ImageFormat sets m_coding, which ImageSize
 * tests. Failed calls do not stop the reading; they leave a preset, a fallback or the unknown text
 * in place.
 */
#include "viewer/dialogs/frameinfo.h"

#include <QLocale>

#include "common/timeutils.h"
#include "common/trace.h"
#include "mediadb/mediadatabase.h"
#include "model/device.h"
#include "model/system.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "platform/ui/picture.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/cameo.h"
#include "ui/toolkit/language.h"
#include "viewer/viewerstrings.h"

namespace {

// The media-item event flags as the record reads them.
constexpr ULONG kFlagAlarmInputAlarm = 0x2;
constexpr ULONG kFlagMotionAlarm = 0x10;
constexpr ULONG kFlagVideoLoss = 0x100;
constexpr ULONG kFlagAlarmInput = 0x100000;
constexpr ULONG kFlagMotion = 0x200000;
constexpr ULONG kFlagText = 0x400000;
constexpr ULONG kFlagTextAlarm = 0x800000;
constexpr ULONG kFlagFireAlarm = 0x2000000;

constexpr LONG kCodingWavelet = 2;
constexpr LONG kAuthenticityFailed = 1;
constexpr LONG kAuthenticitySucceeded = 2;

bool IsDetailRecorderType(int typeCode)
{
    return typeCode == 1536 || typeCode == 1537;
}

// The text of a BSTR the frame returned; none for a failed call or a null string.
std::optional<QString> TextOf(HRESULT hr, const CComBSTR& text)
{
    // A null BSTR counts as no text, while an empty one comes back as an empty string; callers
    // handle the two through value_or and IsUnknownOrEmpty.
    if (FAILED(hr) || text == nullptr)
        return std::nullopt;
    return text.ToQString();
}

// A getter of the frame run through the program-wide SDK check into a scratch copy: a failed
// call leaves the output as it was preset, whatever the server wrote.
template <class T, class Call> HRESULT ReadInto(T& out, LPCWSTR text, Call&& call)
{
    // The scratch copy starts from the caller's preset, so the preset decides what a failure looks
    // like: m_coding stays -1 and reads as unknown, the authentication status stays
    // kAuthenticityFailed.
    T value = out;
    const HRESULT hr = vt::CheckSdkCall(text, [&]() -> HRESULT { return call(&value); });
    if (SUCCEEDED(hr))
        out = value;
    return hr;
}
// The arguments are turned into text for the trace, so the spelling at the call matters:
// FRAME_READ(evFlags, pInfo, get_Flags) is traced as pInfo->get_Flags(&evFlags). Renaming a local
// variable there changes the trace.
#define FRAME_READ(out, object, getter)                                                      \
    ReadInto(out, u"CFrameInfo::CFrameInfo HRESULT(" #object u"->" #getter u"(&" #out u"))", \
             [&](auto* p) { return object->getter(p); })

// The trace names the getter as a direct call would.
#define FRAME_TEXT(getter) \
    FrameText(u"CFrameInfo::CFrameInfo HRESULT(pInfo->" #getter u"(&bstr))", &TNX::IFrameInformation::getter)

// The string resource is itself the printf format, so each translation of it must hold exactly one
// conversion for an int.
QString FormatInt(UINT id, int value)
{
    return QString::asprintf(qUtf8Printable(LoadKivString(id)), value);
}

// The devices, cameras and databases of the running program. Each look-up answers nothing where
// the service it needs does not exist.
class CModelSources final : public IFrameInfoSources {
public:
    std::optional<Camera> FindCamera(const CameraId& camera) override
    {
        ISDKFacade* facade = FindFacade();
        ISDKVideoInput* input = facade ? facade->FindCamera(camera) : nullptr;
        if (!input)
            return std::nullopt;
        // The connected input keeps no text or fire alarm state of its own.
        Camera out;
        out.name = input->GetName();
        out.videoLoss = input->GetVideoLoss();
        out.alarmInputAlarm = input->GetAlarm();
        out.motionAlarm = input->GetMotion();
        return out;
    }
    std::optional<Device> FindConnectedDevice(const QString& device) override
    {
        IDeviceManager* manager = FindDeviceManager();
        ISDKDeviceProxy* proxy = manager ? manager->FindDevice(device) : nullptr;
        IDevice* model = proxy ? proxy->GetDevice() : nullptr;
        if (!proxy)
            return std::nullopt;
        // A proxy without a model still counts as a connected device, with nothing filled in; the
        // reader then takes its name as it is and does not try the database.
        Device out;
        if (model) {
            out.name = model->GetName();
            out.address = model->GetPath();
            out.detailRecorder = IsDetailRecorderType(model->GetTypeCode());
        }
        return out;
    }
    std::optional<Device> FindModelDevice(const QString& key) override
    {
        IDevice* model = key.isEmpty() ? nullptr : GetSystemSetup()->FindDevice(key);
        if (!model)
            return std::nullopt;
        return Device{model->GetName(), model->GetMacAddress(), IsDetailRecorderType(model->GetTypeCode())};
    }
    QString ModelDeviceInputName(const QString& key, int input) override
    {
        IDevice* model = key.isEmpty() ? nullptr : GetSystemSetup()->FindDevice(key);
        // The model keeps no names of video inputs: the device's name and the number stand in.
        return model ? QStringLiteral("%1/%2").arg(model->GetName()).arg(input) : QString();
    }
    bool HasMediaDatabase(const CameraId& camera) override { return Database(camera) != nullptr; }
    std::vector<ULONG> CameraTracks(const CameraId& camera) override
    {
        mediadb::TrackSet tracks;
        if (mediadb::ISDKMediaDatabase* database = Database(camera))
            database->GetTracksOfCamera(tracks, camera);
        // The order is that of the track set; FirstTrackDevice relies on it when it takes the
        // front element.
        return {tracks.begin(), tracks.end()};
    }
    QString TrackName(const CameraId& camera, ULONG track) override
    {
        QString out;
        if (mediadb::ISDKMediaDatabase* database = Database(camera))
            database->GetTrackName(out, track);
        return out;
    }
    QString TrackDeviceAddress(const CameraId& camera, ULONG track) override
    {
        QString out;
        if (mediadb::ISDKMediaDatabase* database = Database(camera))
            database->GetTrackDevicePath(out, track);
        return out;
    }
    int TrackCameraInput(const CameraId& camera, ULONG track) override
    {
        mediadb::ISDKMediaDatabase* database = Database(camera);
        return database ? database->GetTrackCameraNumber(track) : 0;
    }
    bool ShowDeviceTime() override
    {
        IUserProfile* profile = GetUserSetup()->GetCurrentProfile();
        return profile && profile->GetShowDeviceTime();
    }

private:
    static mediadb::ISDKMediaDatabase* Database(const CameraId& camera)
    {
        ISDKFacade* facade = FindFacade();
        // The cast gives null both for a camera without a database and for a database that does
        // not offer ISDKMediaDatabase, so callers need only one test.
        return facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetCameraMediaDatabase(camera)) : nullptr;
    }
};

} // namespace

IFrameInfoSources& ModelFrameInfoSources()
{
    // Created on the first call and kept until the program ends, so the reference handed out stays
    // valid between calls.
    static CModelSources sources;
    return sources;
}

CFrameInfo::CFrameInfo(TNX::ICameoImage* image, const CameraId& camera)
    : CFrameInfo(image, camera, ModelFrameInfoSources())
{
}

namespace {

// One frame's facts read in the record's order: the device name is read first because a detail
// recorder found through the camera's first track also unlocks the unique id and compression.
class CFrameReader {
public:
    // Image, camera and sources are kept as a bare pointer and references, so all three must
    // outlive the reader. With an invalid camera id the model's view stays unset: no device, no
    // database and no detail recorder, which leaves the unique id unknown and the compression
    // empty.
    CFrameReader(TNX::ICameoImage* pImage, const CameraId& camera, IFrameInfoSources& sources)
        : m_unknown(LoadKivString(IDS_UNKNOWN)), m_pImage(pImage), m_camera(camera), m_sources(sources)
    {
        if (pImage) {
            // Only a successful call hands over an object.
            TNX::IFrameInformation* info = nullptr;
            // Attach takes over the reference the getter returned; a plain assignment would add a
            // second one that nobody releases.
            if (SUCCEEDED(VT_SDK_CALL(u"CFrameInfo::CFrameInfo", pImage->get_FrameInformation(&info))))
                m_pInfo.Attach(info);
        }
        // The model's view of the camera, only for an id that names one.
        if (camera.IsValid()) {
            m_modelCamera = sources.FindCamera(camera);
            m_device = sources.FindConnectedDevice(camera.DeviceText());
            m_database = sources.HasMediaDatabase(camera);
            m_detail = m_device && m_device->detailRecorder;
        }
    }

    using Entry = CFrameInfo::Entry;

    // The frame's own name wins, then the connected device, then the device of the camera's first
    // track. A connected device ends the search even when its name is empty.
    Entry DeviceName()
    {
        QString value = FRAME_TEXT(get_DeviceName).value_or(m_unknown);
        if (IsUnknownOrEmpty(value)) {
            if (m_device) {
                value = m_device->name;
            } else if (m_database) {
                value = m_unknown;
                if (auto recorder = FirstTrackDevice()) {
                    // Only ever raises the flag, for recordings whose recorder is not connected.
                    // This is why UniqueId and Compression must be read after this step.
                    m_detail = m_detail || recorder->detailRecorder;
                    value = recorder->name;
                }
            }
        }
        return MakeEntry(IDS_DEVICE_NAME, value);
    }

    // Follows the same three steps as DeviceName but leaves m_detail alone. Only the text from the
    // frame is put in upper case; a fallback address is shown as the source gives it.
    Entry MacAddress()
    {
        QString value = m_unknown;
        if (auto text = FRAME_TEXT(get_MacAddress))
            value = QLocale().toUpper(*text);
        if (IsUnknownOrEmpty(value)) {
            if (m_device) {
                value = m_device->address;
            } else if (m_database) {
                value = m_unknown;
                if (auto recorder = FirstTrackDevice())
                    value = recorder->address;
            }
        }
        return MakeEntry(IDS_MAC_ADDRESS, value);
    }

    Entry CameraName()
    {
        QString value = FRAME_TEXT(get_CameraName).value_or(m_unknown);
        if (IsUnknownOrEmpty(value))
            value = ModelCameraName();
        return MakeEntry(IDS_CAMERA_NAME, value);
    }

    // The camera's live states win over the frame's flags.
    Entry Events()
    {
        ULONG evFlags = 0;
        if (m_modelCamera) {
            evFlags |= m_modelCamera->videoLoss ? kFlagVideoLoss : 0;
            evFlags |= m_modelCamera->alarmInputAlarm ? kFlagAlarmInputAlarm : 0;
            evFlags |= m_modelCamera->motionAlarm ? kFlagMotionAlarm : 0;
            evFlags |= m_modelCamera->textAlarm ? kFlagTextAlarm : 0;
            evFlags |= m_modelCamera->fireAlarm ? kFlagFireAlarm : 0;
        }
        TNX::IFrameInformation* pInfo = m_pInfo;
        // The frame's flags are read only when no live state is set. A camera with a live motion
        // alarm gives 0x10, and whatever the frame recorded is then left out.
        if (pInfo && evFlags == 0)
            FRAME_READ(evFlags, pInfo, get_Flags);
        return MakeEntry(IDS_EVENTS, EventsText(evFlags));
    }

    // Recorded only by detail recorders.
    Entry UniqueId()
    {
        QString value = m_unknown;
        if (m_detail && m_pInfo)
            value = FRAME_TEXT(get_UniqueID).value_or(QString());
        if (value.isEmpty())
            value = m_unknown;
        return MakeEntry(IDS_UNIQUE_ID, value);
    }

    // frameTime: the frame's UTC time, left as it is when the frame gives none.
    Entry DateTime(COleDateTime& frameTime)
    {
        TNX::IFrameInformation* pInfo = m_pInfo;
        QString value;
        DATE t = 0.0;
        if (pInfo)
            FRAME_READ(t, pInfo, get_Time);
        // Zero is the preset, so it stands for a missing frame or a failed call; frameTime then
        // keeps the caller's value.
        if (t != 0.0) {
            frameTime = COleDateTime(t);
            if (m_sources.ShowDeviceTime()) {
                LONG devTimeZoneOffset = 0;
                FRAME_READ(devTimeZoneOffset, pInfo, get_TimeZoneOffset);
                if (t > 0.0)
                    value = CTimeUtils::ConvertToLocalSettingsFormattedDateTimeAndOffset(
                        CTimeUtils::Gmt2DeviceLocal(frameTime, devTimeZoneOffset), devTimeZoneOffset / 60);
            } else {
                const COleDateTime local = CTimeUtils::Gmt2Local(frameTime);
                // The offset is recovered as the difference of two day counts, which is rarely
                // exact. One hour is 1/24 day and may come out as 59.9999 minutes, which the cast
                // would cut to 59; moving it away from zero by kHalfSecond first gives 60. West of
                // Greenwich the sign turns, hence the subtraction.
                double days = local.m_dt - t;
                days += days > 0 ? CTimeUtils::kHalfSecond : (days < 0 ? -CTimeUtils::kHalfSecond : 0.0);
                value =
                    CTimeUtils::ConvertToLocalSettingsFormattedDateTimeAndOffset(local, static_cast<LONG>(days * 1440));
            }
        } else {
            value = m_unknown;
        }
        return MakeEntry(IDS_DATE_AND_TIME, value);
    }

    Entry ImageFormat()
    {
        TNX::IFrameInformation* pInfo = m_pInfo;
        // The result stays in m_coding for ImageSize. Without a frame or after a failed call it
        // remains -1, which the range test below turns into the unknown text.
        if (pInfo)
            FRAME_READ(m_coding, pInfo, get_Coding);
        // Indexed by the coding number, so the order is fixed: 2 must stay Wavelet to agree with
        // kCodingWavelet, and 5 gives H264. A new entry also needs the limit of 8 below raised.
        static const char16_t* const kCodings[] = {u"MPEG4", u"MPEG2", u"Wavelet", u"G711",
                                                   u"G726",  u"H264",  u"JPEG",    u"MPEGAudio"};
        const QString value = m_coding >= 0 && m_coding < 8 ? QString::fromUtf16(kCodings[m_coding]) : m_unknown;
        return MakeEntry(IDS_IMAGE_FORMAT, value);
    }

    // After ImageFormat: a wavelet frame's size is its picture's.
    Entry ImageSize()
    {
        TNX::ICameoImage* pImage = m_pImage;
        QString value = m_unknown;
        if (pImage) {
            SIZE sPict{0, 0};
            // If the picture or its IPicture interface cannot be had, the size stays 0 by 0 and is
            // shown as such, not as unknown.
            if (m_coding == kCodingWavelet) {
                CComPtr<IPictureDisp> picture;
                CComPtr<IPicture> pPicture;
                if (SUCCEEDED(pImage->get_Picture(&picture.p)) && picture &&
                    SUCCEEDED(picture->QueryInterface(&pPicture.p))) {
                    OLE_XSIZE_HIMETRIC hmWidth = 0;
                    OLE_YSIZE_HIMETRIC hmHeight = 0;
                    pPicture->get_Width(&hmWidth);
                    pPicture->get_Height(&hmHeight);
                    // A picture object reports its extent in HIMETRIC units, hundredths of a
                    // millimetre, so both sides are converted before they are shown as pixels.
                    sPict = {vt::ui::HimetricToPixels(hmWidth), vt::ui::HimetricToPixels(hmHeight)};
                }
            } else {
                FRAME_READ(sPict.cx, pImage, get_VideoResolutionWidth);
                FRAME_READ(sPict.cy, pImage, get_VideoResolutionHeight);
            }
            value = QStringLiteral("%1 x %2").arg(FormatInt(IDS_WIDTH, sPict.cx), FormatInt(IDS_HEIGHT, sPict.cy));
        }
        return MakeEntry(IDS_IMAGE_SIZE, value);
    }

    // Only detail recorders report it.
    Entry Compression()
    {
        TNX::IFrameInformation* pInfo = m_pInfo;
        QString value;
        // For other recorders the value stays empty rather than unknown; the unknown text is kept
        // for a detail recorder whose frame gave no information.
        if (m_detail) {
            if (!pInfo) {
                value = m_unknown;
            } else {
                // The getter gives a fraction and the display shows its inverse: 0.05 becomes 20.
                // A failed call keeps 1.0, and a reported zero is replaced by 1.0 to avoid
                // dividing by zero, so both read as 1.
                double dCompression = 1.0;
                FRAME_READ(dCompression, pInfo, get_CompressionRatio);
                if (dCompression == 0.0)
                    dCompression = 1.0;
                value = QString::asprintf("%.0f", 1.0 / dCompression);
            }
        }
        return MakeEntry(IDS_COMPRESSION, value);
    }

    // A failed call reads as not authentic.
    Entry Authenticity()
    {
        TNX::IFrameInformation* pInfo = m_pInfo;
        QString value = m_unknown;
        if (pInfo) {
            // The preset makes a failed call end in the second case below. A status that is
            // neither of the two constants keeps the unknown text, as does a frame without
            // information.
            LONG eAuthentic = kAuthenticityFailed;
            FRAME_READ(eAuthentic, pInfo, get_AuthenticationStatus);
            if (eAuthentic == kAuthenticitySucceeded)
                value = LoadKivString(IDS_FRAME_AUTHENTIC);
            else if (eAuthentic == kAuthenticityFailed)
                value = LoadKivString(IDS_FRAME_NOT_AUTHENTIC);
        }
        return MakeEntry(IDS_FRAME_AUTHENTICITY, value);
    }

private:
    static Entry MakeEntry(UINT label, QString value) { return Entry{LoadKivString(label), std::move(value)}; }
    // The comparison is with the translated text loaded at construction, so it also catches a
    // frame that itself reports that word as its value.
    bool IsUnknownOrEmpty(const QString& value) const { return value.isEmpty() || value == m_unknown; }

    // A text getter of the frame; none without a frame, for a failed call or a null string.
    std::optional<QString> FrameText(LPCWSTR callText, HRESULT (TNX::IFrameInformation::*getter)(BSTR*))
    {
        if (!m_pInfo)
            return std::nullopt;
        CComBSTR bstr;
        // TextOf takes the string by reference and reads it only in its body, after the call has
        // filled it, so the order in which the two arguments are evaluated does not matter.
        return TextOf(vt::CheckSdkCall(callText, [&]() -> HRESULT { return (m_pInfo.p->*getter)(&bstr); }), bstr);
    }

    // The model device that recorded the camera's first track.
    std::optional<IFrameInfoSources::Device> FirstTrackDevice()
    {
        const std::vector<ULONG> tracks = m_sources.CameraTracks(m_camera);
        if (tracks.empty())
            return std::nullopt;
        // The address stored with the track serves as the key into the system model; an empty one
        // finds no device.
        return m_sources.FindModelDevice(m_sources.TrackDeviceAddress(m_camera, tracks.front()));
    }

    QString ModelCameraName()
    {
        const QString& deviceText = m_camera.DeviceText();
        // What the id names decides the source: a live input, a whole recorded track or one source
        // within a recording.
        switch (m_camera.GetType()) {
        case CameraId::typeVideo:
            if (m_modelCamera)
                return m_modelCamera->name;
            if (m_sources.FindModelDevice(deviceText))
                return m_sources.ModelDeviceInputName(deviceText, static_cast<int>(m_camera.GetNumber()));
            return m_unknown;
        case CameraId::typeTrack:
            if (m_database) {
                const std::vector<ULONG> tracks = m_sources.CameraTracks(m_camera);
                // Only a single track can name the camera; with none or several the name stays
                // unknown.
                if (tracks.size() == 1)
                    return m_sources.TrackName(m_camera, tracks.front());
            }
            return m_unknown;
        case CameraId::typeSource:
            if (m_database && m_sources.FindModelDevice(deviceText)) {
                // The input number comes from the database, because this kind of id is looked up
                // by its track number.
                const int input = m_sources.TrackCameraInput(m_camera, m_camera.GetTrackNumber());
                return m_sources.ModelDeviceInputName(deviceText, input);
            }
            return m_unknown;
        default:
            return m_unknown;
        }
    }

    // Builds the text from the flag bits. Within the alarm input, motion and text pairs the alarm
    // hides the plain event, so 0x200010 names only the motion alarm. Flags 0x600002 give the
    // alarm input alarm, motion and text, joined by " + ".
    static QString EventsText(ULONG evFlags)
    {
        QString value;
        const auto append = [&](UINT id) {
            if (!value.isEmpty())
                value += QStringLiteral(" + ");
            value += LoadKivString(id);
        };
        // Video loss is shown alone, whatever other bits are set.
        if (evFlags & kFlagVideoLoss) {
            value = LoadKivString(IDS_VIDEO_LOSS);
        } else {
            if (evFlags & kFlagAlarmInputAlarm)
                value = LoadKivString(IDS_ALARM_INPUT_ALARM);
            else if (evFlags & kFlagAlarmInput)
                value = LoadKivString(IDS_ALARM_INPUT);
            if (evFlags & kFlagFireAlarm)
                value = LoadKivString(IDS_FIRE_ALARM);
            if (evFlags & kFlagMotionAlarm)
                append(IDS_MOTION_ALARM);
            else if (evFlags & kFlagMotion)
                append(IDS_MOTION);
            if (evFlags & kFlagTextAlarm)
                append(IDS_TEXT_ALARM);
            else if (evFlags & kFlagText)
                append(IDS_TEXT);
        }
        // Reached with no known bit set, including the zero left by a missing frame or a failed
        // call.
        if (value.isEmpty())
            value = LoadKivString(IDS_NONE);
        return value;
    }

    const QString m_unknown;
    // No reference is taken; the caller's image has to stay alive while the reader is in use.
    TNX::ICameoImage* m_pImage;
    const CameraId& m_camera;
    IFrameInfoSources& m_sources;
    CComPtr<TNX::IFrameInformation> m_pInfo;
    std::optional<IFrameInfoSources::Camera> m_modelCamera;
    std::optional<IFrameInfoSources::Device> m_device;
    // True only for a valid camera id with a media database; it gates the track look-ups in the
    // fallbacks.
    bool m_database = false;
    // Set from the connected device at construction, or later by DeviceName from the first track's
    // recorder.
    bool m_detail = false;
    // The frame's coding, -1 until ImageFormat has read it; ImageSize before that would miss the
    // wavelet case.
    LONG m_coding = -1;
};

} // namespace

// The frame time is preset to zero because DateTime writes it only when the frame gives a time.
CFrameInfo::CFrameInfo(TNX::ICameoImage* pImage, const CameraId& camera, IFrameInfoSources& sources) : m_frameTime(0.0)
{
    // The reader lives only for this constructor and the entries are plain copies, so neither the
    // image nor the sources are needed afterwards.
    CFrameReader reader(pImage, camera, sources);
    m_deviceName = reader.DeviceName();
    m_macAddress = reader.MacAddress();
    m_cameraName = reader.CameraName();
    m_events = reader.Events();
    m_uniqueId = reader.UniqueId();
    m_dateTime = reader.DateTime(m_frameTime);
    m_imageFormat = reader.ImageFormat();
    m_imageSize = reader.ImageSize();
    m_compression = reader.Compression();
    m_authenticity = reader.Authenticity();
}

CFrameInfo::~CFrameInfo() = default;
