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
    if (FAILED(hr) || text == nullptr)
        return std::nullopt;
    return text.ToQString();
}

// A getter of the frame run through the program-wide SDK check into a scratch copy: a failed
// call leaves the output as it was preset, whatever the server wrote.
template <class T, class Call> HRESULT ReadInto(T& out, LPCWSTR text, Call&& call)
{
    T value = out;
    const HRESULT hr = vt::CheckSdkCall(text, [&]() -> HRESULT { return call(&value); });
    if (SUCCEEDED(hr))
        out = value;
    return hr;
}
#define FRAME_READ(out, object, getter)                                                      \
    ReadInto(out, u"CFrameInfo::CFrameInfo HRESULT(" #object u"->" #getter u"(&" #out u"))", \
             [&](auto* p) { return object->getter(p); })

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
        return facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetCameraMediaDatabase(camera)) : nullptr;
    }
};

} // namespace

IFrameInfoSources& ModelFrameInfoSources()
{
    static CModelSources sources;
    return sources;
}

CFrameInfo::CFrameInfo(TNX::ICameoImage* image, const CameraId& camera)
    : CFrameInfo(image, camera, ModelFrameInfoSources())
{
}

CFrameInfo::CFrameInfo(TNX::ICameoImage* pImage, const CameraId& camera, IFrameInfoSources& sources) : m_frameTime(0.0)
{
    const QString unknown = LoadKivString(IDS_UNKNOWN);
    const auto isUnknownOrEmpty = [&](const QString& value) { return value.isEmpty() || value == unknown; };
    const auto entry = [](UINT label, QString value) { return Entry{LoadKivString(label), std::move(value)}; };

    CComPtr<TNX::IFrameInformation> pInfo;
    if (pImage) {
        // Only a successful call hands over an object.
        TNX::IFrameInformation* info = nullptr;
        if (SUCCEEDED(VT_SDK_CALL(u"CFrameInfo::CFrameInfo", pImage->get_FrameInformation(&info))))
            pInfo.Attach(info);
    }

    // The model's view of the camera, only for an id that names one.
    std::optional<IFrameInfoSources::Camera> modelCamera;
    std::optional<IFrameInfoSources::Device> device;
    bool database = false;
    bool detail = false;
    const QString& deviceText = camera.DeviceText();
    if (camera.IsValid()) {
        modelCamera = sources.FindCamera(camera);
        device = sources.FindConnectedDevice(deviceText);
        database = sources.HasMediaDatabase(camera);
        detail = device && device->detailRecorder;
    }
    // The model device that recorded the camera's first track.
    const auto firstTrackDevice = [&]() -> std::optional<IFrameInfoSources::Device> {
        const std::vector<ULONG> tracks = sources.CameraTracks(camera);
        if (tracks.empty())
            return std::nullopt;
        return sources.FindModelDevice(sources.TrackDeviceAddress(camera, tracks.front()));
    };

    // Device name.
    QString value = unknown;
    if (pInfo) {
        CComBSTR bstr;
        if (auto text = TextOf(VT_SDK_CALL(u"CFrameInfo::CFrameInfo", pInfo->get_DeviceName(&bstr)), bstr))
            value = *text;
    }
    if (isUnknownOrEmpty(value)) {
        if (device) {
            value = device->name;
        } else if (database) {
            value = unknown;
            if (auto recorder = firstTrackDevice()) {
                detail = detail || recorder->detailRecorder;
                value = recorder->name;
            }
        }
    }
    m_deviceName = entry(IDS_DEVICE_NAME, value);

    // MAC address.
    value = unknown;
    if (pInfo) {
        CComBSTR bstr;
        if (auto text = TextOf(VT_SDK_CALL(u"CFrameInfo::CFrameInfo", pInfo->get_MacAddress(&bstr)), bstr))
            value = QLocale().toUpper(*text);
    }
    if (isUnknownOrEmpty(value)) {
        if (device) {
            value = device->address;
        } else if (database) {
            value = unknown;
            if (auto recorder = firstTrackDevice())
                value = recorder->address;
        }
    }
    m_macAddress = entry(IDS_MAC_ADDRESS, value);

    // Camera name.
    value = unknown;
    if (pInfo) {
        CComBSTR bstr;
        if (auto text = TextOf(VT_SDK_CALL(u"CFrameInfo::CFrameInfo", pInfo->get_CameraName(&bstr)), bstr))
            value = *text;
    }
    if (isUnknownOrEmpty(value)) {
        switch (camera.GetType()) {
        case CameraId::typeVideo:
            value = unknown;
            if (modelCamera)
                value = modelCamera->name;
            else if (sources.FindModelDevice(deviceText))
                value = sources.ModelDeviceInputName(deviceText, static_cast<int>(camera.GetNumber()));
            break;
        case CameraId::typeTrack:
            value = unknown;
            if (database) {
                const std::vector<ULONG> tracks = sources.CameraTracks(camera);
                if (tracks.size() == 1)
                    value = sources.TrackName(camera, tracks.front());
            }
            break;
        case CameraId::typeSource:
            value = unknown;
            if (database && sources.FindModelDevice(deviceText)) {
                const int input = sources.TrackCameraInput(camera, camera.GetTrackNumber());
                value = sources.ModelDeviceInputName(deviceText, input);
            }
            break;
        default:
            break;
        }
    }
    m_cameraName = entry(IDS_CAMERA_NAME, value);

    // Events: the camera's live states win over the frame's flags.
    ULONG evFlags = 0;
    if (modelCamera) {
        evFlags |= modelCamera->videoLoss ? kFlagVideoLoss : 0;
        evFlags |= modelCamera->alarmInputAlarm ? kFlagAlarmInputAlarm : 0;
        evFlags |= modelCamera->motionAlarm ? kFlagMotionAlarm : 0;
        evFlags |= modelCamera->textAlarm ? kFlagTextAlarm : 0;
        evFlags |= modelCamera->fireAlarm ? kFlagFireAlarm : 0;
    }
    if (pInfo && evFlags == 0)
        FRAME_READ(evFlags, pInfo, get_Flags);
    value.clear();
    const auto append = [&](UINT id) {
        if (!value.isEmpty())
            value += QStringLiteral(" + ");
        value += LoadKivString(id);
    };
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
    if (value.isEmpty())
        value = LoadKivString(IDS_NONE);
    m_events = entry(IDS_EVENTS, value);

    // Unique ID: recorded only by detail recorders.
    value = unknown;
    if (detail && pInfo) {
        CComBSTR bstr;
        value = TextOf(VT_SDK_CALL(u"CFrameInfo::CFrameInfo", pInfo->get_UniqueID(&bstr)), bstr).value_or(QString());
    }
    if (value.isEmpty())
        value = unknown;
    m_uniqueId = entry(IDS_UNIQUE_ID, value);

    // Date and time.
    value.clear();
    DATE t = 0.0;
    if (pInfo)
        FRAME_READ(t, pInfo, get_Time);
    if (t != 0.0) {
        m_frameTime = COleDateTime(t);
        if (sources.ShowDeviceTime()) {
            LONG devTimeZoneOffset = 0;
            FRAME_READ(devTimeZoneOffset, pInfo, get_TimeZoneOffset);
            if (t > 0.0)
                value = CTimeUtils::ConvertToLocalSettingsFormattedDateTimeAndOffset(
                    CTimeUtils::Gmt2DeviceLocal(m_frameTime, devTimeZoneOffset), devTimeZoneOffset / 60);
        } else {
            const COleDateTime local = CTimeUtils::Gmt2Local(m_frameTime);
            double days = local.m_dt - t;
            days += days > 0 ? CTimeUtils::kHalfSecond : (days < 0 ? -CTimeUtils::kHalfSecond : 0.0);
            value = CTimeUtils::ConvertToLocalSettingsFormattedDateTimeAndOffset(local, static_cast<LONG>(days * 1440));
        }
    } else {
        value = unknown;
    }
    m_dateTime = entry(IDS_DATE_AND_TIME, value);

    // Image format.
    LONG eEncoding = -1;
    if (pInfo)
        FRAME_READ(eEncoding, pInfo, get_Coding);
    static const char16_t* const kCodings[] = {u"MPEG4", u"MPEG2", u"Wavelet", u"G711",
                                               u"G726",  u"H264",  u"JPEG",    u"MPEGAudio"};
    value = eEncoding >= 0 && eEncoding < 8 ? QString::fromUtf16(kCodings[eEncoding]) : unknown;
    m_imageFormat = entry(IDS_IMAGE_FORMAT, value);

    // Image size.
    value = unknown;
    if (pImage) {
        SIZE sPict{0, 0};
        if (eEncoding == kCodingWavelet) {
            CComPtr<IPictureDisp> picture;
            CComPtr<IPicture> pPicture;
            if (SUCCEEDED(pImage->get_Picture(&picture.p)) && picture &&
                SUCCEEDED(picture->QueryInterface(&pPicture.p))) {
                OLE_XSIZE_HIMETRIC hmWidth = 0;
                OLE_YSIZE_HIMETRIC hmHeight = 0;
                pPicture->get_Width(&hmWidth);
                pPicture->get_Height(&hmHeight);
                sPict = {vt::ui::HimetricToPixels(hmWidth), vt::ui::HimetricToPixels(hmHeight)};
            }
        } else {
            FRAME_READ(sPict.cx, pImage, get_VideoResolutionWidth);
            FRAME_READ(sPict.cy, pImage, get_VideoResolutionHeight);
        }
        value = QStringLiteral("%1 x %2").arg(FormatInt(IDS_WIDTH, sPict.cx), FormatInt(IDS_HEIGHT, sPict.cy));
    }
    m_imageSize = entry(IDS_IMAGE_SIZE, value);

    // Compression: only detail recorders report it.
    value.clear();
    if (detail) {
        if (!pInfo) {
            value = unknown;
        } else {
            double dCompression = 1.0;
            FRAME_READ(dCompression, pInfo, get_CompressionRatio);
            if (dCompression == 0.0)
                dCompression = 1.0;
            value = QString::asprintf("%.0f", 1.0 / dCompression);
        }
    }
    m_compression = entry(IDS_COMPRESSION, value);

    // Authenticity: a failed call reads as not authentic.
    value = unknown;
    if (pInfo) {
        LONG eAuthentic = kAuthenticityFailed;
        FRAME_READ(eAuthentic, pInfo, get_AuthenticationStatus);
        if (eAuthentic == kAuthenticitySucceeded)
            value = LoadKivString(IDS_FRAME_AUTHENTIC);
        else if (eAuthentic == kAuthenticityFailed)
            value = LoadKivString(IDS_FRAME_NOT_AUTHENTIC);
    }
    m_authenticity = entry(IDS_FRAME_AUTHENTICITY, value);
}

CFrameInfo::~CFrameInfo() = default;
