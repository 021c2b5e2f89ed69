// The frame information record: each fact from the frame first, the model's answer where the
// frame is silent, "Unknown" or empty where neither knows, and never a failure.
#include <gtest/gtest.h>

#include <functional>

#include "common/timeutils.h"
#include "viewer/dialogs/tests/framefakes.h"

using framefake::Facts;
using framefake::FakeSources;

namespace {

// One text serves as the device part of the camera ID and as the key into the connected devices,
// the databases and, in some cases, the model devices, so that lookups by camera find what a case
// entered.
const QString kExport = QStringLiteral("/exports/gate.qzt");

// Everything a record is built from, preset to a complete frame, a valid track camera and an empty
// model. A case changes only what it is about. The facts are copied into the image by Build, so
// all changes must come before it.
struct Scene {
    Facts facts;
    FakeSources sources;
    CameraId camera{kExport, 1, CameraId::typeTrack, 0};
    bool image = true;
    bool info = true;
};

// One row of the table: arrange alters a fresh Scene, and field picks the entry to check through a
// pointer to member, so a single test body serves every entry of the record.
struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    CFrameInfo::Entry CFrameInfo::*field;
    QString expected;
};

// GoogleTest finds this by its name and uses it to print the parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Two kinds of absence are kept apart: image off passes a null image, while info off passes an
// image whose frame information is null.
std::unique_ptr<CFrameInfo> Build(Scene& s)
{
    CComPtr<TNX::ICameoImage> image = s.image ? framefake::Image(s.facts, s.info) : nullptr;
    return std::make_unique<CFrameInfo>(image, s.camera, s.sources);
}

// The last field is true for this device and false for the next. The cases for the unique ID and
// the compression expect a value with this one, and "Unknown" or an empty text with the other.
const IFrameInfoSources::Device kDetailRecorder{QStringLiteral("Tavik 16"), QStringLiteral("/site/tavik16"), true};
const IFrameInfoSources::Device kPlainDevice{QStringLiteral("Encoder"), QStringLiteral("/site/encoder"), false};

// A connected device under the export's own name.
void Connected(Scene& s, const IFrameInfoSources::Device& device)
{
    s.sources.connected[kExport] = device;
}
// The export's database with one track that the model device "rec-key" recorded.
void RecordedBy(Scene& s, const IFrameInfoSources::Device& device)
{
    // The way to the recorder takes two steps: track 1 of the export's database carries the
    // address "rec-key", and that address is the key of the model device. The 3 is the track's
    // camera input, chosen unlike the camera's own number 1 so that the two cannot be mixed up.
    s.sources.databases[kExport][1] = {QStringLiteral("Track one"), QStringLiteral("rec-key"), 3};
    s.sources.modelDevices[QStringLiteral("rec-key")] = device;
}
// Makes an arrange step for the event cases. The flags are captured by value because the lambda is
// called long after this function has returned.
auto Flags(ULONG flags)
{
    return [flags](Scene& s) { s.facts.flags = flags; };
}

class FrameInfoFacts : public ::testing::TestWithParam<Case> {};

// Each case gets its own Scene, so nothing carries over from one to the next.
TEST_P(FrameInfoFacts, ReadsAsExpected)
{
    Scene s;
    GetParam().arrange(s);
    const auto info = Build(s);
    // The parentheses are needed because .* binds more weakly than the .second after it. Only the
    // value is compared; the labels have a test of their own below.
    EXPECT_EQ(((*info).*GetParam().field).second, GetParam().expected);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInfoFacts,
    ::testing::Values(
        // Device name.
        Case{"DeviceNameOfTheFrameWinsOverTheModel", [](Scene& s) { Connected(s, kDetailRecorder); },
             &CFrameInfo::m_deviceName, "Recorder A"},
        Case{"DeviceNameUnknownToTheModelIsKept", [](Scene&) {}, &CFrameInfo::m_deviceName, "Recorder A"},
        Case{"DeviceNameUnknownFromTheFrameTakesTheConnectedDevice",
             [](Scene& s) {
                 // The literal text "Unknown" from the frame counts as no answer, so the connected
                 // device's name is used.
                 s.facts.deviceName = QStringLiteral("Unknown");
                 Connected(s, kDetailRecorder);
             },
             &CFrameInfo::m_deviceName, "Tavik 16"},
        Case{"DeviceNameFailingCallTakesTheRecorderOfTheFirstTrack",
             [](Scene& s) {
                 // No device is connected here, so the name can only come from the recorder that
                 // track 1 points to.
                 s.facts.failing = {framefake::kDeviceName};
                 RecordedBy(s, kPlainDevice);
             },
             &CFrameInfo::m_deviceName, "Encoder"},
        Case{"DeviceNameNullWithADatabaseWithoutTracksIsUnknown",
             [](Scene& s) {
                 s.facts.deviceName.reset();
                 // The bare subscript is meant: it inserts an empty track map, so a database
                 // exists but has no first track to lead to a recorder.
                 s.sources.databases[kExport];
             },
             &CFrameInfo::m_deviceName, "Unknown"},
        Case{"DeviceNameOfAnInvalidCameraUsesNoModel",
             [](Scene& s) {
                 s.facts.deviceName.reset();
                 // Number 0 makes the camera ID invalid. The connected device entered next would
                 // supply "Tavik 16" if the record still asked the model.
                 s.camera = CameraId(kExport, 0, CameraId::typeVideo, 0);
                 Connected(s, kDetailRecorder);
             },
             &CFrameInfo::m_deviceName, "Unknown"},
        // MAC address.
        Case{"MacAddressIsUpperCased", [](Scene&) {}, &CFrameInfo::m_macAddress, "00:1A:2B:3C:4D:5E"},
        Case{"MacAddressMissingTakesTheConnectedDevicesModelPath",
             [](Scene& s) {
                 // Set but empty, where the next case leaves the address unset; both must lead to
                 // the model's answer.
                 s.facts.macAddress = QString();
                 Connected(s, kDetailRecorder);
             },
             &CFrameInfo::m_macAddress, "/site/tavik16"},
        Case{"MacAddressMissingTakesTheRecordersAsItStands",
             [](Scene& s) {
                 s.facts.macAddress.reset();
                 // The lower-case address is expected back unchanged: only an address from the
                 // frame is put in upper case, not one taken from the model.
                 RecordedBy(s, {QStringLiteral("R"), QStringLiteral("aa:bb:cc:dd:ee:ff"), false});
             },
             &CFrameInfo::m_macAddress, "aa:bb:cc:dd:ee:ff"},
        // Camera name.
        Case{"CameraNameOfTheFrame", [](Scene&) {}, &CFrameInfo::m_cameraName, "Entrance"},
        Case{"CameraNameOfAVideoInputFromTheModelCamera",
             [](Scene& s) {
                 s.facts.cameraName.reset();
                 // The camera must be replaced before the next line, which uses it as the key of
                 // the model camera.
                 s.camera = CameraId(kExport, 2, CameraId::typeVideo, 0);
                 s.sources.cameras[s.camera].name = QStringLiteral("Yard");
             },
             &CFrameInfo::m_cameraName, "Yard"},
        Case{"CameraNameOfAVideoInputFromTheModelDevicesInput",
             [](Scene& s) {
                 s.facts.cameraName.reset();
                 s.camera = CameraId(kExport, 2, CameraId::typeVideo, 0);
                 // No model camera is entered, so the name is built from the device and the
                 // camera's number: "Encoder" and 2 give "Encoder input 2".
                 s.sources.modelDevices[kExport] = kPlainDevice;
             },
             &CFrameInfo::m_cameraName, "Encoder input 2"},
        Case{"CameraNameOfATrackWithItsOnlyTrack",
             [](Scene& s) {
                 s.facts.cameraName.reset();
                 RecordedBy(s, kPlainDevice);
             },
             &CFrameInfo::m_cameraName, "Track one"},
        Case{"CameraNameOfATrackWithTwoTracksIsUnknown",
             [](Scene& s) {
                 s.facts.cameraName.reset();
                 RecordedBy(s, kPlainDevice);
                 // With a second track the export no longer has a single name to offer, and the
                 // record gives "Unknown" rather than picking the first.
                 s.sources.databases[kExport][2] = {QStringLiteral("Track two"), QString(), 0};
             },
             &CFrameInfo::m_cameraName, "Unknown"},
        Case{"CameraNameOfASourceFromTheInputOfItsTrack",
             [](Scene& s) {
                 s.facts.cameraName = QStringLiteral("Unknown");
                 // For a source the input number comes from the track, which says 3, and not from
                 // the camera ID, which says 1; hence "Encoder input 3".
                 s.camera = CameraId(kExport, 1, CameraId::typeSource, 0);
                 RecordedBy(s, kPlainDevice);
                 s.sources.modelDevices[kExport] = kPlainDevice;
             },
             &CFrameInfo::m_cameraName, "Encoder input 3"},
        // Events.
        Case{"EventsVideoLossStandsAlone", Flags(0x100 | 0x10), &CFrameInfo::m_events, "Video loss"},
        Case{"EventsJoinedInOrder", Flags(0x2 | 0x10 | 0x800000), &CFrameInfo::m_events,
             "Alarm input alarm + Motion alarm + Text alarm"},
        Case{"EventsFireAlarmReplacesTheAlarmInput", Flags(0x2 | 0x2000000), &CFrameInfo::m_events, "Fire alarm"},
        Case{"EventsPlainStates", Flags(0x100000 | 0x200000 | 0x400000), &CFrameInfo::m_events,
             "Alarm input + Motion + Text"},
        Case{"EventsNone", Flags(0), &CFrameInfo::m_events, "None"},
        Case{"EventsTheCamerasLiveStatesWinOverTheFrame",
             [](Scene& s) {
                 // On its own this flag would read "Video loss". The camera's live alarms replace
                 // it altogether instead of being joined to it.
                 s.facts.flags = 0x100;
                 s.camera = CameraId(kExport, 2, CameraId::typeVideo, 0);
                 s.sources.cameras[s.camera].motionAlarm = true;
                 // Set after the motion alarm but expected before it: the order of the text is
                 // fixed by the record.
                 s.sources.cameras[s.camera].fireAlarm = true;
             },
             &CFrameInfo::m_events, "Fire alarm + Motion alarm"},
        Case{"EventsWithoutAnImageRestOnTheCamera",
             [](Scene& s) {
                 // Without an image there are no frame flags at all, so the camera's live state is
                 // the only source.
                 s.image = false;
                 s.camera = CameraId(kExport, 2, CameraId::typeVideo, 0);
                 s.sources.cameras[s.camera].textAlarm = true;
             },
             &CFrameInfo::m_events, "Text alarm"},
        // Unique ID and compression: detail recorders only.
        Case{"UniqueIdOfADetailRecorder", [](Scene& s) { Connected(s, kDetailRecorder); }, &CFrameInfo::m_uniqueId,
             "UID-7"},
        Case{"UniqueIdOfAnotherDeviceIsUnknown", [](Scene& s) { Connected(s, kPlainDevice); }, &CFrameInfo::m_uniqueId,
             "Unknown"},
        Case{"UniqueIdNullIsUnknown",
             [](Scene& s) {
                 // The device is a detail recorder and the call succeeds, so it is the null string
                 // alone that leads to "Unknown".
                 s.facts.uniqueId.reset();
                 Connected(s, kDetailRecorder);
             },
             &CFrameInfo::m_uniqueId, "Unknown"},
        Case{"CompressionIsTheInverseRatio", [](Scene& s) { Connected(s, kDetailRecorder); },
             &CFrameInfo::m_compression, "20"},
        Case{"CompressionOfZeroReadsOne",
             [](Scene& s) {
                 // The preset ratio 0.05 reads as 1 / 0.05 = 20. Zero has no inverse, and the
                 // record shows "1" for it.
                 s.facts.compressionRatio = 0.0;
                 Connected(s, kDetailRecorder);
             },
             &CFrameInfo::m_compression, "1"},
        Case{"CompressionOfAnotherDeviceIsEmpty", [](Scene& s) { Connected(s, kPlainDevice); },
             &CFrameInfo::m_compression, ""},
        Case{"CompressionOfATrackRecordedByADetailRecorder",
             [](Scene& s) {
                 s.facts.deviceName.reset();
                 // No device is connected, so that this is a detail recorder is learnt only
                 // through the track's address.
                 RecordedBy(s, kDetailRecorder);
             },
             &CFrameInfo::m_compression, "20"},
        Case{"CompressionOfADetailRecorderWithoutInfoIsUnknown",
             [](Scene& s) {
                 // A detail recorder without frame information reads "Unknown", while another kind
                 // of device leaves the compression empty.
                 s.info = false;
                 Connected(s, kDetailRecorder);
             },
             &CFrameInfo::m_compression, "Unknown"},
        // Image format and size.
        Case{"ImageFormatH264", [](Scene&) {}, &CFrameInfo::m_imageFormat, "H264"},
        Case{"ImageFormatAacIsUnknown", [](Scene& s) { s.facts.coding = 9; }, &CFrameInfo::m_imageFormat, "Unknown"},
        Case{"ImageFormatFailingCallIsUnknown", [](Scene& s) { s.facts.failing = {framefake::kCoding}; },
             &CFrameInfo::m_imageFormat, "Unknown"},
        Case{"ImageSizeFromTheResolution", [](Scene&) {}, &CFrameInfo::m_imageSize, "704 (h) x 576 (v)"},
        Case{"ImageSizeFailingWidthReadsZero", [](Scene& s) { s.facts.failing = {framefake::kWidth}; },
             &CFrameInfo::m_imageSize, "0 (h) x 576 (v)"},
        Case{"ImageSizeWithoutAnImageIsUnknown", [](Scene& s) { s.image = false; }, &CFrameInfo::m_imageSize,
             "Unknown"},
        // Authenticity.
        Case{"AuthenticitySucceeded", [](Scene&) {}, &CFrameInfo::m_authenticity, "Image is authentic"},
        Case{"AuthenticityFailed", [](Scene& s) { s.facts.authenticity = 1; }, &CFrameInfo::m_authenticity,
             "Image is not authentic"},
        Case{"AuthenticityUnknownState", [](Scene& s) { s.facts.authenticity = 0; }, &CFrameInfo::m_authenticity,
             "Unknown"},
        Case{"AuthenticityFailingCallIsNotAuthentic",
             [](Scene& s) { s.facts.failing = {framefake::kAuthenticationStatus}; }, &CFrameInfo::m_authenticity,
             "Image is not authentic"},
        Case{"AuthenticityWithoutInfoIsUnknown", [](Scene& s) { s.info = false; }, &CFrameInfo::m_authenticity,
             "Unknown"},
        // Date and time.
        Case{"DateAndTimeOfNoTimeIsUnknown", [](Scene& s) { s.facts.time = 0.0; }, &CFrameInfo::m_dateTime, "Unknown"},
        Case{"DateAndTimeOfAFailingCallIsUnknown", [](Scene& s) { s.facts.failing = {framefake::kTime}; },
             &CFrameInfo::m_dateTime, "Unknown"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Coding 2 takes the size from the picture. The facts keep their preset 704 by 576 and the picture
// is 320 by 240, so the expected text shows which one was read.
TEST(FrameInfo, WaveletImageSizeComesFromThePicture)
{
    Facts facts;
    facts.coding = 2;
    CComPtr<TNX::ICameoImage> image;
    // The plain pointer is kept because picture belongs to the fake class and cannot be reached
    // through the interface pointer.
    auto* still = new framefake::FakeCameoImage(facts);
    still->picture = QImage(320, 240, QImage::Format_RGB32);
    // From here the smart pointer owns the image's first reference; still must not be released by
    // hand.
    image.Attach(still);
    FakeSources sources;
    CFrameInfo info(image, CameraId(kExport, 1, CameraId::typeTrack, 0), sources);
    EXPECT_EQ(info.m_imageSize.second, "320 (h) x 240 (v)");
    EXPECT_EQ(info.m_imageFormat.second, "Wavelet");
}

// Built from nothing: no image, a default camera ID and an empty model. The pairs also fix the
// labels, which the table of cases leaves unchecked.
TEST(FrameInfo, EveryEntryCarriesItsLabelAndAnEmptyRecordNeverFails)
{
    FakeSources sources;
    CFrameInfo info(nullptr, CameraId(), sources);
    // Not every entry falls back to "Unknown": without flags the events read "None", and without a
    // known detail recorder the compression is empty.
    const std::vector<std::pair<const CFrameInfo::Entry*, CFrameInfo::Entry>> expected = {
        {&info.m_deviceName, {"Device name", "Unknown"}},
        {&info.m_macAddress, {"MAC address", "Unknown"}},
        {&info.m_cameraName, {"Camera name", "Unknown"}},
        {&info.m_dateTime, {"Date and time", "Unknown"}},
        {&info.m_events, {"Events", "None"}},
        {&info.m_uniqueId, {"Unique ID", "Unknown"}},
        {&info.m_imageSize, {"Image size", "Unknown"}},
        {&info.m_compression, {"Compression", ""}},
        {&info.m_imageFormat, {"Image format", "Unknown"}},
        {&info.m_authenticity, {"Authenticity", "Unknown"}},
    };
    for (const auto& [entry, pair] : expected)
        EXPECT_EQ(*entry, pair);
    // The time of an empty record is zero with a valid status, so the status cannot be used to
    // tell that there was no frame time.
    EXPECT_EQ(info.m_frameTime.m_dt, 0.0);
    EXPECT_EQ(info.m_frameTime.GetStatus(), COleDateTime::valid);
}

TEST(FrameInfo, KeepsTheFramesUtcTime)
{
    Scene s;
    const auto info = Build(s);
    // Compared exactly, since the value must be passed on without any conversion.
    EXPECT_EQ(info->m_frameTime.m_dt, s.facts.time);
    EXPECT_NE(info->m_dateTime.second, "Unknown");
}

TEST(FrameInfo, DeviceTimeShowsTheDevicesZoneWithItsOffset)
{
    Scene s;
    s.sources.showDeviceTime = true;
    // Seconds east of GMT: 3600 is one hour, shown as "+01:00".
    s.facts.timeZoneOffset = 3600;
    const auto info = Build(s);
    // A DATE counts days, so one hour is 1.0 / 24. The frame's 13:45:07 becomes 14:45:07 in the
    // device's zone.
    const COleDateTime local(s.facts.time + 1.0 / 24);
    // The expected text is put together with the program's own formatting functions, so the test
    // does not depend on the date and time format in use.
    const QString deviceLocal = CTimeUtils::FormatDatePart(local) + " " + CTimeUtils::FormatTimePart(local, true);
    EXPECT_EQ(info->m_dateTime.second, deviceLocal + " (GMT +01:00)");
    // Only the text is shifted to the device's zone; m_frameTime must stay equal to the frame's
    // own time.
    EXPECT_EQ(info->m_frameTime.m_dt, s.facts.time) << "the record keeps UTC";
}

} // namespace
